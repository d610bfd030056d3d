// brushdrive on the virtual board: the speed the sensor gives shown on every pass, the stop,
// the motor model, the duty table and its two-step threshold, the handler's cases, the RAM
// vector table, on both engines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "elf_reader.h"
#include "engine/emulated/emulated_engine.h"
#include "engines.h"
#include "lcd_screen.h"

namespace {

const std::string kElf = std::string(VBOARD_BIN_DIR) + "/brushdrive.elf";
constexpr uint32_t kGen1Cmpa = 0x40028000 + 0x80 + 0x18; // generator 1's compare A: the width
constexpr double kPass = 0.55;                           // a loop pass, delay and drawing

class Brushdrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(elf_.ok()) << "build the arm tree first";
        screen_.font = elf_.bytes("asc");
        screen_.column_font = true;
        ASSERT_EQ(screen_.font.size(), 97u * 16);
    }
    // The six characters of the speed field as the LCD shows them; '?' for a cell that is no
    // digit.
    std::string field(const sim::St7565 &lcd) const
    {
        std::string out;
        for (unsigned i = 0; i < 6; ++i) {
            char got = '?';
            for (char d = '0'; d <= '9'; ++d) {
                const auto [upper, lower] = screen_.char_bytes(uint8_t(d));
                bool same = true;
                for (unsigned k = 0; k < 8; ++k)
                    same = same && lcd.page(2)[20 + 10 * i + k] == upper[k] && lcd.page(3)[20 + 10 * i + k] == lower[k];
                if (same)
                    got = d;
            }
            out += got;
        }
        return out;
    }
    static std::string six(unsigned v)
    {
        char b[8];
        std::snprintf(b, sizeof b, "%06u", v);
        return b;
    }
    // The field shows `rate`, or one less: the rate is truncated, and a few cycles of
    // interrupt latency between two time stamps can take it just under.
    ::testing::AssertionResult shows(const sim::St7565 &lcd, unsigned rate) const
    {
        const std::string got = field(lcd);
        if (got == six(rate) || got == six(rate - 1))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << got << ", want " << six(rate);
    }
    // The labels drawn once: "Speed:" on row 0, "(r/s)" at the right end of row 1.
    ::testing::AssertionResult labels(const sim::St7565 &lcd) const
    {
        ExpectedScreen e = screen_;
        e.text("Speed:", 0, 0, 8);
        e.text("(r/s)", 1, 87, 8);
        for (int p : {0, 1})
            for (int c = 0; c < 132; ++c)
                if (lcd.page(p)[c] != e.ram[p][c])
                    return ::testing::AssertionFailure() << "row 0 differs at column " << c;
        for (int p : {2, 3})
            for (int c = 87; c < 127; ++c)
                if (lcd.page(p)[c] != e.ram[p][c])
                    return ::testing::AssertionFailure() << "(r/s) differs at column " << c;
        return ::testing::AssertionSuccess();
    }
    static uint32_t global(sim::Session &s, const char *name) { return s.engine->read_global(name).value_or(0xDEADBEEF); }

    ElfReader elf_{kElf};
    ExpectedScreen screen_;
};

struct RateCase {
    double rps;
    unsigned shown; // the truncated rate; a few cycles of latency may make it one less
};
class BrushdriveRate : public Brushdrive, public ::testing::WithParamInterface<std::tuple<sim::EngineKind, RateCase>> {};

