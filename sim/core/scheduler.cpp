#include "scheduler.h"

namespace sim {

uint32_t Scheduler::take_slot()
{
    if (free_.empty()) {
        slots_.emplace_back();
        return uint32_t(slots_.size() - 1);
    }
    const uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
}

// Sifts the new entry up from the bottom: a hole moves up until the entry fits.
void Scheduler::push(Cycle when, uint32_t slot)
{
    const Entry e{when, seq_++, slot};
    size_t hole = heap_.size();
    heap_.push_back(e);
    while (hole > 0) {
        const size_t parent = (hole - 1) / 2;
        if (!e.before(heap_[parent]))
            break;
        heap_[hole] = heap_[parent];
        hole = parent;
    }
    heap_[hole] = e;
    if (hole == 0)
        next_ = when;
}

void Scheduler::run_first()
{
    const Entry first = heap_.front();
    // The last entry fills the root's hole from the top down.
    const Entry last = heap_.back();
    heap_.pop_back();
    const size_t n = heap_.size();
    if (n) {
        size_t hole = 0;
        for (;;) {
            size_t child = 2 * hole + 1;
            if (child >= n)
                break;
            if (child + 1 < n && heap_[child + 1].before(heap_[child]))
                ++child;
            if (!heap_[child].before(last))
                break;
            heap_[hole] = heap_[child];
            hole = child;
        }
        heap_[hole] = last;
    }
    next_ = n ? heap_.front().when : kNever;
    now_ = first.when;
    // The callable runs where it is stored: the slot is given back only after it returns,
    // and a deque's elements stay put while the event schedules others.
    running_ = first.slot;
    slots_[first.slot]();
    running_ = kNone;
    slots_[first.slot].clear();
    free_.push_back(first.slot);
}

void Scheduler::reset()
{
    heap_.clear();
    next_ = kNever;
    free_.clear();
    if (running_ == kNone) {
        slots_.clear();
    } else {
        // An event that resets the clock finishes in its own slot; every other one is free.
        for (uint32_t i = 0; i < slots_.size(); ++i)
            if (i != running_) {
                slots_[i].clear();
                free_.push_back(i);
            }
    }
    now_ = 0;
    seq_ = 0;
}

} // namespace sim
