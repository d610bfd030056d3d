// The PWM module model at register level: counter modes, action tables and their precedence,
// synchronized updates, dead band, counter restarts and the output stage, measured on the
// M0PWMn signals with the cycle of every edge.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chip_bench.h"
#include "core/model_gaps.h"
#include "tm4c/nvic.h"
#include "tm4c/pwm.h"
#include "core/scheduler.h"
#include "tm4c/signals.h"
#include "tm4c/sysctl.h"

namespace {

using sim::Cycle;

// Data-sheet offsets, typed here on purpose rather than taken from the model's table.
constexpr uint32_t PWMCTL = 0x000, PWMSYNC = 0x004, PWMENABLE = 0x008, PWMINVERT = 0x00C;
constexpr uint32_t CTL = 0x00, LOAD = 0x10, COUNT = 0x14, CMPA = 0x18, CMPB = 0x1C, GENA = 0x20,
                   GENB = 0x24, DBCTL = 0x28, DBRISE = 0x2C, DBFALL = 0x30;
constexpr uint32_t gen(int n, uint32_t reg) { return 0x040 + 0x040 * n + reg; }

constexpr uint32_t kEnable = 0x1, kUpDown = 0x2, kLoadGlobal = 0x8;
constexpr uint32_t kCentred = 0x0B0;   // GENA: compare A up -> high, down -> low
constexpr uint32_t kCentredB = 0xB00;  // GENB: the same on compare B

struct Edge {
    Cycle at;
    int level;
    bool operator==(const Edge &o) const { return at == o.at && level == o.level; }
};
std::ostream &operator<<(std::ostream &os, const Edge &e)
{
    return os << (e.level ? "rise@" : "fall@") << e.at;
}

struct Wave {
    Cycle period, high;
};

class PwmModel : public ::testing::Test {
protected:
    sim::Scheduler sched;
    sim::Signals signals;
    sim::SysCtl sysctl{sched};
    sim::Nvic nvic;
    sim::Pins pins{sched};
    sim::Pwm pwm{sched, signals, pins, sysctl, nvic};
    sim::ModelGaps gaps;
    std::map<int, std::vector<Edge>> edges; // by output number

    PwmModel()
    {
        pwm.attach_gaps(&gaps);
        for (int k = 0; k < 8; ++k)
            signals.on_change("M0PWM" + std::to_string(k),
                              [this, k](int level) { edges[k].push_back({sched.now(), level}); });
    }
    void TearDown() override
    {
        EXPECT_EQ(gaps.count(), 0u) << (gaps.summary().empty() ? "" : gaps.summary().front());
    }

    void divide_by_2()
    {
        sysctl.write(0x060, (sysctl.read(0x060) & ~(7u << 17)) | (1u << 20));
        ASSERT_EQ(sysctl.pwm_divider(), 2u);
    }
    // Up/down generator with a pulse centred on the counter's peak; dead band 160/160.
    void centred(int n, uint32_t load, uint32_t cmpa, bool deadband)
    {
        pwm.write(gen(n, CTL), kUpDown);
        pwm.write(gen(n, LOAD), load);
        pwm.write(gen(n, CMPA), cmpa);
        pwm.write(gen(n, GENA), kCentred);
        pwm.write(gen(n, GENB), kCentredB); // CMPB stays 0
        if (deadband) {
            pwm.write(gen(n, DBRISE), 160);
            pwm.write(gen(n, DBFALL), 160);
            pwm.write(gen(n, DBCTL), 1);
        }
    }
    void start(int n) { pwm.write(gen(n, CTL), pwm.read(gen(n, CTL)) | kEnable); }
    void run_to(Cycle t) { sched.advance_to(t); }

