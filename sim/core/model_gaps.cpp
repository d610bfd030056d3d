#include "model_gaps.h"

#include <cstdio>

namespace sim {

void ModelGaps::record(const std::string &block, uint32_t offset, bool write, uint32_t value)
{
    char key[96];
    std::snprintf(key, sizeof key, "%s+0x%03X %s", block.c_str(), offset, write ? "write" : "read");
    ++count_;
    if (seen_[key]++ == 0 && echo_) {
        if (write)
            std::fprintf(stderr, "model gap: %s of 0x%08X\n", key, value);
        else
            std::fprintf(stderr, "model gap: %s\n", key);
    }
}

std::vector<std::string> ModelGaps::summary() const
{
    std::vector<std::string> out;
    for (const auto &[key, n] : seen_)
        out.push_back(key + " x" + std::to_string(n));
    return out;
}

void ModelGaps::clear()
{
    count_ = 0;
    seen_.clear();
}

} // namespace sim
