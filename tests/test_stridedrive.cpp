// stridedrive on the virtual board: the staggered phase pulses, the stepping rate the motor
// sees, the 4096-clock re-apply rule; and the stepper device on its own, driven pin by pin.
#include <gtest/gtest.h>

#include <cmath>

#include "engines.h"

namespace {


uint32_t period_for(uint32_t wheel) { return ((wheel * 0xAAAAu) >> 12) + 0x5555u; }

double one_decimal(double x) { return std::round(x * 10) / 10; }

// The drive for applied period P: every A output at 2 (P >> 1) PWM clocks, high 2 (P >> 3),
// at two processor clocks per PWM clock; the motor sees them in turn.
void expect_drive(const nlohmann::json &r, uint32_t period)
{
    for (const char *pin : {"PB6", "PB4", "PE4", "PC4"}) {
        ASSERT_TRUE(r["pwm"].contains(pin)) << pin << " is not toggling";
        const auto &p = r["pwm"][pin];
        EXPECT_EQ(p["period_cycles"], 4 * (period >> 1)) << pin;
        EXPECT_EQ(p["high_cycles"], 4 * (period >> 3)) << pin;
    }
    ASSERT_TRUE(r.contains("stepper"));
    const auto &m = r["stepper"];
    EXPECT_EQ(m["order"], nlohmann::json({"PB4", "PB6", "PC4", "PE4"}));
}

struct WheelCase {
    uint32_t wheel;
    double steps_per_s;
};

class StridedriveWheel : public ::testing::TestWithParam<std::tuple<sim::EngineKind, WheelCase>> {};

TEST_P(StridedriveWheel, StepsTheMotorAtTheWheelsRate)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "stridedrive");
    WriteCounter loads(*s, kGen0Load);
    s->board.wheel.set(c.wheel);
    s->run_to(1.0);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["clock_hz"], 3125000);
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    // The first pass applies the wheel over the set-up's period, even at 4095 where the two
    // differ by 11 clocks only; the unchanged wheel re-applies nothing after that.
    EXPECT_EQ(loads.count, 2);
    expect_drive(r, period_for(c.wheel));
    const auto &m = r["stepper"];
    EXPECT_EQ(one_decimal(m["steps_per_s"].get<double>()), c.steps_per_s);
    // Every cycle of the run after the start-up is four steps: none lost, none counted twice.
    const double run_s = r["virtual_s"];
    EXPECT_LE(m["steps"].get<double>(), c.steps_per_s * run_s + 8);
    EXPECT_GE(m["steps"].get<double>(), c.steps_per_s * (run_s - 0.1));
}

INSTANTIATE_TEST_SUITE_P(
    Engines, StridedriveWheel,
    ::testing::Combine(::testing::ValuesIn(all_engines()),
                       ::testing::Values(WheelCase{0, 286.1}, WheelCase{2048, 143.1}, WheelCase{4095, 95.4})),
    [](const auto &info) { return engine_wheel_label(info); });

class Stridedrive : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(Stridedrive, ReappliesOnlyWhenThePeriodMovesBy4096EitherWay)
{
    auto s = start(GetParam(), "stridedrive");
    WriteCounter loads(*s, kGen0Load);
    s->board.wheel.set(1000);
    s->run_to(0.6);
    ASSERT_EQ(loads.count, 2) << "set-up plus the first pass";
    // Each step runs two or more loop passes.
    const struct {
        uint32_t wheel;
        bool applies;
        uint32_t applied; // the period in force afterwards
    } moves[] = {
        {1383, false, period_for(1000)}, // 4085 up
        {1384, true, period_for(1384)},  // 4096 up
        {1001, false, period_for(1384)}, // 4085 down
        {1000, true, period_for(1000)},  // 4096 down
    };
    for (const auto &mv : moves) {
        const int before = loads.count;
        s->board.wheel.set(mv.wheel);
        s->run_for(0.6);
        EXPECT_EQ(loads.count - before, mv.applies ? 1 : 0) << "wheel " << mv.wheel;
        expect_drive(s->report(), mv.applied);
    }
}

TEST_P(Stridedrive, HoldsPb0AndPb1HighAndLeavesTheBOutputsQuiet)
{
    auto s = start(GetParam(), "stridedrive");
    s->board.wheel.set(0);
    s->run_to(0.5);
    const auto &pins = s->board.chip.pins;
    const char *b_pins[] = {"PB7", "PB5", "PE5", "PC5"};
    size_t b_edges_then[4];
    for (int k = 0; k < 4; ++k)
        b_edges_then[k] = pins.edges(*sim::Pin::parse(b_pins[k])).size();
    s->run_for(0.5);
    const auto r = s->report();
    for (const char *pin : {"PB0", "PB1"}) {
        EXPECT_EQ(r["pins"][pin]["mode"], "output") << pin;
        EXPECT_EQ(r["pins"][pin]["level"], 1) << pin;
        EXPECT_EQ(pins.edges(*sim::Pin::parse(pin)).size(), 1u) << pin << " changed after going high";
    }
    for (int k = 0; k < 4; ++k) {
        const char *pin = b_pins[k];
        EXPECT_EQ(r["pins"][pin]["mode"], "pwm") << pin;
        EXPECT_FALSE(r["pwm"].contains(pin)) << pin << " carries pulses";
        EXPECT_EQ(pins.edges(*sim::Pin::parse(pin)).size(), b_edges_then[k]) << pin << " moved";
    }
}

