#include "thumb.h"

#include <cstring>

namespace sim::thumb {

namespace {

uint16_t halfword(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, 2); // the host is little-endian, as the core is
    return v;
}

bool rd_is_sp(uint16_t hw2) { return (hw2 & 0x0F00) == 0x0D00; }

} // namespace

bool lowers_sp(uint16_t hw1, uint16_t hw2, bool wide)
{
    if (!wide)
        return (hw1 & 0xFE00) == 0xB400     // PUSH
               || (hw1 & 0xFF80) == 0xB080  // SUB SP, SP, #imm7
               || (hw1 & 0xFF87) == 0x4685  // MOV SP, Rm
               || (hw1 & 0xFF87) == 0x4485; // ADD SP, Rm
    return hw1 == 0xE92D                                        // STMDB SP!, {...}
           || ((hw1 & 0xFF9F) == 0xF80D && rd_is_sp(hw2))       // STR{B,H} Rt, [SP, #-n]!
           || ((hw1 & 0xFBEF) == 0xF1AD && (hw2 & 0x8F00) == 0x0D00) // SUB.W SP, SP, #imm
           || ((hw1 & 0xFBFF) == 0xF2AD && (hw2 & 0x8F00) == 0x0D00) // SUBW SP, SP, #imm12
           || ((hw1 & 0xFFEF) == 0xEBAD && rd_is_sp(hw2))       // SUB.W SP, SP, Rm
           || ((hw1 & 0xFFEF) == 0xEA4F && rd_is_sp(hw2))       // MOV.W SP, Rm
           || ((hw1 & 0xFFBF) == 0xED2D && is_fp(hw1, hw2))     // VPUSH
           || ((hw1 & 0xFFF0) == 0xF380 && (hw2 & 0xFFFE) == 0x8808); // MSR MSP/PSP, Rn
}

Block scan(const uint8_t *code, uint32_t size)
{
    Block b;
    for (uint32_t off = 0; off + 2 <= size;) {
        const uint16_t hw1 = halfword(code + off);
        const bool wide = is_wide(hw1) && off + 4 <= size;
        const uint16_t hw2 = wide ? halfword(code + off + 2) : 0;
        b.fp = b.fp || (wide && is_fp(hw1, hw2));
        b.lowers_sp = b.lowers_sp || lowers_sp(hw1, hw2, wide);
        off += wide ? 4 : 2;
        ++b.count;
    }
    b.idle = size == 2 && halfword(code) == kBranchToSelf;
    return b;
}

int first_fp(const uint8_t *code, uint32_t size)
{
    for (uint32_t off = 0; off + 2 <= size;) {
        const uint16_t hw1 = halfword(code + off);
        const bool wide = is_wide(hw1) && off + 4 <= size;
        if (wide && is_fp(hw1, halfword(code + off + 2)))
            return int(off);
        off += wide ? 4 : 2;
    }
    return -1;
}

} // namespace sim::thumb
