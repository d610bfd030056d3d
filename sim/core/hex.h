// Bytes as lower-case hex, two digits each: how the report, the live board and the GDB
// protocol carry binary data in text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

inline std::string hex_bytes(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 0xF];
    }
    return s;
}

} // namespace sim
