// System control through the library: the clock words, the clock decode against the model,
// and the clock gates.
#include <gtest/gtest.h>

#include "library_harness.h"

namespace {

struct ClockCase {
    uint32_t word;
    uint32_t hz;
};

class ClockWords : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockWords, GiveExactlyTheirClock)
{
    LibraryHarness h;
    SysCtlClockSet(GetParam().word);
    EXPECT_EQ(SysCtlClockGet(), GetParam().hz);
    EXPECT_EQ(h.chip.sysctl.sysclk_hz(), GetParam().hz) << "the model's clock tree disagrees";
    EXPECT_FALSE(h.fault);
}

INSTANTIATE_TEST_SUITE_P(ImageClocks, ClockWords,
                         ::testing::Values(ClockCase{0x07800540, 12500000},  // PLL / 16
                                           ClockCase{0x07803D40, 16000000},  // crystal, no PLL
                                           ClockCase{0x04C00540, 20000000},  // PLL / 10
                                           ClockCase{0x9FC00540, 3125000})); // PLL / 64, RCC2

TEST(Clock, PllWordWaitsForLockBeforeLeavingBypass)
{
    LibraryHarness h;
    sim::Cycle switched_at = 0;
    h.chip.sysctl.on_clock_change([&](uint32_t hz) {
        if (hz == 20000000)
            switched_at = h.chip.sched.now();
    });
    SysCtlClockSet(0x04C00540);
    ASSERT_NE(switched_at, 0u);
    EXPECT_TRUE(h.chip.sysctl.pll_locked());
    EXPECT_GE(switched_at, sim::SysCtl::kPllLockCycles);
}

TEST(Clock, ResetIs16MHzFromThePrecisionOscillator)
{
    LibraryHarness h;
    EXPECT_EQ(SysCtlClockGet(), 16000000u);
    EXPECT_EQ(h.chip.sysctl.sysclk_hz(), 16000000u);
}

// Register settings decoded the same way by the library and the model, pinned to the data
// sheet's numbers (one hand-typed mistake cannot hide in both).
struct RegCase {
    uint32_t rcc, rcc2, hz;
};

class ClockDecode : public ::testing::TestWithParam<RegCase> {};

TEST_P(ClockDecode, LibraryAndModelAgreeWithTheDataSheet)
{
    LibraryHarness h;
    // Power the PLL first and let it lock, so the decode is of a settled tree.
    hw_write32(0x400FE060, GetParam().rcc);
    hw_write32(0x400FE070, GetParam().rcc2);
    h.tick(2 * sim::SysCtl::kPllLockCycles);
    EXPECT_EQ(SysCtlClockGet(), GetParam().hz);
    EXPECT_EQ(h.chip.sysctl.sysclk_hz(), GetParam().hz);
}

constexpr uint32_t kXtal16 = 0x15u << 6;
constexpr uint32_t kRccPll(uint32_t sysdiv) { return kXtal16 | (sysdiv << 23) | (1u << 22); }
constexpr uint32_t kRcc2(uint32_t div400, uint32_t bypass, uint32_t sysdiv2, uint32_t lsb)
{
    return (1u << 31) | (div400 << 30) | (sysdiv2 << 23) | (lsb << 22) | (bypass << 11);
}

INSTANTIATE_TEST_SUITE_P(
    DataSheetTable, ClockDecode,
    ::testing::Values(RegCase{kRccPll(0xF), kRcc2(1, 0, 2, 0), 80000000},
                      RegCase{kRccPll(0xF), kRcc2(1, 0, 4, 1), 40000000},
                      RegCase{kRccPll(0xF), kRcc2(1, 0, 63, 1), 3125000},
                      RegCase{kRccPll(0xF), kRcc2(0, 0, 3, 1), 50000000}, // LSB ignored
                      RegCase{kRccPll(4), 0x07C06810, 40000000},          // RCC alone
                      // Bypass, PIOSC/4, divide by 4: 1 MHz.
                      RegCase{(3u << 23) | (1u << 22) | (1u << 11) | (2u << 4) | (1u << 13), 0x07C06810,
                              1000000}));

TEST(ClockGates, AccessToAGatedPeripheralIsABusFault)
{
    LibraryHarness h;
    GPIOPinWrite(0x40005000, 0x02, 0x02);
    ASSERT_TRUE(h.fault);
    EXPECT_EQ(h.fault->address, 0x40005008u);
    EXPECT_EQ(h.fault->reason, "clock gated");
}

TEST(ClockGates, EnableWaitsUntilTheModuleIsReady)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0000801); // GPIO B
    EXPECT_TRUE(SysCtlPeripheralReady(0xF0000801));
    GPIOPinTypeGPIOOutput(0x40005000, 0x02);
    GPIOPinWrite(0x40005000, 0x02, 0x02);
    EXPECT_FALSE(h.fault);
    EXPECT_EQ(h.chip.pins.level(sim::Pin{1, 1}), 1);
}

TEST(ClockGates, RegistersFaultUntilReadyEvenWithTheGateOn)
{
    sim::Chip chip;
    uint32_t v;
    ASSERT_TRUE(chip.bus.write32(0x400FE608, 0x02)); // gate on
    EXPECT_FALSE(chip.bus.read32(0x40005400, &v)) << "no access in the cycles before ready";
    chip.sched.advance_to(chip.sched.now() + sim::SysCtl::kReadyDelay);
    EXPECT_TRUE(chip.bus.read32(0x40005400, &v));
    EXPECT_EQ(chip.sysctl.read(0xA08), 0x02u);
}

struct IdCase {
    uint32_t id;
    uint32_t rcgc, bit;
};

class PeripheralIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(PeripheralIds, EnableTheirOwnGate)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(GetParam().id);
    EXPECT_EQ(hw_read32(0x400FE000 + GetParam().rcgc), 1u << GetParam().bit);
}

INSTANTIATE_TEST_SUITE_P(Used, PeripheralIds,
                         ::testing::Values(IdCase{0xF0000801, 0x608, 1}, IdCase{0xF0000804, 0x608, 4},
                                           IdCase{0xF0003800, 0x638, 0}, IdCase{0xF0004000, 0x640, 0},
                                           IdCase{0xF0000403, 0x604, 3}, IdCase{0xF0001C03, 0x61C, 3}));

TEST(PwmClock, DividerWords)
{
    LibraryHarness h;
    SysCtlPWMClockSet(0x00100000);
    EXPECT_EQ(h.chip.sysctl.pwm_divider(), 2u);
    SysCtlPWMClockSet(0);
    EXPECT_EQ(h.chip.sysctl.pwm_divider(), 1u);
}

TEST(Delay, ChargesThreeCyclesPerCount)
{
    LibraryHarness h;
    const sim::Cycle before = h.chip.sched.now();
    SysCtlDelay(1333333);
    EXPECT_EQ(h.chip.sched.now() - before, 3u * 1333333u);
}

} // namespace
