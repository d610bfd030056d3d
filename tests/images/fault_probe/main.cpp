// Test image: one firmware error, chosen by the last word of SRAM, which the start-up never
// touches and a test writes after reset. Every case has to end in the hard fault handler.
// The host build of this image cannot provoke them and only idles.
#include <stdint.h>

#include "hw.h"
#include "peripheral_library.h"

#define PROBE_CASE_ADDR 0x20007FFCu
#define GPIO_PORTB_DIR 0x40005400u // port B's clock is never enabled here
#define SCB_CPACR 0xE000ED88u

enum {
    CASE_IDLE = 0,
    CASE_GATED_WRITE = 1,
    CASE_FLASH_WRITE = 2,
    CASE_UNMAPPED_READ = 3,
    CASE_UNDEFINED = 4,
    CASE_FPU_OFF = 5,
};

extern "C" {
volatile float fp_in = 1.5f;
volatile float fp_out;
volatile uint32_t probe_sink;
volatile uint32_t probe_reached_end; // set only if the error did not stop the core
}

int main(void)
{
#if defined(__arm__)
    const uint32_t which = *(volatile uint32_t *)PROBE_CASE_ADDR;
    switch (which) {
    case CASE_GATED_WRITE:
        hw_write32(GPIO_PORTB_DIR, 0xFF);
        break;
    case CASE_FLASH_WRITE:
        *(volatile uint32_t *)0x00020000u = 0; // flash, read-only to a plain store
        break;
    case CASE_UNMAPPED_READ:
        probe_sink = *(volatile uint32_t *)0x30000000u;
        break;
    case CASE_UNDEFINED:
        __asm volatile("udf #0");
        break;
    case CASE_FPU_OFF:
        hw_write32(SCB_CPACR, 0);
        __asm volatile("dsb\n isb");
        fp_out = fp_in * 3.0f;
        break;
    default:
        break;
    }
    if (which != CASE_IDLE)
        probe_reached_end = 1;
#endif
    for (;;) {
        SysCtlDelay(1000);
    }
}
