// A board image as the emulated engine needs it: the bytes of every loadable segment at its
// load (physical) address, so .data's initial copy lands in flash where the start-up reads
// it, and the symbol table for the addresses the engine and the tests look up.
//
// The file is outside input: every size and offset in it is checked against the file and
// against the target's memories before anything is allocated or copied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ElfSegment {
    uint32_t addr; // load address
    std::vector<uint8_t> bytes;
};

struct ElfSymbol {
    uint32_t addr; // Thumb bit cleared for functions
    uint32_t size;
    bool function;
};

// A memory of the target that segments may be loaded into.
struct MemoryRegion {
    uint32_t base, size;
};

// The TM4C123's flash and SRAM, where a board image's segments go.
inline const std::vector<MemoryRegion> kBoardMemories = {{0x00000000u, 256 * 1024}, {0x20000000u, 32 * 1024}};

class ElfImage {
public:
    // Reads a little-endian 32-bit ARM executable whose segments all lie inside `memories`;
    // false with a one-line message naming `path` when the file is missing or is not one.
    bool load(const std::string &path, const std::vector<MemoryRegion> &memories, std::string *error);
    // The same for an image already in memory; `name` is what messages call it.
    bool parse(const uint8_t *data, size_t size, const std::vector<MemoryRegion> &memories,
               const std::string &name, std::string *error);

    const std::vector<ElfSegment> &segments() const { return segments_; }
    std::optional<ElfSymbol> symbol(const std::string &name) const;
    const std::map<std::string, ElfSymbol> &symbols() const { return symbols_; }
    // The name of the function starting at `addr`, if the image has one.
    std::optional<std::string> function_at(uint32_t addr) const;

private:
    std::vector<ElfSegment> segments_;
    std::map<std::string, ElfSymbol> symbols_;
};

} // namespace sim
