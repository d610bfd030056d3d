// The chip's address decoder: routes 32-bit accesses to the register blocks, enforces the
// clock gates, and tells model gaps from firmware errors.
//
// - An address inside a modelled block whose gate is off (or not yet ready) is a bus fault.
// - An address in the peripheral region or the system control space that no block claims is
//   a model gap: the part has something there that the model does not implement.
// - Anything else is unmapped: a bus fault.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../core/model_gaps.h"
#include "peripheral.h"
#include "sysctl.h"

namespace sim {

struct BusFault {
    uint32_t address = 0;
    bool write = false;
    std::string reason; // "clock gated", "unmapped", "aperture not selected"
    std::string describe() const;
};

// Where a GPIO port answers: its APB aperture, or its AHB one (GPIOHBCTL picks).
struct GpioAperture {
    int port;
    bool ahb;
};

class Bus {
public:
    Bus(SysCtl &sysctl, ModelGaps &gaps) : sysctl_(sysctl), gaps_(gaps)
    {
        for (auto &p : page_)
            p = -1;
        sysctl_.on_gate_change([this] { reopen(); });
    }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    // `aperture`, when given, says which of a GPIO port's two apertures this is; the port
    // answers on the one GPIOHBCTL selects, and an access to the other is a bus fault.
    void map(uint32_t base, uint32_t size, Peripheral *block, std::optional<ClockGate> gate = {},
             std::optional<GpioAperture> aperture = {});

    // Accesses of 1, 2 or 4 bytes; narrower writes are read-modify-write of the word.
    // Return false on a bus fault, described by last_fault().
    bool read(uint32_t addr, unsigned size, uint32_t *value);
    bool write(uint32_t addr, unsigned size, uint32_t value);
    // The engines' accesses: a word to a block that is open takes the short way, anything
    // else (a gap, a fault) the general one.
    bool read32(uint32_t addr, uint32_t *value)
    {
        const OpenPage *o = open_page(addr);
        if (!o)
            return read(addr, 4, value);
        *value = o->block->read((addr & ~3u) - o->base);
        return true;
    }
    bool write32(uint32_t addr, uint32_t value)
    {
        const OpenPage *o = open_page(addr);
        if (!o || write_observer) // the general way tells the observer too
            return write(addr, 4, value);
        o->block->write((addr & ~3u) - o->base, value);
        return true;
    }

    const BusFault &last_fault() const { return fault_; }
    // Whether a read at `addr` is pure (Peripheral::read_is_pure), gates and apertures aside.
    bool read_is_pure(uint32_t addr) const
    {
        const Region *r = find(addr & ~3u);
        return r && r->block->read_is_pure((addr & ~3u) - r->base);
    }

    // The blocks the model implements, in the order they were mapped.
    struct MappedBlock {
        uint32_t base, size;
        const char *name;
        std::optional<ClockGate> gate;
    };
    std::vector<MappedBlock> blocks() const
    {
        std::vector<MappedBlock> out;
        for (const Region &r : regions_)
            out.push_back(MappedBlock{r.base, r.size, r.block->name(), r.gate});
        return out;
    }

    // A debugger's accesses: nothing is logged and nothing faults. peek reads a word without
    // side effects (see Peripheral::peek); poke is a real write of 1, 2 or 4 bytes, made only
    // to a modelled register whose clock is on. Both return false otherwise.
    bool peek(uint32_t addr, uint32_t *value) const;
    bool poke(uint32_t addr, unsigned size, uint32_t value);

    // Sees every completed write (tests count register traffic with it).
    std::function<void(uint32_t addr, uint32_t value)> write_observer;

    // The peripherals and their bit-band alias; the range between them is reserved.
    static bool in_peripheral_region(uint32_t addr)
    {
        return (addr >= 0x40000000u && addr < 0x40100000u) || (addr >= 0x42000000u && addr < 0x44000000u);
    }
    static bool in_system_space(uint32_t addr) { return addr >= 0xE0000000u && addr < 0xE0100000u; }

private:
    struct Region {
        uint32_t base, size;
        Peripheral *block;
        std::optional<ClockGate> gate;
        std::optional<GpioAperture> aperture;
        bool selected(const SysCtl &sysctl) const
        {
            return !aperture || sysctl.gpio_on_ahb(aperture->port) == aperture->ahb;
        }
    };
    // Clocked and on the selected aperture: the block answers.
    bool open(const Region &r) const { return (!r.gate || sysctl_.ready(*r.gate)) && r.selected(sysctl_); }
    const Region *find(uint32_t addr) const
    {
        if (addr >= kPeriphBase && addr - kPeriphBase < (kPages << kPageShift)) {
            const int i = page_[(addr - kPeriphBase) >> kPageShift];
            if (i >= 0)
                return &regions_[size_t(i)];
        }
        return find_unpaged(addr);
    }
    const Region *find_unpaged(uint32_t addr) const;
    // The block of each page of the peripheral region while it answers (clocked, on the
    // selected aperture), null otherwise: an access to an open block costs one lookup, not
    // a walk through region, gate and aperture. Worked out again whenever they may change.
    struct OpenPage {
        Peripheral *block;
        uint32_t base;
    };
    const OpenPage *open_page(uint32_t addr) const
    {
        const uint32_t page = (addr - kPeriphBase) >> kPageShift;
        if (page >= kPages || !open_[page].block)
            return nullptr;
        return &open_[page];
    }
    void reopen();
    const Region *reachable(uint32_t addr) const;
    bool fail(uint32_t addr, bool write, const char *reason);
    bool unclaimed(uint32_t addr, bool write, uint32_t value);

    SysCtl &sysctl_;
    ModelGaps &gaps_;
    std::vector<Region> regions_;
    // The region of each 4 KiB page of the peripheral region (index into regions_, -1 for
    // none), so that a register access finds its block in one step.
    static constexpr uint32_t kPeriphBase = 0x40000000u, kPageShift = 12, kPages = 0x100;
    int16_t page_[kPages];
    OpenPage open_[kPages] = {};
    BusFault fault_;
};

} // namespace sim
