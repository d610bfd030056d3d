// pulsebench on the virtual board: the two dead-banded PWM pairs and their phase, the
// labelled screen, the mode arrow the keys select, and redrawing only what changed.
#include <gtest/gtest.h>

#include "elf_reader.h"
#include "engines.h"
#include "lcd_screen.h"

namespace {

const sim::Pin kPB4{1, 4}, kPB5{1, 5}, kPE4{4, 4};
constexpr uint32_t kPwm0Enable = 0x40028008;

class Pulsebench : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(load_tables(elf_, 16, &screen_)); }
    // Every label, the wheel's reading and the two fixed fields; the arrow is the test's.
    ExpectedScreen fixed_screen(unsigned reading) const
    {
        ExpectedScreen e = screen_;
        panel_top_row(e, reading);
        e.glyph(11, 1, 0);
        e.glyph(12, 1, 16);
        e.chr(':', 1, 33);
        e.text("0250", 1, 50, 10);
        e.text("Hz", 1, 90, 8);
        e.glyph(13, 2, 0);
        e.glyph(14, 2, 16);
        e.glyph(15, 2, 32);
        e.chr(':', 2, 50);
        e.text("50", 2, 60, 10);
        e.chr('%', 2, 80);
        return e;
    }

    ElfReader elf_{std::string(VBOARD_BIN_DIR) + "/pulsebench.elf"};
    ExpectedScreen screen_;
};

class PulsebenchOnEngine : public Pulsebench, public ::testing::WithParamInterface<sim::EngineKind> {};

TEST_P(PulsebenchOnEngine, TwoDeadBandedPairsWithGenerator2ThreeQuartersBehind)
{
    auto s = start(GetParam(), "pulsebench");
    s->run_to(0.6);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    EXPECT_EQ(r["clock_hz"], 16000000);
    const auto &pwm = r["pwm"];
    for (const char *pin : {"PB4", "PE4"}) {
        ASSERT_TRUE(pwm.contains(pin)) << pin;
        EXPECT_EQ(pwm[pin]["period_cycles"], 64000) << pin;
        EXPECT_EQ(pwm[pin]["high_cycles"], 15840) << pin;
    }
    ASSERT_TRUE(pwm.contains("PB5"));
    EXPECT_EQ(pwm["PB5"]["period_cycles"], 64000);
    EXPECT_EQ(pwm["PB5"]["high_cycles"], 47840);

    // 48000 cycles of busy wait plus the few of the calls around it.
    const uint64_t b4 = pwm["PB4"]["last_rise_cycle"], e4 = pwm["PE4"]["last_rise_cycle"];
    const uint64_t lag = (e4 + 64000 * 100 - b4) % 64000;
    EXPECT_GE(lag, 48000u);
    EXPECT_LT(lag, 48000u + 100) << "only the restart calls may add to the delay";

    // The LCD set-up took PE5 for its reset line; output 5 stays enabled inside the module.
    EXPECT_FALSE(pwm.contains("PE5"));
    EXPECT_EQ(r["pins"]["PE5"]["mode"], "output");
    uint32_t enable = 0;
    ASSERT_TRUE(s->board.chip.bus.read32(kPwm0Enable, &enable));
    EXPECT_EQ(enable, 0x3Cu);

    // Dead band from the first edge on: A and B never high together, and each edge of one
    // is followed 160 cycles later by the opposite edge of the other.
    const auto &pins = s->board.chip.pins;
    const auto &a = pins.edges(kPB4), &b = pins.edges(kPB5);
    ASSERT_GT(a.size(), 100u);
    auto level_at = [](const std::deque<sim::Edge> &e, sim::Cycle t) {
        int v = 0;
        for (const auto &x : e)
            if (x.cycle <= t)
                v = x.level;
        return v;
    };
    int checked = 0;
    for (const auto &x : a) {
        if (x.cycle == 0)
            continue;
        const int other = x.level ? 0 : 1; // A falling: B rises 160 later; A rising: B fell 160 before
        const sim::Cycle t = x.level ? x.cycle - 160 : x.cycle + 160;
        if (t > s->board.chip.sched.now())
            continue;
        const bool found = std::any_of(b.begin(), b.end(), [&](const sim::Edge &y) {
            return y.cycle == t && y.level == other;
        });
        EXPECT_TRUE(found) << "PB4 " << (x.level ? "rise" : "fall") << " at " << x.cycle;
        EXPECT_FALSE(level_at(a, x.cycle) && level_at(b, x.cycle)) << x.cycle;
        ++checked;
    }
    EXPECT_GT(checked, 100);
    for (const auto &y : b)
        EXPECT_FALSE(level_at(a, y.cycle) && y.level) << "PB5 rose with PB4 high at " << y.cycle;
}

// Nothing the user does reaches the PWM: the same edges, to the cycle.
TEST_P(PulsebenchOnEngine, WheelAndKeysLeaveThePwmAlone)
{
    auto quiet = start(GetParam(), "pulsebench");
    quiet->run_to(1.2);
    auto busy = start(GetParam(), "pulsebench");
    busy->board.wheel.set(4095);
    busy->at(0.4, [&] { busy->board.wheel.set(0); });
    busy->at(0.7, [&] { busy->board.wheel.set(2222); });
    ASSERT_TRUE(busy->press("PD0", 0.2, 0.4));
    ASSERT_TRUE(busy->press("PD6", 0.5, 0.4));
    busy->run_to(1.2);
    EXPECT_EQ(busy->report()["pwm"], quiet->report()["pwm"]);
    EXPECT_EQ(busy->report()["pwm"].size(), 3u);
}

