#include "dc_motor.h"

#include <cmath>

#include "../tm4c/chip.h"

namespace sim {

namespace {
constexpr double kPsPerS = 1e12;
}

DcMotor::DcMotor(Pins &pins, Scheduler &sched, const TimeBase &time) : pins_(pins), sched_(sched), time_(time)
{
    const Pin drive_pins[3] = {kEnable, kForward, kReverse};
    for (const Pin p : drive_pins)
        pins_.observe(p, this);
    reset();
}

uint64_t DcMotor::now_ps() const { return time_.ps_at(sched_.now()); }
Cycle DcMotor::cycle_of(uint64_t ps) const { return std::max(time_.cycle_at(ps), sched_.now()); }

void DcMotor::reset()
{
    window_tok_.bump();
    edge_tok_.bump();
    const uint64_t now = now_ps();
    const Pin drive_pins[3] = {kEnable, kForward, kReverse};
    for (int i = 0; i < 3; ++i)
        in_[i] = Level{pins_.level(drive_pins[i]), sched_.now(), now, 0, 0};
    window_start_ps_ = now;
    drive_ = enable_share_ = rps_ = motor_angle_ = 0;
    eighth_ = 0;
    sensor_rate_ = anchor_angle_ = 0;
    anchor_ps_ = now;
    falling_ = 0;
    override_.reset();
    pins_.set_external(kSensor, std::nullopt); // between pulses: the pull-up's
    const uint64_t next = now + uint64_t(kWindowS * kPsPerS);
    sched_.at(cycle_of(next), [this, t = window_tok_.current()] {
        if (window_tok_.valid(t))
            window();
    });
}

void DcMotor::pin_changed(Pin p, int level, Cycle when) { level_changed(drive_pin(p), level, when); }

void DcMotor::level_changed(int which, int level, Cycle when)
{
    Level &l = in_[which];
    const uint64_t ps = time_.ps_at(when);
    if (l.level)
        l.high_ps += ps - l.since_ps;
    l.level = level;
    l.since = when;
    l.since_ps = ps;
    ++l.edges;
}

// A PWM wave's edges since the last look, summed at once where the clock makes every cycle
// the same whole number of picoseconds (the sum is then the same as edge by edge), else
// edge by edge.
void DcMotor::wave_changes(Pin p, const Wave &w, Cycle from, Cycle to)
{
    const int which = drive_pin(p);
    Level &l = in_[which];
    const uint64_t first = w.edges_to(from), end = w.edges_to(to);
    if (end == first)
        return;
    const Cycle last = w.edge_cycle(end - 1);
    uint64_t ps_per_cycle;
    if (!time_.exact_span(l.since, last, &ps_per_cycle)) {
        w.for_each_edge(first, end, [&](Cycle c, int level) { level_changed(which, level, c); });
        return;
    }
    Cycle high = 0;
    if (l.since < w.origin)
        high = (l.level ? w.origin - l.since : 0) + w.high_in(w.origin, last);
    else
        high = w.high_in(l.since, last);
    l.high_ps += high * ps_per_cycle;
    l.level = w.edge_level(end - 1);
    l.since = last;
    l.since_ps = time_.ps_at(last);
    l.edges += unsigned(end - first);
}

double DcMotor::revolutions() const
{
    return motor_angle_ + rps_ * double(now_ps() - window_start_ps_) / kPsPerS;
}

// The end of an averaging window: the bridge's drive over it, the speed after it.
void DcMotor::window()
{
    for (const Pin p : {kEnable, kForward, kReverse})
        pins_.catch_up(p); // a PWM wave's edges up to now
    const uint64_t now = now_ps();
    const double span = double(now - window_start_ps_);
    double duty[3];
    bool toggles[3];
    for (int i = 0; i < 3; ++i) {
        Level &l = in_[i];
        level_changed(i, l.level, sched_.now()); // close the window at the level it has
        --l.edges;
        duty[i] = span > 0 ? double(l.high_ps) / span : l.level;
        toggles[i] = l.edges >= 2;
        l.high_ps = 0;
        l.edges = 0;
    }
    if (toggles[1] && !toggles[2])
        drive_ = duty[1];
    else if (toggles[2] && !toggles[1])
        drive_ = -duty[2];
    else
        drive_ = duty[1] - duty[2];
    enable_share_ = duty[0];

    // First-order lag over the window, exact for a drive that was constant in it.
    motor_angle_ += rps_ * span / kPsPerS;
    const double target = drive_ * enable_share_ * full_rps_;
    const double keep = tau_ > 0 ? std::exp(-span / kPsPerS / tau_) : 0.0;
    rps_ = target + (rps_ - target) * keep;
    window_start_ps_ = now;

    if (!override_)
        set_sensor_rate(rps_, now);
    else
        schedule_edge(); // the same line, placed again in case the clock changed
    const uint64_t next = now + uint64_t(kWindowS * kPsPerS);
    sched_.at(cycle_of(next), [this, t = window_tok_.current()] {
        if (window_tok_.valid(t))
            window();
    });
}

void DcMotor::drive_sensor(std::optional<double> rps)
{
    override_ = rps;
    set_sensor_rate(rps ? *rps : rps_, now_ps());
}

void DcMotor::set_sensor_rate(double rate, uint64_t now)
{
    anchor_angle_ += sensor_rate_ * double(now - anchor_ps_) / kPsPerS;
    // Keep the angle inside the eighth the sensor is in: the edges decide, not rounding.
    const double lo = double(eighth_) / 8, hi = double(eighth_ + 1) / 8;
    anchor_angle_ = std::min(std::max(anchor_angle_, lo), hi);
    anchor_ps_ = now;
    sensor_rate_ = rate;
    schedule_edge();
}

void DcMotor::schedule_edge()
{
    edge_tok_.bump();
    if (sensor_rate_ == 0)
        return;
    const double boundary = double(sensor_rate_ > 0 ? eighth_ + 1 : eighth_) / 8;
    const double dt = (boundary - anchor_angle_) / sensor_rate_; // seconds, >= 0
    const uint64_t at = anchor_ps_ + uint64_t(std::llround(std::max(dt, 0.0) * kPsPerS));
    sched_.at(cycle_of(at), [this, t = edge_tok_.current()] {
        if (edge_tok_.valid(t))
            edge();
    });
}

void DcMotor::edge()
{
    eighth_ += sensor_rate_ > 0 ? 1 : -1;
    const bool low = eighth_ & 1;
    if (low)
        ++falling_;
    pins_.set_external(kSensor, low ? std::optional<int>(0) : std::nullopt);
    schedule_edge();
}

} // namespace sim
