// Stores to RAM on the emulated engine's fast path; see store_path.cpp.
#pragma once

namespace sim {

// Whether stores to RAM skip the library's page-collection allocation (the Unicorn build it
// was measured on); false means the library runs its own code unchanged.
bool ram_store_fast_path();

} // namespace sim
