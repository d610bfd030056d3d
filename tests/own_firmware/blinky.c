/* A newcomer's first program, written without this project's start-up or library: its own
   vector table, handler names and linker script. It blinks PF1 (the red LED) from a busy
   loop, writing the registers itself. Built with WRITE_UNMAPPED, it writes to an address
   where nothing is, after its fourth toggle. */
#include <stdint.h>

#define REG(addr) (*(volatile uint32_t *)(addr))
#define RCGCGPIO REG(0x400FE608)
#define PRGPIO REG(0x400FEA08)
#define GPIOF_DIR REG(0x40025400)
#define GPIOF_DEN REG(0x4002551C)
#define GPIOF_PF1 REG(0x40025008) /* the data register seen through the mask of bit 1 */

extern uint32_t stack_end;

void Reset_Handler(void);
void Spin_Handler(void) { for (;;) { } }

__attribute__((section(".vectors"), used)) void (*const vectors[16])(void) = {
    (void (*)(void))&stack_end, Reset_Handler, Spin_Handler, Spin_Handler,
    Spin_Handler, Spin_Handler, Spin_Handler, 0, 0, 0, 0,
    Spin_Handler, Spin_Handler, 0, Spin_Handler, Spin_Handler,
};

volatile uint32_t blinks;

void Reset_Handler(void)
{
    RCGCGPIO |= 1u << 5;
    while (!(PRGPIO & (1u << 5))) {
    }
    GPIOF_DIR |= 1u << 1;
    GPIOF_DEN |= 1u << 1;
    for (;;) {
        GPIOF_PF1 ^= 1u << 1;
        ++blinks;
#ifdef WRITE_UNMAPPED
        if (blinks == 4)
            REG(0x30000000) = blinks; /* nothing is there: a bus fault */
#endif
        for (volatile uint32_t i = 0; i < 20000; ++i) {
        }
    }
}
