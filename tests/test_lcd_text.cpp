// Reading the LCD's text back from display RAM with an image's own font: glyphs at free
// pixel columns, blanks, inverse video, cells that are no glyph, both font layouts; and the
// report's lcd.text against what screentour draws.
#include <gtest/gtest.h>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_bus.h"
#include "lcd_bus_decoder.h"
#include "report/lcd_text.h"

namespace sim {
void PrintTo(FontLayout l, std::ostream *os) { *os << (l == FontLayout::Column ? "column font" : "row font"); }
} // namespace sim

namespace {

using sim::FontLayout;
using sim::LcdTextReader;

std::vector<uint8_t> font_of(const std::string &image)
{
    return ElfReader(std::string(VBOARD_PROBE_DIR) + "/" + image + ".elf").bytes("asc");
}

// One drawing: a code of the font at a pixel column of text row 0, or raw column bytes.
struct Draw {
    int code; // -1: draw `raw` instead
    int column;
    bool inverse = false;
    uint8_t raw = 0;
};

struct TextCase {
    const char *name;
    std::vector<Draw> draws;
    const char *expected; // row 0 as read
    int from = 0;
};

void PrintTo(const TextCase &c, std::ostream *os) { *os << c.name; }

class LcdText : public ::testing::TestWithParam<std::tuple<FontLayout, TextCase>> {};

TEST_P(LcdText, ReadsRowZero)
{
    const auto [layout, c] = GetParam();
    const bool column = layout == FontLayout::Column;
    // The LCD probes carry the 97-glyph fonts, in the column and the row layout.
    const std::vector<uint8_t> font = font_of(column ? "lcdprobe_ssi" : "lcdprobe_invert");
    ASSERT_EQ(font.size(), 97u * 16) << "build the arm tree first";
    LcdBus bus(column ? sim::kLcdWiringSsi : sim::kLcdWiringBitBang);
    bus.init();
    for (const Draw &d : c.draws) {
        for (int half = 0; half < 2; ++half) {
            std::vector<uint8_t> cols(8, d.raw);
            if (d.code >= 0) {
                const uint8_t *g = font.data() + (d.code - 0x20) * 16 + 8 * half;
                cols = column ? std::vector<uint8_t>(g, g + 8) : lcd_transpose(g);
            }
            bus.at(half, d.column);
            for (uint8_t b : cols)
                bus.data(d.inverse ? uint8_t(~b) : b);
        }
    }
    const LcdTextReader reader(font, layout);
    EXPECT_EQ(reader.row(bus.lcd, 0, c.from), c.expected);
    EXPECT_EQ(reader.row(bus.lcd, 1), "") << "nothing drawn on row 1";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LcdText,
    ::testing::Combine(
        ::testing::Values(FontLayout::Column, FontLayout::Row),
        ::testing::Values(
            TextCase{"pitch8", {{'A', 0}, {'B', 8}, {'C', 16}}, "ABC"},
            TextCase{"pitch10", {{'1', 0}, {'2', 10}, {'3', 20}}, "123"},
            TextCase{"space_between_words", {{'A', 0}, {'B', 8}, {' ', 16}, {'C', 24}}, "AB C"},
            TextCase{"leading_blank_columns", {{'x', 20}}, "  x"},
            TextCase{"odd_columns", {{'.', 13}, {'i', 21}, {'|', 37}}, " .i |"},
            TextCase{"right_edge", {{'Z', 124}}, "               Z"},
            TextCase{"inverse_video", {{'Q', 0, true}, {'q', 8}}, "Qq"},
            TextCase{"no_glyph_is_a_placeholder", {{'A', 0}, {-1, 8, false, 0x55}, {'B', 16}},
                     "A\xEF\xBF\xBD" "B"},
            TextCase{"wide_non_glyph_is_two_cells", {{-1, 0, false, 0x55}, {-1, 8, false, 0x55}},
                     "\xEF\xBF\xBD\xEF\xBF\xBD"},
            TextCase{"glyph_over_the_end_of_other_ink",
                     {{-1, 0, false, 0x55}, {-1, 8, false, 0x55}, {'A', 15}},
                     "\xEF\xBF\xBD\xEF\xBF\xBD" "A"},
            TextCase{"from_a_column", {{'4', 0}, {'5', 10}, {'6', 20}}, "56", 10},
            TextCase{"solid_block", {{0x80, 0}, {'k', 8}}, "\xE2\x96\x88k"},
            TextCase{"small_dot", {{0x7F, 0}}, "\xC2\xB7"})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param) == FontLayout::Column ? "column_" : "row_") +
               std::get<1>(info.param).name;
    });

class LcdTextReport : public ::testing::TestWithParam<sim::EngineKind> {};

// screentour's rows: the characters it draws, then six 16x16 glyphs that are no characters
// of the font, two cells each.
TEST_P(LcdTextReport, ScreentourRowsAreItsScreen)
{
    auto s = start(GetParam(), "screentour");
    s->run_to(0.4);
    const auto r = s->report();
    std::string glyphs;
    for (int i = 0; i < 12; ++i)
        glyphs += sim::kLcdPlaceholder;
    EXPECT_EQ(r["lcd"]["text"], nlohmann::json({"0123456789", "ABCDEFGHIJ", "abcdefghij", glyphs}));
}

TEST_P(LcdTextReport, BoardsWithoutADisplayHaveNoLcdSection)
{
    auto s = start(GetParam(), "skewbank");
    s->run_to(0.1);
    EXPECT_FALSE(s->report().contains("lcd"));
}

INSTANTIATE_TEST_SUITE_P(Engines, LcdTextReport, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
