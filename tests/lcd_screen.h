// The display RAM an image should leave behind, built from the image's own font and glyph
// tables (read from its ELF), and a comparison against the LCD model's RAM.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "board/st7565.h"
#include "elf_reader.h"
#include "lcd_bus_decoder.h"

struct ExpectedScreen {
    std::vector<uint8_t> font;   // 8x16 font; row layout unless `column_font`
    std::vector<uint8_t> glyphs; // 16x16 glyphs, column layout
    bool column_font = false;
    std::array<std::array<uint8_t, 132>, 9> ram{};

    // The two halves' bytes of an 8x16 character as it lands in display RAM.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> char_bytes(uint8_t c) const
    {
        const uint8_t *g = font.data() + (c - 0x20) * 16;
        if (column_font)
            return {{g, g + 8}, {g + 8, g + 16}};
        return {lcd_transpose(g), lcd_transpose(g + 8)};
    }
    void put(unsigned page, unsigned col, const std::vector<uint8_t> &bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            ram[page][col + i] = bytes[i];
    }
    void chr(uint8_t c, unsigned row, unsigned col)
    {
        const auto [upper, lower] = char_bytes(c);
        put(2 * row, col, upper);
        put(2 * row + 1, col, lower);
    }
    void text(const std::string &s, unsigned row, unsigned col, unsigned pitch)
    {
        for (size_t i = 0; i < s.size(); ++i)
            chr(uint8_t(s[i]), row, col + unsigned(i) * pitch);
    }
    std::vector<uint8_t> glyph_half(unsigned index, unsigned half) const
    {
        const auto at = glyphs.begin() + long(32 * index + 16 * half);
        return {at, at + 16};
    }
    void glyph(unsigned index, unsigned row, unsigned col)
    {
        put(2 * row, col, glyph_half(index, 0));
        put(2 * row + 1, col, glyph_half(index, 1));
    }
    // The bus traffic of one drawing call of a character or a glyph.
    LcdBytes char_cell(uint8_t c, unsigned row, unsigned col) const
    {
        const auto [upper, lower] = char_bytes(c);
        return lcd_cell(row, col, upper, lower);
    }
    LcdBytes glyph_cell(unsigned index, unsigned row, unsigned col) const
    {
        return lcd_cell(row, col, glyph_half(index, 0), glyph_half(index, 1));
    }
};

// The font and glyph tables of an image's ELF, checked for their sizes: 97 row-layout font
// glyphs (codes 0x20-0x80) and `glyph_count` 16x16 glyphs.
inline ::testing::AssertionResult load_tables(const ElfReader &elf, size_t glyph_count, ExpectedScreen *e)
{
    if (!elf.ok())
        return ::testing::AssertionFailure() << "build the arm tree first";
    e->font = elf.bytes("asc");
    e->glyphs = elf.bytes("CHINESE_MATRIX");
    if (e->font.size() != 97u * 16 || e->glyphs.size() != glyph_count * 32)
        return ::testing::AssertionFailure() << "tables of " << e->font.size() << " and " << e->glyphs.size() << " bytes";
    return ::testing::AssertionSuccess();
}

inline std::string four_digits(unsigned v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04u", v);
    return b;
}

// The top row that pulsebench and knobview share: "adc", glyph 5 (value), ':' and the
// reading as four digits at a 10-pixel pitch from column 50.
inline void panel_top_row(ExpectedScreen &e, unsigned reading)
{
    e.text("adc", 0, 0, 8);
    e.glyph(5, 0, 25);
    e.chr(':', 0, 40);
    e.text(four_digits(reading), 0, 50, 10);
}

// Every byte of pages [first, last] equals the expectation; names the first few that differ.
inline ::testing::AssertionResult ram_matches(const sim::St7565 &lcd, const ExpectedScreen &want,
                                              int first = 0, int last = 8)
{
    int wrong = 0;
    std::string where;
    for (int p = first; p <= last; ++p)
        for (int c = 0; c < 132; ++c)
            if (lcd.page(p)[c] != want.ram[p][c] && ++wrong <= 5)
                where += " page " + std::to_string(p) + " column " + std::to_string(c) + ";";
    if (!wrong)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << wrong << " bytes differ:" << where;
}

// Where `needle` occurs in `hay`, in order.
inline std::vector<size_t> find_all(const LcdBytes &hay, const LcdBytes &needle)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
        if (std::equal(needle.begin(), needle.end(), hay.begin() + long(i)))
            at.push_back(i);
    return at;
}
