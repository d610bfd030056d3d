// What both engines promise whatever the image: interrupts arrive on time, a firmware error
// ends in its trap and is reported, and the peripherals run on behind a stopped core.
#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "engine/emulated/emulated_engine.h"
#include "engine/native/native_engine.h"
#include "engines.h"

namespace {

class EngineContract : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(EngineContract, InterruptsArriveInsideDelaysAtTheirRate)
{
    auto s = start(GetParam(), "tick_probe");
    s->run_to(0.001); // 16000 cycles at the reset clock
    const auto ticks = s->engine->read_global("ticks");
    ASSERT_TRUE(ticks);
    // SysTick starts once the start-up and the vector table copy are done, within a few
    // thousand cycles; one tick per 1000 cycles after that.
    EXPECT_GE(*ticks, 13u);
    EXPECT_LE(*ticks, 16u);
    s->run_to(0.002);
    const auto later = s->engine->read_global("ticks");
    ASSERT_TRUE(later);
    EXPECT_NEAR(double(*later - *ticks), 16.0, 1.0);
    EXPECT_TRUE(s->report()["fault"].is_null());
}

TEST_P(EngineContract, AGatedAccessEndsInFaultIsrAndIsReported)
{
    auto s = start(GetParam(), "gated_probe");
    s->run_to(0.01);
    const auto r = s->report();
    EXPECT_EQ(r["fault"], "hard_fault");
    EXPECT_EQ(s->engine->fault()->handler, "FaultISR");
    const std::string detail = r["fault_detail"];
    EXPECT_NE(detail.find("0x40005400"), std::string::npos) << detail;
    EXPECT_NE(detail.find("clock gated"), std::string::npos) << detail;
    EXPECT_NEAR(r["virtual_s"].get<double>(), 0.01, 1e-6) << "the clock runs on behind the trap";
}

TEST_P(EngineContract, MainReturningIsReportedNotAHang)
{
    auto s = start(GetParam(), "return_probe");
    s->run_to(0.01);
    const auto r = s->report();
    EXPECT_EQ(r["fault"], "main_returned");
}

TEST_P(EngineContract, AClockSiliconCannotRunFromEndsTheRunCleanly)
{
    auto s = start(GetParam(), "clock_probe");
    s->run_to(0.01);
    const auto r = s->report();
    EXPECT_EQ(r["fault"], "clock_stall");
    const std::string detail = r["fault_detail"];
    EXPECT_NE(detail.find("reserved clock source 4"), std::string::npos) << detail;
    EXPECT_EQ(r["clock_hz"], 16000000) << "the last good clock";
    EXPECT_NEAR(r["virtual_s"].get<double>(), 0.01, 1e-6) << "the peripherals run on";
    EXPECT_EQ(s->board.chip.sysctl.read(0x608), 0u) << "the core stopped at the clock write";
}

TEST_P(EngineContract, GlobalsAreReadAtTheirOwnSize)
{
    auto s = start(GetParam(), "hang_probe");
    s->run_to(0.001); // the start-up has copied the initial values
    EXPECT_EQ(s->engine->read_global("probe_byte"), 0x5Au);
    EXPECT_EQ(s->engine->read_global("probe_byte_next"), 0xA5u);
    EXPECT_EQ(s->engine->read_global("probe_half"), 0x1234u);
    EXPECT_EQ(s->engine->read_global("probe_after"), 0xFFFFFFFFu);
}

// Firmware errors the host could not survive by itself: each ends as a reported run on time,
// never as a signal or a hang.
struct HostileCase {
    const char *name;
    uint32_t which;
    std::optional<sim::FaultKind> native, emulated;
    const char *native_detail, *emulated_detail;
};

class EngineGuard : public ::testing::TestWithParam<std::tuple<sim::EngineKind, HostileCase>> {};

TEST_P(EngineGuard, EndsAsAReportedRun)
{
    const auto &[kind, c] = GetParam();
    auto s = start(kind, "hang_probe");
    if (auto *native = dynamic_cast<sim::NativeEngine *>(s->engine.get())) {
        native->no_progress_limit_s = 0.2;
        ASSERT_TRUE(native->write_global("probe_case", c.which));
    } else {
        ASSERT_TRUE(dynamic_cast<sim::EmulatedEngine &>(*s->engine).write_word(0x20007FFCu, c.which));
    }
    s->run_to(0.01);
    const auto want = kind == sim::EngineKind::Native ? c.native : c.emulated;
    const char *detail = kind == sim::EngineKind::Native ? c.native_detail : c.emulated_detail;
    const auto r = s->report();
    EXPECT_NEAR(r["virtual_s"].get<double>(), 0.01, 1e-6);
    if (!want) {
        EXPECT_TRUE(r["fault"].is_null()) << r["fault"] << ": " << r["fault_detail"];
        return;
    }
    ASSERT_FALSE(r["fault"].is_null());
    EXPECT_EQ(r["fault"], sim::fault_kind_name(*want));
    EXPECT_NE(r["fault_detail"].get<std::string>().find(detail), std::string::npos) << r["fault_detail"];
    // The engine is usable again after a reset.
    s->engine->reset();
    s->run_for(0.001);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EngineGuard,
    ::testing::Combine(
        ::testing::ValuesIn(all_engines()),
        ::testing::Values(
            HostileCase{"Spin", 1, sim::FaultKind::NoProgress, std::nullopt, "virtual clock standing still", ""},
            HostileCase{"NullStore", 2, sim::FaultKind::HostFault, sim::FaultKind::HardFault, "(a null one)",
                        "write of 0x00000000 (read-only flash)"},
            HostileCase{"StackOverflow", 3, sim::FaultKind::HostFault, sim::FaultKind::Lockup, "stack overflow",
                        "stack overflow"})),
    [](const auto &info) {
        return std::string(sim::engine_name(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Engines, EngineContract, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
