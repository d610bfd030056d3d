// Just enough Thumb-2 decoding for the emulated engine's bookkeeping: instruction lengths
// (one instruction is one cycle), floating-point instructions (the emulator never checks
// CPACR) and instructions that move the stack pointer down (stack depth is sampled after
// them rather than after every block).
#pragma once

#include <cstdint>

namespace sim::thumb {

// The first halfword says whether an instruction is 16 or 32 bits: 0b11101, 0b11110 and
// 0b11111 in bits 15:11 open a 32-bit one.
inline bool is_wide(uint16_t hw1) { return (hw1 >> 11) >= 0x1D; }

// Coprocessor 10/11 instructions: the floating-point loads, stores, register moves and
// arithmetic (coprocessor space with bits 11:8 of the second halfword 0b101x).
inline bool is_fp(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xEC00) == 0xEC00 && (hw2 & 0x0E00) == 0x0A00; }

// PUSH, SUB SP, STMDB SP!, STR ...,[SP,#-n]!, VPUSH, MOV SP,Rm and MSR MSP/PSP.
bool lowers_sp(uint16_t hw1, uint16_t hw2, bool wide);

constexpr uint16_t kBranchToSelf = 0xE7FE; // b .

struct Block {
    uint16_t count = 0;      // instructions
    bool fp = false;         // holds a floating-point instruction
    bool lowers_sp = false;  // may leave the stack pointer lower than it found it
    bool idle = false;       // the whole block is a branch to itself
};

// Decodes the `size` bytes of a translated block.
Block scan(const uint8_t *code, uint32_t size);

// Offset of the first floating-point instruction in a block, or -1.
int first_fp(const uint8_t *code, uint32_t size);

} // namespace sim::thumb
