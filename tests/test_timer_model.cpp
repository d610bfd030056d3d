// The general-purpose timer model at register level: edge count, one-shot and periodic with
// the prescaler, match, concatenated and wide counters, edge time, PWM on a pin, the status
// and interrupt registers, the units' addresses, gates and NVIC lines.
#include <gtest/gtest.h>

#include <vector>

#include "core/model_gaps.h"
#include "core/scheduler.h"
#include "tm4c/chip.h"
#include "tm4c/nvic.h"
#include "tm4c/signals.h"
#include "tm4c/timer.h"

namespace {

using sim::Cycle;

// Data-sheet offsets and fields, typed here on purpose rather than taken from the model.
constexpr uint32_t CFG = 0x000, TAMR = 0x004, TBMR = 0x008, CTL = 0x00C, SYNC = 0x010, IMR = 0x018,
                   RIS = 0x01C, MIS = 0x020, ICR = 0x024, TAILR = 0x028, TBILR = 0x02C,
                   TAMATCHR = 0x030, TAPR = 0x038, TAR = 0x048, TAV = 0x050, TBV = 0x054, TAPV = 0x064;
constexpr uint32_t kOneShot = 0x1, kPeriodic = 0x2, kCapture = 0x3, kEdgeTime = 0x4, kPwm = 0x8,
                   kUp = 0x10, kMatchIe = 0x20, kWaitOnTrigger = 0x40, kIld = 0x100;
constexpr uint32_t kTaen = 0x1, kPos = 0x0, kNeg = 0x4, kBoth = 0xC, kTapwml = 0x40, kTben = 0x100;
constexpr uint32_t kTatoim = 0x01, kCamim = 0x02, kCaeim = 0x04, kTamim = 0x10;

class TimerModel : public ::testing::Test {
protected:
    sim::Scheduler sched;
    sim::Signals signals;
    sim::Nvic nvic;
    sim::Timer t3{3, false, sched, signals, nvic};
    sim::ModelGaps gaps;

