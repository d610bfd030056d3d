// What the LCD shows, for people: a PNG of the glass, a framed text picture for the terminal,
// and the report's "lcd" section.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../board/st7565.h"

namespace sim {

constexpr int kLcdPngScale = 4;          // image pixels per dot
constexpr int kLcdPngMargin = 3;         // unlit glass around the dots, in dots
constexpr int kLcdPngBezel = 4;          // dark frame around the glass, in dots

struct PictureSize {
    int width, height;
};
PictureSize lcd_png_size(int scale = kLcdPngScale);

// Writes the glass as an RGB PNG: dark dots on light-green glass inside a dark frame.
// False with a message when the file cannot be written.
bool write_lcd_png(const St7565 &lcd, const std::string &path, std::string *error,
                   int scale = kLcdPngScale);

// The picture write_lcd_png writes, as RGB bytes row by row.
std::vector<uint8_t> lcd_rgb(const St7565 &lcd, int scale = kLcdPngScale);

// How the glass differs from a picture of it (as write_lcd_png makes them, at any scale):
// the number of dots that differ and the first of them, row by row. False with a message
// when the file is no such picture.
struct PictureDiff {
    int dots = 0;
    int first_x = -1, first_y = -1;
};
bool compare_lcd_png(const St7565 &lcd, const std::string &path, PictureDiff *diff, std::string *error);

// The glass in a box of line-drawing characters, two dot rows per text row (upper, lower and
// full half blocks): 34 lines of 130 characters, each ending in '\n'.
std::string lcd_text_art(const St7565 &lcd);

// {"wiring", "on", "reversed", "all_points_on", "powered", "pages": [9 hex strings, column 0
// first], "command_bytes", "data_bytes", "unknown_commands": {"count", "values"}, ...}
nlohmann::json lcd_report(const St7565 &lcd);

} // namespace sim
