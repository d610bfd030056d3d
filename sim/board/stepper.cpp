#include "stepper.h"

#include <algorithm>

namespace sim {

Stepper::Stepper(Pins &pins, const TimeBase &time) : time_(time)
{
    for (int i = 0; i < 4; ++i)
        pins.on_change(kCoils[i], [this, i](Pin, int level, Cycle when) {
            if (level)
                rise(i, when);
        });
}

void Stepper::reset()
{
    established_ = false;
    rotor_ = -1;
    recent_.clear();
    recent_ps_.clear();
    step_ps_.clear();
    steps_ = reversals_ = invalid_ = 0;
}

std::vector<Pin> Stepper::order() const
{
    std::vector<Pin> out;
    if (!established_)
        return out;
    int start = 0;
    for (int k = 0; k < 4; ++k)
        if (kCoils[rotation_[k]] == kOrderStart)
            start = k;
    for (int k = 0; k < 4; ++k)
        out.push_back(kCoils[rotation_[(start + k) % 4]]);
    return out;
}

bool Stepper::full_cycle() const
{
    if (recent_.size() < 4)
        return false;
    std::array<bool, 4> seen{};
    for (int c : recent_)
        seen[c] = true;
    return std::all_of(seen.begin(), seen.end(), [](bool b) { return b; });
}

bool Stepper::same_rotation() const
{
    for (int k = 0; k < 3; ++k)
        if (next(recent_[k]) != recent_[k + 1])
            return false;
    return true;
}

void Stepper::set_rotation(const std::array<int, 4> &cycle)
{
    rotation_ = cycle;
    for (int k = 0; k < 4; ++k)
        slot_[rotation_[k]] = k;
}

void Stepper::step(int coil, uint64_t ps)
{
    rotor_ = coil;
    ++steps_;
    step_ps_.push_back(ps);
    if (step_ps_.size() > 4 * kRateCycles + 1)
        step_ps_.pop_front();
}

void Stepper::rise(int coil, Cycle when)
{
    // Converted now: the time base only answers for cycles since the last clock change.
    const uint64_t ps = time_.ps_at(when);
    recent_.push_back(coil);
    recent_ps_.push_back(ps);
    if (recent_.size() > 4) {
        recent_.pop_front();
        recent_ps_.pop_front();
    }

    if (!established_) {
        rotor_ = coil;
        if (full_cycle()) {
            set_rotation({recent_[0], recent_[1], recent_[2], recent_[3]});
            established_ = true;
            steps_ += 3; // the rotor followed the cycle that taught us the rotation
            step_ps_.assign(recent_ps_.begin(), recent_ps_.end());
        }
        return;
    }

    if (coil == next(rotor_)) {
        step(coil, ps);
    } else if (coil == prev(rotor_)) {
        // Turning back: the rotation reads the other way from now on.
        std::array<int, 4> reversed = rotation_;
        std::reverse(reversed.begin(), reversed.end());
        set_rotation(reversed);
        ++reversals_;
        step_ps_.clear();
        step(coil, ps);
    } else {
        ++invalid_; // same coil again or the opposite one: the rotor does not move
        step_ps_.clear();
    }

    if (full_cycle() && !same_rotation()) {
        // A whole cycle in a new order: the drive's sequence changed; follow it.
        set_rotation({recent_[0], recent_[1], recent_[2], recent_[3]});
        rotor_ = coil;
        step_ps_.assign(1, ps);
    }
}

double Stepper::steps_per_s(Cycle now) const
{
    const size_t n = step_ps_.size();
    const size_t cycles = n ? (n - 1) / 4 : 0;
    if (!cycles)
        return 0;
    // Whole cycles only: the four gaps of a cycle need not be equal, their sum is.
    const uint64_t first = step_ps_[n - 1 - 4 * cycles], last = step_ps_.back();
    const uint64_t per_cycle = (last - first) / cycles;
    if (time_.ps_at(now) - last > 2 * per_cycle)
        return 0; // stopped
    return double(4 * cycles) * 1e12 / double(last - first);
}

} // namespace sim
