#include "bus.h"

#include <cstdio>

#include "memory_map.h"

namespace sim {

std::string BusFault::describe() const
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "bus fault: %s of 0x%08X (%s)", write ? "write" : "read",
                  address, reason.c_str());
    return buf;
}

void Bus::map(uint32_t base, uint32_t size, Peripheral *block, std::optional<ClockGate> gate,
              std::optional<GpioAperture> aperture)
{
    regions_.push_back(Region{base, size, block, gate, aperture});
    block->attach_gaps(&gaps_);
    const bool paged = base >= kPeriphBase && ((base - kPeriphBase) >> kPageShift) + (size >> kPageShift) <= kPages &&
                       (base & ((1u << kPageShift) - 1)) == 0 && (size & ((1u << kPageShift) - 1)) == 0;
    if (paged)
        for (uint32_t p = (base - kPeriphBase) >> kPageShift, n = 0; n < size >> kPageShift; ++n)
            page_[p + n] = int16_t(regions_.size() - 1);
    reopen();
}

void Bus::reopen()
{
    for (uint32_t p = 0; p < kPages; ++p) {
        const int i = page_[p];
        const Region *r = i >= 0 ? &regions_[size_t(i)] : nullptr;
        open_[p] = r && open(*r) ? OpenPage{r->block, r->base} : OpenPage{nullptr, 0};
    }
}

const Bus::Region *Bus::find_unpaged(uint32_t addr) const
{
    for (const Region &r : regions_)
        if (addr >= r.base && addr - r.base < r.size)
            return &r;
    return nullptr;
}

bool Bus::fail(uint32_t addr, bool write, const char *reason)
{
    fault_ = BusFault{addr, write, reason};
    return false;
}

// An address no block claims: a gap where the part has registers, a fault elsewhere.
bool Bus::unclaimed(uint32_t addr, bool write, uint32_t value)
{
    if (!in_peripheral_region(addr) && !in_system_space(addr))
        return fail(addr, write, "unmapped");
    const uint32_t word = addr & ~3u;
    if (auto at = block_at(word)) {
        gaps_.record(at->block, at->offset, write, value);
    } else {
        char where[24]; // reserved space between blocks
        std::snprintf(where, sizeof where, "0x%08X", word);
        gaps_.record(where, 0, write, value);
    }
    return true;
}

bool Bus::read(uint32_t addr, unsigned size, uint32_t *value)
{
    const uint32_t word = addr & ~3u;
    const Region *r = find(word);
    if (!r) {
        *value = 0;
        return unclaimed(addr, false, 0);
    }
    if (r->gate && !sysctl_.ready(*r->gate))
        return fail(addr, false, "clock gated");
    if (!r->selected(sysctl_))
        return fail(addr, false, "aperture not selected");
    uint32_t v = r->block->read(word - r->base);
    if (size < 4) {
        v >>= 8 * (addr & 3);
        v &= size == 1 ? 0xFFu : 0xFFFFu;
    }
    *value = v;
    return true;
}

bool Bus::write(uint32_t addr, unsigned size, uint32_t value)
{
    const uint32_t word = addr & ~3u;
    const Region *r = find(word);
    if (!r)
        return unclaimed(addr, true, value);
    if (r->gate && !sysctl_.ready(*r->gate))
        return fail(addr, true, "clock gated");
    if (!r->selected(sysctl_))
        return fail(addr, true, "aperture not selected");
    if (size < 4) {
        const unsigned shift = 8 * (addr & 3);
        const uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        const uint32_t old = r->block->read(word - r->base);
        value = (old & ~mask) | ((value << shift) & mask);
    }
    r->block->write(word - r->base, value);
    if (write_observer)
        write_observer(word, value);
    return true;
}

// The block a debugger's access reaches: modelled, clocked and selected, or none.
const Bus::Region *Bus::reachable(uint32_t addr) const
{
    const Region *r = find(addr & ~3u);
    if (!r || !open(*r))
        return nullptr;
    return r;
}

bool Bus::peek(uint32_t addr, uint32_t *value) const
{
    const Region *r = reachable(addr);
    return r && r->block->peek((addr & ~3u) - r->base, value);
}

bool Bus::poke(uint32_t addr, unsigned size, uint32_t value)
{
    const Region *r = reachable(addr);
    if (!r)
        return false;
    if (size < 4) {
        uint32_t old = 0; // the rest of the word, as a narrow write on the bus merges it
        if (!r->block->peek((addr & ~3u) - r->base, &old))
            return false;
        const unsigned shift = 8 * (addr & 3);
        const uint32_t mask = (size == 1 ? 0xFFu : 0xFFFFu) << shift;
        value = (old & ~mask) | ((value << shift) & mask);
        size = 4;
        addr &= ~3u;
    }
    return write(addr, size, value);
}

} // namespace sim
