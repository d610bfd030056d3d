// Test image: UART0 at 115200 baud, 8 data bits, no parity, one stop bit, from the 16 MHz
// reset clock, at register level. It sends a greeting, then sends back every byte it
// receives, letters in upper case.
#include <stdint.h>

#include "hw.h"

#define RCGCGPIO 0x400FE608u
#define RCGCUART 0x400FE618u
#define PRGPIO 0x400FEA08u
#define PRUART 0x400FEA18u
#define GPIOA_AFSEL 0x40004420u
#define GPIOA_DEN 0x4000451Cu
#define GPIOA_PCTL 0x4000452Cu
#define UART0_DR 0x4000C000u
#define UART0_FR 0x4000C018u
#define UART0_IBRD 0x4000C024u
#define UART0_FBRD 0x4000C028u
#define UART0_LCRH 0x4000C02Cu
#define UART0_CTL 0x4000C030u

static void put(uint8_t c)
{
    while (hw_read32(UART0_FR) & (1u << 5)) { // TXFF
    }
    hw_write32(UART0_DR, c);
}

int main(void)
{
    hw_write32(RCGCUART, 1u);
    hw_write32(RCGCGPIO, 1u);
    while (!(hw_read32(PRUART) & 1u) || !(hw_read32(PRGPIO) & 1u)) {
    }
    // PA0 = U0Rx, PA1 = U0Tx: function 1 on both.
    hw_write32(GPIOA_AFSEL, hw_read32(GPIOA_AFSEL) | 0x03u);
    hw_write32(GPIOA_PCTL, (hw_read32(GPIOA_PCTL) & ~0xFFu) | 0x11u);
    hw_write32(GPIOA_DEN, hw_read32(GPIOA_DEN) | 0x03u);

    // 16 MHz / (16 * 115200) = 8.6806: IBRD 8, FBRD round(0.6806 * 64) = 44.
    hw_write32(UART0_CTL, 0);
    hw_write32(UART0_IBRD, 8);
    hw_write32(UART0_FBRD, 44);
    hw_write32(UART0_LCRH, (3u << 5) | (1u << 4)); // 8 bits, FIFOs on
    hw_write32(UART0_CTL, (1u << 9) | (1u << 8) | 1u); // RXE, TXE, UARTEN

    const char *greeting = "hello from uart0\n";
    for (const char *p = greeting; *p; ++p)
        put((uint8_t)*p);
    for (;;) {
        if (hw_read32(UART0_FR) & (1u << 4)) // RXFE
            continue;
        uint8_t c = (uint8_t)hw_read32(UART0_DR);
        if (c >= 'a' && c <= 'z')
            c = (uint8_t)(c - 'a' + 'A');
        put(c);
    }
}
