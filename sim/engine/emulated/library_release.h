// What the emulated engine's replacements of Unicorn internals (store_path.cpp,
// mapping_cache.cpp) share: the one release they were measured on, and the library's own
// function of the same name, for any other release and for the work they hand back.
#pragma once

#include <dlfcn.h>
#include <unicorn/unicorn.h>

namespace sim::unicorn_release {

constexpr unsigned kMeasured = 0x020001FF; // 2.0.1, final

inline bool measured()
{
    static const bool yes = uc_version(nullptr, nullptr) == kMeasured;
    return yes;
}

// The definition after ours: the library's.
template <class Fn> Fn library_function(const char *name) { return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name)); }

} // namespace sim::unicorn_release