    TimerModel() { t3.attach_gaps(&gaps); }
    void TearDown() override { EXPECT_EQ(gaps.count(), 0u) << (gaps.summary().empty() ? "" : gaps.summary().front()); }
    void at(Cycle c) { sched.advance_to(c); }
    void edge(int level, const char *sig = "T3CCP0")
    {
        signals.set(sig, level);
        sched.advance_to(sched.now() + 10);
    }
    bool line_a() { return nvic.read(0x200 + 4) >> 3 & 1; } // PEND1 bit 3: IRQ 35
};

struct CountCase {
    const char *name;
    uint32_t mode, event, load, match;
    std::vector<int> levels;       // input levels in turn, from high
    std::vector<uint32_t> counts;  // TAR after each
    uint32_t ris, ctl;             // at the end
};

class EdgeCount : public TimerModel, public ::testing::WithParamInterface<CountCase> {};

TEST_P(EdgeCount, CountsSelectedEdgesToTheMatch)
{
    const CountCase &c = GetParam();
    signals.set("T3CCP0", 1);
    t3.write(CFG, 0x4);
    t3.write(TAMR, c.mode);
    t3.write(CTL, c.event);
    t3.write(TAILR, c.load);
    t3.write(TAMATCHR, c.match);
    t3.write(IMR, kCamim);
    t3.write(CTL, c.event | kTaen);
    EXPECT_EQ(t3.read(TAR), (c.mode & kUp) ? 0u : c.load);
    for (size_t i = 0; i < c.levels.size(); ++i) {
        edge(c.levels[i]);
        EXPECT_EQ(t3.read(TAR), c.counts[i]) << "after input change " << i;
        EXPECT_EQ(t3.read(TAV), c.counts[i]);
    }
    EXPECT_EQ(t3.read(RIS), c.ris);
    EXPECT_EQ(t3.read(MIS), c.ris);
    EXPECT_EQ(t3.read(CTL), c.ctl);
    EXPECT_EQ(line_a(), c.ris != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeCount,
    ::testing::Values(
        // brushdrive's set-up: four falling edges from 4 to 0, then reload and stop.
        CountCase{"falling_4_to_0", kCapture, kNeg, 4, 0, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0},
                  {3, 3, 2, 2, 1, 1, 4, 4, 4, 4, 4}, kCamim, kNeg},
        // The data sheet's example: from 10 to 6 on both edges, four edges, later ones ignored.
        CountCase{"both_10_to_6", kCapture, kBoth, 0xA, 0x6, {0, 1, 0, 1, 0, 1}, {9, 8, 7, 0xA, 0xA, 0xA}, kCamim, kBoth},
        CountCase{"rising_only", kCapture, kPos, 3, 1, {0, 1, 0, 1}, {3, 2, 2, 3}, kCamim, kPos},
        // Counting up: from 0 to the match, then from 0 again, still enabled.
        CountCase{"up_to_3", kCapture | kUp, kNeg, 0xFFFF, 3, {0, 1, 0, 1, 0, 1, 0}, {1, 1, 2, 2, 0, 0, 1}, kCamim, kNeg | kTaen}),
    [](const auto &info) { return std::string(info.param.name); });

// The raw status survives a disable and enable, the enable reloads the count, and ICR
// clears only the bits written.
TEST_F(TimerModel, StatusSurvivesReEnableAndClearsBitByBit)
{
    signals.set("T3CCP0", 1);
    t3.write(CFG, 0x4);
    t3.write(TAMR, kCapture);
    t3.write(TAILR, 2);
    t3.write(TAMATCHR, 0);
    t3.write(CTL, kNeg | kTaen);
    edge(0), edge(1), edge(0);
    ASSERT_EQ(t3.read(RIS), kCamim);
    EXPECT_FALSE(line_a()) << "masked";
    t3.write(CTL, kNeg | kTaen);
    edge(1), edge(0);
    EXPECT_EQ(t3.read(TAR), 1u);
    t3.write(CTL, kNeg);
    t3.write(CTL, kNeg | kTaen);
    EXPECT_EQ(t3.read(TAR), 2u) << "enable starts from the load value";
    EXPECT_EQ(t3.read(RIS), kCamim);
    t3.write(ICR, kTatoim | kCaeim);
    EXPECT_EQ(t3.read(RIS), kCamim);
    t3.write(ICR, kCamim);
    EXPECT_EQ(t3.read(RIS), 0u);
}

// Periodic, counting down from ILR: the time-out at 0 after ILR cycles, then every ILR + 1.
// With a prescaler of PR the period is (ILR + 1) (PR + 1), and TAV shows the prescaler in
// bits 23:16. Counting up the time-out comes at ILR. A one-shot stops and clears TAEN.
struct TimedCase {
    const char *name;
    uint32_t cfg, mode, load, prescale;
    Cycle first, period; // cycles from the enable to the first time-out, then between them
};
class Timed : public TimerModel, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(Timed, TimesOutOnItsCycle)
{
    const TimedCase &c = GetParam();
    t3.write(CFG, c.cfg);
    t3.write(TAMR, c.mode);
    t3.write(TAILR, c.load);
    t3.write(TAPR, c.prescale);
    t3.write(IMR, kTatoim);
    at(100);
    t3.write(CTL, kTaen);
    at(100 + c.first - 1);
    EXPECT_EQ(t3.read(RIS), 0u);
    at(100 + c.first);
    EXPECT_EQ(t3.read(RIS), kTatoim);
    EXPECT_TRUE(line_a());
    t3.write(ICR, kTatoim);
    if ((c.mode & 3) == kOneShot) {
        EXPECT_EQ(t3.read(CTL), 0u);
        at(100 + 3 * c.first + 10);
        EXPECT_EQ(t3.read(RIS), 0u);
        return;
    }
    at(100 + c.first + c.period - 1);
    EXPECT_EQ(t3.read(RIS), 0u);
    at(100 + c.first + c.period);
    EXPECT_EQ(t3.read(RIS), kTatoim);
}

INSTANTIATE_TEST_SUITE_P(Cases, Timed,
                         ::testing::Values(TimedCase{"periodic_down", 0x4, kPeriodic, 999, 0, 999, 1000},
                                           TimedCase{"prescaled_down", 0x4, kPeriodic, 9, 3, 39, 40},
                                           TimedCase{"periodic_up", 0x4, kPeriodic | kUp, 99, 0, 99, 100},
                                           TimedCase{"one_shot", 0x4, kOneShot, 500, 0, 500, 0},
                                           TimedCase{"concatenated_32_bit", 0x0, kPeriodic, 0x30000, 0, 0x30000, 0x30001}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TimerModel, CountValueAndPrescalerReadBack)
{
    t3.write(CFG, 0x4);
    t3.write(TAMR, kPeriodic);
    t3.write(TAILR, 9);
    t3.write(TAPR, 3);
    t3.write(CTL, kTaen);
    EXPECT_EQ(t3.read(TAV), (3u << 16) | 9);
    at(6); // 6 cycles down from 9 * 4 + 3 = 39: 33 = counter 8, prescaler 1
    EXPECT_EQ(t3.read(TAV), (1u << 16) | 8);
    EXPECT_EQ(t3.read(TAPV), 1u);
    EXPECT_EQ(t3.read(TAR), t3.read(TAV));
}

// The match interrupt of a periodic timer, and a new load value that waits for the time-out
// with TnILD.
TEST_F(TimerModel, MatchInterruptAndLoadAtTimeOut)
{
    t3.write(CFG, 0x4);
    t3.write(TAMR, kPeriodic | kMatchIe | kIld);
    t3.write(TAILR, 999);
    t3.write(TAMATCHR, 600);
    t3.write(CTL, kTaen);
    at(398);
    EXPECT_EQ(t3.read(RIS), 0u);
    at(399);
    EXPECT_EQ(t3.read(RIS), kTamim);
    t3.write(TAILR, 99); // takes effect at the time-out
    at(999);
    EXPECT_EQ(t3.read(RIS), kTamim | kTatoim);
    t3.write(ICR, 0xFF);
    at(999 + 100);
    EXPECT_EQ(t3.read(RIS), kTatoim) << "the next period is 100 cycles";
}

// RTC mode: a 32.768 kHz clock on CCP0 counts seconds from 1 (or from a loaded value), the
// predivider runs down from 0x7FFF, and the match raises RTCRIS while the count goes on.
TEST_F(TimerModel, RtcCountsSecondsOfTheCcpClock)
{
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            signals.set("T3CCP0", 1);
            signals.set("T3CCP0", 0);
        }
    };
    t3.write(CFG, 0x1);
    t3.write(TAMATCHR, 3);
    t3.write(IMR, 0x08); // RTCIM
    t3.write(CTL, kTaen);
    EXPECT_EQ(t3.read(TAR), 1u);
    EXPECT_EQ(t3.read(0x058), 0x7FFFu);
    ticks(100);
    EXPECT_EQ(t3.read(0x058), 0x7FFFu - 100);
    ticks(32768 - 100);
    EXPECT_EQ(t3.read(TAR), 2u);
    EXPECT_EQ(t3.read(RIS), 0u);
    ticks(32768);
    EXPECT_EQ(t3.read(TAV), 3u);
    EXPECT_EQ(t3.read(RIS), 0x08u);
    EXPECT_TRUE(line_a());
    ticks(32768);
    EXPECT_EQ(t3.read(TAR), 4u) << "counts on past the match";
    t3.write(TAILR, 1000); // a load sets the count
    EXPECT_EQ(t3.read(TAR), 1000u);
}

