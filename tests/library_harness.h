// Runs the peripheral library directly against a chip model: the host seam is attached to
// the model's bus, each register access costs a few cycles and the delay charges 3 per count.
// A bus fault is recorded instead of stopping anything, so tests can assert on it.
#pragma once

#include <optional>

#include "hw.h"
#include "peripheral_library.h"
#include "tm4c/chip.h"

class LibraryHarness {
public:
    static constexpr sim::Cycle kAccessCycles = 4;

    LibraryHarness()
    {
        ops_.ctx = this;
        ops_.read32 = [](void *c, uint32_t a) {
            auto *h = static_cast<LibraryHarness *>(c);
            h->tick(kAccessCycles);
            uint32_t v = 0;
            if (!h->chip.bus.read32(a, &v))
                h->fault = h->chip.bus.last_fault();
            return v;
        };
        ops_.write32 = [](void *c, uint32_t a, uint32_t v) {
            auto *h = static_cast<LibraryHarness *>(c);
            h->tick(kAccessCycles);
            if (!h->chip.bus.write32(a, v))
                h->fault = h->chip.bus.last_fault();
        };
        ops_.delay_cycles = [](void *c, uint64_t n) { static_cast<LibraryHarness *>(c)->tick(n); };
        ops_.set_primask = [](void *c, uint32_t m) {
            auto *h = static_cast<LibraryHarness *>(c);
            const uint32_t old = h->primask;
            h->primask = m;
            return old;
        };
        ops_.halt = [](void *, const char *) {};
        hw_host_attach(&ops_);
    }
    ~LibraryHarness() { hw_host_attach(nullptr); }

    void tick(sim::Cycle n) { chip.sched.advance_to(chip.sched.now() + n); }
    void run_until(sim::Cycle t) { chip.sched.advance_to(t); }

    sim::Chip chip;
    std::optional<sim::BusFault> fault;
    uint32_t primask = 0;

private:
    hw_host_ops ops_{};
};
