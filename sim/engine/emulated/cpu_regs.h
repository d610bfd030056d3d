// Register fields of the Cortex-M4 core that the emulated engine reads and writes itself
// (ARMv7-M architecture reference: xPSR, CONTROL, EXC_RETURN, the exception frame, CFSR).
#pragma once

#include <cstdint>

#include "../engine.h"

namespace sim {

constexpr uint32_t kXpsrThumb = 1u << 24;     // EPSR.T
constexpr uint32_t kXpsrRealign = 1u << 9;    // stacked xPSR only: the frame was padded by 4
constexpr uint32_t kXpsrKeepOnEntry = 0xF80F0000u; // NZCVQ and GE survive entry; IT is cleared
constexpr uint32_t kControlSpsel = 1u << 1;   // thread mode runs on PSP
constexpr uint32_t kControlFpca = 1u << 2;    // the thread has live floating-point state

constexpr uint32_t kExcReturnBase = 0xFFFFFFE0u; // EXC_RETURN values sit above this
constexpr uint32_t kExcReturnBasicFrame = 1u << 4; // clear: the frame holds s0-s15, FPSCR
constexpr uint32_t kExcReturnThread = 1u << 3;
constexpr uint32_t kExcReturnPsp = 1u << 2;

constexpr uint32_t kFrameWords = 8, kFpFrameWords = 26; // r0-r3 r12 lr pc xPSR [s0-s15 FPSCR pad]

// Exception timing: entry stacks the frame while the vector is fetched, return unstacks it;
// an entry straight after a return skips both (tail-chaining). The engine stacks the FP
// registers at entry (no lazy stacking), so an FP frame costs a cycle per extra word.
constexpr unsigned kExceptionEntryCycles = 12, kExceptionReturnCycles = 12, kTailChainCycles = 6;
constexpr unsigned kFpFrameExtraCycles = kFpFrameWords - kFrameWords;

// Configurable fault status bits recorded before escalation.
constexpr uint32_t kCfsrMmarValid = 1u << 7;
constexpr uint32_t kCfsrBfarValid = 1u << 15;
constexpr uint32_t kCfsrDivByZero = 1u << 25;
constexpr uint32_t kCfsrIbuserr = 1u << 8;
constexpr uint32_t kCfsrStkerr = 1u << 12;
constexpr uint32_t kCfsrUnstkerr = 1u << 11;
constexpr uint32_t kCfsrUndefinstr = 1u << 16;
constexpr uint32_t kCfsrInvstate = 1u << 17;
constexpr uint32_t kCfsrInvpc = 1u << 18;
constexpr uint32_t kCfsrUnaligned = 1u << 24;
constexpr uint32_t kShcsrBusFaultEna = 1u << 17, kShcsrUsgFaultEna = 1u << 18;

// The trap handlers of the project's start-up, in the order the engine indexes them, and
// what entering each one by a branch is reported as.
constexpr const char *kTrapNames[3] = {"FaultISR", "NmiSR", "IntDefaultHandler"};
constexpr FaultKind kTrapKinds[3] = {FaultKind::HardFault, FaultKind::Nmi, FaultKind::UnhandledInterrupt};

} // namespace sim
