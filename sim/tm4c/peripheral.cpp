#include "peripheral.h"

#include "../core/model_gaps.h"

namespace sim {

bool Peripheral::peek_pure(uint32_t offset, uint32_t *value)
{
    peeking_ = true;
    peek_missed_ = false;
    *value = read(offset);
    peeking_ = false;
    return !peek_missed_;
}

uint32_t Peripheral::gap_read(uint32_t offset)
{
    if (peeking_) {
        peek_missed_ = true; // the debugger's look is no access of the firmware's
        return 0;
    }
    if (gaps_)
        gaps_->record(name(), offset, false);
    return 0;
}

void Peripheral::gap_write(uint32_t offset, uint32_t value)
{
    if (gaps_)
        gaps_->record(name(), offset, true, value);
}

} // namespace sim
