// The virtual clock and its event queue. Time is counted in system-clock cycles since reset;
// every block computes when its next event is due instead of ticking.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace sim {

using Cycle = uint64_t;
constexpr Cycle kNever = ~Cycle(0);

class Scheduler {
public:
    Cycle now() const { return now_; }

    // Runs `fn` at cycle `when` (not before now). Events at the same cycle run in the order
    // they were scheduled. A block that reschedules drops its stale events itself, by
    // checking a token it captured (see Token).
    void at(Cycle when, std::function<void()> fn);
    void after(Cycle delay, std::function<void()> fn) { at(now_ + delay, std::move(fn)); }

    Cycle next_event() const { return queue_.empty() ? kNever : queue_.top().when; }

    // Runs every event due at or before `t` in time order, each with now() at its own cycle,
    // then leaves now() at `t`.
    void advance_to(Cycle t);
    // Runs the earliest event if it is due at or before `t`; now() becomes its cycle.
    bool run_one(Cycle t);

    void reset();

private:
    struct Event {
        Cycle when;
        uint64_t seq;
        std::function<void()> fn;
    };
    struct Later {
        bool operator()(const Event &a, const Event &b) const
        {
            return a.when != b.when ? a.when > b.when : a.seq > b.seq;
        }
    };
    Cycle now_ = 0;
    uint64_t seq_ = 0;
    std::priority_queue<Event, std::vector<Event>, Later> queue_;
};

// A generation counter: capture token.current() in an event, bump() to invalidate every
// event captured before.
class Token {
public:
    uint64_t current() const { return gen_; }
    void bump() { ++gen_; }
    bool valid(uint64_t t) const { return t == gen_; }

private:
    uint64_t gen_ = 0;
};

} // namespace sim
