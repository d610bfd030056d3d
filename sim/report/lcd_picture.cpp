#include "lcd_picture.h"

#include "../core/hex.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sim {

namespace {

struct Rgb {
    uint8_t r, g, b;
};
constexpr Rgb kGlass{0xB4, 0xC8, 0x8C}; // unlit dot: the light-green background
constexpr Rgb kDot{0x24, 0x30, 0x20};   // lit dot
constexpr Rgb kBezel{0x2C, 0x2C, 0x2C};


} // namespace

PictureSize lcd_png_size(int scale)
{
    const int border = kLcdPngMargin + kLcdPngBezel;
    return {(St7565::kWidth + 2 * border) * scale, (St7565::kHeight + 2 * border) * scale};
}

std::vector<uint8_t> lcd_rgb(const St7565 &lcd, int scale)
{
    const PictureSize size = lcd_png_size(scale);
    const int border = kLcdPngMargin + kLcdPngBezel;
    std::vector<uint8_t> image(size_t(size.width) * size.height * 3);
    for (int y = 0; y < size.height; ++y) {
        const int dy = y / scale - border;
        for (int x = 0; x < size.width; ++x) {
            const int dx = x / scale - border;
            const bool bezel = dx < -kLcdPngMargin || dx >= St7565::kWidth + kLcdPngMargin ||
                               dy < -kLcdPngMargin || dy >= St7565::kHeight + kLcdPngMargin;
            const Rgb c = bezel ? kBezel : lcd.lit(dx, dy) ? kDot : kGlass;
            uint8_t *px = &image[(size_t(y) * size.width + x) * 3];
            px[0] = c.r;
            px[1] = c.g;
            px[2] = c.b;
        }
    }
    return image;
}

bool write_lcd_png(const St7565 &lcd, const std::string &path, std::string *error, int scale)
{
    if (scale < 1) {
        *error = "the picture scale must be at least 1";
        return false;
    }
    const PictureSize size = lcd_png_size(scale);
    std::vector<png_byte> image = lcd_rgb(lcd, scale);

    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        *error = "cannot write " + path;
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        *error = "out of memory for the PNG writer";
        return false;
    }
    std::vector<png_bytep> rows(size.height);
    for (int y = 0; y < size.height; ++y)
        rows[y] = &image[size_t(y) * size.width * 3];
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "writing " + path + " failed";
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    if (std::fflush(file.get()) != 0) {
        *error = "writing " + path + " failed";
        return false;
    }
    return true;
}

bool compare_lcd_png(const St7565 &lcd, const std::string &path, PictureDiff *diff, std::string *error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        *error = path + " is not a PNG picture (" + png.message + ")";
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) {
        *error = "cannot read " + path + " (" + png.message + ")";
        png_image_free(&png);
        return false;
    }
    const int unit = lcd_png_size(1).width, scale = int(png.width) / unit;
    const PictureSize size = lcd_png_size(scale < 1 ? 1 : scale);
    if (scale < 1 || int(png.width) != size.width || int(png.height) != size.height) {
        *error = path + " is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                 " pixels, not a picture of the LCD (" + std::to_string(unit) + "x" +
                 std::to_string(lcd_png_size(1).height) + " at scale 1, or a multiple)";
        return false;
    }
    // Each dot by the pixel at its centre: dark (a lit dot) when nearer the dot colour.
    auto dist = [](const uint8_t *p, Rgb c) {
        return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b);
    };
    const int border = kLcdPngMargin + kLcdPngBezel;
    *diff = PictureDiff{};
    for (int y = 0; y < St7565::kHeight; ++y)
        for (int x = 0; x < St7565::kWidth; ++x) {
            const int px = (x + border) * scale + scale / 2, py = (y + border) * scale + scale / 2;
            const uint8_t *p = &pixels[(size_t(py) * png.width + px) * 3];
            if ((dist(p, kDot) < dist(p, kGlass)) != lcd.lit(x, y)) {
                if (diff->dots++ == 0) {
                    diff->first_x = x;
                    diff->first_y = y;
                }
            }
        }
    return true;
}

std::string lcd_text_art(const St7565 &lcd)
{
    std::string horizontal;
    for (int x = 0; x < St7565::kWidth; ++x)
        horizontal += "\u2500";
    std::string s = "\u250c" + horizontal + "\u2510\n";
    for (int y = 0; y < St7565::kHeight; y += 2) {
        s += "\u2502";
        for (int x = 0; x < St7565::kWidth; ++x) {
            const bool top = lcd.lit(x, y), bottom = lcd.lit(x, y + 1);
            s += top ? (bottom ? "\u2588" : "\u2580") : (bottom ? "\u2584" : " ");
        }
        s += "\u2502\n";
    }
    s += "\u2514" + horizontal + "\u2518\n";
    return s;
}

nlohmann::json lcd_report(const St7565 &lcd)
{
    using nlohmann::json;
    json pages = json::array();
    for (int p = 0; p < St7565::kPages; ++p)
        pages.push_back(hex_bytes(lcd.page(p).data(), St7565::kColumns));
    json unknown_values = json::object();
    for (const auto &[value, count] : lcd.unknown_command_values()) {
        char key[8];
        std::snprintf(key, sizeof key, "0x%02X", value);
        unknown_values[key] = count;
    }
    return json{
        {"wiring", lcd.wiring() ? lcd.wiring()->name : "none"},
        {"on", lcd.on()},
        {"reversed", lcd.reversed()},
        {"all_points_on", lcd.all_points_on()},
        {"powered", lcd.powered()},
        {"pages", pages},
        {"command_bytes", lcd.command_bytes()},
        {"data_bytes", lcd.data_bytes()},
        {"unknown_commands", json{{"count", lcd.unknown_commands()}, {"values", unknown_values}}},
        {"aborted_bytes", lcd.aborted_bytes()},
        {"stray_data_bytes", lcd.stray_data_bytes()},
    };
}

} // namespace sim
