// The TM4C123GH6PM's register blocks by base address, modelled or not, so that an access
// the model does not implement can be named as block plus offset ("UART0+0x018").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct BlockAddress {
    std::string block; // "UART0", "GPIOA (AHB)", "SCS"
    uint32_t offset;   // from the block's base
};

// The block holding `addr` in the peripheral region (directly or through its bit-band
// alias, then named "UART0 bit-band") or in the system space; nullopt where the part has
// no register block.
std::optional<BlockAddress> block_at(uint32_t addr);

struct MapBlock {
    uint32_t base, size;
    const char *name;
};
// Every register block of the part, in address order.
const std::vector<MapBlock> &memory_map();

} // namespace sim
