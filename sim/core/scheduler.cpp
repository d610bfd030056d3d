#include "scheduler.h"

#include <algorithm>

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

void Scheduler::push(Cycle when, uint32_t slot)
{
    heap_.push_back(Entry{when, seq_++, slot});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
}

void Scheduler::run_first()
{
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    const Entry e = heap_.back();
    heap_.pop_back();
    // Moved out before it runs: the event may schedule others, which may grow slots_.
    Callback fn;
    slots_[e.slot].move_to(fn);
    free_.push_back(e.slot);
    now_ = e.when;
    fn();
}

void Scheduler::reset()
{
    heap_.clear();
    slots_.clear();
    free_.clear();
    now_ = 0;
    seq_ = 0;
}

} // namespace sim
