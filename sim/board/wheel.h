// The wheel: a potentiometer whose wiper sits on PE0 (AIN3). Tests and the command line set
// its reading as the 12-bit code a conversion yields; optional noise makes every conversion
// differ by up to +/- `amplitude` codes, from a seeded generator so runs stay repeatable.
#pragma once

#include <cstdint>

#include "../core/pins.h"

namespace sim {

class Wheel {
public:
    static constexpr Pin kPin{4, 0}; // PE0
    explicit Wheel(Pins &pins);

    void set(uint32_t code);
    uint32_t value() const { return value_; }
    void set_noise(uint32_t amplitude, uint64_t seed = 1);

private:
    uint32_t sample();

    Pins &pins_;
    uint32_t value_ = 0;
    uint32_t noise_ = 0;
    uint64_t rng_ = 1;
};

} // namespace sim
