// knobview on the virtual board: the top row, the block marker the wheel moves along row 1
// or between rows 1-3, the direction keys, and redrawing only what changed.
#include <gtest/gtest.h>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_screen.h"

namespace {

constexpr uint8_t kMarker = 0x80;

class Knobview : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(load_tables(elf_, 11, &screen_)); }
    // The whole screen: top row with `reading` and the arrow glyph, one marker cell.
    ExpectedScreen screen(unsigned reading, unsigned arrow, unsigned row, unsigned col) const
    {
        ExpectedScreen e = screen_;
        panel_top_row(e, reading);
        e.glyph(arrow, 0, 110);
        e.chr(kMarker, row, col);
        return e;
    }
    // Solid 8-column cells on rows 1-3, wherever they are.
    static int marker_cells(const sim::St7565 &lcd)
    {
        int n = 0;
        for (int row = 1; row <= 3; ++row)
            for (int col = 0; col + 8 <= 132; ++col) {
                bool solid = true;
                for (int i = 0; i < 8 && solid; ++i)
                    solid = lcd.page(2 * row)[col + i] == 0xFF && lcd.page(2 * row + 1)[col + i] == 0xFF;
                n += solid;
            }
        return n;
    }
    uint32_t director(sim::Session &s) { return s.engine->read_global("director").value_or(0xFF) & 0xFF; }

    ElfReader elf_{std::string(VBOARD_BIN_DIR) + "/knobview.elf"};
    ExpectedScreen screen_;
};

struct WheelCase {
    unsigned wheel;
};
class KnobviewColumns : public Knobview,
                        public ::testing::WithParamInterface<std::tuple<sim::EngineKind, WheelCase>> {};

// Horizontal mode from reset: row 1, column s * 120 >> 12, one pixel column per ~34 readings.
TEST_P(KnobviewColumns, MarkerOnRow1AtTheWheelsColumn)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "knobview");
    s->board.wheel.set(c.wheel);
    s->run_to(0.6);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    EXPECT_EQ(r["clock_hz"], 20000000);
    EXPECT_TRUE(ram_matches(s->board.lcd, screen(c.wheel, 7, 1, (c.wheel * 120) >> 12)));
    EXPECT_EQ(director(*s), 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, KnobviewColumns,
                         ::testing::Combine(::testing::ValuesIn(all_engines()),
                                            ::testing::Values(WheelCase{0}, WheelCase{34}, WheelCase{35},
                                                              WheelCase{2048}, WheelCase{4095})),
                         [](const auto &info) { return engine_wheel_label(info); });

class KnobviewOnEngine : public Knobview, public ::testing::WithParamInterface<sim::EngineKind> {};

// A scripted session: the wheel turns in horizontal mode, PD6 switches to vertical (the row
// jumps to the wheel's, the column holds), then the row boundaries 1365/1366 and the ends.
// After every change the whole screen holds the one marker where it should be, and at
// every pass in between exactly one marker cell stands on rows 1-3.
TEST_P(KnobviewOnEngine, MarkerFollowsTheWheelInBothDirectionsAndErasesItsOldCell)
{
    struct Step {
        double at_s;
        unsigned wheel;
        bool press_pd6;
        unsigned arrow, row, col;
    };
    const Step steps[] = {
        {0.0, 4095, false, 7, 1, 119},
        {0.5, 2048, false, 7, 1, 60},
        {1.0, 2048, true, 6, 2, 60}, // the direction switch sets the row from the wheel
        {1.5, 1365, false, 6, 1, 60},
        {2.0, 1366, false, 6, 2, 60},
        {2.5, 4095, false, 6, 3, 60},
        {3.0, 0, false, 6, 1, 60},
    };
    auto s = start(GetParam(), "knobview");
    for (const Step &st : steps) {
        s->board.wheel.set(st.wheel);
        if (st.press_pd6)
            ASSERT_TRUE(s->press("PD6", st.at_s, 0.3)); // longer than a pass, so a poll sees it
        for (int pass = 0; pass < 4; ++pass) { // one check at each quarter in the half second
            s->run_to(st.at_s + 0.125 * (pass + 1));
            EXPECT_EQ(marker_cells(s->board.lcd), 1) << "at " << s->board.chip.seconds() << " s";
        }
        EXPECT_TRUE(ram_matches(s->board.lcd, screen(st.wheel, st.arrow, st.row, st.col)))
            << "wheel " << st.wheel << " at " << st.at_s << " s";
        EXPECT_EQ(director(*s), st.arrow == 6 ? 1u : 0u);
    }
}

