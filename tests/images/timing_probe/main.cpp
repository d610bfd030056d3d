// Test image: the cost of the library's delay, measured with SysTick as a cycle counter, and
// how late an interrupt that falls due in the middle of a long delay is taken.
#include <stdint.h>

#include "hw.h"
#include "peripheral_library.h"
#include "tm4c123_map.h"

#define TICK_PERIOD 10000u
#define SYSTICK_VECTOR 15u

extern "C" {
volatile uint32_t delay_short_cycles; // SysCtlDelay(1000) and the two reads around it
volatile uint32_t delay_long_cycles;  // SysCtlDelay(3000), the same way
volatile uint32_t tick_count;
volatile uint32_t tick_worst_latency; // cycles from a wrap to its handler's read
volatile uint32_t timing_done;

void TickHandler(void)
{
    // The counter reads 0 on the cycle the interrupt pends, RELOAD = PERIOD - 1 one cycle
    // later, and so on down.
    const uint32_t latency = (TICK_PERIOD - (hw_read32(NVIC_ST_CURRENT) & 0x00FFFFFFu)) % TICK_PERIOD;
    if (latency > tick_worst_latency)
        tick_worst_latency = latency;
    ++tick_count;
}
}

__attribute__((noinline)) static uint32_t timed_delay(uint32_t count)
{
    const uint32_t start = hw_read32(NVIC_ST_CURRENT);
    SysCtlDelay(count);
    return (start - hw_read32(NVIC_ST_CURRENT)) & 0x00FFFFFFu;
}

int main(void)
{
    SysTickPeriodSet(0x01000000u); // free-running over all 24 bits
    hw_write32(NVIC_ST_CURRENT, 0);
    SysTickEnable();
    delay_short_cycles = timed_delay(1000);
    delay_long_cycles = timed_delay(3000);

    SysTickDisable();
    IntRegister(SYSTICK_VECTOR, TickHandler);
    SysTickPeriodSet(TICK_PERIOD);
    hw_write32(NVIC_ST_CURRENT, 0);
    IntEnable(SYSTICK_VECTOR);
    IntMasterEnable();
    SysTickEnable();
    SysCtlDelay(TICK_PERIOD * 10); // 30 periods, all inside one delay
    SysTickDisable();
    timing_done = 1;
    for (;;) {
        SysCtlDelay(1000);
    }
}
