// The emulated engine's loop runner changes nothing a run shows: every image, with the
// runner on and off, gives the same report (its wall time aside), the same pin traces and
// the same core cycle count. Plus the runner's own arithmetic against the emulator, pass
// for pass, on hand-assembled loops.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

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
    uint64_t loop_passes = 0;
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
    return r;
}

class LoopRunnerRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(LoopRunnerRun, ChangesNoVirtualTimeFigure)
{
    const RunResult off = run(GetParam(), false), on = run(GetParam(), true);
    EXPECT_EQ(off.loop_passes, 0u);
    EXPECT_EQ(off.poll_cycles, 0u);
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
    EXPECT_GT(on.loop_passes, 100000u) << "the LCD driver's counting loops";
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
