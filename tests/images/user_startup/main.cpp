// Test image built the way a user's own firmware often is: its own vector table and start-up,
// handler names of its own, 0 as the initial SP in the table (the reset handler loads SP
// itself), and a hard fault handler that keeps the fault status registers for a test to read.
// The case comes from the last word of SRAM, which a test writes after reset. Board only.
#include <stdint.h>

#define PROBE_CASE_ADDR 0x20007FFCu

extern "C" {
void Reset_Handler(void);
void HardFault_Handler(void);
void Default_Handler(void);
int main(void);

volatile uint32_t seen_cfsr, seen_hfsr, seen_bfar, seen_faults;
volatile uint32_t probe_depth;

typedef void (*vector_t)(void);
__attribute__((section(".isr_vector"), used)) vector_t const vectors[32] = {
    0,                 // initial SP: none, the reset handler sets it
    Reset_Handler,     // reset
    Default_Handler,   // NMI
    HardFault_Handler, // hard fault
    Default_Handler, Default_Handler, Default_Handler, 0, 0, 0, 0, Default_Handler, Default_Handler, 0,
    Default_Handler, Default_Handler,
    // Device interrupts 0-15.
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler,
};

__attribute__((naked)) void Reset_Handler(void)
{
    __asm volatile("ldr r0, =0x20001000\n"
                   "mov sp, r0\n"
                   "bl main\n"
                   "b .\n");
}

void HardFault_Handler(void)
{
    seen_cfsr = *(volatile uint32_t *)0xE000ED28u;
    seen_hfsr = *(volatile uint32_t *)0xE000ED2Cu;
    seen_bfar = *(volatile uint32_t *)0xE000ED38u;
    seen_faults = seen_faults + 1;
    for (;;) {
    }
}

void Default_Handler(void)
{
    for (;;) {
    }
}

// Uses a known amount of stack: 4 levels of a frame with a 64-byte array.
__attribute__((noinline)) uint32_t nest(uint32_t n)
{
    volatile uint32_t local[16];
    local[n & 15] = n;
    probe_depth = n;
    return n ? nest(n - 1) + local[n & 15] : 0;
}

int main(void)
{
    switch (*(volatile uint32_t *)PROBE_CASE_ADDR) {
    case 1: // port B's DIR with port B's clock off: a bus fault, escalated to the hard fault
        *(volatile uint32_t *)0x40005400u = 0xFF;
        break;
    case 2: // interrupt 0 enabled and pended, with only the catch-all handler for it
        *(volatile uint32_t *)0xE000E100u = 1;
        *(volatile uint32_t *)0xE000E200u = 1;
        break;
    default:
        nest(4);
        break;
    }
    for (;;) {
    }
}
}
