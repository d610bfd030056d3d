// Fuzz target: the board ELF loader, with the board's memories. Any input must give an image
// or a one-line error, never a crash, a hang or an allocation larger than the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/emulated/elf_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The loader reads a private copy of the file; so does this.
    std::vector<uint8_t> copy(data, data + size);
    sim::ElfImage image;
    std::string error;
    const bool ok = image.parse(copy.data(), copy.size(), {{0x00000000u, 256 * 1024}, {0x20000000u, 32 * 1024}},
                                "input", &error);
    if (ok) {
        // Each segment is copied from the file and lies in one of the memories.
        for (const auto &seg : image.segments())
            if (seg.bytes.size() > size || seg.bytes.size() > 256 * 1024)
                __builtin_trap();
        (void)image.symbol("ResetISR");
        (void)image.function_at(0);
    } else if (error.empty() || error.find('\n') != std::string::npos) {
        __builtin_trap(); // every refusal is one line
    }
    return 0;
}
