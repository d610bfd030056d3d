// The virtual clock and its event queue. Time is counted in system-clock cycles since reset;
// every block computes when its next event is due instead of ticking.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace sim {

using Cycle = uint64_t;
constexpr Cycle kNever = ~Cycle(0);

class Scheduler {
public:
    Scheduler() = default;
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;
    ~Scheduler() { reset(); }

    Cycle now() const { return now_; }

    // Runs `fn` at cycle `when` (not before now). Events at the same cycle run in the order
    // they were scheduled. A block that reschedules drops its stale events itself, by
    // checking a token it captured (see Token). The callable is stored in the queue itself,
    // so scheduling allocates nothing once the queue has grown to its working size.
    template <class F>
    void at(Cycle when, F &&fn)
    {
        const uint32_t slot = take_slot();
        slots_[slot].store(std::forward<F>(fn));
        push(when < now_ ? now_ : when, slot);
    }
    template <class F>
    void after(Cycle delay, F &&fn)
    {
        at(now_ + delay, std::forward<F>(fn));
    }

    Cycle next_event() const { return next_; }

    // Runs every event due at or before `t` in time order, each with now() at its own cycle,
    // then leaves now() at `t`.
    void advance_to(Cycle t)
    {
        while (run_one(t)) {
        }
        skip_to(t);
    }
    // The clock moves on to `t` where the caller has checked that no event is due by then
    // (next_event() > t).
    void skip_to(Cycle t)
    {
        if (t > now_)
            now_ = t;
    }
    // Runs the earliest event if it is due at or before `t`; now() becomes its cycle.
    bool run_one(Cycle t)
    {
        if (next_ > t)
            return false;
        run_first();
        return true;
    }

    void reset();

private:
    // A callable kept in place: small captures (a `this`, a token, an index) fit, and a
    // capture too large to fit is a compile error rather than a hidden allocation. It stays
    // in its slot from store() to clear(), so it is never moved.
    class Callback {
    public:
        static constexpr size_t kSize = 48;
        template <class F>
        void store(F &&fn)
        {
            using T = std::decay_t<F>;
            static_assert(sizeof(T) <= kSize, "scheduler event captures too much: keep it to a few words");
            static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned scheduler event");
            ::new (static_cast<void *>(buf_)) T(std::forward<F>(fn));
            call_ = [](void *p) { (*static_cast<T *>(p))(); };
            if constexpr (std::is_trivially_destructible_v<T>)
                destroy_ = nullptr;
            else
                destroy_ = [](void *p) { static_cast<T *>(p)->~T(); };
        }
        void clear()
        {
            if (destroy_)
                destroy_(buf_);
            call_ = nullptr;
            destroy_ = nullptr;
        }
        void operator()() { call_(buf_); }
        Callback() = default;
        Callback(const Callback &) = delete;
        Callback &operator=(const Callback &) = delete;
        ~Callback() { clear(); }

    private:
        alignas(std::max_align_t) unsigned char buf_[kSize];
        void (*call_)(void *) = nullptr;
        void (*destroy_)(void *) = nullptr; // null: nothing to destroy
    };

    struct Entry {
        Cycle when;
        uint64_t seq;
        uint32_t slot; // index into slots_
        bool before(const Entry &o) const { return when != o.when ? when < o.when : seq < o.seq; }
    };

    uint32_t take_slot();
    void push(Cycle when, uint32_t slot);
    void run_first();

    Cycle now_ = 0;
    uint64_t seq_ = 0;
    std::vector<Entry> heap_;     // a binary heap, earliest (when, seq) first
    Cycle next_ = kNever;         // heap_.front().when, or kNever while it is empty
    std::deque<Callback> slots_;  // the callables, reused through free_; a deque, so an event
                                  // runs in its slot while it schedules others
    std::vector<uint32_t> free_;
    static constexpr uint32_t kNone = ~0u;
    uint32_t running_ = kNone;    // the slot of the event running now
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
