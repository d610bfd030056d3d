// keycount, the program outside the images that links PanelDriver.o: scan_key counted from
// the screen, with short, held, bouncing and overlapping presses. Only the board build of
// the program exists, so it runs on the emulated engine.
#include <gtest/gtest.h>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_screen.h"

namespace {

const std::string kElf = std::string(VBOARD_BIN_DIR) + "/examples/keycount.elf";

struct Press {
    const char *pin;
    double at_s, for_s;
};
struct CountCase {
    const char *name;
    std::vector<Press> presses;
    double bounce_s;
    unsigned pd6, pc7;
};

class Keycount : public ::testing::TestWithParam<CountCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf_.ok()) << "build the arm tree first";
        screen_.font = elf_.bytes("asc");
        screen_.glyphs = elf_.bytes("CHINESE_MATRIX");
        screen_.column_font = true;
        ASSERT_EQ(screen_.font.size(), 97u * 16);
    }
    std::unique_ptr<sim::Session> run_session()
    {
        auto s = std::make_unique<sim::Session>(sim::EngineKind::Emulated);
        s->lcd_wiring = sim::kLcdWiringSsi;
        std::string error;
        EXPECT_TRUE(s->load(kElf, &error)) << error;
        return s;
    }
    ExpectedScreen counts(unsigned pd6, unsigned pc7) const
    {
        ExpectedScreen e = screen_;
        char b[8];
        e.text("PD6", 0, 0, 8);
        std::snprintf(b, sizeof b, "%04u", pd6);
        e.text(b, 0, 40, 10);
        e.text("PC7", 1, 0, 8);
        std::snprintf(b, sizeof b, "%04u", pc7);
        e.text(b, 1, 40, 10);
        return e;
    }

    ElfReader elf_{kElf};
    ExpectedScreen screen_;
};

TEST_P(Keycount, ScreenCountsThePresses)
{
    const CountCase &c = GetParam();
    auto s = run_session();
    s->board.keys.set_bounce(c.bounce_s, 7);
    for (const Press &p : c.presses)
        ASSERT_TRUE(s->press(p.pin, p.at_s, p.for_s));
    s->run_to(2.0);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    EXPECT_TRUE(r["contention"].empty()) << r["contention"];
    EXPECT_EQ(r["keys"]["pins"], nlohmann::json({"PD6", "PC7"}));
    EXPECT_TRUE(ram_matches(s->board.lcd, counts(c.pd6, c.pc7)));
    EXPECT_EQ(s->engine->read_global("presses_pd6"), std::optional<uint32_t>(c.pd6));
    EXPECT_EQ(s->engine->read_global("presses_pc7"), std::optional<uint32_t>(c.pc7));
}

INSTANTIATE_TEST_SUITE_P(
    Presses, Keycount,
    ::testing::Values(
        CountCase{"none", {}, 0, 0, 0},
        // The start-up (the LCD's set-up delays, its clearing over the 50 kbit/s serial port)
        // ends at about 0.32 s: single presses come after it.
        CountCase{"short_pd6", {{"PD6", 0.5, 0.02}}, 0, 1, 0},
        CountCase{"held_pc7", {{"PC7", 0.3, 1.2}}, 0, 0, 1},
        CountCase{"several", {{"PD6", 0.4, 0.1}, {"PC7", 0.7, 0.1}, {"PD6", 1.0, 0.1}, {"PD6", 1.3, 0.3}}, 0, 3, 1},
        // Bounce shorter than the debounce wait: every press counts once.
        CountCase{"bouncing", {{"PD6", 0.4, 0.1}, {"PC7", 0.7, 0.1}, {"PD6", 1.0, 0.1}, {"PD6", 1.3, 0.3}}, 0.004, 3, 1},
        // Both down before the first scan (during the start-up): PD6 is reported after its
        // release; PC7, still held, after its own.
        CountCase{"both_pc7_longer", {{"PD6", 0.3, 0.2}, {"PC7", 0.3, 0.5}}, 0, 1, 1},
        // Both released together: by the time PD6's wait ends PC7 is up, and is never seen.
        CountCase{"both_together", {{"PD6", 0.3, 0.2}, {"PC7", 0.3, 0.2}}, 0, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// scan_key returns only after the release and a further 10 ms, and a held key is counted
// once, however long it is held.
TEST_F(Keycount, CountArrivesTenMillisecondsAfterTheRelease)
{
    auto s = run_session();
    ASSERT_TRUE(s->press("PD6", 0.3, 0.5));
    s->run_to(0.79);
    EXPECT_EQ(s->engine->read_global("presses_pd6"), std::optional<uint32_t>(0)) << "held: not yet";
    s->run_to(0.8 + 0.009);
    EXPECT_EQ(s->engine->read_global("presses_pd6"), std::optional<uint32_t>(0)) << "inside the debounce wait";
    s->run_to(0.8 + 0.0105);
    EXPECT_EQ(s->engine->read_global("presses_pd6"), std::optional<uint32_t>(1));
}

// Bounce is seeded: two runs of the same presses give the same contact edges, and there are
// more of them than presses and releases.
TEST_F(Keycount, BounceIsRepeatable)
{
    std::vector<std::deque<sim::Edge>> edges;
    for (int run = 0; run < 2; ++run) {
        auto s = run_session();
        s->board.keys.set_bounce(0.004);
        ASSERT_TRUE(s->press("PD6", 0.3, 0.1));
        s->run_to(0.6);
        edges.push_back(s->board.chip.pins.edges(sim::Pin{3, 6}));
        EXPECT_GT(s->board.keys.contact_changes(sim::Pin{3, 6}), 2u);
    }
    ASSERT_EQ(edges[0].size(), edges[1].size());
    for (size_t i = 0; i < edges[0].size(); ++i) {
        EXPECT_EQ(edges[0][i].cycle, edges[1][i].cycle);
        EXPECT_EQ(edges[0][i].level, edges[1][i].level);
    }
}

} // namespace
