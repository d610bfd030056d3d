// Test image: selects a reserved clock source (RCC2.OSCSRC2 = 4), from which silicon cannot
// run; then would go on with the port B clock, which a stopped core never reaches.
#include "hw.h"

int main(void)
{
    hw_write32(0x400FE070u, 0x80000000u | (4u << 4) | (1u << 11)); // USERCC2, OSCSRC2 4, BYPASS2
    hw_write32(0x400FE608u, 0x02u);
    for (;;) {
    }
}
