// System control through the library: the clock words, the clock decode against the model,
// and the clock gates.
#include <gtest/gtest.h>

#include <vector>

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
    // Power the PLL in bypass first and let it lock, so the decode is of a settled tree.
    constexpr uint32_t kBypass = 1u << 11;
    hw_write32(0x400FE060, GetParam().rcc | kBypass);
    hw_write32(0x400FE070, GetParam().rcc2 | kBypass);
    h.tick(2 * sim::SysCtl::kPllLockCycles);
    hw_write32(0x400FE060, GetParam().rcc);
    hw_write32(0x400FE070, GetParam().rcc2);
    EXPECT_FALSE(h.chip.sysctl.problem()) << *h.chip.sysctl.problem();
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

// The board's crystal is 16 MHz whatever RCC.XTAL claims: in bypass the clock is the
// crystal's, and the PLL, set up for the XTAL value, scales by the real crystal against it.
TEST(Clock, TheRealCrystalDrivesBypassAndScalesThePll)
{
    constexpr uint32_t kBypass = 1u << 11, kUseSysDiv = 1u << 22, kMain = 0u << 4;
    const struct {
        uint32_t xtal, sysdiv, hz;
        bool pll;
    } cases[] = {
        {0x15, 0, 16000000, false}, // 16 MHz claimed, 16 MHz real
        {0x0E, 0, 16000000, false}, // 8 MHz claimed: still the crystal's 16
        {0x00, 0, 16000000, false}, // a reserved code does not matter without the PLL
        {0x0E, 1, 8000000, false},  // the crystal divided by 2
        {0x15, 9, 20000000, true},  // 200 MHz / 10
        {0x0E, 9, 40000000, true},  // the PLL thinks 8 MHz: twice the speed
        {0x19, 9, 13333333, true},  // 24 MHz claimed: 2/3 of it
    };
    for (const auto &c : cases) {
        LibraryHarness h;
        const uint32_t rcc = (c.sysdiv << 23) | kUseSysDiv | (c.xtal << 6) | kMain;
        hw_write32(0x400FE060, rcc | kBypass | (c.pll ? 0 : 1u << 13));
        h.tick(2 * sim::SysCtl::kPllLockCycles);
        if (c.pll)
            hw_write32(0x400FE060, rcc);
        EXPECT_EQ(h.chip.sysctl.sysclk_hz(), c.hz) << "XTAL 0x" << std::hex << c.xtal;
        EXPECT_FALSE(h.chip.sysctl.problem()) << *h.chip.sysctl.problem();
    }
}

// Settings silicon cannot run from are reported, and the clock keeps its last good value.
TEST(Clock, SettingsSiliconCannotRunFromAreReported)
{
    constexpr uint32_t RCC = 0x400FE060, RCC2 = 0x400FE070, kLock = 2 * sim::SysCtl::kPllLockCycles;
    struct Write {
        uint32_t addr, value;
    };
    const struct {
        const char *name;
        std::vector<Write> writes;
        const char *problem;
        uint32_t hz;
    } cases[] = {
        {"reserved source", {{RCC2, 0x80000800u | (5u << 4)}}, "reserved clock source 5", 16000000},
        {"PLL selected before lock", {{RCC, 0x04C00540}}, "not locked", 16000000},
        {"PLL on a reserved crystal", {{RCC, 0x04800800 | (0x03u << 6)}}, "cannot lock to RCC.XTAL 0x03", 16000000},
        {"PLL on a 4 MHz crystal", {{RCC, 0x04800800 | (0x06u << 6)}}, "cannot lock to RCC.XTAL 0x06", 16000000},
        {"main oscillator switched off in use",
         {{RCC, 0x07800D40}, {RCC, 0x07800D41}},
         "main oscillator, which RCC.MOSCDIS has switched off",
         16000000},
    };
    for (const auto &c : cases) {
        LibraryHarness h;
        for (const Write &w : c.writes)
            hw_write32(w.addr, w.value);
        h.tick(kLock);
        EXPECT_EQ(h.chip.sysctl.sysclk_hz(), c.hz) << c.name;
        ASSERT_TRUE(h.chip.sysctl.problem()) << c.name;
        EXPECT_NE(h.chip.sysctl.problem()->find(c.problem), std::string::npos) << *h.chip.sysctl.problem();
    }
}

