// Registers the firmware touched that the model does not implement. Kept apart from
// firmware errors: a gap is the model's fault, a bus fault is the firmware's.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

class ModelGaps {
public:
    void record(const std::string &block, uint32_t offset, bool write, uint32_t value = 0);
    size_t count() const { return count_; }
    // One line per distinct register, with how often it was met.
    std::vector<std::string> summary() const;
    void clear();
    // Echo each new gap on stderr as it happens (on by default for the command line).
    void set_echo(bool on) { echo_ = on; }

private:
    size_t count_ = 0;
    bool echo_ = false;
    std::map<std::string, size_t> seen_;
};

} // namespace sim
