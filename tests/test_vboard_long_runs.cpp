// Long runs from the command line: whole-run traces that another tool reads, memory that
// stays bounded however long the run, and Ctrl-C that still leaves a report.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>

#include <nlohmann/json.hpp>

#include "vboard_process.h"

namespace {

std::string temp(const std::string &name) { return ::testing::TempDir() + name + "_" + std::to_string(getpid()); }

// Values of one annotation of sigrok's PWM decoder ("pwm-1: 24.000000%", "pwm-1: 1000.0 μs").
std::vector<double> sigrok_pwm(const std::string &vcd, const std::string &pin, const std::string &what)
{
    const std::string cmd = "sigrok-cli -i " + vcd + " -I vcd:downsample=62500 -P pwm:data=" + pin +
                            " -A pwm=" + what + " 2>&1";
    std::vector<double> values;
    FILE *p = popen(cmd.c_str(), "r");
    char line[256];
    while (p && fgets(line, sizeof line, p)) {
        std::cmatch m;
        if (std::regex_search(line, m, std::regex(R"(pwm-1: ([0-9.]+) ?(%|ms|μs|us|s)?)"))) {
            double v = std::atof(m[1].str().c_str());
            if (m[2] == "ms")
                v *= 1e-3;
            else if (m[2] == "μs" || m[2] == "us")
                v *= 1e-6;
            values.push_back(v);
        }
    }
    if (p)
        pclose(p);
    return values;
}

TEST(VboardTraces, SigrokFindsThePeriodAndDutyOfTheReport)
{
    const std::string vcd = temp("sigrok.vcd"), report = temp("sigrok.json");
    const Child c = run_vboard({"run", "skewbank", "--wheel", "0", "--for", "30ms", "--vcd", vcd,
                                "--vcd-pins", "PB6,PB7", "--json", report});
    ASSERT_EQ(c.status, 0) << c.err;
    const auto j = nlohmann::json::parse(slurp(report));
    for (const char *pin : {"PB6", "PB7"}) {
        const auto periods = sigrok_pwm(vcd, pin, "period");
        const auto duties = sigrok_pwm(vcd, pin, "duty-cycle");
        ASSERT_GE(periods.size(), 10u) << pin << ": is sigrok-cli installed?";
        ASSERT_GE(duties.size(), 10u) << pin;
        const double period_cycles = j["pwm"][pin]["period_cycles"];
        const double duty = 100.0 * j["pwm"][pin]["high_cycles"].get<double>() / period_cycles;
        // The decoder's first periods start at the trace's start, before the bank settled.
        EXPECT_NEAR(periods.back() * 16e6, period_cycles, 0.5) << pin;
        EXPECT_NEAR(duties.back(), duty, 1e-3) << pin;
    }
    std::remove(vcd.c_str());
    std::remove(report.c_str());
}

TEST(VboardTraces, MemoryStaysBoundedAsTheTraceGrows)
{
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer keeps freed memory in quarantine, so resident size says nothing
    // here; it reports leaks itself.
    GTEST_SKIP() << "resident size is not the program's under the address sanitizer";
#endif
    const std::string vcd = temp("bounded.vcd");
    auto run = [&](const char *length) {
        const Child c = run_vboard({"run", "skewbank", "--engine", "native", "--for", length, "--vcd", vcd,
                                    "--vcd-pins", "PB6,PB7,PC4,PC5"});
        EXPECT_EQ(c.status, 0) << c.err;
        std::ifstream f(vcd, std::ios::ate);
        return std::make_pair(c.max_rss_kb, long(f.tellg()));
    };
    // Both past the point where the pin log is full (32.8 s), so only the trace differs.
    const auto [rss_short, size_short] = run("40s");
    const auto [rss_long, size_long] = run("200s");
    std::remove(vcd.c_str());
    EXPECT_GT(size_long, 4 * size_short);
    EXPECT_LT(rss_long - rss_short, 4096) << "kilobytes more for a trace " << size_long - size_short
                                          << " bytes longer";
}

// On a terminal (a pseudo-terminal from script(1)), a run longer than a second of wall time
// shows its progress; with standard error in a file, the same run shows none. The run is long
// enough to last several seconds even on a fast engine.
TEST(VboardProgress, ShownOnATerminalOnly)
{
    const std::string run = std::string(VBOARD_BIN_DIR) + "/vboard run screentour --for 300s";
    const std::string typescript = temp("progress.tty");
    ASSERT_EQ(std::system(("script -qec '" + run + "' " + typescript + " >/dev/null").c_str()), 0);
    const std::string tty = slurp(typescript);
    EXPECT_NE(tty.find("s of 300.000 s virtual ("), std::string::npos) << tty.substr(0, 400);
    EXPECT_NE(tty.find("x real time"), std::string::npos);
    const Child plain = run_vboard({"run", "screentour", "--for", "300s"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err.find("virtual ("), std::string::npos) << plain.err;
    std::remove(typescript.c_str());
}

TEST(VboardInterrupt, CtrlCEndsTheRunWithAValidReportAndTrace)
{
    const std::string vcd = temp("interrupt.vcd"), report = temp("interrupt.json");
    const auto start = std::chrono::steady_clock::now();
    const Child c = run_vboard({"run", "screentour", "--for", "1000s", "--vcd", vcd, "--json", report}, 0.5);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(c.status, 130) << c.err;
    EXPECT_LT(wall, 5.0) << "the run ends at once";
    EXPECT_NE(c.err.find("interrupted at"), std::string::npos) << c.err;
    const auto j = nlohmann::json::parse(slurp(report));
    EXPECT_EQ(j["interrupted"], true);
    EXPECT_GT(j["virtual_s"].get<double>(), 0.0);
    EXPECT_LT(j["virtual_s"].get<double>(), 1000.0);
    EXPECT_EQ(j["lcd"]["on"], true) << "the display state of the time run";
    // The trace ends at the time the run reached.
    const std::string text = slurp(vcd);
    const size_t last = text.rfind('#');
    ASSERT_NE(last, std::string::npos);
    const double end_s = std::stod(text.substr(last + 1)) * 1e-12;
    EXPECT_NEAR(end_s, j["virtual_s"].get<double>(), 1e-6);
    std::remove(vcd.c_str());
    std::remove(report.c_str());
}

} // namespace