// Both keys on one pass: the horizontal arrow, then the vertical one over it; vertical wins.
// PD0 afterwards turns back to horizontal.
TEST_P(KnobviewOnEngine, BothKeysEndVerticalAndPD0TurnsBack)
{
    auto s = start(GetParam(), "knobview");
    s->board.wheel.set(3000);
    ASSERT_TRUE(s->press("PD0", 0.3, 0.3)); // longer than a pass
    ASSERT_TRUE(s->press("PD6", 0.3, 0.3));
    LcdBusDecoder bus(s->board.chip.pins, bitbang_wiring());
    s->run_to(0.9);
    EXPECT_EQ(director(*s), 1u);
    const auto horizontal = find_all(bus.bytes(), screen_.glyph_cell(7, 0, 110));
    const auto vertical = find_all(bus.bytes(), screen_.glyph_cell(6, 0, 110));
    ASSERT_GE(vertical.size(), 1u);
    ASSERT_EQ(horizontal.size(), vertical.size() + 1) << "the start-up draws one more horizontal arrow";
    for (size_t i = 0; i < vertical.size(); ++i)
        EXPECT_LT(horizontal[i + 1], vertical[i]);
    // The keys were polled: the port D interrupt stayed closed at the port and the NVIC.
    uint32_t im = 1, en0 = 1;
    ASSERT_TRUE(s->board.chip.bus.read32(0x40007410, &im));
    ASSERT_TRUE(s->board.chip.bus.read32(0xE000E100, &en0));
    EXPECT_EQ(im, 0u);
    EXPECT_EQ(en0 & (1u << 3), 0u);
    // 3000 in vertical mode: row 3, in the column the horizontal passes left (3000 * 120 >> 12).
    EXPECT_TRUE(ram_matches(s->board.lcd, screen(3000, 6, 3, 87)));

    ASSERT_TRUE(s->press("PD0", 1.0, 0.3));
    s->board.wheel.set(100);
    s->run_to(1.8);
    EXPECT_EQ(director(*s), 0u);
    EXPECT_TRUE(ram_matches(s->board.lcd, screen(100, 7, 3, 2))) << "the row holds, the column follows";
}

// A reading that keeps the marker's column redraws the digits and leaves the marker alone.
TEST_P(KnobviewOnEngine, DigitsRedrawnWithoutMovingTheMarker)
{
    auto s = start(GetParam(), "knobview");
    s->board.wheel.set(2048);
    s->run_to(0.8);
    LcdBusDecoder bus(s->board.chip.pins, bitbang_wiring());
    s->board.wheel.set(2049); // column 60 either way
    s->run_to(1.1);
    LcdBytes want;
    for (unsigned i = 0; i < 4; ++i)
        lcd_append(want, screen_.char_cell(uint8_t("2049"[i]), 0, 50 + 10 * i));
    EXPECT_EQ(bus.bytes(), want);
    s->run_to(1.6);
    EXPECT_EQ(bus.bytes().size(), want.size()) << "no redraw while nothing changes";
}

// The image never opens the port D interrupt; a test that opens it from outside (falling
// edges, both key pins, the NVIC line) reaches IntGPIOd, which waits for the release and maps
// the keys the other way round from the loop: PD0 vertical, PD6 horizontal.
TEST_P(KnobviewOnEngine, IntGPIOdOnceOpenedMapsTheKeysTheOtherWay)
{
    auto s = start(GetParam(), "knobview");
    s->board.wheel.set(1000);
    s->run_to(0.6);
    auto &bus = s->board.chip.bus;
    ASSERT_TRUE(bus.write32(0x40007410, 0x41));    // GPIO D IM: PD0 and PD6
    ASSERT_TRUE(bus.write32(0xE000E100, 1u << 3)); // NVIC: port D
    ASSERT_TRUE(s->press("PD0", 0.7, 0.05));
    ASSERT_TRUE(s->press("PD6", 1.0, 0.05));
    s->run_to(0.72);
    uint32_t im = 0x41, ris = 1;
    ASSERT_TRUE(bus.read32(0x40007410, &im));
    EXPECT_EQ(im, 0u) << "taken at the press, in the middle of the loop's quarter-second delay";
    s->run_to(0.7 + 0.05 + 0.03); // the release, the second debounce wait, the arrow
    EXPECT_EQ(director(*s), 1u);
    s->run_to(1.0 + 0.05 + 0.03);
    EXPECT_EQ(director(*s), 0u);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    ASSERT_TRUE(bus.read32(0x40007410, &im));
    ASSERT_TRUE(bus.read32(0x40007414, &ris));
    EXPECT_EQ(im, 0x41u) << "the handler opens the mask again";
    EXPECT_EQ(ris & 0x41, 0u) << "and cleared what it took (PD1, the LCD's A0, latches edges of its own)";
}

INSTANTIATE_TEST_SUITE_P(Engines, KnobviewOnEngine, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
