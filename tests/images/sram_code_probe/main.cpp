// Test image, for the emulated engine only (the native engine cannot run ARM code): a routine
// written into SRAM, run, rewritten in place and run again must show its new code every time.
// The results sit beside the code, so the stores that report them land on the code's page.
#include <stdint.h>

#include "peripheral_library.h"

extern "C" {
volatile uint16_t code_buffer[4] __attribute__((aligned(8)));
volatile uint32_t results[3][4];
volatile uint32_t probe_done;
}

namespace {

// movs r0, #value ; bx lr
void write_routine(uint8_t value)
{
    code_buffer[0] = uint16_t(0x2000u | value);
    code_buffer[1] = 0x4770u;
#if defined(__arm__)
    __asm volatile("dsb\n\tisb" ::: "memory"); // what the architecture asks after writing code
#endif
}

uint32_t call_routine()
{
    typedef uint32_t (*Routine)(void);
    const uintptr_t thumb = uintptr_t(code_buffer) | 1u;
    return reinterpret_cast<Routine>(thumb)();
}

} // namespace

int main(void)
{
    const uint8_t values[3] = {0x11, 0x22, 0x5A};
    for (int v = 0; v < 3; ++v) {
        write_routine(values[v]);
        for (int i = 0; i < 4; ++i) // several calls, so the routine's translation is reused
            results[v][i] = call_routine();
    }
    probe_done = 1;
    for (;;)
        SysCtlDelay(1000);
}
