// The emulated engine's loop runner changes nothing a run shows: every image, with the
// runner on and off, gives the same report (its wall time aside), the same pin traces and
// the same core cycle count. Plus the runner's own arithmetic against the emulator, pass
// for pass, on hand-assembled loops.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/emulated/core_debugger.h"
#include "engine/emulated/emulated_engine.h"
#include "engine/emulated/loop_runner.h"
#include "engines.h"
#include "report/report.h"
#include "report/vcd.h"

namespace {

struct RunCase {
    const char *image;
    double seconds;
    bool keys; // press the image's first key halfway
};

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct RunResult {
    nlohmann::json report;
    std::string vcd;
    sim::Cycle cycles = 0, poll_cycles = 0;
    uint64_t loop_passes = 0, region_blocks = 0;
};

RunResult run(const RunCase &c, bool runner)
{
    sim::Session s(sim::EngineKind::Emulated);
    std::string error;
    const std::string image = std::string(c.image).find('/') != std::string::npos
                                  ? std::string(VBOARD_BIN_DIR) + "/" + c.image
                                  : std::string(c.image);
    if (image.find("keycount") != std::string::npos)
        s.lcd_wiring = sim::kLcdWiringSsi;
    EXPECT_TRUE(s.load(image, &error)) << error;
    auto &engine = static_cast<sim::EmulatedEngine &>(*s.engine);
    engine.set_loop_runner(runner);
    // The wheel moves (the screens redraw) and a key goes down and up.
    s.board.wheel.set(100);
    s.at(c.seconds * 0.3, [&s] { s.board.wheel.set(3000); });
    if (c.keys && !s.image_keys.empty())
        s.press(s.image_keys.front().name(), c.seconds * 0.5, 0.05);
    s.run_to(c.seconds);
    RunResult r;
    r.report = s.report();
    r.report.erase("wall_s");
    // ctest runs the cases side by side: each its own file.
    const std::string vcd = ::testing::TempDir() + "loop_runner_" + std::to_string(getpid()) + "_" +
                            std::to_string(runner) + ".vcd";
    EXPECT_TRUE(sim::write_vcd(s.board.chip, vcd, &error)) << error;
    r.vcd = slurp(vcd);
    std::remove(vcd.c_str());
    r.cycles = engine.core_cycles();
    r.loop_passes = engine.loop_passes();
    r.poll_cycles = engine.poll_cycles();
    r.region_blocks = engine.region_blocks();
    return r;
}

class LoopRunnerRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(LoopRunnerRun, ChangesNoVirtualTimeFigure)
{
    const RunResult off = run(GetParam(), false), on = run(GetParam(), true);
    EXPECT_EQ(off.loop_passes, 0u);
    EXPECT_EQ(off.poll_cycles, 0u);
    EXPECT_EQ(off.region_blocks, 0u);
    EXPECT_TRUE(on.report == off.report) << nlohmann::json::diff(off.report, on.report).dump();
    EXPECT_EQ(on.vcd.size(), off.vcd.size());
    EXPECT_TRUE(on.vcd == off.vcd) << "the pin traces differ";
    EXPECT_FALSE(off.vcd.empty());
    EXPECT_EQ(on.cycles, off.cycles);
}

INSTANTIATE_TEST_SUITE_P(Images, LoopRunnerRun,
                         ::testing::Values(RunCase{"screentour", 1.0, true}, RunCase{"pulsebench", 1.0, false},
                                           RunCase{"knobview", 1.0, false}, RunCase{"skewbank", 0.5, false},
                                           RunCase{"stridedrive", 0.5, false}, RunCase{"brushdrive", 0.5, false},
                                           RunCase{"examples/keycount.elf", 0.5, true}),
                         [](const auto &info) {
                             std::string n = info.param.image;
                             for (char &ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST(LoopRunnerRun, TakesTheDriversDelayLoops)
{
    const RunResult on = run({"screentour", 0.2, false}, true);
    EXPECT_GT(on.loop_passes, 90000u) << "the LCD driver's long counting loops, in closed form";
    // Its short nested delays around each clock edge of a command bit, run or replayed whole
    // (27 blocks each): the first screen alone holds some 4000.
    EXPECT_GT(on.region_blocks, 27u * 3000) << "the LCD driver's nested delays";
}

// A debugger may have a breakpoint or a watchpoint inside any loop: while one is attached,
// every pass runs on the emulator.
TEST(LoopRunnerRun, StandsAsideWhileADebuggerIsAttached)
{
    sim::Session s(sim::EngineKind::Emulated);
    std::string error;
    ASSERT_TRUE(s.load("screentour", &error)) << error;
    auto &engine = static_cast<sim::EmulatedEngine &>(*s.engine);
    {
        sim::CoreDebugger debugger(engine);
        s.run_to(0.2);
        EXPECT_EQ(engine.loop_passes(), 0u);
        EXPECT_EQ(engine.poll_cycles(), 0u);
        EXPECT_EQ(engine.region_blocks(), 0u);
    }
    s.run_to(0.4);
    EXPECT_GT(engine.loop_passes(), 0u) << "detached, the loops are skipped again";
}

// keycount waits for a key in scan_key: with no key down, its passes are skipped (all but
// the one before each model event), and the press still lands where it would: the
// equivalence above covers that run with a press; here, the share of time skipped once the
// screen is drawn.
TEST(PollWatch, SkipsTheKeyScanWhileNoKeyIsDown)
{
    sim::Session s(sim::EngineKind::Emulated);
    s.lcd_wiring = sim::kLcdWiringSsi;
    std::string error;
    ASSERT_TRUE(s.load(std::string(VBOARD_BIN_DIR) + "/examples/keycount.elf", &error)) << error;
    auto &engine = static_cast<sim::EmulatedEngine &>(*s.engine);
    s.run_to(0.5);
    const sim::Cycle cycles = engine.core_cycles(), skipped = engine.poll_cycles();
    s.run_to(1.5);
    EXPECT_GT(engine.poll_cycles() - skipped, (engine.core_cycles() - cycles) * 99 / 100);
    EXPECT_TRUE(s.report()["fault"].is_null());
}

} // namespace

namespace {

// Counting loops by hand, run by the loop runner and by the emulator instruction by
// instruction: the same passes to the exit, the same registers, flags and RAM.
struct LoopCase {
    const char *name;
    std::vector<uint16_t> code;
    std::vector<std::pair<int, uint32_t>> regs; // r0-r7 set before the loop
    uint32_t counter;                           // the RAM word at SP + 4 before the loop
};

class LoopRunnerArithmetic : public ::testing::TestWithParam<LoopCase> {};

TEST_P(LoopRunnerArithmetic, MatchesTheEmulatorPassForPass)
{
    const LoopCase &c = GetParam();
    constexpr uint32_t kRam = 0x20000000, kSp = kRam + 0x100;
    const uint32_t size = uint32_t(c.code.size() * 2);
    ASSERT_TRUE(sim::thumb::runnable_loop(reinterpret_cast<const uint8_t *>(c.code.data()), size));

    std::vector<uint8_t> ram(0x1000, 0);
    std::memcpy(&ram[kSp + 4 - kRam], &c.counter, 4);
    sim::thumb::LoopState s;
    for (auto [r, v] : c.regs)
        s.r[r] = v;
    s.r[13] = kSp;
    const sim::thumb::LoopRam loop_ram{ram.data(), kRam, uint32_t(ram.size())};
    const auto run = sim::thumb::run_loop(reinterpret_cast<const uint8_t *>(c.code.data()), size, 0, s, loop_ram,
                                          uint64_t(1) << 40);
    ASSERT_GE(run.passes, 2u);

    uc_engine *uc;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), UC_ERR_OK);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
    uc_mem_map(uc, 0, 0x1000, UC_PROT_ALL);
    uc_mem_map(uc, kRam, 0x1000, UC_PROT_ALL);
    uc_mem_write(uc, 0, c.code.data(), size);
    uc_mem_write(uc, kSp + 4, &c.counter, 4);
    for (auto [r, v] : c.regs)
        uc_reg_write(uc, UC_ARM_REG_R0 + r, &v);
    uint32_t sp = kSp;
    uc_reg_write(uc, UC_ARM_REG_SP, &sp);
    // The passes the runner ran, then one more that must leave the loop.
    const uint64_t insns = run.passes * c.code.size();
    ASSERT_EQ(uc_emu_start(uc, 1, 0xFFFFFFFF, 0, size_t(insns)), UC_ERR_OK);
    uint32_t v, pc, apsr, word;
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    EXPECT_EQ(pc, 0u) << "the runner's passes all branch back";
    for (int r = 0; r < 8; ++r) {
        uc_reg_read(uc, UC_ARM_REG_R0 + r, &v);
        EXPECT_EQ(s.r[r], v) << "r" << r;
    }
    uc_reg_read(uc, UC_ARM_REG_APSR, &apsr);
    EXPECT_EQ(s.n, bool(apsr >> 31 & 1));
    EXPECT_EQ(s.z, bool(apsr >> 30 & 1));
    EXPECT_EQ(s.c, bool(apsr >> 29 & 1));
    EXPECT_EQ(s.v, bool(apsr >> 28 & 1));
    uc_mem_read(uc, kSp + 4, &word, 4);
    uint32_t mine;
    std::memcpy(&mine, &ram[kSp + 4 - kRam], 4);
    EXPECT_EQ(mine, word) << "the counter in RAM";
    ASSERT_EQ(uc_emu_start(uc, 1, 0xFFFFFFFF, 0, c.code.size()), UC_ERR_OK);
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    EXPECT_EQ(pc, size) << "the next pass leaves the loop";
    uc_close(uc);
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopRunnerArithmetic,
    ::testing::Values(
        LoopCase{"countdown_bne", {0x3801, 0xD1FD}, {{0, 1000}}, 0},                // subs r0,#1; bne
        LoopCase{"signed_up_blt", {0x3101, 0x4291, 0xDBFC}, {{1, uint32_t(-5)}, {2, 7}}, 0}, // adds r1,#1; cmp r1,r2; blt
        LoopCase{"signed_down_through_zero_bge", {0x3B01, 0x2B00, 0xDAFC}, {{3, 6}}, 0}, // subs r3,#1; cmp r3,#0; bge
        LoopCase{"unsigned_up_bne_wraps", {0x3001, 0x4290, 0xD1FC}, {{0, 0xFFFFFFF0u}, {2, 5}}, 0}, // adds; cmp; bne
        LoopCase{"unsigned_down_bhi", {0x3801, 0x2803, 0xD8FC}, {{0, 50}}, 0}, // subs r0,#1; cmp r0,#3; bhi
        // adds r0,#1; cmp r0,r2; bgt with r2 negative: the compare overflows until r0 wraps to negative
        LoopCase{"signed_overflow_bgt", {0x3001, 0x4290, 0xDCFC}, {{0, 0x7FFFFFF0u}, {2, 0x80000005u}}, 0},
        LoopCase{"volatile_counter_bls",
                 {0x9B01, 0x3301, 0x9301, 0x9B01, 0x4293, 0xD9F9}, // ldr; adds; str; ldr; cmp r3,r2; bls
                 {{2, 989}},
                 0},
        // adds r4,r1,#1; mov r1,r4; add r1,r2; nop; cmp r4,r3; ble
        LoopCase{"moves_and_sums_ble", {0x1C4C, 0x4621, 0x4411, 0xBF00, 0x429C, 0xDDF9}, {{3, 40}, {2, 0}}, 0}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
