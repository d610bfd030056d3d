#include "pwm_measure.h"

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

} // namespace sim
