/* keycount's own start-up: a vector table whose every exception and interrupt entry parks
   in one trap, and the reset handler that initialises static data and calls main. */
#include <stdint.h>

int main(void);
void Reset_Handler(void);
void Trap_Handler(void);

/* From keycount.ld. */
extern uint32_t _estack[];
extern uint32_t _sidata[], _sdata[], _edata[], _sbss[], _ebss[];

typedef void (*handler_t)(void);

#define VECTORS 155

__attribute__((section(".vectors"), used)) handler_t const vectors[VECTORS] = {
    [0] = (handler_t)(uintptr_t)_estack,
    [1] = Reset_Handler,
    [2 ... VECTORS - 1] = Trap_Handler,
};

void Reset_Handler(void)
{
    /* The FPU on first: compiled code may use its registers anywhere. */
    *(volatile uint32_t *)0xE000ED88u |= 0x00F00000u;
    for (uint32_t *src = _sidata, *dst = _sdata; dst < _edata;)
        *dst++ = *src++;
    for (uint32_t *dst = _sbss; dst < _ebss;)
        *dst++ = 0;
    (void)main();
    Trap_Handler();
}

void Trap_Handler(void)
{
    for (;;) {
    }
}