    // The last full period of output k, as a logic analyzer measures it.
    Wave measure(int k)
    {
        const auto &e = edges[k];
        std::vector<Cycle> rises;
        for (const Edge &x : e)
            if (x.level)
                rises.push_back(x.at);
        if (rises.size() < 2) {
            ADD_FAILURE() << "output " << k << " has " << rises.size() << " rising edges";
            return {0, 0};
        }
        const Cycle r1 = rises[rises.size() - 2], r2 = rises.back();
        for (const Edge &x : e)
            if (!x.level && x.at > r1 && x.at < r2)
                return {r2 - r1, x.at - r1};
        ADD_FAILURE() << "output " << k << " has no falling edge in its last period";
        return {0, 0};
    }
    Cycle last_rise(int k)
    {
        for (auto it = edges[k].rbegin(); it != edges[k].rend(); ++it)
            if (it->level)
                return it->at;
        ADD_FAILURE() << "output " << k << " never rose";
        return 0;
    }
    const Edge *first(int k, int level)
    {
        for (const Edge &x : edges[k])
            if (x.level == level)
                return &x;
        return nullptr;
    }
};

// ---- Centre-aligned pulses: period, widths, dead band, divider -------------------------------

struct CentredCase {
    const char *name;
    bool div2;
    uint32_t load, cmpa;
    bool deadband;
    Cycle period, high_a, high_b; // high_b 0: output B never moves
};

class CentredPulse : public PwmModel, public ::testing::WithParamInterface<CentredCase> {};

TEST_P(CentredPulse, PeriodWidthsAndEdgeTimes)
{
    const CentredCase &c = GetParam();
    if (c.div2)
        divide_by_2();
    const Cycle d = c.div2 ? 2 : 1;
    centred(0, c.load, c.cmpa, c.deadband);
    pwm.write(PWMENABLE, 0x03);
    const int b_edges_before = int(edges[1].size());
    run_to(1000);
    start(0);
    const Cycle e = 1000 / d * d + d; // counting begins at the next PWM clock
    run_to(1000 + 6 * c.period);

    const Wave a = measure(0);
    EXPECT_EQ(a.period, c.period);
    EXPECT_EQ(a.high, c.high_a);
    // Raw pulse from CMPA up to CMPA down, centred on the peak at LOAD; A' rises late.
    ASSERT_NE(first(0, 1), nullptr);
    EXPECT_EQ(first(0, 1)->at, e + (c.cmpa + (c.deadband ? 160 : 0)) * d);
    ASSERT_NE(first(0, 0), nullptr);
    EXPECT_EQ(first(0, 0)->at, e + (2 * c.load - c.cmpa) * d);
    for (const Edge &x : edges[0])
        EXPECT_EQ(x.at % d, 0u) << "edge off the PWM clock at " << x.at;

    if (c.high_b) {
        const Wave b = measure(1);
        EXPECT_EQ(b.period, c.period);
        EXPECT_EQ(b.high, c.high_b);
    } else {
        EXPECT_EQ(int(edges[1].size()), b_edges_before) << "CMPB = 0 must never fire";
        EXPECT_EQ(signals.level("M0PWM1"), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentredPulse,
    ::testing::Values(
        // PWM bank: P = 16000 and 64000, width P/4, dead band 160/160.
        CentredCase{"Bank16000", false, 8000, 6000, true, 16000, 3840, 11840},
        CentredCase{"Bank64000", false, 32000, 24000, true, 64000, 15840, 47840},
        // Dead band counts PWM clocks: 160 of them are 320 cycles at /2.
        CentredCase{"BankHalfClock", true, 8000, 6000, true, 32000, 7680, 23680},
        // Stepper at /2: LOAD = P>>1, CMPA = LOAD - ((P>>2)>>1).
        CentredCase{"Stepper21845", true, 10922, 8192, false, 43688, 10920, 0},
        CentredCase{"Stepper65524", true, 32762, 24572, false, 131048, 32760, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Counter restarts --------------------------------------------------------------------------

struct PhaseCase {
    uint32_t period;
    Cycle gap;
    Cycle lag[4];
};

class RestartPhase : public PwmModel, public ::testing::WithParamInterface<PhaseCase> {};

TEST_P(RestartPhase, EachGeneratorLagsByItsRestartTime)
{
    const PhaseCase &c = GetParam();
    for (int n = 0; n < 4; ++n)
        centred(n, c.period / 2, c.period / 2 - c.period / 8, true);
    pwm.write(PWMENABLE, 0xFF);
    for (int n = 0; n < 4; ++n) {
        start(n);
        run_to(sched.now() + 777); // a ragged start, so the restarts are what sets the phase
    }
    Cycle t = sched.now();
    for (int n = 0; n < 4; ++n) {
        run_to(t + n * c.gap);
        pwm.write(PWMSYNC, 1u << n);
        EXPECT_EQ(pwm.read(PWMSYNC), 1u << n) << "restart waits for the next PWM clock";
    }
    run_to(sched.now() + 1);
    EXPECT_EQ(pwm.read(PWMSYNC), 0u);
    run_to(sched.now() + 5 * c.period);
    const auto lag = [&](int k, int ref) {
        const int64_t p = c.period, d = int64_t(last_rise(k)) - int64_t(last_rise(ref));
        return Cycle((d % p + p) % p);
    };
    for (int n = 1; n < 4; ++n) {
        EXPECT_EQ(lag(2 * n, 0), c.lag[n]) << "generator " << n << ", output A";
        EXPECT_EQ(lag(2 * n + 1, 1), c.lag[n]) << "generator " << n << ", output B";
        EXPECT_EQ(measure(2 * n).high, measure(0).high);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartPhase,
                         ::testing::Values(PhaseCase{16000, 12000, {0, 12000, 8000, 4000}},
                                           PhaseCase{64000, 48000, {0, 48000, 32000, 16000}}));

TEST_F(PwmModel, RestartCountsUpFromZeroAtTheNextClockAndOtherBitsDoNothing)
{
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0); // counting from cycle 1
    run_to(3000);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 2999u);
    pwm.write(PWMSYNC, 0xFFFFFFF0u);
    EXPECT_EQ(pwm.read(PWMSYNC), 0u);
    run_to(5000);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 4999u) << "bits 4-31 restart nothing";
    pwm.write(PWMSYNC, 0x1);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 4999u);
    run_to(5001);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 0u);
    run_to(5005);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 4u);
    run_to(20000);
    ASSERT_NE(first(0, 1), nullptr);
    EXPECT_EQ(first(0, 1)->at, 5001u + 6000);
}

TEST_F(PwmModel, RestartOfAStoppedGeneratorDoesNothing)
{
    centred(1, 8000, 6000, false);
    pwm.write(PWMSYNC, 0x2);
    EXPECT_EQ(pwm.read(PWMSYNC), 0u);
    run_to(40000);
    EXPECT_EQ(pwm.read(gen(1, COUNT)), 0u);
    EXPECT_TRUE(edges[2].empty());
}

// ---- Live counter ------------------------------------------------------------------------------

struct CountCase {
    const char *name;
    uint32_t ctl;
    bool div2;
    std::vector<std::pair<Cycle, uint32_t>> samples; // enabled at cycle 100, LOAD 5
};

class LiveCount : public PwmModel, public ::testing::WithParamInterface<CountCase> {};

TEST_P(LiveCount, ReadsTheCounterAtEachCycle)
{
    const CountCase &c = GetParam();
    if (c.div2)
        divide_by_2();
    pwm.write(gen(2, CTL), c.ctl);
    pwm.write(gen(2, LOAD), 5);
    run_to(100);
    EXPECT_EQ(pwm.read(gen(2, COUNT)), 0u) << "a stopped counter is held at 0";
    pwm.write(gen(2, CTL), c.ctl | kEnable);
    for (const auto &[at, value] : c.samples) {
        run_to(at);
        EXPECT_EQ(pwm.read(gen(2, COUNT)), value) << "at cycle " << at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LiveCount,
    ::testing::Values(
        CountCase{"UpDown", kUpDown, false,
                  {{100, 0}, {101, 0}, {102, 1}, {106, 5}, {107, 4}, {110, 1}, {111, 0}, {112, 1}}},
        CountCase{"CountDown", 0, false,
                  {{100, 0}, {101, 5}, {102, 4}, {106, 0}, {107, 5}, {112, 0}, {113, 5}}},
        CountCase{"UpDownHalfClock", kUpDown, true,
                  {{101, 0}, {102, 0}, {103, 0}, {104, 1}, {105, 1}, {112, 5}, {114, 4},
                   {122, 0}}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Count-down and the action table -----------------------------------------------------------

TEST_F(PwmModel, CountDownPeriodIsLoadPlusOne)
{
    pwm.write(gen(3, LOAD), 999);
    pwm.write(gen(3, CMPA), 250);
    pwm.write(gen(3, GENA), (3u << 2) | (2u << 6)); // load -> high, compare A down -> low
    pwm.write(PWMENABLE, 0x40);
    start(3);
    run_to(10000);
    const Wave w = measure(6);
    EXPECT_EQ(w.period, 1000u);
    EXPECT_EQ(w.high, 749u) << "high from LOAD down to CMPA";
    ASSERT_NE(first(6, 1), nullptr);
    EXPECT_EQ(first(6, 1)->at, 1u) << "the count starts at LOAD, a load event";
}

struct ActionCase {
    const char *name;
    uint32_t gena, genb, cmpa, cmpb; // LOAD 8000, up/down
    Cycle period_a, high_a;          // 0: output A never moves
    bool b_moves;
};

class Actions : public PwmModel, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(Actions, EventsAndTheirPrecedence)
{
    const ActionCase &c = GetParam();
    pwm.write(gen(0, CTL), kUpDown);
    pwm.write(gen(0, LOAD), 8000);
    pwm.write(gen(0, CMPA), c.cmpa);
    pwm.write(gen(0, CMPB), c.cmpb);
    pwm.write(gen(0, GENA), c.gena);
    pwm.write(gen(0, GENB), c.genb);
    pwm.write(PWMENABLE, 0x03);
    start(0);
    run_to(100000);
    if (c.period_a) {
        const Wave w = measure(0);
        EXPECT_EQ(w.period, c.period_a);
        EXPECT_EQ(w.high, c.high_a);
    } else {
        EXPECT_TRUE(edges[0].empty());
    }
    EXPECT_EQ(!edges[1].empty(), c.b_moves);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Actions,
    ::testing::Values(
        ActionCase{"ZeroHighLoadLow", 0x00B, 0, 0, 0, 16000, 8000, false},
        ActionCase{"InvertOnLoadHalvesTheRate", 0x004, 0, 0, 0, 32000, 16000, false},
        ActionCase{"CompareBBothWays", 0, kCentredB, 0, 2000, 0, 0, true},
        ActionCase{"CompareAboveLoadNeverMatches", kCentred, 0, 8001, 0, 0, 0, false},
        // A stronger event takes the tick even when its own action is "nothing".
        ActionCase{"LoadBeatsCompareAAtThePeak", 0x030, 0, 8000, 0, 0, 0, false},
        ActionCase{"ZeroBeatsCompareB", 0, 0x300, 6000, 0, 0, 0, false},
        ActionCase{"CompareABeatsCompareB", kCentred, kCentredB, 6000, 6000, 16000, 4000, false},
        // GENB reacting to compare A gives B the A pulse.
        ActionCase{"GenBOnCompareA", kCentred, kCentred, 6000, 0, 16000, 4000, true}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Synchronized updates ----------------------------------------------------------------------

struct UpdateCase {
    const char *name;
    uint32_t reg;
    std::vector<std::pair<Cycle, uint32_t>> writes; // while the pulse of the first period is high
    std::vector<Edge> edges;
};

class LocalUpdate : public PwmModel, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(LocalUpdate, WaitsForTheNextZeroAndTheLastWriteWins)
{
    const UpdateCase &c = GetParam();
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0); // zeros at 1, 16001, ...
    for (const auto &[at, value] : c.writes) {
        run_to(at);
        pwm.write(gen(0, c.reg), value);
        EXPECT_EQ(pwm.read(gen(0, c.reg)), value) << "reads return the written value";
    }
    run_to(13001);
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 16000u - 13000u) << "the running period keeps LOAD 8000";
    run_to(c.edges.back().at + 1);
    EXPECT_EQ(edges[0], c.edges);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LocalUpdate,
    ::testing::Values(
        // Second LOAD replaces the first; the new period 20000 starts at the zero at 16001.
        UpdateCase{"Load", LOAD, {{7001, 9000}, {9001, 10000}},
                   {{6001, 1}, {10001, 0}, {22001, 1}, {30001, 0}, {42001, 1}}},
        UpdateCase{"CompareA", CMPA, {{7001, 7500}, {8001, 7000}},
                   {{6001, 1}, {10001, 0}, {23001, 1}, {25001, 0}, {39001, 1}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(PwmModel, GlobalLoadUpdateWaitsForGlobalSync)
{
    pwm.write(gen(0, CTL), kUpDown | kLoadGlobal);
    pwm.write(gen(0, LOAD), 8000);
    pwm.write(gen(0, CMPA), 6000);
    pwm.write(gen(0, GENA), kCentred);
    pwm.write(PWMENABLE, 0x01);
    pwm.write(gen(0, CTL), kUpDown | kLoadGlobal | kEnable); // zeros at 1, 16001, 32001, ...
    run_to(7001);
    pwm.write(gen(0, LOAD), 10000);
    run_to(40000);
    EXPECT_EQ(measure(0).period, 16000u) << "no GLOBALSYNC yet: two zeros passed unchanged";
    EXPECT_EQ(pwm.read(gen(0, LOAD)), 10000u);
    pwm.write(PWMCTL, 0x1);
    EXPECT_EQ(pwm.read(PWMCTL), 0x1u) << "GLOBALSYNC0 waits for the zero";
    pwm.write(PWMCTL, 0x0);
    EXPECT_EQ(pwm.read(PWMCTL), 0x1u) << "software cannot clear it";
    run_to(48000);
    EXPECT_EQ(pwm.read(PWMCTL), 0x1u);
    run_to(48001);
    EXPECT_EQ(pwm.read(PWMCTL), 0x0u) << "cleared when applied";
    run_to(200000);
    EXPECT_EQ(last_rise(0), 48001u + 7 * 20000 + 6000) << "period 20000 from the zero at 48001";
    EXPECT_EQ(measure(0).period, 20000u);
}

TEST_F(PwmModel, DividerChangeTakesEffectFromTheNextEvent)
{
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0);
    run_to(30000);
    EXPECT_EQ(measure(0).period, 16000u);
    divide_by_2();
    run_to(200000);
    EXPECT_EQ(measure(0).period, 32000u);
    EXPECT_EQ(measure(0).high, 8000u);
}

TEST_F(PwmModel, AccessAtTheCycleOfADueEdgeSeesTheEdge)
{
    // Queued before the generator's own event at 6001, as a CPU access at that cycle would be.
    uint32_t count = 0;
    int level = -1;
    sched.at(6001, [&] {
        count = pwm.read(gen(0, COUNT));
        level = signals.level("M0PWM0");
    });
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0);
    run_to(7000);
    EXPECT_EQ(count, 6000u);
    EXPECT_EQ(level, 1);
    EXPECT_EQ(edges[0], (std::vector<Edge>{{6001, 1}})) << "the edge happens once, at its cycle";
}

TEST_F(PwmModel, ResetStopsEverythingAndRestoresResetValues)
{
    centred(0, 8000, 6000, true);
    pwm.write(PWMENABLE, 0xFF);
    pwm.write(PWMINVERT, 0x04);
    start(0);
    run_to(7000);
    pwm.reset();
    for (uint32_t off : {PWMCTL, PWMSYNC, PWMENABLE, PWMINVERT, gen(0, CTL), gen(0, LOAD),
                         gen(0, COUNT), gen(0, CMPA), gen(0, GENA), gen(0, DBCTL), gen(0, DBRISE)})
        EXPECT_EQ(pwm.read(off), 0u) << "offset 0x" << std::hex << off;
    std::map<int, size_t> seen;
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(signals.level("M0PWM" + std::to_string(k)), 0) << "output " << k;
        seen[k] = edges[k].size();
    }
    run_to(100000);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(edges[k].size(), seen[k]) << "no event of before the reset may fire";
}

// ---- Start, stop and the output stage ----------------------------------------------------------

TEST_F(PwmModel, StopDropsTheOutputAndRestartBeginsAtZero)
{
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0);
    run_to(8000); // raw A high since 6001
    ASSERT_EQ(signals.level("M0PWM0"), 1);
    pwm.write(gen(0, CTL), kUpDown);
    EXPECT_EQ(signals.level("M0PWM0"), 0);
    EXPECT_EQ(edges[0].back(), (Edge{8000, 0}));
    EXPECT_EQ(pwm.read(gen(0, COUNT)), 0u);
    run_to(30000);
    EXPECT_EQ(edges[0].size(), 2u) << "a stopped generator makes no edges";
    start(0);
    run_to(30000 + 6002);
    EXPECT_EQ(edges[0].back(), (Edge{30001 + 6000, 1}));
}

struct GateCase {
    const char *name;
    uint32_t enable, invert;
    Cycle high; // 0: constant level
    int level;
};

class OutputStage : public PwmModel, public ::testing::WithParamInterface<GateCase> {};

TEST_P(OutputStage, EnableGatesThenInvertFlips)
{
    const GateCase &c = GetParam();
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, c.enable);
    pwm.write(PWMINVERT, c.invert);
    start(0);
    run_to(100000);
    if (c.high) {
        const Wave w = measure(0);
        EXPECT_EQ(w.period, 16000u);
        EXPECT_EQ(w.high, c.high);
    } else {
        EXPECT_EQ(signals.level("M0PWM0"), c.level);
        EXPECT_LE(edges[0].size(), 1u) << "only the inversion itself may move the pin";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputStage,
                         ::testing::Values(GateCase{"Enabled", 0x01, 0x00, 4000, 0},
                                           GateCase{"EnabledInverted", 0x01, 0x01, 12000, 0},
                                           GateCase{"Disabled", 0x00, 0x00, 0, 0},
                                           GateCase{"DisabledInverted", 0x00, 0x01, 0, 1},
                                           GateCase{"OtherOutputEnabled", 0x02, 0x00, 0, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PwmModel, DisablingAnOutputMidPulseDropsItAtOnce)
{
    centred(0, 8000, 6000, false);
    pwm.write(PWMENABLE, 0x01);
    start(0);
    run_to(7000);
    ASSERT_EQ(signals.level("M0PWM0"), 1);
    pwm.write(PWMENABLE, 0x00);
    EXPECT_EQ(edges[0].back(), (Edge{7000, 0}));
    pwm.write(PWMENABLE, 0x01);
    EXPECT_EQ(edges[0].back(), (Edge{7000, 1}));
}

// ---- Dead band ---------------------------------------------------------------------------------

struct DeadBandCase {
    const char *name;
    uint32_t rise, fall; // raw pulse 10 clocks (LOAD 100, CMPA 95), period 200
    Cycle high_a;        // 0: A' swallowed
    Cycle high_b;
};

class DeadBand : public PwmModel, public ::testing::WithParamInterface<DeadBandCase> {};

TEST_P(DeadBand, DelaysRisingEdgesAndSwallowsShortPulses)
{
    const DeadBandCase &c = GetParam();
    pwm.write(gen(0, CTL), kUpDown);
    pwm.write(gen(0, LOAD), 100);
    pwm.write(gen(0, CMPA), 95);
    pwm.write(gen(0, GENA), kCentred);
    pwm.write(gen(0, DBRISE), c.rise);
    pwm.write(gen(0, DBFALL), c.fall);
    pwm.write(gen(0, DBCTL), 1);
    pwm.write(PWMENABLE, 0x03);
    EXPECT_EQ(signals.level("M0PWM1"), 1) << "B' is the inverse of the stopped, low raw A";
    start(0);
    run_to(5000);
    if (c.high_a) {
        EXPECT_EQ(measure(0).high, c.high_a);
    } else {
        EXPECT_TRUE(edges[0].empty()) << "A' pulse swallowed";
    }
    const Wave b = measure(1);
    EXPECT_EQ(b.period, 200u);
    EXPECT_EQ(b.high, c.high_b);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeadBand,
                         ::testing::Values(DeadBandCase{"Short", 4, 3, 6, 187},
                                           DeadBandCase{"NoDelay", 0, 0, 10, 190},
                                           DeadBandCase{"RiseAsLongAsPulse", 10, 5, 0, 185},
                                           DeadBandCase{"RiseLongerThanPulse", 20, 5, 0, 185}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PwmModel, DeadBandOffPassesRawBThrough)
{
    centred(0, 8000, 6000, true);
    pwm.write(gen(0, CMPB), 7000);
    pwm.write(PWMENABLE, 0x03);
    start(0);
    run_to(50000);
    EXPECT_EQ(measure(1).high, 11840u);
    pwm.write(gen(0, DBCTL), 0);
    run_to(100000);
    EXPECT_EQ(measure(0).high, 4000u);
    EXPECT_EQ(measure(1).high, 2000u) << "raw B from compare B";
}

// ---- What the model does not implement is reported ---------------------------------------------

TEST_F(PwmModel, UnmodelledRegistersAndModesAreGaps)
{
    pwm.read(0x014);                       // PWMINTEN
    pwm.write(gen(1, 0x04), 1);            // PWM1INTEN
    pwm.write(gen(0, CTL), kUpDown | (2u << 6)); // GENAUPD locally synchronized
    EXPECT_EQ(gaps.count(), 3u);
    EXPECT_EQ(pwm.read(gen(0, CTL)), kUpDown | (2u << 6));
    gaps.clear();
}

// Module 1 through the chip: base 0x40029000, RCGCPWM bit 1, outputs M1PWM0-7 on their pins
// (PCTL digit 5), each generator at its own duty.
TEST(PwmModule1, DrivesItsOutputsOnEveryPin)
{
    const struct {
        sim::Pin pin;
        int output;
    } pins[] = {{{3, 0}, 0}, {{3, 1}, 1}, {{0, 6}, 2}, {{0, 7}, 3}, {{4, 4}, 2},
                {{4, 5}, 3}, {{5, 0}, 4}, {{5, 1}, 5}, {{5, 2}, 6}, {{5, 3}, 7}};
    ChipBench b;
    for (const auto &p : pins)
        b.route(p.pin, 5);
    b.enable(0x40, 1);
    constexpr uint32_t base = 0x40029000, load = 99;
    // Down-count: high from the load tick (the counter at LOAD) until the compare tick on the
    // way down, LOAD - CMP clocks in a period of LOAD + 1.
    constexpr uint32_t kGenA = 0x08C;  // load -> high, compare A down -> low
    constexpr uint32_t kGenB = 0x80C;  // load -> high, compare B down -> low
    for (int g = 0; g < 4; ++g) {
        b.w(base + gen(g, LOAD), load);
        b.w(base + gen(g, CMPA), 10u * g + 10);
        b.w(base + gen(g, CMPB), 10u * g + 15);
        b.w(base + gen(g, GENA), kGenA);
        b.w(base + gen(g, GENB), kGenB);
        b.w(base + gen(g, CTL), kEnable);
    }
    b.w(base + PWMENABLE, 0xFF);
    b.run(1000);
    for (const auto &p : pins) {
        const auto &e = b.chip.pins.edges(p.pin);
        ASSERT_GE(e.size(), 4u) << p.pin.name();
        const size_t n = e.size();
        const size_t rise = e[n - 1].level ? n - 1 : n - 2; // the last rising edge
        const uint32_t cmp = 10u * (p.output / 2) + 10 + (p.output % 2 ? 5 : 0);
        EXPECT_EQ(e[rise].cycle - e[rise - 2].cycle, load + 1) << p.pin.name();
        EXPECT_EQ(e[rise - 1].cycle - e[rise - 2].cycle, load - cmp) << p.pin.name();
        EXPECT_EQ(b.chip.pins.mode_name(p.pin), "pwm");
    }
    EXPECT_EQ(b.chip.gaps.count(), 0u);
}

} // namespace