TEST_P(Stridedrive, OnlyTheImageWithAMotorReportsOne)
{
    auto s = start(GetParam(), "skewbank");
    s->run_to(0.1);
    EXPECT_FALSE(s->report().contains("stepper"));
}

INSTANTIATE_TEST_SUITE_P(Engines, Stridedrive, ::testing::ValuesIn(all_engines()), engine_label);

// The motor alone: coils raised by hand through the pads, at 16 MHz (the reset clock).
class StepperFixture : public ::testing::Test {
protected:
    void SetUp() override { motor = &board.attach_stepper(); }

    // Raises `coil` at `cycle` for 100 cycles.
    void pulse(const char *coil, sim::Cycle cycle)
    {
        const sim::Pin p = *sim::Pin::parse(coil);
        board.chip.sched.advance_to(cycle);
        board.chip.pins.set_external(p, 1);
        board.chip.sched.advance_to(cycle + 100);
        board.chip.pins.set_external(p, 0);
    }
    // Pulses the coils in turn, one every `gap` cycles, from `cycle` on; the next free cycle.
    sim::Cycle drive(std::initializer_list<const char *> coils, sim::Cycle cycle, sim::Cycle gap)
    {
        for (const char *c : coils) {
            pulse(c, cycle);
            cycle += gap;
        }
        return cycle;
    }
    std::vector<std::string> order() const
    {
        std::vector<std::string> out;
        for (const sim::Pin &p : motor->order())
            out.push_back(p.name());
        return out;
    }
    double rate() const { return motor->steps_per_s(board.chip.sched.now()); }

    sim::Board board;
    sim::Stepper *motor = nullptr;
};

TEST_F(StepperFixture, LearnsTheOrderAndMeasuresTheRateOverWholeCycles)
{
    // Uneven gaps inside each cycle (1000, 900, 1100, 1000): 4000 cycles, 4 steps, per cycle.
    sim::Cycle t = 1000;
    for (int cycle = 0; cycle < 4; ++cycle) {
        pulse("PC4", t);
        pulse("PB6", t + 1000);
        pulse("PE4", t + 1900);
        if (cycle == 0) {
            EXPECT_TRUE(order().empty()) << "three coils are no cycle yet";
            EXPECT_EQ(motor->steps(), 0u);
        }
        pulse("PB4", t + 3000);
        t += 4000;
    }
    EXPECT_EQ(order(), (std::vector<std::string>{"PB4", "PC4", "PB6", "PE4"}));
    EXPECT_EQ(motor->steps(), 15u) << "every rise after the first moved the rotor";
    EXPECT_EQ(motor->invalid(), 0u);
    EXPECT_DOUBLE_EQ(rate(), 16000.0); // 4 steps per 4000 cycles at 16 MHz
    board.chip.sched.advance_to(t + 9000);
    EXPECT_EQ(rate(), 0) << "standing still for more than two cycles";

    board.reset();
    EXPECT_TRUE(order().empty());
    EXPECT_EQ(motor->steps(), 0u);
}

TEST_F(StepperFixture, TurningBackIsAStepTheOtherWay)
{
    sim::Cycle t = drive({"PB4", "PB6", "PC4", "PE4", "PB4", "PB6"}, 1000, 1000);
    ASSERT_EQ(motor->steps(), 5u);
    t = drive({"PB4", "PE4"}, t, 1000);
    EXPECT_EQ(motor->steps(), 7u);
    EXPECT_EQ(motor->reversals(), 1u);
    EXPECT_EQ(order(), (std::vector<std::string>{"PB4", "PE4", "PC4", "PB6"}));
    EXPECT_EQ(rate(), 0) << "no whole cycle since the reversal";
    drive({"PC4", "PB6", "PB4", "PE4"}, t, 1000);
    EXPECT_EQ(motor->steps(), 11u);
    EXPECT_EQ(motor->reversals(), 1u);
    EXPECT_DOUBLE_EQ(rate(), 16000.0);
}

TEST_F(StepperFixture, TheSameOrTheOppositeCoilDoesNotMoveTheRotor)
{
    sim::Cycle t = drive({"PB4", "PB6", "PC4", "PE4"}, 1000, 1000); // rotor at PE4
    ASSERT_EQ(motor->steps(), 3u);
    t = drive({"PE4", "PB6", "PB4"}, t, 1000); // again; opposite; then the next one
    EXPECT_EQ(motor->invalid(), 2u);
    EXPECT_EQ(motor->steps(), 4u);
    EXPECT_EQ(motor->reversals(), 0u);
    EXPECT_EQ(order(), (std::vector<std::string>{"PB4", "PB6", "PC4", "PE4"}));
}

TEST_F(StepperFixture, FollowsADriveThatChangesItsSequence)
{
    sim::Cycle t = drive({"PB4", "PB6", "PC4", "PE4"}, 1000, 1000);
    // Now PB4, PC4, PB6, PE4: PC4 and PE4 are opposite neighbours of the old rotation, so
    // the first cycle of the new order is partly invalid; once it is complete it is followed.
    t = drive({"PB4", "PC4", "PB6", "PE4"}, t, 1000);
    EXPECT_EQ(order(), (std::vector<std::string>{"PB4", "PC4", "PB6", "PE4"}));
    const uint64_t steps = motor->steps(), invalid = motor->invalid();
    drive({"PB4", "PC4", "PB6", "PE4", "PB4"}, t, 1000);
    EXPECT_EQ(motor->steps(), steps + 5);
    EXPECT_EQ(motor->invalid(), invalid);
}

} // namespace
