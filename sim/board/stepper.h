// The stepper motor: four phase coils driven by PB6, PB4, PE4 and PC4. It watches the coils go
// high and counts the steps the rotor makes, as a wave-driven four-phase motor would turn.
//
// The rotation is learned from the drive, not wired in: any four consecutive rises of four
// different coils are one full cycle and establish it (the first cycle's three transitions
// count as steps). After that, for each coil that rises, with the rotor at the coil that rose
// last:
//   - the next coil of the rotation: one step on;
//   - the coil before it: one step back; the motor reverses and the rotation is turned round
//     at once, so the step after that is expected one coil further back;
//   - the same coil again, or the opposite coil (no torque towards either neighbour): no
//     step, counted as invalid; the rotor stays where it was.
// A later full cycle in another order re-establishes the rotation from it (the drive changed
// its sequence); its rises count only as far as they were steps of the old rotation.
//
// The rate is measured like a logic analyzer would: over the last full cycles (up to four)
// of undisturbed stepping, in virtual time, and 0 when the motor has stood still for more
// than two cycles at the end.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "../tm4c/chip.h"
#include "../core/pins.h"

namespace sim {

class Stepper {
public:
    static constexpr std::array<Pin, 4> kCoils{Pin{1, 6}, Pin{1, 4}, Pin{4, 4}, Pin{2, 4}};
    // The listed order starts here, so that one cycle always reads the same way.
    static constexpr Pin kOrderStart{1, 4}; // PB4

    Stepper(Pins &pins, const TimeBase &time);
    Stepper(const Stepper &) = delete;
    Stepper &operator=(const Stepper &) = delete;

    // Board power-on: the rotation is forgotten and the counts start again.
    void reset();

    // One cycle of the established rotation, starting at PB4; empty until one is established.
    std::vector<Pin> order() const;
    uint64_t steps() const { return steps_; }
    uint64_t reversals() const { return reversals_; }
    uint64_t invalid() const { return invalid_; }
    // Steps per second over the last full cycles before `now`; 0 when there is no full
    // cycle of undisturbed stepping or the motor stopped.
    double steps_per_s(Cycle now) const;

private:
    void rise(int coil, Cycle when);
    void step(int coil, uint64_t ps);
    bool full_cycle() const;              // the last four rises were four different coils
    bool same_rotation() const;           // ... and in the established rotation's order
    void set_rotation(const std::array<int, 4> &cycle);
    int next(int coil) const { return rotation_[(slot_[coil] + 1) % 4]; }
    int prev(int coil) const { return rotation_[(slot_[coil] + 3) % 4]; }

    static constexpr size_t kRateCycles = 4;

    const TimeBase &time_;
    bool established_ = false;
    std::array<int, 4> rotation_{}; // coil indices (into kCoils) in the order of one cycle
    std::array<int, 4> slot_{};     // coil index -> its position in rotation_
    int rotor_ = -1;                // coil the rotor is aligned to
    std::deque<int> recent_;        // the last four rises, oldest first
    std::deque<uint64_t> recent_ps_;
    std::deque<uint64_t> step_ps_;  // times of the last steps since the last disturbance
    uint64_t steps_ = 0, reversals_ = 0, invalid_ = 0;
};

} // namespace sim
