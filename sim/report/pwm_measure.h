// PWM figures measured from a pin's recorded edges, as a logic analyzer would: the last full
// period (rising edge to rising edge) before the end of the run.
#pragma once

#include <optional>

#include "../core/pins.h"

namespace sim {

struct PwmFigures {
    Cycle period_cycles;
    Cycle high_cycles;
    Cycle last_rise_cycle;
};

// nullopt unless the pin completed a full period and was still toggling near `end`
// (its last edge within two periods of it).
std::optional<PwmFigures> measure_pwm(const EdgeLog &edges, Cycle end);

// How many times two pins were high together, from their recorded edges, counted from the
// later of their first kept edges (before it the other pin's history is lost). `a_now` and
// `b_now` are the levels of pins without edges.
int count_both_high(const std::deque<Edge> &a, const std::deque<Edge> &b, int a_now, int b_now);

} // namespace sim
