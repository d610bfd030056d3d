// The timer, interrupt-controller and SysTick operations of the library against the model:
// the registers they leave, the RAM vector table, and an edge counter driven from its pin.
#include <gtest/gtest.h>

#include "library_harness.h"

extern "C" void (*g_pfnRAMVectors[155])(void);

// The flash table the library copies: the image's start-up supplies it; here a stand-in
// whose entries tell odd from even.
static void flash_odd() {}
static void flash_even() {}
extern "C" void (*const g_pfnVectors[155])(void);
extern "C" void (*const g_pfnVectors[155])(void) = {
    nullptr, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even, flash_odd,
    flash_even, flash_odd, flash_even, flash_odd, flash_even,
};

namespace {

constexpr uint32_t T3 = 0x40033000;
void handler() {}
void other_handler() {}

uint32_t reg(LibraryHarness &h, uint32_t addr)
{
    uint32_t v = 0;
    EXPECT_TRUE(h.chip.bus.read32(addr, &v));
    return v;
}

// brushdrive's timer set-up, register by register against the data sheet.
TEST(LibraryTimer, EdgeCounterSetUpAndInterrupt)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0000403);
    SysCtlPeripheralEnable(0xF0000801);
    GPIOPinConfigure(0x00010807);
    GPIOPinTypeTimer(0x40005000, 0x04);
    GPIOPadConfigSet(0x40005000, 0x04, 1, 10);
    TimerConfigure(T3, 0x04000003);
    TimerControlEvent(T3, 0xFF, 0x404);
    TimerLoadSet(T3, 0xFF, 4);
    TimerMatchSet(T3, 0xFF, 0);
    TimerIntRegister(T3, 0xFF, handler);
    TimerIntEnable(T3, 0x02);
    TimerEnable(T3, 0xFF);
    EXPECT_FALSE(h.fault);
    EXPECT_EQ(reg(h, T3 + 0x000), 0x4u);            // CFG: 16-bit halves
    EXPECT_EQ(reg(h, T3 + 0x004), 0x3u);            // TAMR: capture, edge count, down
    EXPECT_EQ(reg(h, T3 + 0x00C), 0x5u);            // CTL: TAEN, TAEVENT falling
    EXPECT_EQ(reg(h, T3 + 0x028), 4u);              // TAILR
    EXPECT_EQ(reg(h, T3 + 0x030), 0u);              // TAMATCHR
    EXPECT_EQ(reg(h, T3 + 0x018), 0x2u);            // IMR: capture match
    EXPECT_EQ(reg(h, 0xE000E104) & (1u << 3), 1u << 3); // EN1: IRQ 35
    EXPECT_EQ(g_pfnRAMVectors[51], &handler);

    // Four falling edges on PB2 through the pin mux: the masked status reads 0x02 and the
    // line pends; clearing it drops the line.
    const sim::Pin pb2{1, 2};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TimerIntStatus(T3, true), 0u);
        h.chip.pins.set_external(pb2, 0);
        h.tick(10);
        h.chip.pins.set_external(pb2, std::nullopt);
        h.tick(10);
    }
    EXPECT_EQ(TimerIntStatus(T3, true), 0x02u);
    EXPECT_EQ(TimerIntStatus(T3, false), 0x02u);
    EXPECT_EQ(reg(h, 0xE000E204) & (1u << 3), 1u << 3);
    TimerIntClear(T3, 0x02);
    EXPECT_EQ(TimerIntStatus(T3, false), 0u);
    EXPECT_EQ(reg(h, T3 + 0x00C) & 1u, 0u) << "stopped at the match";
    TimerEnable(T3, 0xFF);
    EXPECT_EQ(reg(h, T3 + 0x00C), 0x5u);
}

// The first registration copies the flash table and moves VTOR to the 1024-aligned RAM
// table; a later one only writes its own entry.
TEST(LibraryTimer, IntRegisterCopiesTheTableOnce)
{
    LibraryHarness h;
    IntRegister(51, handler);
    const uint32_t ram = uint32_t(uintptr_t(g_pfnRAMVectors));
    EXPECT_EQ(uintptr_t(g_pfnRAMVectors) % 1024, 0u);
    EXPECT_EQ(reg(h, 0xE000ED08), ram & 0xFFFFFC00u);
    for (int i = 0; i < 155; ++i)
        if (i != 51)
            EXPECT_EQ(g_pfnRAMVectors[i], g_pfnVectors[i]) << "entry " << i;
    g_pfnRAMVectors[20] = other_handler; // a later registration must not copy again
    IntRegister(52, other_handler);
    EXPECT_EQ(g_pfnRAMVectors[20], &other_handler);
    EXPECT_EQ(g_pfnRAMVectors[52], &other_handler);
    EXPECT_EQ(g_pfnRAMVectors[51], &handler);
}

TEST(LibraryTimer, InterruptEnablesAndMasterMask)
{
    LibraryHarness h;
    h.primask = 1;
    IntMasterEnable();
    EXPECT_EQ(h.primask, 0u);
    IntEnable(51);
    IntEnable(16 + 105);
    EXPECT_EQ(reg(h, 0xE000E104), 1u << 3);
    EXPECT_EQ(reg(h, 0xE000E10C), 1u << (105 - 96));
    IntDisable(51);
    EXPECT_EQ(reg(h, 0xE000E104), 0u);
}

// SysTick at the system clock: a period of N counts N - 1 down to 0.
TEST(LibraryTimer, SysTickRunsDownFromPeriodMinusOne)
{
    LibraryHarness h;
    SysTickPeriodSet(12500000);
    EXPECT_EQ(reg(h, 0xE000E014), 12499999u);
    SysTickEnable();
    EXPECT_EQ(reg(h, 0xE000E010) & 0x7u, 0x5u); // ENABLE, system clock, no interrupt
    const uint32_t a = SysTickValueGet();
    h.tick(1000);
    const uint32_t b = SysTickValueGet();
    EXPECT_EQ(a - b, 1000u + LibraryHarness::kAccessCycles);
    EXPECT_LT(a, 12500000u);
}

// A periodic timer and its time-out through the library: load, prescale and value.
TEST(LibraryTimer, PeriodicTimerTimesOut)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0000400); // Timer 0
    TimerConfigure(0x40030000, 0x04000002);
    TimerLoadSet(0x40030000, 0xFF, 999);
    TimerPrescaleSet(0x40030000, 0xFF, 1);
    EXPECT_EQ(TimerLoadGet(0x40030000, 0xFF), 999u);
    TimerIntEnable(0x40030000, 0x01);
    TimerEnable(0x40030000, 0xFF);
    h.tick(1990);
    EXPECT_EQ(TimerIntStatus(0x40030000, true), 0u);
    h.tick(20);
    EXPECT_EQ(TimerIntStatus(0x40030000, true), 0x01u);
    EXPECT_LT(TimerValueGet(0x40030000, 0xFF) & 0xFFFF, 999u);
    TimerDisable(0x40030000, 0xFF);
    EXPECT_EQ(reg(h, 0x40030000 + 0x00C), 0u);
}

} // namespace
