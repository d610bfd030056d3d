// The DC motor and its speed sensor on their own, driven pin by pin: the H-bridge's
// directions and enable, the first-order lag, the sensor's four pulses per revolution, and a
// sensor turned straight at a rate.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "board/board.h"

namespace {

using sim::Cycle;
using sim::DcMotor;
using sim::Pin;

class DcMotorTest : public ::testing::Test {
protected:
    sim::Board board;
    DcMotor &motor = board.attach_motor();
    sim::Pins &pins = board.chip.pins;
    sim::Scheduler &sched = board.chip.sched;
    std::vector<Cycle> falls; // the sensor's falling edges
    uint64_t all_falls = 0;   // ... since power-on

    DcMotorTest()
    {
        for (Pin p : {DcMotor::kEnable, DcMotor::kForward, DcMotor::kReverse})
            pins.configure(p, sim::PinMode::Output, "", true, false, false);
        pins.configure(DcMotor::kSensor, sim::PinMode::Input, "", false, true, false); // pulled up
        pins.on_change(DcMotor::kSensor, [this](Pin, int level, Cycle when) {
            if (!level) {
                falls.push_back(when);
                ++all_falls;
            }
        });
    }
    // A square wave on `p`: high for `high` of every `period` cycles, until stopped.
    void pwm(Pin p, Cycle period, Cycle high)
    {
        auto tok = std::make_shared<int>(++wave_gen_[p.index()]);
        // The next edge's event holds the wave; the wave holds itself only weakly, so a
        // stopped wave is freed.
        auto step = std::make_shared<std::function<void(bool)>>();
        std::weak_ptr<std::function<void(bool)>> self = step;
        *step = [this, p, period, high, tok, self](bool rising) {
            if (*tok != wave_gen_[p.index()])
                return;
            pins.drive(p, rising);
            sched.after(rising ? high : period - high, [next = self.lock(), rising] { (*next)(!rising); });
        };
        (*step)(true);
    }
    void level(Pin p, int v)
    {
        ++wave_gen_[p.index()];
        pins.drive(p, v);
    }
    void run_s(double s) { sched.advance_to(sched.now() + Cycle(s * 16e6)); }
    int wave_gen_[sim::kPinCount] = {};
};

TEST_F(DcMotorTest, ForwardAtTheDutyWithAFirstOrderLag)
{
    level(DcMotor::kEnable, 1);
    level(DcMotor::kReverse, 0);
    pwm(DcMotor::kForward, 1600, 400); // 25 % at 10 kHz
    run_s(DcMotor::kDefaultTau);
    EXPECT_NEAR(motor.rps(), 25.0 * (1 - std::exp(-1.0)), 0.5) << "one time constant";
    run_s(1.0);
    EXPECT_NEAR(motor.rps(), 25.0, 0.05);
    EXPECT_NEAR(motor.drive(), 0.25, 0.001);
    EXPECT_TRUE(motor.enabled());
    falls.clear();
    run_s(1.0);
    EXPECT_NEAR(double(falls.size()), 4 * 25.0, 1.0) << "four falling edges a revolution";
    EXPECT_EQ(motor.sensor_edges(), all_falls);
}

TEST_F(DcMotorTest, BackwardsWithThePwmOnPB5AndStandsWithTheEnableLow)
{
    level(DcMotor::kEnable, 1);
    level(DcMotor::kForward, 1);
    pwm(DcMotor::kReverse, 1600, 800);
    run_s(1.5);
    EXPECT_NEAR(motor.rps(), -50.0, 0.1);
    const double revs = motor.revolutions();
    EXPECT_LT(revs, -40.0);
    falls.clear();
    run_s(0.5);
    EXPECT_NEAR(double(falls.size()), 4 * 25.0, 1.0) << "the sensor counts either way";
    level(DcMotor::kEnable, 0);
    run_s(1.5);
    EXPECT_NEAR(motor.rps(), 0.0, 0.01);
    EXPECT_FALSE(motor.enabled());
    // Both pins static: PB4 high alone is full forward.
    level(DcMotor::kEnable, 1);
    level(DcMotor::kReverse, 0);
    run_s(1.5);
    EXPECT_NEAR(motor.rps(), 100.0, 0.1);
}

// Turned straight, the sensor's falling edges are a quarter turn apart in exact time: at
// 16 MHz and 7 r/s, 571428.57 cycles, so the gaps differ by a cycle at most and never drift.
TEST_F(DcMotorTest, SensorTurnedStraightGivesEqualIntervals)
{
    motor.drive_sensor(7.0);
    run_s(2.0);
    ASSERT_GE(falls.size(), 50u);
    for (size_t i = 1; i < falls.size(); ++i) {
        const Cycle gap = falls[i] - falls[i - 1];
        EXPECT_TRUE(gap == 571428 || gap == 571429) << "gap " << i << ": " << gap;
    }
    const double span = double(falls.back() - falls.front()) / 16e6;
    EXPECT_NEAR(span, double(falls.size() - 1) / 28.0, 1e-7);
    // Stopped: no more edges, and the pin keeps the level of where the shaft stands.
    motor.drive_sensor(0.0);
    const size_t n = falls.size();
    const int held = pins.level(DcMotor::kSensor);
    run_s(1.0);
    EXPECT_EQ(falls.size(), n);
    EXPECT_EQ(pins.level(DcMotor::kSensor), held);
    // Given back to the motor, which stands: still none.
    motor.drive_sensor(std::nullopt);
    run_s(0.5);
    EXPECT_EQ(falls.size(), n);
}

// Between pulses the sensor lets go: the pad's pull-up holds the pin high; without it the
// input floats low.
TEST_F(DcMotorTest, SensorIsOpenCollector)
{
    EXPECT_EQ(pins.level(DcMotor::kSensor), 1);
    motor.drive_sensor(1.0);
    run_s(0.13); // past 1/8 turn: low
    EXPECT_EQ(pins.level(DcMotor::kSensor), 0);
    run_s(0.13); // past 2/8: released
    EXPECT_EQ(pins.level(DcMotor::kSensor), 1);
    pins.configure(DcMotor::kSensor, sim::PinMode::Input, "", false, false, false);
    EXPECT_EQ(pins.level(DcMotor::kSensor), 0);
}

} // namespace