// Nothing changes after the first pass: the bus stays silent. A new reading redraws its
// four digits and nothing else.
TEST_P(PulsebenchOnEngine, RedrawsOnlyTheFieldThatChanged)
{
    auto s = start(GetParam(), "pulsebench");
    s->board.wheel.set(777);
    LcdBusDecoder bus(s->board.chip.pins, bitbang_wiring());
    s->run_to(1.3);
    const size_t first = bus.bytes().size();
    ASSERT_GT(first, 0u);
    EXPECT_EQ(lcd_bursts(bus.bytes(), 3 * 16000000 / 12 / 2).size(), 1u)
        << "passes after the first send nothing";

    s->board.wheel.set(2000);
    s->run_to(1.6);
    const LcdBytes after(bus.bytes().begin() + long(first), bus.bytes().end());
    LcdBytes want;
    for (unsigned i = 0; i < 4; ++i)
        lcd_append(want, screen_.char_cell(uint8_t("2000"[i]), 0, 50 + 10 * i));
    EXPECT_EQ(after, want);
}

INSTANTIATE_TEST_SUITE_P(Engines, PulsebenchOnEngine, ::testing::ValuesIn(all_engines()), engine_label);

// The whole display RAM after the first passes, for readings at both ends and between.
struct WheelCase {
    unsigned wheel;
};
class PulsebenchScreen : public Pulsebench,
                         public ::testing::WithParamInterface<std::tuple<sim::EngineKind, WheelCase>> {};

TEST_P(PulsebenchScreen, LabelsFixedFieldsAndTheReadingWithNoArrowBeforeAKey)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "pulsebench");
    s->board.wheel.set(c.wheel);
    s->run_to(0.7);
    const ExpectedScreen want = fixed_screen(c.wheel);
    EXPECT_TRUE(ram_matches(s->board.lcd, want));
    EXPECT_EQ(s->engine->read_global("mode").value_or(0xFF) & 0xFF, 0u);
    EXPECT_TRUE(s->board.lcd.on());
    EXPECT_FALSE(s->board.lcd.reversed());
}

INSTANTIATE_TEST_SUITE_P(Engines, PulsebenchScreen,
                         ::testing::Combine(::testing::ValuesIn(all_engines()),
                                            ::testing::Values(WheelCase{0}, WheelCase{4095}, WheelCase{1234})),
                         [](const auto &info) { return engine_wheel_label(info); });

// The keys held across passes: the arrow of the last key seen, and the mode it set.
struct KeyCase {
    const char *name;
    std::vector<const char *> keys;
    int glyph; // -1: the place stays blank
    unsigned mode;
};
class PulsebenchKeys : public Pulsebench,
                       public ::testing::WithParamInterface<std::tuple<sim::EngineKind, KeyCase>> {};

TEST_P(PulsebenchKeys, ArrowOfTheKeySeen)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "pulsebench");
    s->board.wheel.set(100);
    for (const char *k : c.keys)
        ASSERT_TRUE(s->press(k, 0.3, 0.6));
    LcdBusDecoder bus(s->board.chip.pins, bitbang_wiring());
    s->run_to(1.0);
    ExpectedScreen want = fixed_screen(100);
    if (c.glyph >= 0)
        want.glyph(unsigned(c.glyph), 0, 110);
    EXPECT_TRUE(ram_matches(s->board.lcd, want));
    EXPECT_EQ(s->engine->read_global("mode").value_or(0xFF) & 0xFF, c.mode);
    // Each pass that sees the keys draws PD0's arrow first, then PD6's over it.
    const auto horizontal = find_all(bus.bytes(), screen_.glyph_cell(7, 0, 110));
    const auto vertical = find_all(bus.bytes(), screen_.glyph_cell(6, 0, 110));
    const bool pd0 = std::count(c.keys.begin(), c.keys.end(), std::string("PD0")) > 0;
    const bool pd6 = std::count(c.keys.begin(), c.keys.end(), std::string("PD6")) > 0;
    EXPECT_EQ(horizontal.size() >= 2, pd0) << "drawn again on every pass while held";
    EXPECT_EQ(vertical.size() >= 2, pd6);
    if (pd0 && pd6) {
        ASSERT_EQ(horizontal.size(), vertical.size());
        for (size_t i = 0; i < horizontal.size(); ++i)
            EXPECT_LT(horizontal[i], vertical[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Engines, PulsebenchKeys,
    ::testing::Combine(::testing::ValuesIn(all_engines()),
                       ::testing::Values(KeyCase{"none", {}, -1, 0}, KeyCase{"pd0", {"PD0"}, 7, 0},
                                         KeyCase{"pd6", {"PD6"}, 6, 1},
                                         KeyCase{"both", {"PD0", "PD6"}, 6, 1})),
    [](const auto &info) {
        return std::string(sim::engine_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

} // namespace
