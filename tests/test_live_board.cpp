// The live board without a browser: pacing, run controls, the page's messages and the frames.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engines.h"
#include "web/live_board.h"

namespace {

using nlohmann::json;
using sim::web::LiveBoard;

std::unique_ptr<LiveBoard> live(sim::EngineKind kind, const std::string &image)
{
    sim::web::LiveOptions o;
    o.image = image;
    o.engine = kind;
    auto b = std::make_unique<LiveBoard>(o);
    std::string error;
    EXPECT_TRUE(b->start(&error)) << error;
    return b;
}

class LiveBoardTest : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(LiveBoardTest, PauseHoldsTheClockAndStepAdvancesItExactly)
{
    auto b = live(GetParam(), "skewbank");
    b->tick(0.05, 10);
    const double t0 = b->virtual_s();
    EXPECT_NEAR(t0, 0.05, 1e-6) << "real-time pace: 50 ms of wall time is 50 ms virtual";
    EXPECT_FALSE(b->handle(R"({"type":"pause"})"));
    b->tick(0.05, 10);
    EXPECT_EQ(b->virtual_s(), t0);
    EXPECT_FALSE(b->handle(R"({"type":"step","seconds":0.0125})"));
    EXPECT_NEAR(b->virtual_s(), t0 + 0.0125, 1e-7) << "one cycle at 16 MHz is 62.5 ns";
    EXPECT_TRUE(b->paused());
    // Paused and nothing changing: no frame, not even the time.
    b->frame(true);
    EXPECT_FALSE(b->frame(true));
    EXPECT_FALSE(b->handle(R"({"type":"resume"})"));
    EXPECT_FALSE(b->handle(R"({"type":"speed","value":10})"));
    b->tick(0.01, 10);
    EXPECT_NEAR(b->virtual_s(), t0 + 0.0125 + 0.1, 1e-6) << "10x: 10 ms of wall time is 100 ms";
}

TEST_P(LiveBoardTest, TheWheelChangesThePeriodTheFramesShow)
{
    auto b = live(GetParam(), "skewbank");
    b->handle(R"({"type":"speed","value":"max"})");
    const json hello = json::parse(b->hello());
    EXPECT_EQ(hello["image"], "skewbank");
    b->handle(R"({"type":"pause"})");
    b->handle(R"({"type":"step","seconds":0.6})");
    auto f = b->frame(false);
    ASSERT_TRUE(f);
    const uint64_t low = json::parse(*f)["pwm"]["PB6"]["period_cycles"];
    b->handle(R"({"type":"wheel","value":4095})");
    b->handle(R"({"type":"step","seconds":0.6})");
    f = b->frame(false);
    ASSERT_TRUE(f);
    const json frame = json::parse(*f);
    ASSERT_TRUE(frame.contains("pwm"));
    EXPECT_GT(frame["pwm"]["PB6"]["period_cycles"].get<uint64_t>(), low);
    EXPECT_TRUE(frame.contains("edges") && frame["edges"].contains("PB6"));
    EXPECT_EQ(frame["pwm"]["PB6"]["period_cycles"], b->report()["pwm"]["PB6"]["period_cycles"]);
}

TEST_P(LiveBoardTest, WatchesReadGlobalsLive)
{
    auto b = live(GetParam(), "tick_probe");
    ASSERT_TRUE(b->globals().count("ticks"));
    EXPECT_FALSE(b->handle(R"({"type":"watch","symbols":["ticks"]})"));
    b->handle(R"({"type":"pause"})");
    b->handle(R"({"type":"step","seconds":0.001})");
    const json f = json::parse(*b->frame(false));
    // A tick per 1000 cycles once the start-up and the vector table copy are done.
    EXPECT_GE(f["watches"]["ticks"].get<uint32_t>(), 13u);
}

TEST_P(LiveBoardTest, ResetStartsTheImageOverAndKeepsTheWheel)
{
    auto b = live(GetParam(), "skewbank");
    b->handle(R"({"type":"wheel","value":4095})");
    b->handle(R"({"type":"step","seconds":0.3})");
    b->handle(R"({"type":"reset"})");
    EXPECT_EQ(b->virtual_s(), 0);
    EXPECT_EQ(b->session().board.wheel.value(), 4095u);
}

INSTANTIATE_TEST_SUITE_P(Engines, LiveBoardTest, ::testing::ValuesIn(all_engines()), engine_label);

// Every message that is not one of the documented ones gets an error reply and changes nothing.
TEST(LiveBoardMessages, BadMessagesAreRefusedWithAReason)
{
    auto b = live(sim::EngineKind::Native, "skewbank");
    const char *bad[] = {
        "", "not json", "[1,2]", "{}", R"({"type":7})", R"({"type":"explode"})",
        R"({"type":"wheel"})", R"({"type":"wheel","value":4096})", R"({"type":"wheel","value":-1})",
        R"({"type":"wheel","value":1.5})", R"({"type":"wheel","value":"12"})",
        R"({"type":"step","seconds":0})", R"({"type":"step","seconds":61})", R"({"type":"step"})",
        R"({"type":"speed","value":0})", R"({"type":"speed","value":5000})", R"({"type":"speed","value":"fast"})",
        R"({"type":"key","pin":"PD6","down":true})", R"({"type":"key","pin":"PD6"})",
        R"({"type":"watch","symbols":"x"})", R"({"type":"watch","symbols":["no_such_global"]})",
        R"({"type":"watch","symbols":[1]})",
    };
    for (const char *text : bad) {
        const auto reply = b->handle(text);
        ASSERT_TRUE(reply) << text;
        const json r = json::parse(*reply);
        EXPECT_EQ(r["type"], "error") << text;
        EXPECT_FALSE(r["message"].get<std::string>().empty()) << text;
    }
    EXPECT_EQ(b->virtual_s(), 0);
    EXPECT_EQ(b->session().board.wheel.value(), 0u);
    EXPECT_EQ(b->speed(), 1.0);
}

TEST(LiveBoardDownloads, PictureAndTraceAreWhatTheWritersMake)
{
    auto b = live(sim::EngineKind::Native, "screentour");
    b->handle(R"({"type":"step","seconds":0.3})");
    std::string error;
    const auto png = b->lcd_png(&error);
    ASSERT_GT(png.size(), 8u) << error;
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    const std::string vcd = b->vcd(&error);
    EXPECT_EQ(vcd.rfind("$version", 0), 0u) << error;
    EXPECT_NE(vcd.find("$enddefinitions"), std::string::npos);
}

} // namespace
