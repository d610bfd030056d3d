// Pin traces as a Value Change Dump, for a waveform viewer: every pin of ports A-F, each
// recorded edge at its virtual time in picoseconds.
#pragma once

#include <string>

#include "../tm4c/chip.h"

namespace sim {

// False with a message when the file cannot be written.
bool write_vcd(const Chip &chip, const std::string &path, std::string *error);

} // namespace sim
