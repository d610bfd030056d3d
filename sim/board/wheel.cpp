#include "wheel.h"

#include <algorithm>

namespace sim {

Wheel::Wheel(Pins &pins) : pins_(pins)
{
    pins_.set_analog_source(kPin, [this] { return sample(); });
}

void Wheel::set(uint32_t code) { value_ = std::min<uint32_t>(code, 4095); }

void Wheel::set_noise(uint32_t amplitude, uint64_t seed)
{
    noise_ = amplitude;
    rng_ = seed ? seed : 1;
}

uint32_t Wheel::sample()
{
    if (!noise_)
        return value_;
    // xorshift64: cheap, repeatable for a given seed.
    rng_ ^= rng_ << 13;
    rng_ ^= rng_ >> 7;
    rng_ ^= rng_ << 17;
    const int64_t offset = int64_t(rng_ % (2 * noise_ + 1)) - int64_t(noise_);
    return uint32_t(std::clamp<int64_t>(int64_t(value_) + offset, 0, 4095));
}

} // namespace sim
