// Every store to RAM in Unicorn 2.0.1 takes the library's "not dirty" path, since that
// release stubs the dirty-memory bitmap: each store first builds a page collection (a tree,
// allocated and freed per store) for locks that the single-threaded build never takes, then
// checks whether the store hits translated code and invalidates that code if so. The tree is
// dead weight; later releases of the library make the lock return nothing for this reason.
//
// We do the same from outside. The library calls page_collection_lock_arm and
// page_collection_unlock_arm through its procedure linkage table, so definitions exported by
// our executable take their place. On the measured release the lock returns no collection
// and the unlock accepts none; the code invalidation that follows runs unchanged, so code
// written into SRAM is still retranslated. Any other release gets its own functions.
#include "store_path.h"

#include <cstdint>

#include "library_release.h"

namespace {

using sim::unicorn_release::library_function;
using sim::unicorn_release::measured;

} // namespace

extern "C" {

struct page_collection;
using LockFn = page_collection *(*)(void *uc, uint64_t start, uint64_t end);
using UnlockFn = void (*)(page_collection *set);

__attribute__((visibility("default"))) page_collection *page_collection_lock_arm(void *uc, uint64_t start,
                                                                                 uint64_t end)
{
    if (measured())
        return nullptr;
    static const LockFn real = library_function<LockFn>("page_collection_lock_arm");
    return real ? real(uc, start, end) : nullptr;
}

__attribute__((visibility("default"))) void page_collection_unlock_arm(page_collection *set)
{
    if (!set)
        return;
    static const UnlockFn real = library_function<UnlockFn>("page_collection_unlock_arm");
    if (real)
        real(set);
}

} // extern "C"

namespace sim {

bool ram_store_fast_path() { return measured(); }

} // namespace sim
