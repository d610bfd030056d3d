// The LCD's text, read back from display RAM with the image's own 8x16 font: what a person
// reads on the glass, as strings that scenarios and scripts can compare.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "../board/st7565.h"

namespace sim {

// A cell that holds ink but is no glyph of the font (a 16x16 character, a picture, a broken
// glyph) reads as this character, U+FFFD, which no 8x16 font code produces.
constexpr const char *kLcdPlaceholder = "\xEF\xBF\xBD";
// Font codes that are no printable ASCII read as the character they show.
constexpr const char *kLcdSmallDot = "\xC2\xB7";     // 0x7F, U+00B7
constexpr const char *kLcdSolidBlock = "\xE2\x96\x88"; // 0x80, U+2588

// How the font table stores a glyph: the SSI driver keeps the controller's column format,
// the bit-bang drivers keep rows and transpose at draw time.
enum class FontLayout { Column, Row };
// The layout of the driver behind a wiring: SSI transport, column font; bit-bang, rows.
FontLayout font_layout_for(const LcdWiring &wiring);

class LcdTextReader {
public:
    static constexpr int kRows = 4;
    LcdTextReader() = default;
    // `table` is the image's `asc`: 16 bytes per glyph from code 0x20.
    LcdTextReader(const std::vector<uint8_t> &table, FontLayout layout);

    bool has_font() const { return !codes_.empty(); }

    // Text row `row` (controller pages 2row and 2row+1) from pixel column `from` on. Glyphs
    // may stand at any pixel column; a blank stretch of 8 columns or more between two glyphs
    // reads as one space per 8 columns (so text drawn at a pitch of 8 to 15 pixels reads
    // without gaps), and trailing blanks are dropped. A cell drawn in inverse video reads as
    // its character.
    std::string row(const St7565 &lcd, int row, int from = 0) const;
    std::array<std::string, kRows> screen(const St7565 &lcd) const;

private:
    // The code whose glyph has these 16 column bytes (upper half, then lower half).
    std::optional<uint8_t> code_of(const std::string &columns) const;
    std::unordered_map<std::string, uint8_t> codes_;
};

// The text of a code of the font: ASCII as itself, 0x7F and 0x80 as the marks they show.
std::string lcd_code_text(uint8_t code);

} // namespace sim
