// What both engines promise whatever the image: interrupts arrive on time, a firmware error
// ends in its trap and is reported, and the peripherals run on behind a stopped core.
#include <gtest/gtest.h>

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
    EXPECT_EQ(r["fault"], "FaultISR");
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
    EXPECT_EQ(r["fault"], "main returned");
}

TEST_P(EngineContract, AClockSiliconCannotRunFromEndsTheRunCleanly)
{
    auto s = start(GetParam(), "clock_probe");
    s->run_to(0.01);
    const auto r = s->report();
    const std::string detail = r["fault_detail"];
    EXPECT_NE(detail.find("reserved clock source 4"), std::string::npos) << detail;
    EXPECT_EQ(r["clock_hz"], 16000000) << "the last good clock";
    EXPECT_NEAR(r["virtual_s"].get<double>(), 0.01, 1e-6) << "the peripherals run on";
    EXPECT_EQ(s->board.chip.sysctl.read(0x608), 0u) << "the core stopped at the clock write";
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineContract, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
