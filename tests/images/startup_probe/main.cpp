// Test image: what the start-up leaves for main. main's first lines copy one initialised and
// one uninitialised global, then it computes in single-precision floating point (which needs
// the FPU the start-up enabled) and idles in the library's delay.
#include <stdint.h>

#include "peripheral_library.h"

extern "C" {
volatile uint32_t probe_initialised = 0x5EED1234u;
volatile uint32_t probe_zeroed;
volatile uint32_t seen_initialised;
volatile uint32_t seen_zeroed;
volatile float fp_operand = 2.0f;
volatile float fp_result;
volatile uint32_t main_passes;
}

int main(void)
{
    seen_initialised = probe_initialised;
    seen_zeroed = probe_zeroed;
    fp_result = fp_operand * 3.0f / 7.0f;
    for (;;) {
        ++main_passes;
        SysCtlDelay(1000);
    }
}
