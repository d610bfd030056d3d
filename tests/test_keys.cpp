// The board's keys on a pulled-up pad: a press pulls the pin low, a release lets the pull-up
// take it back, and bounce chatters only inside its window before settling.
#include <gtest/gtest.h>

#include "board/board.h"

namespace {

const sim::Pin kPD6{3, 6};

struct KeyBoard : ::testing::Test {
    sim::Board board;
    void SetUp() override
    {
        board.chip.pins.configure(kPD6, sim::PinMode::Input, "", false, true, false);
        board.chip.sched.advance_to(1000);
    }
    std::vector<sim::Edge> edges_after(sim::Cycle from) const
    {
        std::vector<sim::Edge> out;
        for (const auto &e : board.chip.pins.edges(kPD6))
            if (e.cycle >= from)
                out.push_back(e);
        return out;
    }
};

TEST_F(KeyBoard, WithoutBounceOneEdgeEachWay)
{
    EXPECT_EQ(board.chip.pins.level(kPD6), 1);
    ASSERT_TRUE(board.keys.press("PD6"));
    EXPECT_EQ(board.chip.pins.level(kPD6), 0);
    EXPECT_TRUE(board.keys.pressed(kPD6));
    board.chip.sched.advance_to(5000);
    ASSERT_TRUE(board.keys.release("pd6"));
    EXPECT_EQ(board.chip.pins.level(kPD6), 1);
    const auto e = edges_after(1000);
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].cycle, 1000u);
    EXPECT_EQ(e[1].cycle, 5000u);
    EXPECT_FALSE(board.keys.press("PB3")) << "no key there";
    EXPECT_FALSE(board.keys.press("PD7"));
}

// 1 ms of bounce at the reset clock (16 MHz) is 16000 cycles: the contact changes several
// times inside it, never after it, and rests in the key's position.
TEST_F(KeyBoard, BounceStaysInsideItsWindowAndSettles)
{
    board.keys.set_bounce(0.001, 3);
    board.keys.press(kPD6);
    board.chip.sched.advance_to(100000);
    board.keys.release(kPD6);
    board.chip.sched.advance_to(200000);
    const auto e = edges_after(1000);
    size_t in_press = 0, in_release = 0;
    for (const auto &x : e) {
        const bool press_window = x.cycle >= 1000 && x.cycle <= 1000 + 16000;
        const bool release_window = x.cycle >= 100000 && x.cycle <= 100000 + 16000;
        EXPECT_TRUE(press_window || release_window) << "edge at " << x.cycle;
        in_press += press_window;
        in_release += release_window;
    }
    EXPECT_GE(in_press, 3u);
    EXPECT_GE(in_release, 3u);
    EXPECT_EQ(e.front().level, 0) << "the first touch closes the contact";
    EXPECT_EQ(e.back().level, 1);
    EXPECT_EQ(board.chip.pins.level(kPD6), 1);
    EXPECT_EQ(board.keys.contact_changes(kPD6), e.size());
}

// A release in the middle of the press's bounce cancels the rest of that chatter.
TEST_F(KeyBoard, AReleaseCutsThePressBounceShort)
{
    board.keys.set_bounce(0.001, 3);
    board.keys.press(kPD6);
    board.chip.sched.advance_to(1000 + 4000);
    board.keys.set_bounce(0); // the release is clean
    board.keys.release(kPD6);
    board.chip.sched.advance_to(100000);
    EXPECT_EQ(board.chip.pins.level(kPD6), 1);
    EXPECT_EQ(edges_after(1000 + 4001).size(), 0u) << "nothing of the press's chatter is left";
}

} // namespace