// The ADC trigger output: every time-out of a half with TnOTE set, for an ADC that listens.
TEST_F(TimerModel, AdcTriggerAtEveryTimeOut)
{
    int triggers = 0;
    t3.on_adc_trigger = [&] { ++triggers; };
    t3.write(CFG, 0x4);
    t3.write(TAMR, kPeriodic);
    t3.write(TAILR, 99);
    t3.write(CTL, kTaen | 0x20); // TAOTE
    at(1000);
    EXPECT_EQ(triggers, 10);
}

// Edge time: the counter runs free from 0xFFFF down and each selected edge captures it.
TEST_F(TimerModel, EdgeTimeCapturesTheCount)
{
    signals.set("T3CCP0", 0);
    t3.write(CFG, 0x4);
    t3.write(TAMR, kCapture | kEdgeTime);
    t3.write(TAILR, 0xFFFF);
    t3.write(CTL, kPos | kTaen);
    at(1000);
    signals.set("T3CCP0", 1);
    EXPECT_EQ(t3.read(TAR), 0xFFFFu - 1000);
    EXPECT_EQ(t3.read(RIS), kCaeim);
    at(0x10000 + 1500); // the counter wrapped once
    signals.set("T3CCP0", 0);
    EXPECT_EQ(t3.read(TAR), 0xFFFFu - 1000) << "a falling edge is not selected";
    signals.set("T3CCP0", 1);
    EXPECT_EQ(t3.read(TAR), 0xFFFFu - 1500);
    EXPECT_EQ(t3.read(TAV), 0xFFFFu - 1500);
}

// A wide timer's two 32-bit halves concatenated: a 64-bit count, TBV holding the top half.
TEST(WideTimerModel, SixtyFourBitCount)
{
    sim::Scheduler sched;
    sim::Signals signals;
    sim::Nvic nvic;
    sim::Timer w{0, true, sched, signals, nvic};
    w.write(CFG, 0x0);
    w.write(TAMR, kPeriodic | kUp);
    w.write(TAILR, 0xFFFFFFFF);
    w.write(TBILR, 0xFFFFFFFF);
    w.write(CTL, kTaen);
    sched.advance_to((uint64_t(1) << 32) + 5);
    EXPECT_EQ(w.read(TAV), 5u);
    EXPECT_EQ(w.read(TBV), 1u);
    EXPECT_EQ(w.read(0xFC0), 1u) << "GPTMPP: a 32/64-bit timer";
}

