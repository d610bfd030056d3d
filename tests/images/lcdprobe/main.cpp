// Test image: the LCD driver, in the variant it is built with, driven through a fixed
// sequence of calls. Each step begins with the controller's no-operation command 0xE3, so the
// tests can cut the bus traffic they decode from the pins into steps (a refused drawing call
// leaves its step empty). The drawing results go to probe_results, bit k for call k.
#include "lcd.h"
#include "peripheral_library.h"
#include "tables.h"
#if defined(LCD_VARIANT_SSI)
#include "keys_ssi.h"
#endif

extern "C" {
volatile uint32_t probe_results;
volatile uint32_t probe_done;
// SSI build: every non-zero scan_key result, two bits each, the newest lowest.
volatile uint32_t probe_key_log;
volatile uint32_t probe_key_count;
volatile uint32_t probe_scans;
}

#if defined(LCD_VARIANT_SSI)
#define DATA(byte) LCD_TransferData(byte)
#define CHAR(c, row, col) LCD_Draw_Char(c, row, col)
#define CHINESE(index, row, col) LCD_Draw_Chinese(index, row, col)
#elif defined(LCD_VARIANT_INVERT)
#define DATA(byte) LCD_TransferData(byte, false)
#define CHAR(c, row, col) LCD_Draw_Char(c, row, col, false)
#define CHINESE(index, row, col) LCD_Draw_Chinese(index, row, col, false)
#else
#define DATA(byte) LCD_TransferData(byte, 0)
#define CHAR(c, row, col) LCD_Draw_Char(c, row, col)
#define CHINESE(index, row, col) LCD_Draw_Chinese(index, row, col)
#endif

static unsigned int call;

static void step(void) { LCD_TransferCmd(0xE3); }

static void result(unsigned char drawn)
{
    probe_results = probe_results | (uint32_t)(drawn ? 1u : 0u) << call;
    call++;
}

int main(void)
{
    SysCtlClockSet(0x07800540); // 12.5 MHz
    LCD_Enable();

    // Step 0: single bytes. The gaps around the zero delays are compared with the one
    // between two plain commands (0x03, 0x04).
    step();
    LCD_TransferCmd(0x80);
    DATA(0x5A);
    LCD_TransferCmd(0x01);
    LCD_Delay2(0);
    LCD_Delay3(0);
    LCD_TransferCmd(0x02);
    LCD_Delay2(1);
    LCD_TransferCmd(0x03);
    LCD_TransferCmd(0x04);
#if defined(LCD_VARIANT_INVERT)
    LCD_TransferData(0x00, true);
    LCD_TransferData(0x0F, true);
    LCD_TransferData(0x0F, false);
#elif defined(LCD_VARIANT_PLAIN)
    LCD_TransferData(0x00, 2);
    LCD_TransferData(0x00, 1);
    LCD_TransferData(0x0F, 1);
    LCD_TransferData(0x0F, 0);
#endif

    step(); // 1
    LCD_Init();
    step(); // 2
    LCD_ScreenClr();

    // Steps 3-15: drawing calls 0-12, the edges of the screen and of the tables.
    step(); result(CHAR('A', 0, 119));
    step(); result(CHAR('A', 0, 120));
    step(); result(CHAR('B', 3, 16));
    step(); result(CHAR('B', 4, 16));
    step(); result(CHAR('C', 1, 117));
    step(); result(CHAR(0x1F, 0, 0));
    step(); result(CHAR(0x80, 2, 40)); // the solid block, where the font has it
    step(); result(CHAR(0xFF, 0, 0));
    step(); result(CHINESE(1, 3, 111));
    step(); result(CHINESE(1, 3, 112));
    step(); result(CHINESE(2, 4, 0));
    step(); result(CHINESE((unsigned char)chinese_glyph_count, 0, 0));
    step(); result(CHINESE((unsigned char)(chinese_glyph_count - 1), 0, 20));

#if !defined(LCD_VARIANT_SSI)
    // Steps 16-17: one 8x8 block each, the row-layout 'A' of the data sheet's example.
    static unsigned char a_rows[16] = {0x00, 0x00, 0x00, 0x18, 0x3C, 0x66, 0x66, 0x66,
                                       0x7E, 0x66, 0x66, 0x66, 0x00, 0x00, 0x00, 0x00};
    step();
    LCD_MatrixChange(a_rows);
#if defined(LCD_VARIANT_INVERT)
    LCD_Draw_Byte(false);
#else
    LCD_Draw_Byte(1); // ignored: this variant never inverts a block
#endif
    step();
    LCD_MatrixChange(a_rows + 8);
#if defined(LCD_VARIANT_INVERT)
    LCD_Draw_Byte(true);
#else
    LCD_Draw_Byte(0);
#endif
    step(); // 18
    DisplayGraphic1();
#endif

#if defined(LCD_VARIANT_INVERT)
    // Steps 19-23: inverse video (drawing calls 13-15) and the display polarity.
    step(); result(LCD_Draw_Char(0x80, 1, 0, true));
    step(); result(LCD_Draw_Char(' ', 1, 8, true));
    step(); result(LCD_Draw_Chinese(6, 2, 60, true));
    step();
    LCD_InvertLight_All(false);
    step();
    LCD_InvertLight_All(true);
#endif

    step(); // closes the last step
    probe_done = 1;

#if defined(LCD_VARIANT_SSI)
    Init_Key();
    for (;;) {
        const unsigned char code = scan_key();
        probe_scans = probe_scans + 1;
        if (code) {
            probe_key_log = probe_key_log << 2 | code;
            probe_key_count = probe_key_count + 1;
        }
    }
#else
    for (;;)
        SysCtlDelay(1000);
#endif
}
