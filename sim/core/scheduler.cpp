#include "scheduler.h"

namespace sim {

void Scheduler::at(Cycle when, std::function<void()> fn)
{
    if (when < now_)
        when = now_;
    queue_.push(Event{when, seq_++, std::move(fn)});
}

bool Scheduler::run_one(Cycle t)
{
    if (queue_.empty() || queue_.top().when > t)
        return false;
    // Moving the callback out before popping keeps it alive while it schedules new events.
    Event ev = std::move(const_cast<Event &>(queue_.top()));
    queue_.pop();
    now_ = ev.when;
    ev.fn();
    return true;
}

void Scheduler::advance_to(Cycle t)
{
    while (run_one(t)) {
    }
    if (t > now_)
        now_ = t;
}

void Scheduler::reset()
{
    queue_ = {};
    now_ = 0;
    seq_ = 0;
}

} // namespace sim
