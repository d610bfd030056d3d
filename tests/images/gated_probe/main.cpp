// Test image: writes a GPIO register whose port clock was never switched on.
#include "hw.h"

int main(void)
{
    hw_write32(0x40005400u, 0xFF); // GPIO port B DIR, port B gated
    for (;;) {
    }
}