// Through the chip: units at their data-sheet bases behind their clock gates, PWM out of a
// CCP pin through the mux, capture from a pin, the NVIC lines, GPTMSYNC, and gaps for what
// the model leaves out.
class TimerOnChip : public ::testing::Test {
protected:
    sim::Chip chip;
    void w(uint32_t a, uint32_t v) { ASSERT_TRUE(chip.bus.write32(a, v)) << std::hex << a; }
    uint32_t r(uint32_t a)
    {
        uint32_t v = 0;
        EXPECT_TRUE(chip.bus.read32(a, &v)) << std::hex << a;
        return v;
    }
    void settle() { chip.sched.advance_to(chip.sched.now() + 10); }
    void clock(uint32_t rcgc, uint32_t bit)
    {
        w(0x400FE000 + rcgc, r(0x400FE000 + rcgc) | bit);
        settle();
    }
};

TEST_F(TimerOnChip, UnitsSitBehindTheirGates)
{
    struct Unit {
        uint32_t base, rcgc, bit;
    };
    const Unit units[] = {{0x40030000, 0x604, 1}, {0x40033000, 0x604, 8}, {0x40035000, 0x604, 32},
                          {0x40036000, 0x65C, 1}, {0x4004C000, 0x65C, 4}, {0x4004F000, 0x65C, 32}};
    for (const Unit &u : units) {
        uint32_t v;
        EXPECT_FALSE(chip.bus.read32(u.base + TAILR, &v)) << std::hex << u.base << " is gated at reset";
        clock(u.rcgc, u.bit);
        EXPECT_EQ(r(u.base + TAILR), 0xFFFFFFFFu) << std::hex << u.base;
    }
    EXPECT_EQ(chip.gaps.count(), 0u);
}

TEST_F(TimerOnChip, PwmOnACcpPinAndItsInversion)
{
    clock(0x604, 1);  // Timer 0
    clock(0x608, 2);  // GPIO B
    w(0x40005000 + 0x420, 0x40);                   // PB6 AFSEL
    w(0x40005000 + 0x52C, 7u << 24);               // PCTL: T0CCP0
    w(0x40005000 + 0x51C, 0x40);                   // DEN
    w(0x40030000 + CFG, 0x4);
    w(0x40030000 + TAMR, kPwm | kPeriodic);
    w(0x40030000 + TAILR, 999);
    w(0x40030000 + TAMATCHR, 250);
    w(0x40030000 + CTL, kTaen);
    const sim::Pin pb6{1, 6};
    chip.sched.advance_to(chip.sched.now() + 5000);
    const auto &e = chip.pins.edges(pb6);
    ASSERT_GE(e.size(), 4u);
    const sim::Edge a = e[e.size() - 3], b = e[e.size() - 2], c = e[e.size() - 1];
    const sim::Edge &rise = a.level ? a : b;
    const sim::Edge &fall = a.level ? b : c;
    EXPECT_EQ(fall.cycle - rise.cycle, 749u) << "high from the reload at 999 down to the match at 250";
    EXPECT_EQ(chip.pins.mode_name(pb6), "timer");
    w(0x40030000 + CTL, kTaen | kTapwml);
    chip.sched.advance_to(chip.sched.now() + 5000);
    const auto &f = chip.pins.edges(pb6);
    const sim::Edge x = f[f.size() - 2], y = f[f.size() - 1];
    EXPECT_EQ(y.cycle - x.cycle, y.level ? 749u : 251u);
    // The PWM interrupt: a capture event on the selected edge of the output, only with
    // TnPWMIE set.
    EXPECT_EQ(r(0x40030000 + RIS), 0u);
    w(0x40030000 + TAMR, kPwm | kPeriodic | 0x200); // TAPWMIE
    w(0x40030000 + CTL, kTaen | kTapwml | kNeg);
    while (chip.pins.level(pb6) == 0)
        chip.sched.advance_to(chip.sched.now() + 1);
    EXPECT_EQ(r(0x40030000 + RIS), 0u) << "a rising edge is not selected";
    while (chip.pins.level(pb6) == 1)
        chip.sched.advance_to(chip.sched.now() + 1);
    EXPECT_EQ(r(0x40030000 + RIS), kCaeim) << "the output fell";
    EXPECT_EQ(chip.gaps.count(), 0u);
}

