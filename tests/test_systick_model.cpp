// The SysTick model: 24-bit down-counting with reload, COUNT, the two clock sources and the
// SysTick exception at its exact cycle. Offsets and bits are the architecture's numbers.
#include <gtest/gtest.h>

#include "library_harness.h"
#include "core/model_gaps.h"
#include "tm4c/nvic.h"
#include "core/scheduler.h"
#include "pll_lock.h"
#include "tm4c/sysctl.h"
#include "tm4c/systick.h"

namespace {

constexpr uint32_t STCTRL = 0x0, STRELOAD = 0x4, STCURRENT = 0x8, STCALIB = 0xC;
constexpr uint32_t ENABLE = 1u << 0, INTEN = 1u << 1, CLK_SRC = 1u << 2, COUNT = 1u << 16;
constexpr uint32_t NVIC_INTCTRL = 0xD04, PENDSTSET = 1u << 26, PENDSTCLR = 1u << 25;
constexpr uint32_t kMax = 0x00FFFFFF;

struct TickBench {
    sim::Scheduler sched;
    sim::SysCtl sysctl{sched};
    sim::Nvic nvic;
    sim::ModelGaps gaps;
    sim::SysTick st{sched, sysctl, nvic};

    TickBench() { st.attach_gaps(&gaps); }
    void w(uint32_t off, uint32_t v) { st.write(off, v); }
    uint32_t r(uint32_t off) { return st.read(off); }
    void run(sim::Cycle n) { sched.advance_to(sched.now() + n); }
    uint32_t current() { return r(STCURRENT); }
    bool pending() { return nvic.read(NVIC_INTCTRL) & PENDSTSET; }
    void unpend() { nvic.write(NVIC_INTCTRL, PENDSTCLR); }
    // The data sheet's start order: reload, clear the counter, then enable.
    void start(uint32_t reload, uint32_t ctrl)
    {
        w(STRELOAD, reload);
        w(STCURRENT, 0);
        w(STCTRL, ctrl);
    }
};

TEST(SysTickCount, CountsDownWithPeriodReloadPlusOne)
{
    for (uint32_t reload : {1u, 9u, 12499999u, kMax}) {
        TickBench b;
        b.start(reload, ENABLE | CLK_SRC);
        EXPECT_EQ(b.current(), 0u) << "cleared until the first tick";
        b.run(1);
        EXPECT_EQ(b.current(), reload) << "the first tick loads RELOAD";
        b.run(reload - 1);
        EXPECT_EQ(b.current(), 1u);
        EXPECT_EQ(b.r(STCTRL) & COUNT, 0u) << reload;
        b.run(1);
        EXPECT_EQ(b.current(), 0u);
        EXPECT_EQ(b.r(STCTRL) & COUNT, COUNT) << "set on 1 -> 0, " << reload;
        b.run(1);
        EXPECT_EQ(b.current(), reload) << "reloads on the tick after 0";
        b.run(sim::Cycle(reload + 1) * 3);
        EXPECT_EQ(b.current(), reload) << "periodic";
        EXPECT_EQ(b.sched.next_event(), sim::kNever) << "no events without INTEN";
    }
}

TEST(SysTickCount, ElapsedAcrossAWrapIsTheMaskedDifference)
{
    const struct {
        sim::Cycle before; // cycles from enable to the first stamp
        sim::Cycle delta;
    } cases[] = {
        {10, 125000},      {16777000, 1000}, // the second stamp is past the wrap
        {1, kMax},         {16777215, 1},    // stamp at 1, then 0
        {16777216, 5},                       // stamp at 0 (just wrapped): next tick reloads
        {33554432, 8000000},
    };
    for (const auto &c : cases) {
        TickBench b;
        b.start(kMax, ENABLE | CLK_SRC);
        b.run(c.before);
        const uint32_t start = b.current();
        b.run(c.delta);
        const uint32_t now = b.current();
        EXPECT_EQ((start - now) & kMax, c.delta) << c.before << " + " << c.delta;
    }
}

TEST(SysTickCount, CountFlagClearsOnReadAndOnCurrentWrite)
{
    TickBench b;
    b.start(99, ENABLE | CLK_SRC);
    b.run(100);
    EXPECT_EQ(b.r(STCTRL), ENABLE | CLK_SRC | COUNT);
    EXPECT_EQ(b.r(STCTRL), ENABLE | CLK_SRC) << "reading STCTRL cleared it";

    b.run(100);
    b.w(STCTRL, ENABLE | CLK_SRC);
    EXPECT_EQ(b.r(STCTRL) & COUNT, COUNT) << "writing STCTRL does not clear it";

    b.run(100);
    b.run(150); // two wraps, unread: still one flag
    b.w(STCURRENT, 0x1234);
    EXPECT_EQ(b.current(), 0u) << "any write clears the counter";
    EXPECT_EQ(b.r(STCTRL) & COUNT, 0u) << "and COUNT";
    b.run(1);
    EXPECT_EQ(b.current(), 99u);
    EXPECT_EQ(b.r(STCTRL) & COUNT, 0u) << "the reload from 0 is not a 1 -> 0 step";
}

TEST(SysTickCount, ReloadZeroStopsTheCounterAtZero)
{
    TickBench b;
    b.start(0, ENABLE | CLK_SRC | INTEN);
    b.run(1000);
    EXPECT_EQ(b.current(), 0u);
    EXPECT_EQ(b.r(STCTRL) & COUNT, 0u);
    EXPECT_FALSE(b.pending());

    // A running counter with RELOAD set to 0 finishes its count once, then stays at 0.
    b.w(STRELOAD, 9);
    b.run(5); // loads 9, counts to 5
    EXPECT_EQ(b.current(), 5u);
    b.w(STRELOAD, 0);
    b.run(4);
    EXPECT_EQ(b.current(), 1u);
    EXPECT_FALSE(b.pending());
    b.run(1);
    EXPECT_EQ(b.current(), 0u);
    EXPECT_TRUE(b.pending());
    EXPECT_EQ(b.r(STCTRL) & COUNT, COUNT);
    b.unpend();
    b.run(1000);
    EXPECT_EQ(b.current(), 0u);
    EXPECT_FALSE(b.pending());
    EXPECT_EQ(b.sched.next_event(), sim::kNever);
}

TEST(SysTickCount, NewReloadTakesEffectAtTheNextReload)
{
    TickBench b;
    b.start(99, ENABLE | CLK_SRC);
    b.run(11); // 89
    b.w(STRELOAD, 9);
    EXPECT_EQ(b.current(), 89u);
    b.run(89);
    EXPECT_EQ(b.current(), 0u);
    b.run(1);
    EXPECT_EQ(b.current(), 9u);
}

TEST(SysTickCount, DisableFreezesAndEnableResumes)
{
    TickBench b;
    b.start(1000, ENABLE | CLK_SRC);
    b.run(101); // 900
    b.w(STCTRL, CLK_SRC);
    b.run(5000);
    EXPECT_EQ(b.current(), 900u);
    b.w(STCTRL, ENABLE | CLK_SRC);
    b.run(300);
    EXPECT_EQ(b.current(), 600u);
}

TEST(SysTickInterrupt, ExceptionPendsAtTheExactCycleOfEachWrap)
{
    TickBench b;
    b.run(7);
    b.start(99, ENABLE | CLK_SRC | INTEN);
    const sim::Cycle t0 = b.sched.now();
    for (int k = 1; k <= 3; ++k) {
        const sim::Cycle wrap = t0 + sim::Cycle(100) * k;
        b.sched.advance_to(wrap - 1);
        EXPECT_FALSE(b.pending()) << "wrap " << k;
        b.sched.advance_to(wrap);
        EXPECT_TRUE(b.pending()) << "wrap " << k;
        EXPECT_EQ(b.current(), 0u);
        b.unpend();
    }
    // A reload write between wraps reschedules the event without moving it.
    b.sched.advance_to(t0 + 399);
    b.w(STRELOAD, 99);
    EXPECT_EQ(b.sched.next_event(), t0 + 400);
    b.sched.advance_to(t0 + 400);
    EXPECT_TRUE(b.pending());
    b.unpend();

    b.w(STCTRL, ENABLE | CLK_SRC); // INTEN off: no exception, COUNT still counts
    b.run(100);
    EXPECT_FALSE(b.pending());
    EXPECT_EQ(b.r(STCTRL) & COUNT, COUNT);
}

TEST(SysTickInterrupt, AccessAtTheWrapCycleBeforeItsEventLosesNothing)
{
    // Another block's event at the wrap's cycle, queued first, touches SysTick before the
    // SysTick event runs: the wrap must still pend once and the next one stay on time.
    struct Case {
        const char *what;
        void (*act)(TickBench &);
        sim::Cycle next_wrap;
    };
    const Case cases[] = {
        {"STCTRL read", [](TickBench &b) { EXPECT_EQ(b.r(STCTRL) & COUNT, COUNT); }, 100},
        {"STCTRL write", [](TickBench &b) { b.w(STCTRL, ENABLE | CLK_SRC | INTEN); }, 100},
        {"STRELOAD write", [](TickBench &b) { b.w(STRELOAD, 49); }, 100},
        {"STCURRENT write", [](TickBench &b) { b.w(STCURRENT, 0); }, 100},
        {"STRELOAD shorter", [](TickBench &b) { b.w(STRELOAD, 9); }, 60},
    };
    for (const Case &c : cases) {
        TickBench b;
        b.sched.at(50, [&b, &c] { c.act(b); });
        b.start(49, ENABLE | CLK_SRC | INTEN); // wraps at cycle 50
        b.sched.advance_to(49);
        EXPECT_FALSE(b.pending()) << c.what;
        b.sched.advance_to(50);
        EXPECT_TRUE(b.pending()) << c.what;
        b.unpend();
        b.sched.advance_to(c.next_wrap - 1);
        EXPECT_FALSE(b.pending()) << c.what;
        b.sched.advance_to(c.next_wrap);
        EXPECT_TRUE(b.pending()) << c.what;
    }
}

TEST(SysTickClock, PioscQuarterTicksAtFourMegahertz)
{
    // RCC words: reset (16 MHz), PLL / 16 (12.5 MHz), PLL / 10 (20 MHz).
    const struct {
        uint32_t rcc; // 0: reset clock
        uint32_t hz;
        sim::Cycle cycles;
        uint64_t ticks; // floor(cycles * 4 MHz / hz)
    } cases[] = {
        {0, 16000000, 4, 1},           {0, 16000000, 3, 0},
        {0, 16000000, 4000000, 1000000}, {0x07800540, 12500000, 25, 8},
        {0x07800540, 12500000, 3, 0},  {0x07800540, 12500000, 4, 1},
        {0x07800540, 12500000, 12500000, 4000000}, {0x04C00540, 20000000, 5, 1},
        {0x04C00540, 20000000, 999, 199},
    };
    for (const auto &c : cases) {
        TickBench b;
        if (c.rcc) {
            lock_pll_for(b.sysctl, b.sched, c.rcc);
            b.sysctl.write(0x060, c.rcc);
        }
        ASSERT_EQ(b.sysctl.sysclk_hz(), c.hz);
        b.start(kMax, ENABLE);
        b.run(c.cycles);
        const uint32_t expected = c.ticks == 0 ? 0 : uint32_t((kMax - (c.ticks - 1)) & kMax);
        EXPECT_EQ(b.current(), expected) << c.hz << " Hz, " << c.cycles << " cycles";
    }
}

TEST(SysTickClock, PioscQuarterWrapPendsAtItsCycle)
{
    TickBench b;
    lock_pll_for(b.sysctl, b.sched, 0x07800540);
    b.sysctl.write(0x060, 0x07800540); // 12.5 MHz: a tick every 3.125 cycles
    b.start(7, ENABLE | INTEN);        // wrap after 8 ticks = 25 cycles
    b.run(24);
    EXPECT_FALSE(b.pending());
    EXPECT_EQ(b.current(), 1u);
    b.run(1);
    EXPECT_TRUE(b.pending());
    b.unpend();
    b.run(24);
    EXPECT_FALSE(b.pending());
    b.run(1);
    EXPECT_TRUE(b.pending()) << "the second wrap at cycle 50, no drift";

    // A wrap between two cycles pends at the first cycle after it.
    TickBench f;
    lock_pll_for(f.sysctl, f.sched, 0x07800540);
    f.sysctl.write(0x060, 0x07800540);
    f.start(2, ENABLE | INTEN); // wraps at 3 ticks = 9.375 cycles, then 18.75
    f.run(9);
    EXPECT_EQ(f.current(), 1u);
    EXPECT_FALSE(f.pending());
    f.run(1);
    EXPECT_TRUE(f.pending());
    f.unpend();
    f.run(8);
    EXPECT_FALSE(f.pending());
    f.run(1);
    EXPECT_TRUE(f.pending());
}

TEST(SysTickClock, SystemClockChangeKeepsTheCountOnPioscQuarter)
{
    TickBench b;
    lock_pll_for(b.sysctl, b.sched, 0x07800540); // still 16 MHz, in bypass
    b.start(kMax, ENABLE);             // 16 MHz: 4 cycles a tick
    b.run(42);                         // 10 ticks and half a tick
    b.sysctl.write(0x060, 0x07800540); // now 12.5 MHz: 3.125 cycles a tick
    b.run(2);                          // 0.64 of a tick, with the half: the 11th tick
    EXPECT_EQ(b.current(), kMax - 10);
    b.run(23);                         // 25 cycles at 12.5 MHz: 8 ticks, 18.5 in all
    EXPECT_EQ(b.current(), kMax - 17);

    // On the system clock a tick stays a cycle through the change.
    TickBench s;
    lock_pll_for(s.sysctl, s.sched, 0x07800540);
    s.start(kMax, ENABLE | CLK_SRC);
    s.run(40);
    s.sysctl.write(0x060, 0x07800540);
    s.run(60);
    EXPECT_EQ(s.current(), kMax - 99);
}

TEST(SysTickRegisters, ResetValuesMasksAndCalibration)
{
    TickBench b;
    EXPECT_EQ(b.r(STCTRL), 0u);
    EXPECT_EQ(b.r(STRELOAD), 0u);
    EXPECT_EQ(b.r(STCURRENT), 0u);
    b.w(STRELOAD, 0xFFFFFFFF);
    EXPECT_EQ(b.r(STRELOAD), kMax) << "24 bits";
    b.w(STCTRL, 0xFFFFFFFF);
    EXPECT_EQ(b.r(STCTRL), ENABLE | INTEN | CLK_SRC) << "reserved bits and COUNT ignore writes";
    const uint32_t calib = b.r(STCALIB);
    b.w(STCALIB, ~calib);
    EXPECT_EQ(b.r(STCALIB), calib) << "read-only";
    EXPECT_EQ(b.gaps.count(), 0u);
}

TEST(SysTickRegisters, ResetStopsTheCounterAndItsEvents)
{
    TickBench b;
    b.start(99, ENABLE | CLK_SRC | INTEN);
    b.run(50);
    b.st.reset();
    b.run(1000);
    EXPECT_FALSE(b.pending());
    EXPECT_EQ(b.current(), 0u);
    EXPECT_EQ(b.r(STCTRL), 0u);
}

TEST(SysTickLibrary, ValueGetMeasuresElapsedSystemClocksThroughTheBus)
{
    // The speed measurement's use: a 12 500 000-clock period at 12.5 MHz, two stamps.
    LibraryHarness h;
    SysCtlClockSet(0x07800540);
    SysTickPeriodSet(12500000);
    SysTickEnable();
    EXPECT_EQ(SysTickPeriodGet(), 12500000u);
    h.tick(1000);
    const uint32_t first = SysTickValueGet();
    h.tick(125000);
    const uint32_t second = SysTickValueGet(); // the read itself costs an access
    EXPECT_EQ(first - second, 125000u + LibraryHarness::kAccessCycles);
    h.tick(12500000 - LibraryHarness::kAccessCycles);
    EXPECT_EQ(SysTickValueGet(), second) << "one period later, the same value";
    EXPECT_FALSE(h.fault);
    EXPECT_EQ(h.chip.gaps.count(), 0u);
}

// A debugger's look at STCTRL shows COUNT and leaves it for the firmware's read.
TEST(SysTickDebug, PeekLeavesTheCountFlag)
{
    TickBench b;
    b.start(99, ENABLE | CLK_SRC);
    b.run(100);
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(b.st.peek(STCTRL, &v));
        EXPECT_EQ(v, ENABLE | CLK_SRC | COUNT) << i;
    }
    EXPECT_EQ(b.r(STCTRL), ENABLE | CLK_SRC | COUNT);
    ASSERT_TRUE(b.st.peek(STCURRENT, &v));
    EXPECT_EQ(v, b.r(STCURRENT));
    EXPECT_FALSE(b.st.peek(0x20, &v)) << "no register there";
    EXPECT_EQ(b.gaps.count(), 0u) << "a debugger's look is no gap";
}

} // namespace
