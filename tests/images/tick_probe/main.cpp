// Test image: a SysTick interrupt every 1000 cycles, installed at run time, counted while
// main busy-waits. The same on both engines: the interrupt must arrive inside the delays.
#include <stdint.h>

#include "peripheral_library.h"

extern "C" {
volatile uint32_t ticks;
void on_tick(void) { ticks = ticks + 1; }
}

int main(void)
{
    IntRegister(15, on_tick);
    SysTickPeriodSet(1000);
    IntEnable(15);
    SysTickEnable();
    IntMasterEnable();
    for (;;)
        SysCtlDelay(100000);
}
