// The LCD tables an image carries, read from its file: the board ELF and the host module of
// the native engine are both ELF files, with the tables as initialised data under the same
// names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// The link-time bytes of `symbol` in the ELF file at `path`; empty when the file cannot be
// read, has no such symbol, or the symbol holds no initialised bytes.
std::vector<uint8_t> elf_symbol_bytes(const std::string &path, const std::string &symbol);

struct ImageTables {
    std::vector<uint8_t> font;   // `asc`: 16 bytes per glyph from code 0x20
    std::vector<uint8_t> glyphs; // `CHINESE_MATRIX`: 32 bytes per 16x16 glyph, column layout
};
ImageTables read_image_tables(const std::string &path);

} // namespace sim
