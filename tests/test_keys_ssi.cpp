// The key scan of the SSI build (PD6 and PC7), run by the lcdprobe_ssi image after its
// drawing steps: every non-zero scan_key result is logged, two bits each, newest lowest.
#include <gtest/gtest.h>

#include "engines.h"

namespace {

using sim::EngineKind;
using sim::Pin;

const Pin kPd6{3, 6}, kPc7{2, 7};
// 10 * (12.5 MHz / 3000) delay counts of 3 cycles: 124980 cycles.
constexpr double kDebounce = 124980 / 12.5e6;

class SsiKeys : public ::testing::TestWithParam<EngineKind> {
protected:
    void SetUp() override
    {
        s_ = start(GetParam(), "lcdprobe_ssi");
        ASSERT_TRUE(s_->engine);
        for (double t = 0.01; t < 3.0 && global("probe_done") == 0; t += 0.01)
            s_->run_to(t);
        ASSERT_EQ(global("probe_done"), 1u);
        s_->run_for(0.001); // Init_Key and the first scans
        t0_ = s_->board.chip.seconds() + 0.001;
    }
    uint32_t global(const char *name) { return s_->engine->read_global(name).value_or(~0u); }
    // Holds `pin` down from t0 + from_s for hold_s seconds.
    void press(Pin pin, double from_s, double hold_s)
    {
        auto &pins = s_->board.chip.pins;
        s_->at(t0_ + from_s, [&pins, pin] { pins.set_external(pin, 0); });
        s_->at(t0_ + from_s + hold_s, [&pins, pin] { pins.set_external(pin, std::nullopt); });
    }
    void expect_at(double t, uint32_t count, uint32_t log)
    {
        s_->run_to(t0_ + t);
        EXPECT_EQ(global("probe_key_count"), count) << "at t0 + " << t * 1e3 << " ms";
        EXPECT_EQ(global("probe_key_log"), log) << "at t0 + " << t * 1e3 << " ms";
    }

    std::unique_ptr<sim::Session> s_;
    double t0_ = 0;
};

TEST_P(SsiKeys, NoKeyReturnsZeroWithoutWaiting)
{
    const uint32_t before = global("probe_scans");
    s_->run_for(kDebounce);
    EXPECT_GT(global("probe_scans") - before, 100u) << "a scan with no key down must not debounce";
    EXPECT_EQ(global("probe_key_count"), 0u);
}

TEST_P(SsiKeys, AHeldKeyCountsOnlyADebounceAfterItsRelease)
{
    press(kPd6, 0, 0.030);
    expect_at(0.030 + kDebounce - 0.0005, 0, 0);
    expect_at(0.030 + kDebounce + 0.0005, 1, 1);
    expect_at(0.100, 1, 1);
}

TEST_P(SsiKeys, AKeyOpenAgainAfterTheFirstWaitStillCounts)
{
    // Released (or bouncing open) before the first debounce ends: no release wait, only the
    // second debounce.
    press(kPc7, 0, 0.003);
    expect_at(2 * kDebounce - 0.0005, 0, 0);
    expect_at(2 * kDebounce + 0.0005, 1, 2);
}

TEST_P(SsiKeys, BothKeysReportPd6FirstThenPc7WhileItIsStillHeld)
{
    press(kPd6, 0, 0.030);
    press(kPc7, 0, 0.080);
    expect_at(0.030 + kDebounce + 0.0005, 1, 1);
    expect_at(0.080 + kDebounce - 0.0005, 1, 1);
    expect_at(0.080 + kDebounce + 0.0005, 2, 1 << 2 | 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, SsiKeys, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
