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
    // Whether a read at `offset` has no effect and keeps returning the same value until a
    // write, a scheduled event or an input changes it: a busy wait that only reads such
    // registers can be skipped to the next event. Only what a block vouches for is.
    virtual bool read_is_pure(uint32_t offset) const
    {
        (void)offset;
        return false;
    }

    // A debugger's read: what read() would return, with nothing changed (no FIFO popped, no
    // flag cleared, no gap logged). False where the block cannot promise that, and for a
    // register the model does not implement. A block promises nothing until it overrides
    // this, so a new block's side effects never leak to the debugger.
    virtual bool peek(uint32_t offset, uint32_t *value)
    {
        (void)offset;
        (void)value;
        return false;
    }

    void attach_gaps(ModelGaps *gaps) { gaps_ = gaps; }

protected:
    // peek() for a register whose read changes nothing: read() with gap logging held back.
    bool peek_pure(uint32_t offset, uint32_t *value);
    // Logs and counts an access the model does not implement; reads then return 0, which is
    // never silent because the gap is counted and the test that meets it fails.
    uint32_t gap_read(uint32_t offset);
    void gap_write(uint32_t offset, uint32_t value);

private:
    ModelGaps *gaps_ = nullptr;
    bool peeking_ = false, peek_missed_ = false; // a peek met an unimplemented register
};

} // namespace sim
