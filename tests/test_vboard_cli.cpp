// The vboard command line: reports on standard output, and one clear line with exit code 2
// for a bad option or value.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

struct Result {
    int status;
    std::string out, err;
};

Result vboard(const std::string &args)
{
    // ctest runs cases in parallel: each call gets its own file for standard error.
    std::string err_file = ::testing::TempDir() + "vboard_err_XXXXXX";
    const int fd = mkstemp(err_file.data());
    if (fd >= 0)
        close(fd);
    const std::string cmd = std::string(VBOARD_BIN_DIR) + "/vboard " + args + " 2>" + err_file;
    Result r{};
    FILE *p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (FILE *e = fopen(err_file.c_str(), "r")) {
        while ((n = fread(buf.data(), 1, buf.size(), e)) > 0)
            r.err.append(buf.data(), n);
        fclose(e);
    }
    unlink(err_file.c_str());
    return r;
}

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
}

TEST(VboardCli, SummaryTableWithoutJson)
{
    const Result r = vboard("run skewbank --engine native --for 500ms");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PB6"), std::string::npos);
    EXPECT_NE(r.out.find("16000"), std::string::npos);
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
                      BadCase{"NoImage", "run", "IMAGE"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(VboardCli, MissingImageIsAnErrorNotACrash)
{
    const Result r = vboard("run no_such_image --engine native");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("no_such_image"), std::string::npos) << r.err;
}

} // namespace
