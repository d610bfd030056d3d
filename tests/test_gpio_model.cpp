// The GPIO port model at register level: masked data, lock/commit, pads, pin mux, interrupts.
#include <gtest/gtest.h>

#include "chip_bench.h"

#include "tm4c/chip.h"

namespace {

using namespace sim::gpio_reg;

struct Port {
    sim::Chip chip;
    uint32_t base;
    explicit Port(int port) : base(sim::GpioPort::apb_base(port))
    {
        chip.sysctl.write(0x608, 0x3F);
        chip.sched.advance_to(10);
    }
    void w(uint32_t off, uint32_t v) { ASSERT_TRUE(chip.bus.write32(base + off, v)); }
    uint32_t r(uint32_t off)
    {
        uint32_t v = 0;
        EXPECT_TRUE(chip.bus.read32(base + off, &v));
        return v;
    }
};

TEST(GpioData, AddressBitsMaskReadsAndWrites)
{
    Port p(1);
    p.w(DIR, 0xFF);
    p.w(DEN, 0xFF);
    p.w(0x3FC, 0xA5);
    EXPECT_EQ(p.r(0x3FC), 0xA5u);
    p.w(0x02 << 2, 0x00); // only pin 1 changes
    EXPECT_EQ(p.r(0x3FC), 0xA5u & ~0x02u);
    p.w(0x02 << 2, 0xFF);
    EXPECT_EQ(p.r(0x3FC), 0xA7u);
    EXPECT_EQ(p.r(0x80 << 2), 0x80u) << "a read returns 0 outside its mask";
    EXPECT_EQ(p.chip.pins.level(sim::Pin{1, 1}), 1);
}

TEST(GpioData, InputsReadThePadAndPullUpsHoldItHigh)
{
    Port p(3);
    p.w(DEN, 0x41);
    p.w(PUR, 0x41);
    EXPECT_EQ(p.r(0x41 << 2), 0x41u);
    p.chip.pins.set_external(sim::Pin{3, 6}, 0); // key pressed
    EXPECT_EQ(p.r(0x41 << 2), 0x01u);
    p.w(DEN, 0x01);
    EXPECT_EQ(p.r(0x40 << 2), 0x00u) << "digital receiver off reads 0";
}

TEST(GpioLock, CommitProtectedPinsNeedUnlocking)
{
    Port p(3); // PD7 is locked at reset
    EXPECT_EQ(p.r(LOCK), 1u);
    EXPECT_EQ(p.r(CR), 0x7Fu);
    p.w(DEN, 0xFF);
    EXPECT_EQ(p.r(DEN), 0x7Fu) << "PD7's DEN is committed only after unlocking";
    p.w(CR, 0xFF);
    EXPECT_EQ(p.r(CR), 0x7Fu) << "CR cannot be written while locked";
    p.w(LOCK, LOCK_KEY);
    EXPECT_EQ(p.r(LOCK), 0u);
    p.w(CR, 0xFF);
    p.w(DEN, 0xFF);
    EXPECT_EQ(p.r(DEN), 0xFFu);
    p.w(LOCK, 0);
    EXPECT_EQ(p.r(LOCK), 1u);
    p.w(DIR, 0x80);
    EXPECT_EQ(p.r(DIR), 0x80u) << "DIR is not commit-protected";
}

TEST(GpioReset, PortCKeepsItsDebugPinsAndPortEHasSixPins)
{
    Port c(2);
    EXPECT_EQ(c.r(AFSEL), 0x0Fu);
    EXPECT_EQ(c.r(DEN), 0x0Fu);
    EXPECT_EQ(c.r(PCTL), 0x1111u);
    Port e(4);
    e.w(DIR, 0xFF);
    EXPECT_EQ(e.r(DIR), 0x3Fu);
}

TEST(GpioMux, AlternateFunctionRoutesThePeripheralSignal)
{
    Port p(1);
    p.w(DEN, 0x40);
    p.w(AFSEL, 0x40);
    p.w(PCTL, 4u << 24); // PB6 = M0PWM0
    EXPECT_EQ(p.chip.pins.mode_name(sim::Pin{1, 6}), "pwm");
    p.chip.signals.set("M0PWM0", 1);
    EXPECT_EQ(p.chip.pins.level(sim::Pin{1, 6}), 1);
    p.w(AFSEL, 0);
    p.chip.signals.set("M0PWM0", 0);
    p.chip.signals.set("M0PWM0", 1);
    EXPECT_EQ(p.chip.pins.mode_name(sim::Pin{1, 6}), "input");
}

// Every alternate function has its data-sheet name, routed by the model or not; a digit that
// selects nothing on the pin keeps its number.
TEST(GpioMux, PinsNameTheFunctionTheyCarry)
{
    const struct {
        int port, bit;
        uint32_t digit;
        const char *function;
    } cases[] = {
        {1, 4, 4, "M0PWM2"}, {1, 2, 3, "I2C0SCL"}, {1, 2, 7, "T3CCP0"}, {0, 1, 1, "U0Tx"},
        {0, 2, 2, "SSI0Clk"}, {3, 0, 1, "SSI3Clk"}, {3, 7, 8, "NMI"},    {5, 3, 14, "TRCLK"},
        {4, 5, 8, "CAN0Tx"}, {2, 5, 6, "PhA1"},    {1, 0, 2, "fn2"},    {4, 0, 15, "fn15"},
    };
    for (const auto &c : cases) {
        Port p(c.port);
        p.w(LOCK, 0x4C4F434B);
        p.w(CR, 0xFF);
        p.w(DEN, 1u << c.bit);
        p.w(AFSEL, 1u << c.bit);
        p.w(PCTL, c.digit << (4 * c.bit));
        EXPECT_EQ(p.chip.pins.function(sim::Pin{c.port, c.bit}), c.function)
            << "P" << char('A' + c.port) << c.bit << " digit " << c.digit;
    }
}

TEST(GpioAnalog, AmselWithoutDenIsAnalog)
{
    Port p(4);
    p.w(AFSEL, 0x01);
    p.w(AMSEL, 0x01);
    EXPECT_EQ(p.chip.pins.mode(sim::Pin{4, 0}), sim::PinMode::Analog);
}

TEST(GpioInterrupt, EdgesLatchUntilClearedAndDriveTheNvicLine)
{
    Port p(3);
    p.w(DEN, 0x40);
    p.w(PUR, 0x40);
    p.w(IM, 0x40); // falling edge (IS = IBE = IEV = 0)
    p.chip.nvic.write(0x100, 1u << 3);
    p.chip.pins.set_external(sim::Pin{3, 6}, 0);
    EXPECT_EQ(p.r(RIS), 0x40u);
    EXPECT_EQ(p.r(MIS), 0x40u);
    EXPECT_EQ(p.chip.nvic.due(false), std::optional<int>(16 + 3));
    p.chip.pins.set_external(sim::Pin{3, 6}, std::nullopt);
    EXPECT_EQ(p.r(RIS), 0x40u) << "edge status stays latched";
    p.w(ICR, 0x40);
    EXPECT_EQ(p.r(RIS), 0u);
}

TEST(GpioInterrupt, LevelSenseFollowsThePin)
{
    Port p(3);
    p.w(DEN, 0x01);
    p.w(IS, 0x01);
    p.w(IEV, 0x01); // high level
    p.chip.pins.set_external(sim::Pin{3, 0}, 1);
    EXPECT_EQ(p.r(RIS), 0x01u);
    p.w(ICR, 0x01);
    EXPECT_EQ(p.r(RIS), 0x01u) << "ICR does not clear a level";
    p.chip.pins.set_external(sim::Pin{3, 0}, 0);
    EXPECT_EQ(p.r(RIS), 0u);
}

TEST(GpioInterrupt, WritingTheSenseResamplesALevelAtOnce)
{
    Port p(3);
    p.w(DEN, 0x40);
    p.w(PUR, 0x40); // PD6 reads high
    p.w(IEV, 0x40);
    EXPECT_EQ(p.r(RIS), 0u) << "edge mode: no edge happened";
    p.w(IS, 0x40); // high level, and the pin is high
    EXPECT_EQ(p.r(RIS), 0x40u);
    p.w(IEV, 0);   // low level: no longer met
    EXPECT_EQ(p.r(RIS), 0u);
}

// Which edges latch, per sense configuration: the pin goes low, then high again.
struct EdgeCase {
    const char *name;
    uint32_t ibe, iev;
    uint32_t after_fall, after_rise;
};
class GpioEdges : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(GpioEdges, LatchTheConfiguredEdges)
{
    const EdgeCase &c = GetParam();
    Port p(3);
    p.w(DEN, 0x01);
    p.w(PUR, 0x01);
    p.w(IBE, c.ibe);
    p.w(IEV, c.iev);
    p.chip.pins.set_external(sim::Pin{3, 0}, 0);
    EXPECT_EQ(p.r(RIS), c.after_fall);
    p.w(ICR, 0x01);
    p.chip.pins.set_external(sim::Pin{3, 0}, std::nullopt);
    EXPECT_EQ(p.r(RIS), c.after_rise);
}

INSTANTIATE_TEST_SUITE_P(Senses, GpioEdges,
                         ::testing::Values(EdgeCase{"falling", 0, 0, 1, 0}, EdgeCase{"rising", 0, 1, 0, 1},
                                           EdgeCase{"both", 1, 0, 1, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// An output pin's own edges trigger too: software can raise its port's interrupt.
TEST(GpioInterrupt, AnOutputsOwnEdgeLatches)
{
    Port p(1);
    p.w(DEN, 0x08);
    p.w(DIR, 0x08);
    p.w(IEV, 0x08); // rising
    p.w(0x08 << 2, 0x08);
    EXPECT_EQ(p.r(RIS), 0x08u);
}

// Once an edge has latched, further edges change nothing until ICR clears the status, unless
// the line is up: then each edge asserts it again, which pends an interrupt the firmware
// took off the pending list.
TEST(GpioInterrupt, EdgesAfterALatchStillCountOnceClearedOrWhileTheLineIsUp)
{
    Port p(1);
    p.w(DEN, 0x08);
    p.w(DIR, 0x08);
    p.w(0x08 << 2, 0x08);
    p.w(ICR, 0x08);
    for (int i = 0; i < 4; ++i) // falling edges (IEV = 0), latched by the first
        p.w(0x08 << 2, i & 1 ? 0x08 : 0);
    EXPECT_EQ(p.r(RIS), 0x08u);
    p.w(ICR, 0x08);
    EXPECT_EQ(p.r(RIS), 0u);
    p.w(0x08 << 2, 0x08); // rising: not this sense
    EXPECT_EQ(p.r(RIS), 0u);
    p.w(0x08 << 2, 0);
    EXPECT_EQ(p.r(RIS), 0x08u) << "the first falling edge after the clear latches again";

    p.chip.nvic.write(0x100, 1u << 1);
    p.w(IM, 0x08);
    EXPECT_EQ(p.chip.nvic.due(false), std::optional<int>(16 + 1));
    p.chip.nvic.write(0x280, 1u << 1); // the firmware unpends it; the line stays up
    EXPECT_EQ(p.chip.nvic.due(false), std::nullopt);
    p.w(0x08 << 2, 0x08);
    EXPECT_EQ(p.chip.nvic.due(false), std::optional<int>(16 + 1)) << "an edge asserts the held line again";
}

// Who is told of an output's edge is worked out when observers come or the port's hearing
// changes, not per edge: an observer that comes while the port ignores the pin (its status
// latched) must not leave the port deaf to it once the status is cleared.
TEST(GpioInterrupt, AnObserverThatComesWhileThePortIgnoresThePinLeavesItHearingLater)
{
    struct Counter : sim::PinObserver {
        int rises = 0;
        void pin_changed(sim::Pin, int level, sim::Cycle) override { rises += level; }
        void wave_changes(sim::Pin, const sim::Wave &, sim::Cycle, sim::Cycle) override {}
    } counter;
    const sim::Pin pb3{1, 3};
    Port p(1);
    p.w(DEN, 0x08);
    p.w(DIR, 0x08);
    p.w(0x08 << 2, 0x08);
    p.w(0x08 << 2, 0); // falling (IEV = 0): latches, and the port stops listening to PB3
    ASSERT_EQ(p.r(RIS), 0x08u);
    p.chip.pins.observe(pb3, &counter);
    p.chip.pins.observe_levels(pb3, &counter, 0b10); // rises only
    p.w(ICR, 0x08);
    p.w(0x08 << 2, 0x08);
    EXPECT_EQ(p.r(RIS), 0u);
    p.w(0x08 << 2, 0);
    EXPECT_EQ(p.r(RIS), 0x08u) << "the port hears PB3 again once its status is cleared";
    EXPECT_EQ(counter.rises, 1);
}

// Each port's line: A-E are interrupts 0-4, F is 30; the line follows MIS. Pin 4 is on
// every port and free of the debug pins' lock.
class GpioLines : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(GpioLines, MaskedStatusDrivesThePortsNvicLine)
{
    const auto [port, irq] = GetParam();
    Port p(port);
    p.chip.nvic.write(0x100 + 4 * (irq / 32), 1u << (irq % 32));
    p.w(DEN, 0x10);
    p.w(DIR, 0x10);
    p.w(IEV, 0x10);
    p.w(0x10 << 2, 0x10);
    EXPECT_EQ(p.chip.nvic.due(false), std::nullopt) << "masked";
    p.w(IM, 0x10);
    EXPECT_EQ(p.r(MIS), 0x10u);
    EXPECT_EQ(p.chip.nvic.due(false), std::optional<int>(16 + irq));
    p.w(ICR, 0x10);
    EXPECT_EQ(p.r(MIS), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ports, GpioLines,
                         ::testing::Values(std::pair{0, 0}, std::pair{1, 1}, std::pair{2, 2}, std::pair{3, 3},
                                           std::pair{4, 4}, std::pair{5, 30}),
                         [](const auto &info) { return std::string(1, char('A' + info.param.first)); });

// The pad: a pulled-up input reads 1 with nothing on it, a floating one (no pull, or the
// pull-down) reads 0; a device forcing a driven output the other way wins, and the fight
// is counted, timed and ended.
TEST(GpioPads, PullsFloatingAndContention)
{
    Port p(2);
    const sim::Pin pc7{2, 7}, pc5{2, 5}, pc4{2, 4};
    p.w(DEN, 0xB0);
    p.w(PUR, 0x80);
    p.w(PDR, 0x10);
    EXPECT_EQ(p.r(0xB0 << 2), 0x80u) << "PC7 pulled up; PC5 floating and PC4 pulled down read 0";
    EXPECT_EQ(p.chip.pins.contention(pc7).episodes, 0u);

    p.w(DIR, 0x80);
    p.w(0x80 << 2, 0x80); // PC7 drives high
    p.chip.sched.advance_to(100);
    p.chip.pins.set_external(pc7, 0); // a key closes it to ground
    EXPECT_EQ(p.chip.pins.level(pc7), 0);
    p.chip.sched.advance_to(150);
    EXPECT_TRUE(p.chip.pins.contention(pc7).active);
    EXPECT_EQ(p.chip.pins.contention(pc7).total(150), 50u);
    p.w(0x80 << 2, 0); // driving low agrees with the key: the fight ends
    p.chip.sched.advance_to(300);
    p.w(0x80 << 2, 0x80); // and starts again
    p.chip.sched.advance_to(310);
    p.chip.pins.set_external(pc7, std::nullopt);
    EXPECT_EQ(p.chip.pins.level(pc7), 1);
    const sim::Contention &c = p.chip.pins.contention(pc7);
    EXPECT_EQ(c.episodes, 2u);
    EXPECT_EQ(c.first_cycle, 100u);
    EXPECT_FALSE(c.active);
    EXPECT_EQ(c.total(400), 60u) << "cycles 100-150 and 300-310";
    EXPECT_EQ(p.chip.pins.contention(pc5).episodes, 0u);
    EXPECT_EQ(p.chip.pins.contention(pc4).episodes, 0u);
}

TEST(Bus, UnmodelledPeripheralIsAGapNotAFault)
{
    sim::Chip chip;
    uint32_t v = 1;
    EXPECT_TRUE(chip.bus.read32(0x40020000, &v)); // I2C0
    EXPECT_EQ(chip.gaps.count(), 1u);
    EXPECT_FALSE(chip.bus.read32(0x30000000, &v));
    EXPECT_EQ(chip.bus.last_fault().reason, "unmapped");
}

// Each port answers on its APB or its AHB aperture, as GPIOHBCTL selects, with the same
// registers and pins behind both; the other aperture faults.
TEST(GpioAhb, GpiohbctlMovesEachPortToItsAhbAperture)
{
    const uint32_t ahb[6] = {0x40058000, 0x40059000, 0x4005A000, 0x4005B000, 0x4005C000, 0x4005D000};
    for (int port = 0; port < 6; ++port) {
        ChipBench b;
        b.enable(0x08, uint32_t(port));
        const uint32_t apb = ChipBench::apb(port);
        const sim::Pin pin{port, 1};
        b.w(apb + 0x400, 0x02); // DIR: pin 1 out
        b.w(apb + 0x51C, 0x02); // DEN
        b.w(ChipBench::kGpioHbCtl, 1u << port);
        uint32_t v = 0;
        EXPECT_FALSE(b.chip.bus.read32(apb + 0x400, &v)) << "APB no longer answers: port " << port;
        EXPECT_EQ(b.chip.bus.last_fault().reason, "aperture not selected");
        EXPECT_EQ(b.r(ahb[port] + 0x400), 0x02u) << "the same port behind the AHB: " << port;
        b.w(ahb[port] + (0x02 << 2), 0x02); // DATA, masked to pin 1
        EXPECT_EQ(b.chip.pins.level(pin), 1) << port;
        b.w(ChipBench::kGpioHbCtl, 0);
        EXPECT_FALSE(b.chip.bus.write32(ahb[port] + 0x400, 0)) << port;
        EXPECT_EQ(b.r(apb + (0x02 << 2)), 0x02u) << "back on the APB: " << port;
        EXPECT_EQ(b.chip.gaps.count(), 0u);
    }
}

// The engines' word accesses follow every change of a gate: ready a few cycles after it is
// set, closed at once when it is cleared (directly or through the legacy register), and
// closed again by a chip reset.
TEST(Bus, WordAccessesFollowTheClockGates)
{
    ChipBench b;
    const uint32_t data = ChipBench::apb(1) + 0x3FC; // GPIOB DATA, every pin
    uint32_t v = 0;
    auto answers = [&] { return b.chip.bus.read32(data, &v); };
    EXPECT_FALSE(answers());
    b.w(ChipBench::kRcgcGpio, 0x02);
    EXPECT_FALSE(answers()) << "not ready yet";
    EXPECT_EQ(b.chip.bus.last_fault().reason, "clock gated");
    b.run(sim::SysCtl::kReadyDelay);
    EXPECT_TRUE(answers());
    EXPECT_TRUE(b.chip.bus.write32(data, 0));
    b.w(ChipBench::kRcgcGpio, 0);
    EXPECT_FALSE(b.chip.bus.write32(data, 0)) << "closed as the gate clears";
    b.w(0x400FE108, 0x02); // RCGC2, the legacy form: GPIOB
    b.run(sim::SysCtl::kReadyDelay);
    EXPECT_TRUE(answers());
    b.w(0x400FE108, 0);
    EXPECT_FALSE(answers());
    b.enable(0x08, 1);
    EXPECT_TRUE(answers());
    b.chip.reset();
    EXPECT_FALSE(answers()) << "a reset closes every gate";
    EXPECT_EQ(b.chip.gaps.count(), 0u);
}

TEST(Bus, AGapIsNamedByItsBlockAndOffset)
{
    sim::Chip chip;
    uint32_t v = 0;
    const struct {
        uint32_t addr;
        const char *line;
    } cases[] = {
        {0x40020004, "I2C0+0x004 read x1"},        // a register of an unmodelled block
        {0x4002CFFC, "QEI0+0xFFC read x1"},        // last word of a block
        {0x42000000 + 0x25000 * 32, "GPIOF bit-band+0x000 read x1"}, // the alias of a block
        {0xE0001004, "DWT+0x004 read x1"},         // system space
    };
    for (const auto &c : cases) {
        chip.gaps.clear();
        EXPECT_TRUE(chip.bus.read32(c.addr, &v));
        ASSERT_EQ(chip.gaps.summary().size(), 1u);
        EXPECT_EQ(chip.gaps.summary()[0], c.line);
    }
}

} // namespace