TEST_F(TimerOnChip, CaptureFromAPinRaisesItsNvicLine)
{
    clock(0x65C, 1 << 5); // WTimer 5
    clock(0x608, 8);      // GPIO D
    const uint32_t base = 0x4004F000;
    w(0x40007000 + 0x520, 0x4C4F434B); // PD7 is locked at reset
    w(0x40007000 + 0x524, 0x80);
    w(0x40007000 + 0x420, 0x80);
    w(0x40007000 + 0x52C, 7u << 28); // WT5CCP1
    w(0x40007000 + 0x510, 0x80);     // pull-up
    w(0x40007000 + 0x51C, 0x80);
    w(base + CFG, 0x4);
    w(base + TBMR, kCapture);
    w(base + 0x02C, 2); // TBILR
    w(base + 0x034, 0); // TBMATCHR
    w(base + IMR, kCamim << 8);
    w(base + CTL, (kNeg << 8) | kTben);
    const sim::Pin pd7{3, 7};
    for (int i = 0; i < 2; ++i) {
        chip.pins.set_external(pd7, 0);
        settle();
        chip.pins.set_external(pd7, std::nullopt);
        settle();
    }
    EXPECT_EQ(r(base + RIS), kCamim << 8);
    EXPECT_EQ(r(0xE000E200 + 12) >> (105 - 96) & 1, 1u) << "WTimer5B is IRQ 105";
    EXPECT_EQ(r(0xE000E200 + 12) >> (104 - 96) & 1, 0u);
}

TEST_F(TimerOnChip, SyncRestartsTheSelectedTimers)
{
    clock(0x604, 3); // Timers 0 and 1
    for (uint32_t base : {0x40030000u, 0x40031000u}) {
        w(base + CFG, 0x4);
        w(base + TAMR, kPeriodic);
        w(base + TAILR, 999);
        w(base + CTL, kTaen);
    }
    chip.sched.advance_to(chip.sched.now() + 300);
    w(0x40030000 + SYNC, 0x4); // Timer 1, half A
    EXPECT_EQ(r(0x40031000 + TAV), 999u) << "reloaded at the write";
    EXPECT_LT(r(0x40030000 + TAV), 999u - 250);
    EXPECT_EQ(r(0x40031000 + RIS), 0u) << "no interrupt";
}

// Wait-on-trigger: Timer 1A's time-out starts Timer 1B, whose time-out starts Timer 2A.
TEST_F(TimerOnChip, DaisyChainStartsEachTimerAtTheTimeOutBefore)
{
    clock(0x604, 6); // Timers 1 and 2
    const uint32_t t1 = 0x40031000, t2 = 0x40032000;
    w(t1 + CFG, 0x4);
    w(t1 + TAMR, kPeriodic);
    w(t1 + TAILR, 99);
    w(t1 + TBMR, kOneShot | kWaitOnTrigger);
    w(t1 + TBILR, 49);
    w(t2 + CFG, 0x4);
    w(t2 + TAMR, kOneShot | kWaitOnTrigger);
    w(t2 + TAILR, 999);
    w(t2 + CTL, kTaen);
    w(t1 + CTL, kTaen | kTben);
    const Cycle t0 = chip.sched.now();
    chip.sched.advance_to(t0 + 98);
    EXPECT_EQ(r(t1 + TBV), 49u) << "B waits";
    chip.sched.advance_to(t0 + 99 + 10);
    EXPECT_EQ(r(t1 + TBV), 49u - 10);
    EXPECT_EQ(r(t2 + TAV), 999u) << "2A waits for 1B";
    chip.sched.advance_to(t0 + 99 + 49 + 20);
    EXPECT_EQ(r(t1 + RIS), 0x101u) << "both halves timed out";
    EXPECT_EQ(r(t2 + TAV), 999u - 20);
    EXPECT_EQ(chip.gaps.count(), 0u);
}

TEST_F(TimerOnChip, UnmodelledModesAreGaps)
{
    clock(0x604, 4);
    w(0x40032000 + CFG, 0x2); // reserved
    w(0x40032000 + CTL, kTaen);
    EXPECT_EQ(chip.gaps.count(), 1u);
    w(0x40032000 + CTL, 0);
    w(0x40032000 + CFG, 0x4);
    w(0x40032000 + TAMR, kPwm | kPeriodic | 0x800); // PWM legacy operation
    w(0x40032000 + CTL, kTaen);
    EXPECT_EQ(chip.gaps.count(), 2u);
    r(0x40032000 + 0x06C); // nothing here on this part
    EXPECT_EQ(chip.gaps.count(), 3u);
}

} // namespace
