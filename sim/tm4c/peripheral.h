// What every register block of the chip model offers the bus.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class ModelGaps;

class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual const char *name() const = 0;
    // 32-bit register access at `offset` from the block's base. A register the model does
    // not implement is reported through gaps().
    virtual uint32_t read(uint32_t offset) = 0;
    virtual void write(uint32_t offset, uint32_t value) = 0;
    // Data-sheet reset values.
    virtual void reset() = 0;

    void attach_gaps(ModelGaps *gaps) { gaps_ = gaps; }

protected:
    // Logs and counts an access the model does not implement; reads then return 0, which is
    // never silent because the gap is counted and the test that meets it fails.
    uint32_t gap_read(uint32_t offset);
    void gap_write(uint32_t offset, uint32_t value);

private:
    ModelGaps *gaps_ = nullptr;
};

} // namespace sim
