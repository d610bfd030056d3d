#include "pwm_measure.h"

#include <algorithm>

namespace sim {

std::optional<PwmFigures> measure_pwm(const EdgeLog &edges, Cycle end)
{
    // Walk back to the last rising edge, then to the rising edge before it; the falling edge
    // between them ends the high time.
    int last_rise = -1, prev_rise = -1, fall = -1;
    for (int i = int(edges.size()) - 1; i >= 0; --i) {
        if (edges[i].level == 1) {
            if (last_rise < 0)
                last_rise = i;
            else {
                prev_rise = i;
                break;
            }
        } else if (last_rise >= 0) {
            fall = i;
        }
    }
    if (prev_rise < 0 || fall < 0)
        return std::nullopt;
    const Cycle period = edges[last_rise].cycle - edges[prev_rise].cycle;
    if (end - edges.back().cycle > 2 * period)
        return std::nullopt; // it stopped toggling
    return PwmFigures{period, edges[fall].cycle - edges[prev_rise].cycle, edges[last_rise].cycle};
}

int count_both_high(const std::deque<Edge> &a, const std::deque<Edge> &b, int a_now, int b_now)
{
    constexpr Cycle kNever = ~Cycle(0);
    // Before its first kept edge a pin held the other level.
    int la = a.empty() ? a_now : !a.front().level, lb = b.empty() ? b_now : !b.front().level;
    const Cycle from = std::max(a.empty() ? 0 : a.front().cycle, b.empty() ? 0 : b.front().cycle);
    int count = 0;
    bool both = false;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const Cycle t = std::min(i < a.size() ? a[i].cycle : kNever, j < b.size() ? b[j].cycle : kNever);
        while (i < a.size() && a[i].cycle == t)
            la = a[i++].level;
        while (j < b.size() && b[j].cycle == t)
            lb = b[j++].level;
        const bool now = la && lb;
        if (now && !both && t >= from)
            ++count;
        both = now;
    }
    return count;
}

} // namespace sim
