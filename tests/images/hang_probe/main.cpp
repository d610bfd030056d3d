// Test image: firmware errors that a host cannot simply run, chosen by the last word of SRAM
// on the board (a test writes it after reset) and by probe_case in the host build (a test
// sets it before the run).
#include <stdint.h>

#include "hw.h"
#include "peripheral_library.h"

enum {
    CASE_IDLE = 0,
    CASE_SPIN = 1,      // a loop that never touches a register
    CASE_NULL_STORE = 2,
    CASE_RECURSE = 3,   // recursion without end: the stack runs out
};

extern "C" {
volatile uint32_t probe_case;
volatile uint32_t probe_spins;
volatile uintptr_t probe_null; // 0
// A byte global between non-zero neighbours: reading it must not read them.
volatile uint32_t probe_before = 0xFFFFFFFFu;
volatile uint8_t probe_byte = 0x5A;
volatile uint8_t probe_byte_next = 0xA5;
volatile uint16_t probe_half = 0x1234;
volatile uint32_t probe_after = 0xFFFFFFFFu;
}

__attribute__((noinline)) static uint32_t deeper(uint32_t n)
{
    volatile uint8_t frame[256];
    frame[n & 255] = uint8_t(n);
    if (n == 0xFFFFFFFFu)
        return 0;
    return deeper(n + 1) + frame[(n * 7) & 255];
}

// The store is this case's point: the sanitizer build must let it reach the host.
__attribute__((noinline, no_sanitize("undefined"))) static void store_through_null(void)
{
    *(volatile uint32_t *)probe_null = 1; // through a variable: a constant null is a compiler's trap
}

int main(void)
{
#if defined(__arm__)
    const uint32_t which = *(volatile uint32_t *)0x20007FFCu;
#else
    const uint32_t which = probe_case;
#endif
    switch (which) {
    case CASE_SPIN:
        for (;;)
            probe_spins = probe_spins + 1;
    case CASE_NULL_STORE:
        store_through_null();
        break;
    case CASE_RECURSE:
        probe_spins = deeper(0);
        break;
    default: // keeps the sized globals in the link
        probe_spins = probe_before + probe_byte + probe_byte_next + probe_half + probe_after;
        break;
    }
    for (;;)
        SysCtlDelay(1000);
}
