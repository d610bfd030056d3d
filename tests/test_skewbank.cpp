// skewbank on the virtual board: waveforms, the phase pattern and the re-apply rule.
#include <gtest/gtest.h>

#include "engines.h"

namespace {

class Skewbank : public ::testing::TestWithParam<sim::EngineKind> {};

struct PinFigures {
    uint64_t period, high, rise;
};

PinFigures figures(const nlohmann::json &report, const char *pin)
{
    const bool toggling = report["pwm"].contains(pin);
    EXPECT_TRUE(toggling) << pin << " is not toggling";
    if (!toggling)
        return {};
    const auto &p = report["pwm"][pin];
    return {p["period_cycles"], p["high_cycles"], p["last_rise_cycle"]};
}

// The pattern for a wheel reading: every pair at period P, A high W - 160, B high P - W - 160,
// generator k lagging generator 0 by k restart gaps of 3 * (P >> 2) cycles, modulo P, plus
// the few cycles the restart and delay calls themselves take.
void expect_bank(const nlohmann::json &r, uint32_t period)
{
    const uint64_t width = period >> 2;
    const char *a_pins[4] = {"PB6", "PB4", "PE4", "PC4"};
    const char *b_pins[4] = {"PB7", "PB5", "PE5", "PC5"};
    const PinFigures ref = figures(r, "PB6");
    for (int k = 0; k < 4; ++k) {
        const PinFigures a = figures(r, a_pins[k]), b = figures(r, b_pins[k]);
        EXPECT_EQ(a.period, period) << a_pins[k];
        EXPECT_EQ(a.high, width - 160) << a_pins[k];
        EXPECT_EQ(b.period, period) << b_pins[k];
        EXPECT_EQ(b.high, period - width - 160) << b_pins[k];
        const uint64_t lag = (a.rise + 100 * uint64_t(period) - ref.rise) % period;
        const uint64_t nominal = (k * 3 * width) % period;
        EXPECT_GE(lag, nominal) << a_pins[k];
        EXPECT_LE(lag, nominal + 16 * k) << a_pins[k] << ": more than the calls' own cycles";
    }
}

struct WheelCase {
    uint32_t wheel, period;
};

class SkewbankWheel : public ::testing::TestWithParam<std::tuple<sim::EngineKind, WheelCase>> {};

TEST_P(SkewbankWheel, DrivesTheFourPairsAtTheWheelsPeriodAndPhaseSteps)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "skewbank");
    s->board.wheel.set(c.wheel);
    s->run_to(1.0);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["clock_hz"], 16000000);
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    expect_bank(r, c.period);
}

INSTANTIATE_TEST_SUITE_P(
    Engines, SkewbankWheel,
    ::testing::Combine(::testing::ValuesIn(all_engines()),
                       ::testing::Values(WheelCase{0, 16000}, WheelCase{2048, 48000}, WheelCase{4095, 79984})),
    [](const auto &info) { return engine_wheel_label(info); });

TEST_P(Skewbank, PinsAreRoutedToThePwmUnit)
{
    auto s = start(GetParam(), "skewbank");
    s->run_to(0.3);
    const auto r = s->report();
    for (const char *pin : {"PB4", "PB5", "PB6", "PB7", "PE4", "PE5", "PC4", "PC5"})
        EXPECT_EQ(r["pins"][pin]["mode"], "pwm") << pin;
    EXPECT_EQ(r["pins"]["PE0"]["mode"], "analog");
}


TEST_P(Skewbank, AppliesThePeriodOnlyWhenTheWheelMovesIt)
{
    auto s = start(GetParam(), "skewbank");
    WriteCounter loads(*s, kGen0Load);
    s->board.wheel.set(1000);
    s->run_to(1.5);
    EXPECT_EQ(loads.count, 2) << "set-up plus the first pass; an unchanged wheel re-applies nothing";
    s->board.wheel.set(1001); // one count moves the period by 15 or 16 clocks: applied
    s->run_to(2.0);
    EXPECT_EQ(loads.count, 3);
    expect_bank(s->report(), 16000 + ((1001u * 64000u) >> 12));
}

TEST_P(Skewbank, AWheelChangeDuringTheRunReappliesThePattern)
{
    auto s = start(GetParam(), "skewbank");
    s->board.wheel.set(0);
    s->at(1.0, [&] { s->board.wheel.set(4095); });
    s->run_to(2.0);
    expect_bank(s->report(), 79984);
}

TEST_P(Skewbank, TheFirstPassAppliesTheWheelOverTheStartValues)
{
    // The set-up runs the bank at 64000 for its own restart sequence; the first loop pass
    // replaces it even when the wheel asks for the shortest period.
    auto s = start(GetParam(), "skewbank");
    s->board.wheel.set(0);
    s->run_to(0.1);
    expect_bank(s->report(), 16000);
}

INSTANTIATE_TEST_SUITE_P(Engines, Skewbank, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
