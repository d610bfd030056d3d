// The vboard command line: reports on standard output, and one clear line with exit code 2
// for a bad option or value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "engines.h"
#include "vboard_run.h"

namespace {

TEST(VboardCli, JsonReportOnStandardOutput)
{
    const Result r = vboard("run skewbank --engine native --wheel 0 --for 2s --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["image"], "skewbank");
    EXPECT_EQ(j["engine"], "native");
    EXPECT_EQ(j["cycles"], 32000000);
    EXPECT_EQ(j["pwm"]["PB6"]["period_cycles"], 16000);
    EXPECT_EQ(j["pwm"]["PB6"]["high_cycles"], 3840);
    EXPECT_EQ(j["pwm"]["PB7"]["high_cycles"], 11840);
    for (const char *port : {"A", "B", "C", "D", "E", "F"})
        EXPECT_TRUE(j["pins"].contains(std::string("P") + port + "0")) << port;
    EXPECT_EQ(j["pins"]["PB6"]["mode"], "pwm");
    EXPECT_EQ(j["pins"]["PB6"]["function"], "M0PWM0");
}

TEST(VboardCli, SummaryTableWithoutJson)
{
    const Result r = vboard("run skewbank --engine native --for 500ms");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PB6"), std::string::npos);
    EXPECT_NE(r.out.find("16000"), std::string::npos);
    EXPECT_NE(r.out.find("pin functions: PB4 M0PWM2, PB5 M0PWM3"), std::string::npos) << r.out;
}

TEST(VboardCli, SummarySaysWhyCyclesOrTheStackLineDiffer)
{
    const Result changed = vboard("run stridedrive --for 200ms"); // sets its own clock
    ASSERT_EQ(changed.status, 0) << changed.err;
    EXPECT_NE(changed.out.find("changed the clock during the run"), std::string::npos) << changed.out;
    const Result native = vboard("run skewbank --engine native --for 200ms");
    EXPECT_EQ(native.out.find("changed the clock"), std::string::npos) << native.out;
    EXPECT_NE(native.out.find("stack peak: not measured"), std::string::npos) << native.out;
}

struct BadCase {
    const char *name;
    const char *args;
    const char *says;
};

class VboardBadInput : public ::testing::TestWithParam<BadCase> {};

TEST_P(VboardBadInput, OneErrorLineAndExitCode2)
{
    const Result r = vboard(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VboardBadInput,
    ::testing::Values(BadCase{"WheelOutOfRange", "run skewbank --engine native --wheel 5000", "0 to 4095"},
                      BadCase{"ForNotADuration", "run skewbank --engine native --for abc", "not a duration"},
                      BadCase{"WheelTimeNotADuration", "run skewbank --engine native --wheel 10@xyz", "not a duration"},
                      BadCase{"UnknownEngine", "run skewbank --engine warp", "native or emulated"},
                      BadCase{"UnknownOption", "run skewbank --frobnicate", "frobnicate"},
                      BadCase{"NoImage", "run", "IMAGE"},
                      BadCase{"PressNotAKeyPin", "run knobview --engine native --press PB3@1s", "not a key pin"},
                      BadCase{"PressWithoutTime", "run knobview --engine native --press PD6", "PIN@T"},
                      BadCase{"PressBadDuration", "run knobview --engine native --press PD6@1s+long", "not a duration"},
                      BadCase{"PressOfNoLength", "run knobview --engine native --press PD6@1s+0ms", "longer than 0"},
                      BadCase{"BounceNotADuration", "run knobview --engine native --bounce 3", "not a duration"},
                      BadCase{"TracePinNotOnThePackage", "run skewbank --vcd /dev/null --vcd-pins PB6,PF7", "'PF7' is not a pin"},
                      BadCase{"TraceWindowBackwards", "run skewbank --vcd /dev/null --vcd-from 5ms --vcd-to 2ms", "not after the start"},
                      BadCase{"TraceWindowPastTheRun", "run skewbank --for 1s --vcd /dev/null --vcd-from 2s", "not before the end"},
                      BadCase{"TraceWindowWithoutTrace", "run skewbank --vcd-pins PB6", "give --vcd FILE"}),
    [](const auto &info) { return std::string(info.param.name); });

// Keys in the report: the image's own, every press as given (100 ms by default), the bounce;
// a press on a pin the image drives (PC7 carries knobview's LCD data) shows as contention.
TEST(VboardCli, PressesKeysAndContentionInTheReport)
{
    // The wheel moves while PC7 is held, so the loop sends display data over it.
    const Result r = vboard("run knobview --engine native --for 1s --press PD6@200ms --press PC7@0.5s+400ms "
                            "--wheel 3000@0.55s --bounce 2ms --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["keys"]["pins"], nlohmann::json({"PD0", "PD6"}));
    EXPECT_DOUBLE_EQ(j["keys"]["bounce_s"].get<double>(), 0.002);
    ASSERT_EQ(j["keys"]["presses"].size(), 2u);
    EXPECT_EQ(j["keys"]["presses"][0]["pin"], "PD6");
    EXPECT_DOUBLE_EQ(j["keys"]["presses"][0]["for_s"].get<double>(), 0.1);
    EXPECT_DOUBLE_EQ(j["keys"]["presses"][1]["at_s"].get<double>(), 0.5);
    ASSERT_TRUE(j["contention"].contains("PC7")) << j["contention"];
    EXPECT_GT(j["contention"]["PC7"]["episodes"].get<int>(), 0);
    EXPECT_FALSE(j["contention"].contains("PD6")) << "an input fights nobody";
    EXPECT_FALSE(j["pwm"].contains("PD6")) << "a key's edges are no waveform";

    const Result summary =
        vboard("run knobview --engine native --for 1s --press PC7@0.5s+50ms --press PC7@0.6s+300ms --wheel 3000@0.55s");
    ASSERT_EQ(summary.status, 0) << summary.err;
    EXPECT_NE(summary.out.find("keys: PD0, PD6"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("PC7 pressed at 0.5 s for 50 ms"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("contention on PC7"), std::string::npos) << summary.out;
}

TEST(VboardCli, AnInputAtTimeZeroNeedsNoUnit)
{
    const Result r = vboard("run skewbank --engine native --wheel 4095@0 --for 50ms --json -");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["pwm"]["PB6"]["period_cycles"],
              nlohmann::json::parse(vboard("run skewbank --engine native --wheel 4095 --for 50ms --json -").out)["pwm"]["PB6"]["period_cycles"]);
}

// Each engine, given the other's kind of image, says in one line which engine runs it.
TEST(VboardCli, AnImageForTheOtherEngineNamesTheRightOne)
{
    const std::string bin = VBOARD_BIN_DIR;
    const Result native = vboard("run " + bin + "/skewbank.elf --engine native");
    EXPECT_NE(native.status, 0);
    EXPECT_NE(native.err.find("run it with --engine emulated"), std::string::npos) << native.err;
    const Result emulated = vboard("run " + bin + "/native/skewbank.so");
    EXPECT_NE(emulated.status, 0);
    EXPECT_NE(emulated.err.find("run it with --engine native"), std::string::npos) << emulated.err;
    for (const Result *r : {&native, &emulated})
        EXPECT_EQ(std::count(r->err.begin(), r->err.end(), '\n'), 1) << r->err;
}

TEST(VboardCli, MissingImageIsAnErrorNotACrash)
{
    const Result r = vboard("run no_such_image --engine native");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no_such_image"), std::string::npos) << r.err;
}

std::string temp_file(const std::string &name, const std::string &content)
{
    const std::string path = ::testing::TempDir() + name + std::to_string(getpid());
    std::ofstream(path, std::ios::binary) << content;
    return path;
}

class VboardSerial : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(VboardSerial, ShowsUart0OnStandardOutput)
{
    const std::string in = temp_file("uart_in_", "xyz");
    const std::string engine = sim::engine_name(GetParam());
    const Result r = vboard("run " + sim::resolve_image("uart_probe", GetParam()) + " --engine " + engine + " --for 20ms --uart0 stdout --uart0-in " + in);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello from uart0\nXYZ") << "only UART0's bytes on standard output";
    EXPECT_NE(r.err.find("uart_probe on the"), std::string::npos) << "the summary moved to the errors";
    EXPECT_NE(r.err.find("uart0: 20 bytes sent, 3 received\n"), std::string::npos) << r.err;

    // Input from time T; output to a file; the report names what went through.
    const std::string out = ::testing::TempDir() + "uart_out_" + std::to_string(getpid());
    const Result j = vboard("run " + sim::resolve_image("uart_probe", GetParam()) + " --engine " + engine + " --for 20ms --uart0 " + out +
                            " --uart0-in " + in + "@15ms --json -");
    ASSERT_EQ(j.status, 0) << j.err;
    const auto report = nlohmann::json::parse(j.out);
    EXPECT_EQ(report["uart0"]["text"], "hello from uart0\nXYZ");
    std::ifstream f(out);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "hello from uart0\nXYZ");
    unlink(out.c_str());
    unlink(in.c_str());
}

INSTANTIATE_TEST_SUITE_P(Engines, VboardSerial, ::testing::ValuesIn(all_engines()), engine_label);

TEST(VboardCli, BadSerialOptionsAreOneLineErrors)
{
    const struct {
        const char *args, *message;
    } cases[] = {
        {"--uart0 stdout --json -", "cannot both write to standard output"},
        {"--uart0-in /nonexistent/input", "--uart0-in: cannot read /nonexistent/input"},
        {"--uart0 /nonexistent/dir/out", "--uart0: cannot write"},
    };
    for (const auto &c : cases) {
        const Result r = vboard("run " + sim::resolve_image("uart_probe", sim::EngineKind::Emulated) + " --for 1ms " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

} // namespace
