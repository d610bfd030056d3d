// The NVIC and SCB model: which exception is due, nesting, ICSR, VTOR and CPACR.
#include <gtest/gtest.h>

#include "tm4c/nvic.h"

namespace {

using namespace sim::nvic_reg;

constexpr int irq(int n) { return sim::kIrqBase + n; }

TEST(Nvic, PriorityDecidesAndPrimaskHoldsConfigurablePriorities)
{
    sim::Nvic nvic;
    nvic.write(EN0, (1u << 3) | (1u << 5));
    nvic.write(PRI0 + 4, 0x40u << 8); // IRQ 5 at priority 0x40, IRQ 3 at 0
    nvic.set_line(5, true);
    nvic.set_line(3, true);
    EXPECT_EQ(nvic.due(false), irq(3));
    EXPECT_EQ(nvic.due(true), std::nullopt) << "PRIMASK holds every configurable priority";
    nvic.pend_exception(sim::kExcNmi);
    EXPECT_EQ(nvic.due(true), sim::kExcNmi) << "but not the NMI";
}

TEST(Nvic, NestingOnlyForBetterPriorityAndIcsrNamesTheRunningOne)
{
    sim::Nvic nvic;
    nvic.write(EN0, (1u << 3) | (1u << 5));
    nvic.write(PRI0, 0x20u << 24); // IRQ 3 at 0x20, IRQ 5 at 0
    nvic.set_line(3, true);
    nvic.enter(irq(3));
    nvic.set_line(3, false);
    nvic.write(PEND0, 1u << 3); // the same priority again: waits
    EXPECT_EQ(nvic.due(false), std::nullopt);
    nvic.set_line(5, true);
    EXPECT_EQ(nvic.due(false), irq(5)) << "a better priority pre-empts";
    nvic.enter(irq(5));
    EXPECT_EQ(nvic.read(INTCTRL) & 0x1FF, uint32_t(irq(5)));
    nvic.set_line(5, false);
    nvic.leave(irq(5));
    EXPECT_EQ(nvic.read(INTCTRL) & 0x1FF, uint32_t(irq(3)));
    EXPECT_EQ((nvic.read(INTCTRL) >> 12) & 0x1FF, uint32_t(irq(3))) << "VECTPENDING";
    nvic.leave(irq(3));
    EXPECT_EQ(nvic.due(false), irq(3));
}

TEST(Nvic, ALineStillAssertedWhenItsHandlerReturnsPendsAgain)
{
    sim::Nvic nvic;
    nvic.write(EN0, 1u << 17);
    nvic.set_line(17, true);
    nvic.enter(irq(17));
    EXPECT_EQ(nvic.due(false), std::nullopt);
    nvic.leave(irq(17));
    EXPECT_EQ(nvic.due(false), irq(17));
}

// A line that drops and rises again while its handler runs (the handler cleared the source
// and a new event came) leaves the interrupt pending: it runs again after the return.
TEST(Nvic, ALineRisingWhileItsHandlerRunsPendsItAgain)
{
    sim::Nvic nvic;
    nvic.write(EN0 + 4, 1u << 3);
    nvic.set_line(35, true);
    nvic.enter(irq(35));
    nvic.set_line(35, false);
    EXPECT_EQ(nvic.read(PEND0 + 4), 0u);
    nvic.set_line(35, true);
    EXPECT_EQ(nvic.read(PEND0 + 4), 1u << 3) << "active and pending";
    EXPECT_EQ(nvic.due(false), std::nullopt) << "not while it runs";
    nvic.set_line(35, false); // cleared again before the return: the pending state stays
    nvic.leave(irq(35));
    EXPECT_EQ(nvic.due(false), irq(35));
}

TEST(Nvic, DisabledInterruptStaysPendingUntilEnabled)
{
    sim::Nvic nvic;
    nvic.set_line(35, true);
    EXPECT_EQ(nvic.due(false), std::nullopt);
    EXPECT_EQ(nvic.read(PEND0 + 4), 1u << 3);
    nvic.write(EN0 + 4, 1u << 3);
    EXPECT_EQ(nvic.due(false), irq(35));
    nvic.write(UNPEND0 + 4, 1u << 3);
    EXPECT_EQ(nvic.due(false), std::nullopt);
}

TEST(Scb, VtorKeepsA1024ByteBoundaryAndCpacrGatesTheFpu)
{
    sim::Nvic nvic;
    nvic.write(VTABLE, 0x20000504);
    EXPECT_EQ(nvic.vtor(), 0x20000400u);
    EXPECT_FALSE(nvic.fpu_enabled());
    nvic.write(CPAC, 0x00F00000);
    EXPECT_TRUE(nvic.fpu_enabled());
    nvic.write(CPAC, 0x00300000); // CP10 only
    EXPECT_FALSE(nvic.fpu_enabled());
}

} // namespace
