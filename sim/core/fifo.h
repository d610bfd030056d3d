// A hardware FIFO of fixed depth: the entries live in the block itself, so pushing, popping
// and asking how full it is cost a few instructions and never allocate. The blocks that use
// one check for room before they push, as their hardware does (a write to a full FIFO is
// lost or flagged there, not here).
#pragma once

#include <cstddef>

namespace sim {

template <class T, size_t N>
class Fifo {
public:
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const T &front() const { return slots_[head_]; }
    void push_back(T v)
    {
        if (count_ == N)
            return; // callers check first; a push past the depth would overwrite the oldest
        slots_[(head_ + count_) % N] = v;
        ++count_;
    }
    void pop_front()
    {
        if (count_ == 0)
            return;
        head_ = (head_ + 1) % N;
        --count_;
    }
    void clear() { head_ = count_ = 0; }

private:
    T slots_[N] = {};
    size_t head_ = 0, count_ = 0;
};

} // namespace sim
