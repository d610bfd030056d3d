// A level that repeats with a fixed period: what a PWM output does while its generator runs
// unchanged. A block that can say so hands the pins a Wave instead of one scheduled edge after
// another, and the edges are worked out only when someone looks.
//
// From `origin` on, the level changes to level[i] at origin + k * period + at[i] for every
// k >= 0, with 0 < at[0] < ... < at[count - 1] <= period, up to `end` (a serial frame is one
// period of a wave that ends). Before the first change the level is `before`, or for a wave
// that repeats level[count - 1]: each period ends where it started.
#pragma once

#include <cstdint>

#include "scheduler.h"

namespace sim {

struct Wave {
    static constexpr int kMaxEdges = 32;
    Cycle origin = 0;
    Cycle period = 0;
    Cycle end = kNever; // the last cycle that may hold a change
    int count = 0;
    int before = -1; // the level before the first change, when it is not the last one's
    Cycle at[kMaxEdges] = {};
    uint8_t level[kMaxEdges] = {};

    int initial_level() const { return before >= 0 ? before : level[count - 1]; }

    // The level at cycle c >= origin (a change at c has happened).
    int level_at(Cycle c) const
    {
        if (c > end)
            c = end;
        if (c <= origin)
            return initial_level();
        const Cycle d = c - origin - 1;
        const Cycle r = (d < period ? d : d % period) + 1; // 1..period
        int lv = initial_level();
        for (int i = 0; i < count && at[i] <= r; ++i)
            lv = level[i];
        return lv;
    }

    // Changes in (origin, c]; only those to `to_level` when it is 0 or 1.
    uint64_t edges_to(Cycle c, int to_level = -1) const
    {
        if (c > end)
            c = end;
        if (c <= origin)
            return 0;
        // d = q * period + r: every change has happened q times, and once more where it
        // comes at or before r in its period (at[i] <= period, so that holds for d < at[i] too).
        const Cycle d = c - origin;
        const Cycle q = d < period ? 0 : d / period, r = d - q * period;
        uint64_t n = 0;
        for (int i = 0; i < count; ++i)
            if (to_level < 0 || level[i] == to_level)
                n += q + (r >= at[i] ? 1 : 0);
        return n;
    }
    uint64_t edges_in(Cycle from, Cycle to, int to_level = -1) const
    {
        return to > from ? edges_to(to, to_level) - edges_to(from, to_level) : 0;
    }

    // Calls f(cycle, level) for changes first..end-1 (0-based, as edges_to counts them), in
    // order: one division for the lot, not two per change.
    template <class F>
    void for_each_edge(uint64_t first, uint64_t end, F f) const
    {
        if (first >= end)
            return;
        Cycle base = origin + Cycle(first / uint64_t(count)) * period;
        int i = int(first % uint64_t(count));
        for (uint64_t j = first; j < end; ++j) {
            f(base + at[i], int(level[i]));
            if (++i == count) {
                i = 0;
                base += period;
            }
        }
    }

    // The j-th change after origin (0-based): its cycle and level.
    Cycle edge_cycle(uint64_t j) const { return origin + Cycle(j / uint64_t(count)) * period + at[j % uint64_t(count)]; }
    int edge_level(uint64_t j) const { return level[j % uint64_t(count)]; }

    // Cycles at level 1 in [origin, c).
    Cycle high_to(Cycle c) const
    {
        if (c > end)
            return high_to(end) + (level_at(end) ? c - end : 0);
        if (c <= origin)
            return 0;
        const Cycle d = c - origin;
        return Cycle(d / period) * high_in_period(period) + high_in_period(d % period);
    }
    Cycle high_in(Cycle from, Cycle to) const { return to > from ? high_to(to) - high_to(from) : 0; }

private:
    // Cycles at level 1 in the first r cycles of a period, 0 <= r <= period.
    Cycle high_in_period(Cycle r) const
    {
        Cycle high = 0, start = 0;
        int lv = initial_level();
        for (int i = 0; i < count && start < r; ++i) {
            const Cycle end = at[i] < r ? at[i] : r;
            if (lv)
                high += end - start;
            start = end;
            lv = level[i];
        }
        if (lv && start < r)
            high += r - start;
        return high;
    }
};

} // namespace sim
