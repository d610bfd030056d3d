// Board side of the seam: the processor-level pieces written for the Cortex-M4.
#include "hw.h"

extern "C" {

// Three cycles per count on the M4 with zero-wait-state flash: subs (1) + taken bne (2).
// Kept as a naked function so the virtual board can recognise it by symbol and the count
// is never changed by the compiler.
__attribute__((naked, noinline)) void SysCtlDelay(uint32_t count)
{
    (void)count;
    __asm volatile(
        "1: subs r0, #1\n"
        "   bne 1b\n"
        "   bx lr\n");
}

uint32_t hw_irq_disable(void)
{
    uint32_t old;
    __asm volatile("mrs %0, primask\n cpsid i" : "=r"(old)::"memory");
    return old & 1u;
}

uint32_t hw_irq_enable(void)
{
    uint32_t old;
    __asm volatile("mrs %0, primask\n cpsie i" : "=r"(old)::"memory");
    return old & 1u;
}

// Linker-script symbols of the initialised-data image and the zeroed region.
extern uint32_t __data_load__;
extern uint32_t __data_start__;
extern uint32_t __data_end__;
extern uint32_t __bss_start__;
extern uint32_t __bss_end__;

static void init_static_data(void)
{
    const uint32_t *src = &__data_load__;
    for (uint32_t *dst = &__data_start__; dst < &__data_end__;)
        *dst++ = *src++;
    for (uint32_t *dst = &__bss_start__; dst < &__bss_end__;)
        *dst++ = 0;
}

__attribute__((noreturn, used)) static void call_main(int (*entry)(void))
{
    init_static_data();
    (void)entry();
    // main must not return; if it does, its result is dropped and the core parks here.
    for (;;) {
    }
}

__attribute__((naked, noreturn)) void hw_runtime_start(uint32_t stack_top, int (*entry)(void))
{
    (void)stack_top;
    (void)entry;
    __asm volatile(
        "bic r0, r0, #7\n"   // the stack top is kept 8-byte aligned
        "mov sp, r0\n"
        "mov r0, r1\n"
        "b %0\n" ::"i"(call_main));
}
}
