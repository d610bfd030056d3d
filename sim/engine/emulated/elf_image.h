// A board image as the emulated engine needs it: the bytes of every loadable segment at its
// load (physical) address, so .data's initial copy lands in flash where the start-up reads
// it, and the symbol table for the addresses the engine and the tests look up.
#pragma once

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

class ElfImage {
public:
    // Reads an ARM executable; false with a message when the file is missing or is not one.
    bool load(const std::string &path, std::string *error);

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
