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

// The block that drives a wave: told to go back to events when the wave has to end early
// (its pad or signal is needed as it happens) or once it has ended.
class WaveSource {
public:
    virtual void leave_wave() = 0;

protected:
    ~WaveSource() = default;
};

struct Wave {
    static constexpr int kMaxEdges = 32;
    Cycle origin = 0;
    Cycle period = 0;
    Cycle end = kNever; // the last cycle that may hold a change
    int count = 0;
    int before = -1; // the level before the first change, when it is not the last one's
    // Only the first `count` entries are ever read or copied, so the rest stay unset.
    Cycle at[kMaxEdges];
    uint8_t level[kMaxEdges];

    Wave() = default;
    Wave(const Wave &o) { *this = o; }
    Wave &operator=(const Wave &o)
    {
        origin = o.origin;
        period = o.period;
        end = o.end;
        count = o.count;
        before = o.before;
        for (int i = 0; i < count; ++i) {
            at[i] = o.at[i];
            level[i] = o.level[i];
        }
        return *this;
    }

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
        if (r >= at[count - 1])
            return level[count - 1];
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
        if (to_level < 0 && r >= at[count - 1]) // past the period's last change (a frame's end)
            return (q + 1) * uint64_t(count);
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

    // The changes in order from the j-th (0-based, as edges_to counts them): one division at
    // the start, none per step.
    class Steps {
    public:
        Steps(const Wave &w, uint64_t j)
            : w_(w), base_(w.origin + Cycle(j / uint64_t(w.count)) * w.period), i_(int(j % uint64_t(w.count)))
        {
        }
        Cycle cycle() const { return base_ + w_.at[i_]; }
        int level() const { return w_.level[i_]; }
        void next()
        {
            if (++i_ == w_.count) {
                i_ = 0;
                base_ += w_.period;
            }
        }

    private:
        const Wave &w_;
        Cycle base_;
        int i_;
    };

    // Calls f(cycle, level) for changes first..end-1, in order.
    template <class F>
    void for_each_edge(uint64_t first, uint64_t end, F f) const
    {
        if (first >= end)
            return;
        for (Steps s(*this, first); first < end; ++first, s.next())
            f(s.cycle(), s.level());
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

    // The level along the wave for times that only go forward: one step per change passed,
    // no division after the start.
    class Cursor {
    public:
        Cursor(const Wave &w, Cycle c) : end_(w.end), next_(w, w.edges_to(c)), lv_(w.level_at(c)) {}
        // The level at c, no earlier than the last c asked for.
        int level_at(Cycle c)
        {
            const Cycle last = c < end_ ? c : end_;
            for (; next_.cycle() <= last; next_.next())
                lv_ = next_.level();
            return lv_;
        }

    private:
        Cycle end_;
        Steps next_; // the first change not passed yet
        int lv_;
    };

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
