// The wheel device: its reading reaches the ADC pin, and noise stays bounded and repeatable.
#include <gtest/gtest.h>

#include <set>

#include "board/board.h"

namespace {

TEST(Wheel, ReadingIsWhatAConversionSees)
{
    sim::Board board;
    board.wheel.set(2048);
    EXPECT_EQ(board.chip.pins.sample_analog(sim::Wheel::kPin), 2048u);
    board.wheel.set(9999);
    EXPECT_EQ(board.chip.pins.sample_analog(sim::Wheel::kPin), 4095u) << "clamped to 12 bits";
}

TEST(Wheel, NoiseIsBoundedClampedAndRepeatable)
{
    auto samples = [](uint32_t value, uint64_t seed) {
        sim::Board board;
        board.wheel.set(value);
        board.wheel.set_noise(3, seed);
        std::vector<uint32_t> v;
        for (int i = 0; i < 200; ++i)
            v.push_back(board.chip.pins.sample_analog(sim::Wheel::kPin));
        return v;
    };
    const auto a = samples(1000, 7);
    EXPECT_EQ(a, samples(1000, 7));
    EXPECT_NE(a, samples(1000, 8));
    std::set<uint32_t> seen(a.begin(), a.end());
    EXPECT_EQ(*seen.begin(), 997u);
    EXPECT_EQ(*seen.rbegin(), 1003u);
    for (uint32_t s : samples(4095, 1))
        EXPECT_LE(s, 4095u);
    for (uint32_t s : samples(0, 1))
        EXPECT_LE(s, 3u);
}

} // namespace
