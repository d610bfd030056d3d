// Test image: an interrupt taken between two instructions leaves every register as it was.
//
// The handler is installed at run time (the RAM vector table, so VTOR moves) for a device
// interrupt nothing else drives, and triggered by software twice: once before main has used
// the FPU (a basic frame) and once with known values in r0-r12, lr, s0-s15, APSR and FPSCR
// and the stack pointer 4 bytes off 8-byte alignment (an FP frame, realigned). The handler
// clobbers everything the frame saves; main stores the registers again once it has run and
// compares. The host build of this image has no registers to load and skips the asm.
#include <stdint.h>

#include "hw.h"
#include "peripheral_library.h"

#define PROBE_IRQ 0u // GPIO port A: nothing in this image drives it
#define PROBE_VECTOR (16u + PROBE_IRQ)
#define NVIC_SW_TRIG 0xE000EF00u

extern "C" {
// Values loaded before the second trigger: [1..12] r1-r12, [13] lr, [14] APSR, [15] FPSCR,
// [16..31] s0-s15. r0 holds the address of probe_regs. (Declared extern first: a const
// table would otherwise have internal linkage, and the tests look it up by name.)
extern const uint32_t probe_load[32];
const uint32_t probe_load[32] = {
    0,          0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777,
    0x88888888, 0x99999999, PROBE_IRQ,  NVIC_SW_TRIG, 0xCCCCCCCC, 0xDDDDDDDD, 0xA8000000, 0xA3C00011,
    0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000, 0x40C00000, 0x40E00000, 0x41000000,
    0xBF800000, 0xC0000000, 0xC0400000, 0xC0800000, 0xC0A00000, 0xC0C00000, 0xC0E00000, 0xC1000000,
};
// What main saw after the handler: as probe_load, then [32] SP before the trigger, [33] SP
// after, [34] the original SP, [35] the handler's count right after the trigger, [36] the
// handler's count (kept here too, so the asm can read it relative to r0).
uint32_t probe_regs[37];

volatile uint32_t irq_count;
volatile uint32_t irq_exc_return[2]; // LR on entry to each handler run
volatile uint32_t irq_ipsr[2];
volatile uint32_t vtor_after_register;
// Bit i set: word i of probe_regs differs from probe_load. All ones until main has compared.
volatile uint32_t probe_mismatch = 0xFFFFFFFFu;
volatile uint32_t probe_sp_restored;
volatile uint32_t probe_handler_ran_first; // the second run was over before main stored anything

void ProbeHandler(void)
{
    uint32_t lr = 0, ipsr = 0;
#if defined(__arm__)
    __asm volatile("mov %0, lr" : "=r"(lr));
    __asm volatile("mrs %0, ipsr" : "=r"(ipsr));
#endif
    const uint32_t n = irq_count;
    if (n < 2) {
        irq_exc_return[n] = lr;
        irq_ipsr[n] = ipsr;
    }
    irq_count = n + 1;
    probe_regs[36] = n + 1;
#if defined(__arm__)
    // Everything the exception frame has to bring back.
    __asm volatile(
        "movs r0, #0\n movs r1, #1\n movs r2, #2\n movs r3, #3\n mov r12, r3\n"
        "vmov s0, r0\n vmov s1, r1\n vmov s2, r2\n vmov s3, r3\n"
        "vmov s4, r0\n vmov s5, r1\n vmov s6, r2\n vmov s7, r3\n"
        "vmov s8, r0\n vmov s9, r1\n vmov s10, r2\n vmov s11, r3\n"
        "vmov s12, r0\n vmov s13, r1\n vmov s14, r2\n vmov s15, r3\n"
        "vmsr fpscr, r0\n cmp r0, #1\n" ::
            : "r0", "r1", "r2", "r3", "r12", "s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9",
              "s10", "s11", "s12", "s13", "s14", "s15", "cc", "memory");
#endif
}
}

static void trigger_with_known_registers(void)
{
#if defined(__arm__)
    register uint32_t *regs __asm__("r0") = probe_regs;
    register const uint32_t *load __asm__("r1") = probe_load;
    __asm volatile(
        "mov r2, sp\n str r2, [r0, #136]\n" // the original SP
        "bic r2, r2, #7\n sub r2, r2, #4\n mov sp, r2\n str r2, [r0, #128]\n"
        "add r2, r1, #64\n vldmia r2, {s0-s15}\n"
        "ldr r2, [r1, #60]\n vmsr fpscr, r2\n"
        "ldr r2, [r1, #56]\n msr APSR_nzcvq, r2\n"
        "ldr lr, [r1, #52]\n ldr r12, [r1, #48]\n ldr r11, [r1, #44]\n ldr r10, [r1, #40]\n"
        "ldr r9, [r1, #36]\n ldr r8, [r1, #32]\n ldr r7, [r1, #28]\n ldr r6, [r1, #24]\n"
        "ldr r5, [r1, #20]\n ldr r4, [r1, #16]\n ldr r3, [r1, #12]\n ldr r2, [r1, #8]\n"
        "ldr r1, [r1, #4]\n"
        "str r10, [r11]\n dsb\n isb\n" // software trigger: taken before the next instruction
        "str r1, [r0, #4]\n ldr r1, [r0, #144]\n str r1, [r0, #140]\n"
        "str r2, [r0, #8]\n str r3, [r0, #12]\n str r4, [r0, #16]\n str r5, [r0, #20]\n"
        "str r6, [r0, #24]\n str r7, [r0, #28]\n str r8, [r0, #32]\n str r9, [r0, #36]\n"
        "str r10, [r0, #40]\n str r11, [r0, #44]\n str r12, [r0, #48]\n str lr, [r0, #52]\n"
        "mrs r1, apsr\n str r1, [r0, #56]\n vmrs r1, fpscr\n str r1, [r0, #60]\n"
        "add r1, r0, #64\n vstmia r1, {s0-s15}\n str r0, [r0, #0]\n"
        "mov r1, sp\n str r1, [r0, #132]\n ldr r1, [r0, #136]\n mov sp, r1\n"
        : "+r"(load)
        : "r"(regs)
        : "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "lr", "s0", "s1", "s2", "s3",
          "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "s12", "s13", "s14", "s15", "cc", "memory");
#endif
}

int main(void)
{
    IntRegister(PROBE_VECTOR, ProbeHandler);
    vtor_after_register = hw_read32(0xE000ED08u);
    IntEnable(PROBE_VECTOR);
    IntMasterEnable();

    hw_write32(NVIC_SW_TRIG, PROBE_IRQ); // no FP state yet: a basic frame
    while (irq_count == 0) {
    }

    trigger_with_known_registers();
    probe_handler_ran_first = probe_regs[35] == 2;

    uint32_t mismatch = 0;
    for (int i = 0; i < 32; ++i) {
        uint32_t expected = i == 0 ? (uint32_t)(uintptr_t)probe_regs : probe_load[i];
        uint32_t got = probe_regs[i];
        if (i == 14)
            got &= 0xF8000000u; // APSR: the flags only
        if (got != expected)
            mismatch |= 1u << i;
    }
    probe_sp_restored = probe_regs[33] == probe_regs[32] && (probe_regs[32] & 7u) == 4u;
    probe_mismatch = mismatch;
    for (;;) {
        SysCtlDelay(1000);
    }
}
