// Firmware written outside this project: its own vector table, start-up and handler names,
// run on the emulated engine as a user's ELF would be.
#include <gtest/gtest.h>

#include "engines.h"

namespace {

TEST(OwnFirmware, ABlinkyShowsItsPinAndStack)
{
    auto s = start(sim::EngineKind::Emulated, "blinky");
    s->run_to(0.2);
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null()) << r["fault_detail"];
    EXPECT_EQ(r["pins"]["PF1"]["mode"], "output");
    ASSERT_TRUE(r["pwm"].contains("PF1")) << r["pwm"];
    EXPECT_EQ(r["pwm"]["PF1"]["high_cycles"].get<uint64_t>() * 2, r["pwm"]["PF1"]["period_cycles"].get<uint64_t>());
    // Its stack is measured from the table's initial stack pointer; its size is its own.
    EXPECT_GT(r["stack_peak_bytes"].get<unsigned>(), 0u);
    EXPECT_TRUE(r["stack_size_bytes"].is_null());
    EXPECT_EQ(r["model_gaps"]["count"], 0);
}

TEST(OwnFirmware, AFaultIsReportedByTheImagesOwnHandlerName)
{
    auto s = start(sim::EngineKind::Emulated, "blinky_fault");
    s->run_to(0.2);
    const auto r = s->report();
    EXPECT_EQ(r["fault"], "hard_fault");
    EXPECT_NE(r["fault_detail"].get<std::string>().find("in Spin_Handler"), std::string::npos) << r["fault_detail"];
    EXPECT_NE(r["fault_detail"].get<std::string>().find("0x30000000"), std::string::npos) << r["fault_detail"];
    EXPECT_EQ(s->engine->read_global("blinks"), 4u) << "stopped at the faulting write";
}

} // namespace