// Steady sensor rates: once the first interval is in, every pass shows the rate, never
// 000000 by turns. The field is looked at twice a pass, so no pass goes unseen.
TEST_P(BrushdriveRate, ShowsTheSensorRateOnEveryPass)
{
    const auto [kind, c] = GetParam();
    auto s = start(kind, "brushdrive");
    s->board.motor->drive_sensor(c.rps);
    s->run_to(2.0);
    for (int i = 0; i < 12; ++i) {
        s->run_for(kPass / 2);
        EXPECT_TRUE(shows(s->board.lcd, c.shown)) << "at " << s->board.chip.seconds() << " s";
    }
    EXPECT_TRUE(labels(s->board.lcd));
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault"];
    EXPECT_EQ(r["model_gaps"]["count"], 0) << r["model_gaps"];
    EXPECT_EQ(r["clock_hz"], 12500000);
    EXPECT_EQ(r["pins"]["PB0"]["level"], 1);
    EXPECT_EQ(r["pins"]["PB0"]["mode"], "output");
    EXPECT_EQ(r["pins"]["PB7"]["level"], 0);
    EXPECT_EQ(r["pins"]["PB7"]["mode"], "output");
    EXPECT_EQ(r["pins"]["PB2"]["function"], "T3CCP0");
    EXPECT_FALSE(r["pwm"].contains("PB2")) << "the sensor's pulses are no waveform of the chip's";
    if (!r["stack_peak_bytes"].is_null()) {
        // main's frames and the handler's, with the FP frame of the float code it interrupts.
        EXPECT_LE(r["stack_peak_bytes"].get<unsigned>(), 512u);
        EXPECT_GE(r["stack_peak_bytes"].get<unsigned>(), 26u * 4);
    }
    // Every fourth falling edge is a capture event the handler counted.
    EXPECT_NEAR(double(global(*s, "capture_events")), double(r["motor"]["sensor_edges"].get<uint64_t>()) / 4, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Engines, BrushdriveRate,
                         ::testing::Combine(::testing::ValuesIn(all_engines()),
                                            ::testing::Values(RateCase{2, 2}, RateCase{7, 7}, RateCase{123.9, 123},
                                                              RateCase{400, 400}, RateCase{1000, 1000})),
                         [](const auto &info) {
                             return std::string(sim::engine_name(std::get<0>(info.param))) + "_rps" +
                                    std::to_string(int(std::get<1>(info.param).rps));
                         });

class BrushdriveOnEngine : public Brushdrive, public ::testing::WithParamInterface<sim::EngineKind> {};

// No edges at all: every pass shows zeros. A sensor that stops: zeros within two passes.
TEST_P(BrushdriveOnEngine, ZerosWithoutEdgesAndOnceTheSensorStops)
{
    auto s = start(GetParam(), "brushdrive");
    s->board.motor->drive_sensor(0.0);
    s->run_to(1.0); // the first pass has drawn
    for (int i = 0; i < 6; ++i) {
        s->run_for(kPass / 2);
        EXPECT_EQ(field(s->board.lcd), "000000") << "at " << s->board.chip.seconds() << " s";
    }
    EXPECT_EQ(global(*s, "tick_delay"), 0u);
    s->at(3.0, [&] { s->board.motor->drive_sensor(250.0); });
    s->at(5.0, [&] { s->board.motor->drive_sensor(0.0); });
    s->run_to(4.9);
    EXPECT_TRUE(shows(s->board.lcd, 250));
    s->run_to(5.0 + 2 * kPass);
    EXPECT_EQ(field(s->board.lcd), "000000");
    s->run_for(kPass);
    EXPECT_EQ(field(s->board.lcd), "000000");
}

// With the motor model the sensor follows the motor: the field shows the motor's own speed
// within one revolution per second once settled.
TEST_P(BrushdriveOnEngine, ShowsTheMotorsOwnSpeed)
{
    struct Case {
        uint32_t wheel, width; // the duty's width of 208
    };
    for (const Case c : {Case{0, 10}, Case{2048, 108}, Case{4095, 206}}) {
        auto s = start(GetParam(), "brushdrive");
        s->board.wheel.set(c.wheel);
        s->run_to(2.0);
        for (int i = 0; i < 4; ++i) {
            s->run_for(kPass / 2);
            const double rps = s->report()["motor"]["rps"];
            const std::string got = field(s->board.lcd);
            EXPECT_NEAR(std::stod(got), rps, 1.0) << got << ", wheel " << c.wheel;
        }
        const auto m = s->report()["motor"];
        EXPECT_NEAR(m["rps"].get<double>(), 100.0 * c.width / 208, 0.5);
        EXPECT_NEAR(m["duty"].get<double>(), c.width / 208.0, 0.01);
        EXPECT_TRUE(m["enabled"].get<bool>());
        EXPECT_TRUE(m["sensor_override_rps"].is_null());
    }
}

// The duty table: the first pass applies the wheel's duty even at duty 5; after that only a
// move of two steps or more writes the width; one step writes nothing.
TEST_P(BrushdriveOnEngine, DutyTableAndTwoStepThreshold)
{
    struct Step {
        uint32_t wheel;
        int writes;       // width writes so far, Init_PWM's included
        uint64_t high;    // PB4's high time in system clocks
    };
    const Step steps[] = {
        {0, 2, 10},       // duty 5: Init_PWM's 20, then the first pass
        {1941, 3, 104},   // duty 50
        {1984, 3, 104},   // duty 51: one step, nothing written
        {1940, 3, 104},   // duty 49
        {2027, 4, 108},   // duty 52
        {1854, 5, 100},   // duty 48
        {4095, 6, 206},   // duty 99
        {4053, 6, 206},   // 99 again
    };
    auto s = start(GetParam(), "brushdrive");
    WriteCounter widths(*s, kGen1Cmpa);
    double t = 0;
    for (const Step &st : steps) {
        s->board.wheel.set(st.wheel);
        t += 2 * kPass;
        s->run_to(t);
        const auto r = s->report();
        EXPECT_EQ(widths.count, st.writes) << "wheel " << st.wheel;
        ASSERT_TRUE(r["pwm"].contains("PB4"));
        EXPECT_EQ(r["pwm"]["PB4"]["period_cycles"], 208);
        EXPECT_EQ(r["pwm"]["PB4"]["high_cycles"], st.high) << "wheel " << st.wheel;
    }
}

// A wheel on a step boundary alternates between two adjacent duties: nothing after the
// first pass.
TEST_P(BrushdriveOnEngine, WheelOnAStepBoundaryWritesNothingAfterTheFirstPass)
{
    auto s = start(GetParam(), "brushdrive");
    WriteCounter widths(*s, kGen1Cmpa);
    s->board.wheel.set(1983); // duty 50, and 51 one code up
    s->board.wheel.set_noise(1);
    s->run_to(4.0);
    EXPECT_EQ(widths.count, 2);
}

// The handler: a capture event at a smaller SysTick value than the one before gives the
// interval; one after a reload leaves the interval as it was; every event moves old_tick.
// At 3 revolutions per second every third interval spans a reload.
TEST_P(BrushdriveOnEngine, HandlerKeepsTheIntervalAcrossAReload)
{
    auto s = start(GetParam(), "brushdrive");
    s->board.motor->drive_sensor(3.0);
    uint32_t events = 0, old_tick = 0, delay = 0;
    int reloads = 0, intervals = 0;
    while (s->board.chip.seconds() < 4.0) {
        s->run_for(0.01);
        const uint32_t e = global(*s, "capture_events");
        if (e == events)
            continue;
        ASSERT_EQ(e, events + 1) << "one event at a time at this rate";
        const uint32_t t = global(*s, "old_tick"), d = global(*s, "tick_delay");
        EXPECT_EQ(global(*s, "cur_tick"), t);
        if (t < old_tick) {
            EXPECT_EQ(d, old_tick - t);
            EXPECT_NEAR(double(d), 12500000.0 / 3, 200);
            ++intervals;
        } else {
            EXPECT_EQ(d, delay) << "an interval across a reload is dropped";
            ++reloads;
        }
        events = e;
        old_tick = t;
        delay = d;
    }
    EXPECT_GE(reloads, 3);
    EXPECT_GE(intervals, 6);
}

// A Timer 3A interrupt with any status but the capture match (here none: pended by software)
// leaves every global as it was.
TEST_P(BrushdriveOnEngine, OtherStatusLeavesTheGlobalsAlone)
{
    auto s = start(GetParam(), "brushdrive");
    s->board.motor->drive_sensor(50.0);
    s->run_to(1.5);
    s->board.motor->drive_sensor(0.0);
    s->run_to(1.6);
    const char *names[] = {"cur_tick", "old_tick", "tick_delay", "capture_events"};
    uint32_t before[4];
    for (int i = 0; i < 4; ++i)
        before[i] = global(*s, names[i]);
    ASSERT_NE(before[2], 0u);
    ASSERT_TRUE(s->board.chip.bus.write32(0xE000E204, 1u << 3)); // PEND1 bit 3: IRQ 35
    s->run_for(0.6);
    uint32_t pending = ~0u;
    ASSERT_TRUE(s->board.chip.bus.read32(0xE000E204, &pending));
    EXPECT_EQ(pending & (1u << 3), 0u) << "the handler ran";
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(global(*s, names[i]), before[i]) << names[i];
    EXPECT_TRUE(s->report()["fault"].is_null());
}

INSTANTIATE_TEST_SUITE_P(Engines, BrushdriveOnEngine, ::testing::ValuesIn(all_engines()), engine_label);

// The RAM vector table after the timer set-up: VTOR holds its address, on a 1024-byte
// boundary at the start of SRAM, and it equals the flash table entry for entry (entry 51
// included, which holds Timer3AIntHandler in both).
TEST_F(Brushdrive, RamVectorTableEqualsTheFlashTable)
{
    auto s = start(sim::EngineKind::Emulated, "brushdrive");
    s->run_to(0.3);
    auto &engine = static_cast<sim::EmulatedEngine &>(*s->engine);
    const auto ram = engine.symbol_address("g_pfnRAMVectors");
    ASSERT_TRUE(ram);
    EXPECT_EQ(*ram % 1024, 0u);
    EXPECT_EQ(*ram, sim::EmulatedEngine::kSramBase);
    EXPECT_EQ(s->board.chip.nvic.vtor(), *ram);
    const auto flash = elf_.words("g_pfnVectors");
    ASSERT_EQ(flash.size(), 155u);
    for (uint32_t i = 0; i < 155; ++i)
        EXPECT_EQ(engine.read_word(*ram + 4 * i), std::optional<uint32_t>(flash[i])) << "entry " << i;
    EXPECT_EQ(flash[51], *engine.symbol_address("Timer3AIntHandler") | 1u);
    // Only this image reserves the table.
    EXPECT_FALSE(ElfReader(std::string(VBOARD_BIN_DIR) + "/skewbank.elf").symbol("g_pfnRAMVectors"));
}

// An interrupt taken in the middle of the loop's float code, with the rate in s0 between
// its computation and its conversion: the FP frame saves and restores it, and the pass shows
// the right digits. Only the emulated engine can stop between two instructions; the native
// one takes interrupts at register accesses.
TEST_F(Brushdrive, InterruptInsideTheFloatCodeLeavesItsResultIntact)
{
    // A first run finds when a pass after 2 s has its wheel sample (ADCISC written); the
    // runs are deterministic, so a second one stops just before and goes on block by block.
    uint64_t sample_ps = 0;
    {
        auto probe = start(sim::EngineKind::Emulated, "brushdrive");
        probe->board.motor->drive_sensor(100.0);
        probe->run_to(2.0);
        probe->board.chip.bus.write_observer = [&](uint32_t addr, uint32_t) {
            if (addr == 0x4003800C && !sample_ps)
                sample_ps = probe->board.chip.time.ps_at(probe->board.chip.sched.now());
        };
        probe->run_to(2.6);
        ASSERT_NE(sample_ps, 0u);
    }
    auto s = start(sim::EngineKind::Emulated, "brushdrive");
    auto &engine = static_cast<sim::EmulatedEngine &>(*s->engine);
    s->board.motor->drive_sensor(100.0);
    s->run_to(double(sample_ps) * 1e-12 - 1e-6);
    const auto fn = elf_.symbol("DC_MOTOR_Fre_Get");
    ASSERT_TRUE(fn);
    auto pc = [&] { return engine.core_register(UC_ARM_REG_PC) & ~1u; };
    auto step = [&] { engine.run_until(engine.core_cycles() + 1); }; // one block
    auto s0 = [&] {
        const uint32_t b = engine.core_register(UC_ARM_REG_S0);
        float f;
        std::memcpy(&f, &b, 4);
        return f;
    };
    int guard = 0;
    while (!(pc() >= fn->addr && pc() < fn->addr + fn->size && std::fabs(s0() - 100.0f) < 0.5f)) {
        step();
        ASSERT_LT(++guard, 100000) << "DC_MOTOR_Fre_Get never held the rate in s0";
    }
    const uint32_t bits = engine.core_register(UC_ARM_REG_S0);
    ASSERT_TRUE(engine.core_register(UC_ARM_REG_CONTROL) & 4u) << "FPCA: the thread has FP state";
    const uint32_t at = pc(), sp = engine.core_register(UC_ARM_REG_SP);
    const auto before = engine.handler_cycles(51);
    ASSERT_TRUE(s->board.chip.bus.write32(0xE000E204, 1u << 3)); // pend IRQ 35 here
    step();
    ASSERT_EQ(engine.core_register(UC_ARM_REG_IPSR), 51u) << "taken at once";
    for (guard = 0; engine.core_register(UC_ARM_REG_IPSR) != 0; ++guard) {
        step();
        ASSERT_LT(guard, 100000);
    }
    EXPECT_EQ(pc(), at);
    const auto after = engine.handler_cycles(51);
    ASSERT_EQ(after.runs, before.runs + 1);
    // Entry and return with the FP frame at the least, and the handler's own code.
    EXPECT_GT(after.total - before.total, 2 * (12u + 17u));
    EXPECT_EQ(engine.core_register(UC_ARM_REG_SP), sp);
    EXPECT_EQ(engine.core_register(UC_ARM_REG_S0), bits);
    // The frame is still below the stack: the extended one, with s0 in it.
    const uint32_t frame = (sp - 26 * 4) & ~7u;
    EXPECT_EQ(engine.read_word(frame + 24), std::optional<uint32_t>(at)) << "stacked return address";
    EXPECT_EQ(engine.read_word(frame + 32), std::optional<uint32_t>(bits)) << "stacked s0";
    s->run_for(0.1);
    EXPECT_TRUE(shows(s->board.lcd, 100));
    EXPECT_TRUE(s->report()["fault"].is_null());
}

// The command line: the motor options and the report's motor section; bad values are
// refused with exit code 2.
TEST(BrushdriveCli, MotorOptionsAndReport)
{
    const std::string vboard = std::string(VBOARD_BIN_DIR) + "/vboard";
    const std::string json = ::testing::TempDir() + "/brushdrive.json";
    ASSERT_EQ(std::system((vboard + " run brushdrive --engine native --for 2s --wheel 4095 --motor-rps 40 "
                           "--motor-tau 50ms --sensor-rps 5 --sensor-rps 20@1s --json " + json + " > /dev/null").c_str()),
              0);
    std::ifstream in(json);
    const auto r = nlohmann::json::parse(in);
    const auto &m = r["motor"];
    EXPECT_NEAR(m["rps"].get<double>(), 40.0 * 206 / 208, 0.2);
    EXPECT_EQ(m["full_rps"], 40.0);
    EXPECT_EQ(m["tau_s"], 0.05);
    EXPECT_EQ(m["sensor_override_rps"], 20.0);
    EXPECT_EQ(m["sensor_rps"], 20.0);
    EXPECT_NEAR(double(m["sensor_edges"].get<uint64_t>()), 4 * (5 + 20), 2);
    for (const char *bad : {"--sensor-rps -1", "--sensor-rps fast", "--sensor-rps 5@soon", "--motor-rps 0",
                            "--motor-tau 0s", "--motor-tau 3"}) {
        const int rc = std::system((vboard + " run brushdrive --for 1ms " + bad + " 2> /dev/null > /dev/null").c_str());
        EXPECT_EQ(WEXITSTATUS(rc), 2) << bad;
    }
    const int rc = std::system((vboard + " run skewbank --for 1ms --sensor-rps 5 2> /dev/null > /dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(rc), 2) << "no motor on that board";
}

} // namespace
