// Pin traces as a Value Change Dump, for a waveform viewer: the pins of ports A-F, each edge
// at its virtual time in picoseconds. The trace is written while the run goes, edge by edge,
// so it holds the whole run in bounded memory, whatever its length.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tm4c/chip.h"

namespace sim {

struct VcdOptions {
    uint64_t from_ps = 0;       // edges before this time are left out; the trace starts here
    uint64_t to_ps = UINT64_MAX; // and ends here
    std::vector<Pin> pins;      // the pins to trace; empty: every pin on the package
};

class VcdWriter {
public:
    VcdWriter() = default;
    VcdWriter(const VcdWriter &) = delete;
    VcdWriter &operator=(const VcdWriter &) = delete;
    ~VcdWriter();

    // Creates the file, writes its header and starts recording `chip`'s pins from now on.
    // False with a message when the file cannot be written.
    bool open(Chip &chip, const std::string &path, const VcdOptions &options, std::string *error);
    // Ends the trace at the chip's present time (or the window's end) and closes the file.
    // False with a message when writing failed.
    bool finish(std::string *error);

private:
    struct Trace; // shared with the pin listeners, which outlive the writer
    std::shared_ptr<Trace> trace_;
};

// Every package pin of ports A-F (PE6-7 and PF5-7 are not bonded out).
std::vector<Pin> package_pins();

// The pin log as it stands (the newest edges of each pin it keeps), for a snapshot of a run
// in progress; false with a message when the file cannot be written.
bool write_vcd(const Chip &chip, const std::string &path, std::string *error);

} // namespace sim
