// The GPIO port model at register level: masked data, lock/commit, pads, pin mux, interrupts.
#include <gtest/gtest.h>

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

TEST(Bus, UnmodelledPeripheralIsAGapNotAFault)
{
    sim::Chip chip;
    uint32_t v = 1;
    EXPECT_TRUE(chip.bus.read32(0x4000C000, &v)); // UART0
    EXPECT_EQ(chip.gaps.count(), 1u);
    EXPECT_FALSE(chip.bus.read32(0x30000000, &v));
    EXPECT_EQ(chip.bus.last_fault().reason, "unmapped");
}

} // namespace
