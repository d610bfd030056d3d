// Test image: waits for an SSI frame to leave by polling the status register, each frame
// with something else in the loop (probe_case): nothing, a read of another register, a
// write, a delay, or SysTick interrupts arriving meanwhile. The poll counts and the SysTick
// count just after each wait (folded into a hash each, for the tests to compare) show when
// the wait ended. The last case polls an idle port for ever.
#include <stdint.h>

#include "hw.h"
#include "peripheral_library.h"
#include "tm4c123_map.h"

#define PERIPH_GPIOF 0xF0000805u
#define PERIPH_SSI0 0xF0001C00u
#define SSI0_BASE 0x40008000u
#define LED_PIN 0x02u // PF1
#define FRAMES 8u
#define TICK_PERIOD 997u

enum {
    CASE_PLAIN = 0,
    CASE_OTHER_READ = 1, // a read of GPIO F's data between two polls
    CASE_WRITE = 2,      // the LED toggled between two polls
    CASE_DELAY = 3,      // SysCtlDelay(1) between two polls
    CASE_TICKS = 4,      // a SysTick interrupt every TICK_PERIOD cycles
    CASE_IDLE = 5,       // an idle port polled for ever
};

extern "C" {
volatile uint32_t probe_case;
volatile uint32_t first_polls;
volatile uint32_t poll_hash; // every wait's poll count
volatile uint32_t seen_hash; // SysTick's count just after the poll that saw the port idle
volatile uint32_t ticks;
volatile uint32_t tick_hash; // SysTick's count in each interrupt
volatile uint32_t frames_done;
volatile uint32_t idle_polls;

void on_tick(void)
{
    tick_hash = tick_hash * 31u + SysTickValueGet();
    ticks = ticks + 1;
}
}

int main(void)
{
#if defined(__arm__)
    const uint32_t which = *(volatile uint32_t *)0x20007FFCu;
#else
    const uint32_t which = probe_case;
#endif
    SysCtlPeripheralEnable(PERIPH_GPIOF);
    SysCtlPeripheralEnable(PERIPH_SSI0);
    GPIOPinTypeGPIOOutput(GPIO_PORTF_BASE, LED_PIN);
    SSIConfigSetExpClk(SSI0_BASE, 16000000, 0, 0, 50000, 8); // a frame: 2560 cycles
    SSIEnable(SSI0_BASE);
    if (which == CASE_TICKS) {
        IntRegister(15, on_tick);
        SysTickPeriodSet(TICK_PERIOD);
        IntEnable(15);
        IntMasterEnable();
    } else {
        SysTickPeriodSet(0x01000000u); // free-running over all 24 bits
    }
    SysTickEnable();
    uint8_t led = 0;
    for (uint32_t i = 0; i < FRAMES; i++) {
        SSIDataPut(SSI0_BASE, 0xA5u ^ i);
        uint32_t n = 0;
        while (SSIBusy(SSI0_BASE)) {
            ++n;
            if (which == CASE_OTHER_READ)
                (void)GPIOPinRead(GPIO_PORTF_BASE, LED_PIN);
            else if (which == CASE_WRITE)
                GPIOPinWrite(GPIO_PORTF_BASE, LED_PIN, led ^= LED_PIN);
            else if (which == CASE_DELAY)
                SysCtlDelay(1);
        }
        seen_hash = seen_hash * 31u + SysTickValueGet();
        poll_hash = poll_hash * 31u + n;
        if (i == 0)
            first_polls = n;
        // A gap the frames do not line up with the polls in.
        SysCtlDelay(17 + 5 * i);
    }
    frames_done = 1;
    if (which == CASE_IDLE) {
        SysTickDisable(); // nothing scheduled: only the run's end bounds the repeats
        for (;;)
            idle_polls = idle_polls + (SSIBusy(SSI0_BASE) ? 2u : 1u);
    }
    for (;;)
        SysCtlDelay(1000);
}
