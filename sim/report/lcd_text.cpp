#include "lcd_text.h"

namespace sim {

namespace {

constexpr int kGlyphWidth = 8;
constexpr int kGlyphBytes = 16;
constexpr uint8_t kFirstCode = 0x20;

// The 16 column bytes of one glyph, bit 0 the top pixel, from a row-layout glyph (byte r is
// pixel row r, bit 7 the leftmost pixel).
std::string rows_to_columns(const uint8_t *rows)
{
    std::string cols(kGlyphBytes, '\0');
    for (int half = 0; half < 2; ++half)
        for (int x = 0; x < kGlyphWidth; ++x) {
            uint8_t b = 0;
            for (int y = 0; y < 8; ++y)
                if (rows[8 * half + y] & (0x80u >> x))
                    b = uint8_t(b | 1u << y);
            cols[size_t(8 * half + x)] = char(b);
        }
    return cols;
}

} // namespace

FontLayout font_layout_for(const LcdWiring &wiring)
{
    return std::string(wiring.name) == kLcdWiringSsi.name ? FontLayout::Column : FontLayout::Row;
}

std::string lcd_code_text(uint8_t code)
{
    if (code == 0x7F)
        return kLcdSmallDot;
    if (code == 0x80)
        return kLcdSolidBlock;
    return std::string(1, char(code));
}

LcdTextReader::LcdTextReader(const std::vector<uint8_t> &table, FontLayout layout)
{
    const size_t count = table.size() / kGlyphBytes;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t *g = table.data() + kGlyphBytes * i;
        std::string cols = layout == FontLayout::Column
                               ? std::string(reinterpret_cast<const char *>(g), kGlyphBytes)
                               : rows_to_columns(g);
        if (cols == std::string(kGlyphBytes, '\0'))
            continue; // the space: blank columns read as spaces by their width
        codes_.emplace(std::move(cols), uint8_t(kFirstCode + i)); // the first of equal glyphs wins
    }
}

std::optional<uint8_t> LcdTextReader::code_of(const std::string &columns) const
{
    const auto it = codes_.find(columns);
    if (it == codes_.end())
        return std::nullopt;
    return it->second;
}

std::string LcdTextReader::row(const St7565 &lcd, int row, int from) const
{
    std::string text;
    if (row < 0 || row >= kRows || from < 0)
        return text;
    const auto &upper = lcd.page(2 * row), &lower = lcd.page(2 * row + 1);
    const int width = St7565::kColumns;
    auto blank = [&](int x) { return upper[size_t(x)] == 0 && lower[size_t(x)] == 0; };
    auto window = [&](int s, bool inverse) {
        std::string w(kGlyphBytes, '\0');
        for (int i = 0; i < kGlyphWidth; ++i) {
            const uint8_t u = upper[size_t(s + i)], l = lower[size_t(s + i)];
            w[size_t(i)] = char(inverse ? ~u : u);
            w[size_t(kGlyphWidth + i)] = char(inverse ? ~l : l);
        }
        return w;
    };
    // Every place where a whole glyph stands: 8 columns equal to one of the font, or to its
    // inverse (a cell drawn in inverse video). A later drawing overwrites all 8 columns of
    // its cell, so the last glyph drawn over another still stands whole.
    std::vector<std::optional<uint8_t>> glyph_at(size_t(width) + 1);
    for (int s = from; s + kGlyphWidth <= width; ++s) {
        glyph_at[size_t(s)] = code_of(window(s, false));
        if (!glyph_at[size_t(s)] && !blank(s))
            glyph_at[size_t(s)] = code_of(window(s, true));
    }
    int end = from; // first column after the last thing read
    for (int x = from; x < width;) {
        if (!glyph_at[size_t(x)] && blank(x)) {
            ++x;
            continue;
        }
        text.append(size_t(x - end) / kGlyphWidth, ' ');
        if (const auto code = glyph_at[size_t(x)]) {
            text += lcd_code_text(*code);
            end = x = x + kGlyphWidth;
            continue;
        }
        // Ink that is no glyph: one placeholder for up to 8 columns, cut short where a glyph
        // stands.
        text += kLcdPlaceholder;
        int next = x + 1;
        while (next < x + kGlyphWidth && next < width && !glyph_at[size_t(next)])
            ++next;
        end = x = next;
    }
    return text;
}

std::array<std::string, LcdTextReader::kRows> LcdTextReader::screen(const St7565 &lcd) const
{
    std::array<std::string, kRows> rows;
    for (int r = 0; r < kRows; ++r)
        rows[size_t(r)] = row(lcd, r);
    return rows;
}

} // namespace sim
