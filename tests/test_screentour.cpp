// screentour on the virtual board, decoded from the bit-banged LCD bus: the start-up, one
// pass of digits, letters and glyphs, and the quarter-second pause between passes.
#include <gtest/gtest.h>

#include <array>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_bus_decoder.h"

namespace {

constexpr sim::Cycle kPause = 3 * (20000000 / 12); // SysCtlDelay(SysCtlClockGet() / 12)

class Screentour : public ::testing::TestWithParam<sim::EngineKind> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf_.ok()) << "build the arm tree first";
        font_ = elf_.bytes("asc");
        glyphs_ = elf_.bytes("CHINESE_MATRIX");
        ASSERT_EQ(font_.size(), 96u * 16);
        ASSERT_EQ(glyphs_.size(), 6u * 32);
    }
    std::vector<uint8_t> half(const std::vector<uint8_t> &t, size_t at, size_t n) { return {t.begin() + long(at), t.begin() + long(at + n)}; }

    LcdBytes expected_pass()
    {
        LcdBytes pass;
        for (unsigned i = 0; i < 10; ++i)
            for (unsigned row = 0; row < 3; ++row) {
                const uint8_t *glyph = font_.data() + (uint8_t("0Aa"[row] + i) - 0x20) * 16;
                lcd_append(pass, lcd_cell(row, 10 * i, lcd_transpose(glyph), lcd_transpose(glyph + 8)));
            }
        const unsigned index[6] = {1, 2, 1, 3, 4, 5}; // voltage, current, peak value
        for (unsigned k = 0; k < 6; ++k)
            lcd_append(pass, lcd_cell(3, 20 * k, half(glyphs_, 32 * index[k], 16), half(glyphs_, 32 * index[k] + 16, 16)));
        return pass;
    }

    ElfReader elf_{std::string(VBOARD_BIN_DIR) + "/screentour.elf"};
    std::vector<uint8_t> font_, glyphs_;
};

TEST_P(Screentour, InitialisesClearsThenRedrawsTheSameScreenEveryQuarterSecond)
{
    auto s = start(GetParam(), "screentour");
    LcdBusDecoder bus(s->board.chip.pins, bitbang_wiring());
    s->run_to(0.8);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["clock_hz"], 20000000);
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    EXPECT_EQ(bus.cs_rises(), 0);

    // The first pass follows the start-up directly; the pause comes after each pass.
    auto bursts = lcd_bursts(bus.bytes(), kPause / 2);
    ASSERT_GE(bursts.size(), 3u) << "at least three passes in 0.8 s";
    LcdBytes start_up = lcd_set_up();
    lcd_append(start_up, lcd_cmds({0xA6, 0xAF}));
    lcd_append(start_up, lcd_clear());
    ASSERT_GT(bursts[0].size(), start_up.size());
    EXPECT_EQ(LcdBytes(bursts[0].begin(), bursts[0].begin() + long(start_up.size())), start_up);
    bursts[0].erase(bursts[0].begin(), bursts[0].begin() + long(start_up.size()));

    const LcdBytes pass = expected_pass();
    for (size_t p = 0; p < bursts.size(); ++p) {
        const auto &b = bursts[p];
        if (p + 1 == bursts.size() && b.size() < pass.size())
            break; // the run ended inside this pass
        EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const LcdByte &x) { return !x.data; }), 216) << "pass " << p;
        EXPECT_EQ(std::count_if(b.begin(), b.end(), [](const LcdByte &x) { return x.data; }), 672) << "pass " << p;
        EXPECT_EQ(b, pass) << "pass " << p;
        if (p >= 1) {
            const sim::Cycle gap = b.front().first - bursts[p - 1].back().last;
            EXPECT_GE(gap, kPause) << "pass " << p;
            EXPECT_LT(gap, kPause + 20000) << "pass " << p << ": the pause and little else";
        }
    }
}

// What the glass holds, byte for byte: the image's own glyphs from its ELF at the places the
// loop draws them, and nothing anywhere else (page 8 and columns 128-131 included).
TEST_P(Screentour, DisplayRamHoldsTheImagesOwnGlyphsAndNothingElse)
{
    auto s = start(GetParam(), "screentour");
    s->run_to(0.6);
    std::array<std::array<uint8_t, 132>, 9> expected{};
    auto put = [&](unsigned page, unsigned col, const std::vector<uint8_t> &bytes) {
        for (size_t i = 0; i < bytes.size(); ++i)
            expected[page][col + i] = bytes[i];
    };
    for (unsigned i = 0; i < 10; ++i)
        for (unsigned row = 0; row < 3; ++row) {
            const uint8_t *glyph = font_.data() + (uint8_t("0Aa"[row] + i) - 0x20) * 16;
            put(2 * row, 10 * i, lcd_transpose(glyph));
            put(2 * row + 1, 10 * i, lcd_transpose(glyph + 8));
        }
    const unsigned index[6] = {1, 2, 1, 3, 4, 5};
    for (unsigned k = 0; k < 6; ++k) {
        put(6, 20 * k, half(glyphs_, 32 * index[k], 16));
        put(7, 20 * k, half(glyphs_, 32 * index[k] + 16, 16));
    }
    const auto &lcd = s->board.lcd;
    EXPECT_TRUE(lcd.on());
    EXPECT_FALSE(lcd.reversed());
    for (int p = 0; p < 9; ++p)
        for (int c = 0; c < 132; ++c)
            EXPECT_EQ(lcd.page(p)[c], expected[p][c]) << "page " << p << " column " << c;
}

INSTANTIATE_TEST_SUITE_P(Engines, Screentour, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
