// The native engine's answer to polling: after a pure read, the firmware's side of the seam
// answers the repeats of that read itself until the next event or the end of the stretch.
// A run with it must be the same run as without, read for read and cycle for cycle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/native/native_engine.h"
#include "engines.h"

namespace {

struct PollCase {
    const char *name;
    uint32_t which;     // probe_case of poll_probe
    bool repeats;       // whether the host side answers any read itself
};

struct Outcome {
    nlohmann::json report;
    std::vector<uint32_t> globals;
    std::vector<sim::Edge> led;
    sim::Cycle now = 0;
    uint64_t repeated = 0;
};

const char *const kGlobals[] = {"frames_done", "first_polls", "poll_hash", "seen_hash",
                                "ticks",       "tick_hash",   "idle_polls"};

// Runs poll_probe in uneven stretches, so that stretch ends fall inside the waits.
Outcome run(uint32_t which, bool repeat_reads, double seconds)
{
    auto s = start(sim::EngineKind::Native, "poll_probe");
    auto &native = dynamic_cast<sim::NativeEngine &>(*s->engine);
    native.repeat_reads = repeat_reads;
    native.no_progress_limit_s = 0.05;
    EXPECT_TRUE(native.write_global("probe_case", which));
    for (double t = 0; t < seconds;)
        s->run_to(t = std::min(seconds, t + 37e-6 * (1 + int(t * 1e5) % 5)));
    Outcome r;
    r.report = s->report();
    r.report.erase("wall_s");
    for (const char *g : kGlobals)
        r.globals.push_back(s->engine->read_global(g).value_or(0xDEADu));
    r.led = std::vector<sim::Edge>(s->board.chip.pins.edges(sim::Pin{5, 1}).begin(),
                                   s->board.chip.pins.edges(sim::Pin{5, 1}).end());
    r.now = s->board.chip.sched.now();
    r.repeated = native.repeated_reads();
    return r;
}

class NativeReadRepeats : public ::testing::TestWithParam<PollCase> {};

TEST_P(NativeReadRepeats, TheRunIsTheSameReadForRead)
{
    const PollCase &c = GetParam();
    const double seconds = c.which == 5 ? 0.2 : 0.005;
    const Outcome with = run(c.which, true, seconds), without = run(c.which, false, seconds);
    EXPECT_EQ(without.repeated, 0u);
    if (c.repeats)
        EXPECT_GT(with.repeated, 1000u) << "the host side answered no repeats: the test shows nothing";
    else
        EXPECT_EQ(with.repeated, 0u) << "a repeat was answered across another call into the engine";
    EXPECT_EQ(with.globals[0], 1u) << "every frame was waited for";
    EXPECT_GT(with.globals[1], 100u) << "a frame takes hundreds of polls";
    if (c.which == 4)
        EXPECT_GT(with.globals[4], 10u) << "interrupts arrived during the waits";
    EXPECT_EQ(with.globals, without.globals);
    EXPECT_EQ(with.now, without.now);
    EXPECT_EQ(with.report, without.report);
    ASSERT_EQ(with.led.size(), without.led.size());
    for (size_t i = 0; i < with.led.size(); ++i)
        EXPECT_EQ(with.led[i].cycle, without.led[i].cycle) << "LED edge " << i;
    EXPECT_TRUE(with.report["fault"].is_null()) << with.report["fault_detail"];
}

INSTANTIATE_TEST_SUITE_P(Cases, NativeReadRepeats,
                         ::testing::Values(PollCase{"Plain", 0, true}, PollCase{"OtherReadBetween", 1, false},
                                           PollCase{"WriteBetween", 2, false}, PollCase{"DelayBetween", 3, false},
                                           PollCase{"InterruptsMeanwhile", 4, true},
                                           PollCase{"IdleForEver", 5, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
