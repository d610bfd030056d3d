// Unicorn 2.0.1 asks memory_mapping which mapped block holds an address on every access that
// leaves the inline path: every register access, and every store to RAM. It searches the
// blocks each time, and the engine's accesses alternate between SRAM and the register space,
// so the library's one-entry guess misses. The answer changes only when the mappings do, and
// a mapping covers whole 4 KiB units (the library refuses anything else), so it is kept here
// per 4 KiB unit.
//
// The library calls memory_mapping through its procedure linkage table, so a definition
// exported by our executable takes its place (as with store_path.cpp). Every call that can
// change the mappings passes through the wrappers below, which drop what is kept, before and
// after the change. Any other release of the library gets its own function.
#include <atomic>
#include <cstdint>

#include "library_release.h"

namespace {

using sim::unicorn_release::library_function;

// Bumped by every change of any engine's mappings; an entry from an older count is stale.
std::atomic<uint64_t> mapping_changes{1};

struct MappingEntry {
    const void *uc = nullptr;
    uint64_t unit = 0;
    uint64_t change = 0;
    void *region = nullptr;
};
// Flash, SRAM and the GPIO ports sit at the same offsets of their own regions: the units
// are spread by a multiplicative hash so that they do not evict each other.
constexpr unsigned kEntryBits = 8;
thread_local MappingEntry entries[1u << kEntryBits];

void mappings_changed() { mapping_changes.fetch_add(1, std::memory_order_relaxed); }

// Runs `call`, dropping every kept answer before and after it.
template <class Call> uc_err changing_mappings(Call call)
{
    mappings_changed();
    const uc_err err = call();
    mappings_changed();
    return err;
}

} // namespace

extern "C" {
struct MemoryRegion;
}

namespace {

using MappingFn = MemoryRegion *(*)(uc_engine *uc, uint64_t address);
// Looked up once, before any engine opens (the library calls memory_mapping only from then on).
const MappingFn real_mapping = library_function<MappingFn>("memory_mapping");
const bool keep_mappings = real_mapping && sim::unicorn_release::measured();

// Kept out of memory_mapping, so that a kept answer costs only its compare.
[[gnu::noinline]] MemoryRegion *look_up(MappingEntry *e, uc_engine *uc, uint64_t address, uint64_t change)
{
    MemoryRegion *region = real_mapping(uc, address);
    *e = MappingEntry{uc, address >> 12, change, region};
    return region;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) MemoryRegion *memory_mapping(uc_engine *uc, uint64_t address)
{
    if (!keep_mappings) // no library defines it (so none calls it), or another release
        return real_mapping ? real_mapping(uc, address) : nullptr;
    const uint64_t unit = address >> 12;
    const uint64_t change = mapping_changes.load(std::memory_order_relaxed);
    MappingEntry &e = entries[(unit * 0x9E3779B97F4A7C15ull) >> (64 - kEntryBits)];
    if (__builtin_expect(e.uc == uc && e.unit == unit && e.change == change, 1))
        return static_cast<MemoryRegion *>(e.region);
    return look_up(&e, uc, address, change);
}

// The calls that map, unmap, protect or free memory.
uc_err uc_mem_map(uc_engine *uc, uint64_t address, size_t size, uint32_t perms)
{
    static const auto real = library_function<decltype(&uc_mem_map)>("uc_mem_map");
    return changing_mappings([&] { return real(uc, address, size, perms); });
}

uc_err uc_mem_map_ptr(uc_engine *uc, uint64_t address, size_t size, uint32_t perms, void *ptr)
{
    static const auto real = library_function<decltype(&uc_mem_map_ptr)>("uc_mem_map_ptr");
    return changing_mappings([&] { return real(uc, address, size, perms, ptr); });
}

uc_err uc_mmio_map(uc_engine *uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb, void *user_data_read,
                   uc_cb_mmio_write_t write_cb, void *user_data_write)
{
    static const auto real = library_function<decltype(&uc_mmio_map)>("uc_mmio_map");
    return changing_mappings(
        [&] { return real(uc, address, size, read_cb, user_data_read, write_cb, user_data_write); });
}

uc_err uc_mem_unmap(uc_engine *uc, uint64_t address, size_t size)
{
    static const auto real = library_function<decltype(&uc_mem_unmap)>("uc_mem_unmap");
    return changing_mappings([&] { return real(uc, address, size); });
}

uc_err uc_mem_protect(uc_engine *uc, uint64_t address, size_t size, uint32_t perms)
{
    static const auto real = library_function<decltype(&uc_mem_protect)>("uc_mem_protect");
    return changing_mappings([&] { return real(uc, address, size, perms); });
}

uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine **uc)
{
    static const auto real = library_function<decltype(&uc_open)>("uc_open");
    return changing_mappings([&] { return real(arch, mode, uc); });
}

uc_err uc_close(uc_engine *uc)
{
    static const auto real = library_function<decltype(&uc_close)>("uc_close");
    return changing_mappings([&] { return real(uc); });
}

} // extern "C"
