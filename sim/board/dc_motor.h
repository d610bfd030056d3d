// The DC motor with its speed sensor. An H-bridge enabled by PB0 high drives the motor from
// PB4 and PB5; the sensor pulls PB2 low four times per revolution and lets go in between,
// so the pad's pull-up holds the pin high there.
//
// The bridge: the pin that carries the PWM sets the direction and its mean duty the drive
// (PB4 forward with PB5 static, PB5 backwards with PB4 static); with both pins static, PB4
// high alone is full forward, PB5 high alone full backwards, equal levels stand; with both
// toggling the drive is PB4's duty less PB5's. The mean is taken over each millisecond of
// virtual time, scaled by the share of it the enable was high. The speed follows drive x
// full speed with a first-order lag of time constant tau.
//
// The sensor cuts the turn into eighths and is low in every odd one, so a revolution has
// four falling edges, at 1/8, 3/8, 5/8 and 7/8 of it. It follows the motor's own angle,
// or a rate given straight (drive_sensor), as a test bench would turn the shaft. Its edges
// are placed on exact virtual times from the last change of rate, so a steady rate gives
// intervals that differ by at most one cycle.
#pragma once

#include <cstdint>
#include <optional>

#include "../core/pins.h"
#include "../core/scheduler.h"

namespace sim {

class TimeBase;

class DcMotor : private PinObserver {
public:
    static constexpr Pin kEnable{1, 0}, kForward{1, 4}, kReverse{1, 5}, kSensor{1, 2};
    static constexpr double kDefaultFullRps = 100.0; // at 100 % duty
    static constexpr double kDefaultTau = 0.1;       // seconds
    static constexpr double kWindowS = 1e-3;         // the bridge's averaging window

    DcMotor(Pins &pins, Scheduler &sched, const TimeBase &time);
    DcMotor(const DcMotor &) = delete;
    DcMotor &operator=(const DcMotor &) = delete;

    // Board power-on: the motor stands, the counts start again; the settings stay.
    void reset();

    void set_full_rps(double rps) { full_rps_ = rps; }
    void set_tau(double seconds) { tau_ = seconds; }
    double full_rps() const { return full_rps_; }
    double tau() const { return tau_; }

    // Turn the sensor at `rps` revolutions per second from now on, whatever the motor does
    // (0 holds it where it is); nullopt gives it back to the motor.
    void drive_sensor(std::optional<double> rps);
    std::optional<double> sensor_override() const { return override_; }

    // The motor's speed in revolutions per second (negative backwards).
    double rps() const { return rps_; }
    // The bridge's drive over the last window: -1 (full backwards) to 1 (full forward).
    double drive() const { return drive_; }
    bool enabled() const { return enable_share_ > 0.5; }
    // Revolutions the motor has made (signed), and the sensor's falling edges.
    double revolutions() const;
    double sensor_rps() const { return sensor_rate_; }
    uint64_t sensor_edges() const { return falling_; }

private:
    struct Level { // a drive pin's level, integrated over the window
        int level = 0;
        Cycle since = 0; // the last change, or the window's start
        uint64_t since_ps = 0, high_ps = 0;
        unsigned edges = 0;
    };
    void pin_changed(Pin p, int level, Cycle when) override;
    void wave_changes(Pin p, const Wave &w, Cycle from, Cycle to) override;
    void level_changed(int which, int level, Cycle when);
    int drive_pin(Pin p) const { return p == kEnable ? 0 : p == kForward ? 1 : 2; }
    void window();
    void set_sensor_rate(double rate, uint64_t now_ps);
    void schedule_edge();
    void edge();
    uint64_t now_ps() const;
    Cycle cycle_of(uint64_t ps) const;

    Pins &pins_;
    Scheduler &sched_;
    const TimeBase &time_;
    double full_rps_ = kDefaultFullRps, tau_ = kDefaultTau;
    std::optional<double> override_;

    Level in_[3]; // enable, forward, reverse
    uint64_t window_start_ps_ = 0;
    double drive_ = 0, enable_share_ = 0, rps_ = 0;
    double motor_angle_ = 0; // revolutions at window_start_ps_

    // The sensor: the eighth of a turn it is in, and its angle as a line from an anchor.
    int64_t eighth_ = 0;
    double sensor_rate_ = 0, anchor_angle_ = 0;
    uint64_t anchor_ps_ = 0;
    uint64_t falling_ = 0;
    Token window_tok_, edge_tok_;
};

} // namespace sim
