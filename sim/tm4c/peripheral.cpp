#include "peripheral.h"

#include "../core/model_gaps.h"

namespace sim {

uint32_t Peripheral::gap_read(uint32_t offset)
{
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