// The set-up most published programs use, step by step through RCC2: the main oscillator is
// selected without MOSCDIS ever being cleared, as on silicon that works.
TEST(Clock, ClassicRcc2SetUpReachesEightyMegahertz)
{
    LibraryHarness h;
    hw_write32(0x400FE070, 0x80000000u | 0x07C06810u);        // USERCC2
    hw_write32(0x400FE070, hw_read32(0x400FE070) | 0x800u);   // BYPASS2
    hw_write32(0x400FE060, (hw_read32(0x400FE060) & ~0x7C0u) + 0x540u); // XTAL 16 MHz
    hw_write32(0x400FE070, hw_read32(0x400FE070) & ~0x70u);   // main oscillator
    hw_write32(0x400FE070, hw_read32(0x400FE070) & ~0x2000u); // PLL on
    hw_write32(0x400FE070, hw_read32(0x400FE070) | 0x40000000u); // 400 MHz
    hw_write32(0x400FE070, (hw_read32(0x400FE070) & ~0x1FC00000u) + (4u << 22));
    while (!(hw_read32(0x400FE050) & 0x40u))
        h.tick(1);
    hw_write32(0x400FE070, hw_read32(0x400FE070) & ~0x800u);
    EXPECT_EQ(h.chip.sysctl.sysclk_hz(), 80000000u);
    EXPECT_FALSE(h.chip.sysctl.problem()) << *h.chip.sysctl.problem();
}

// The legacy packed gates write through to the per-module registers (and read back as
// written); the per-module ones are not reflected back, and modules without a legacy bit keep
// their gate.
TEST(ClockGates, LegacyRegistersWriteThroughToTheModuleGates)
{
    LibraryHarness h;
    sim::SysCtl &sc = h.chip.sysctl;
    hw_write32(0x400FE61C, 0x08); // SSI3: no legacy bit
    const struct {
        uint32_t legacy, value, module, expect;
    } cases[] = {
        {0x108, 0x02, 0x608, 0x02},             // RCGC2 GPIOB
        {0x108, 0x21, 0x608, 0x21},             // GPIOA and F; B off again
        {0x104, 1u << 19, 0x604, 0x08},         // RCGC1 Timer 3
        {0x104, 1u << 4, 0x61C, 0x09},          // SSI0, SSI3 kept
        {0x104, 1u << 2, 0x618, 0x04},          // UART2
        {0x100, 1u << 20, 0x640, 0x01},         // RCGC0 PWM0
        {0x100, (1u << 16) | (1u << 17), 0x638, 0x03}, // ADC0 and ADC1
    };
    for (const auto &c : cases) {
        hw_write32(0x400FE000 + c.legacy, c.value);
        EXPECT_EQ(sc.read(c.module), c.expect) << std::hex << c.legacy << " " << c.value;
        EXPECT_EQ(sc.read(c.legacy), c.value);
        h.tick(sim::SysCtl::kReadyDelay);
        EXPECT_EQ(sc.read(c.module + 0x400), c.expect) << "ready";
    }
    hw_write32(0x400FE608, 0x3F);
    EXPECT_EQ(sc.read(0x108), 0x21u) << "a module register write is not seen in the legacy one";
}

TEST(ClockGates, APortEnabledThroughRcgc2IsUsable)
{
    LibraryHarness h;
    hw_write32(0x400FE108, 0x02);
    h.tick(sim::SysCtl::kReadyDelay);
    GPIOPinWrite(0x40005000, 0x02, 0x02);
    EXPECT_FALSE(h.fault);
}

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
