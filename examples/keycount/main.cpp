// keycount: a program outside the board images that links the PanelDriver object. It counts
// the presses of the two keys with the driver's scan_key and shows the counts on the LCD:
//
//   row 0  "PD6 0000"
//   row 1  "PC7 0000"
//
// The peripheral library comes from the project's library archive, the start-up and the
// linker script are the program's own (startup.cpp, keycount.ld).
#include <stdint.h>

#include "keys_ssi.h"
#include "lcd.h"
#include "peripheral_library.h"

// Presses counted so far, per key (scan_key code 1: PD6, code 2: PC7).
extern "C" {
uint32_t presses_pd6;
uint32_t presses_pc7;
}

static void draw_label(const char *label, unsigned char row)
{
    for (unsigned char i = 0; label[i]; i++)
        LCD_Draw_Char((unsigned char)label[i], row, (unsigned char)(8 * i));
}

// Four digits from column 40 at a 10-pixel pitch, leading zeros shown.
static void draw_count(uint32_t v, unsigned char row)
{
    const uint32_t digits[4] = {(v / 1000) % 10, (v / 100) % 10, (v / 10) % 10, v % 10};
    for (unsigned char i = 0; i < 4; i++)
        LCD_Draw_Char((unsigned char)('0' + digits[i]), row, (unsigned char)(40 + 10 * i));
}

int main(void)
{
    SysCtlClockSet(0x07803D40); // 16 MHz crystal, no PLL
    LCD_Enable();
    LCD_Init();
    LCD_ScreenClr();
    Init_Key();
    draw_label("PD6", 0);
    draw_label("PC7", 1);
    draw_count(0, 0);
    draw_count(0, 1);

    for (;;) {
        // scan_key returns once a key has been pressed and released (10 ms debounce on
        // either side of the release), and 0 at once when no key is down.
        const unsigned char key = scan_key();
        if (key == 1)
            draw_count(++presses_pd6, 0);
        else if (key == 2)
            draw_count(++presses_pc7, 1);
    }
}
