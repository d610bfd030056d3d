// Virtual time across clock changes, and the pin traces written from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engines.h"
#include "report/pwm_measure.h"
#include "report/vcd.h"

namespace {

// Complementary outputs from their edge logs: each time both are high counts once.
TEST(BothHigh, CountsEveryOverlapOfTwoTraces)
{
    using E = std::deque<sim::Edge>;
    const struct {
        const char *name;
        E a, b;
        int a_now, b_now, want;
    } cases[] = {
        {"dead band between", E{{100, 1}, {200, 0}, {500, 1}}, E{{220, 1}, {480, 0}}, 0, 0, 0},
        {"edges at the same cycle", E{{100, 1}, {200, 0}}, E{{200, 1}, {300, 0}}, 0, 0, 0},
        {"overlap of one cycle", E{{100, 1}, {201, 0}}, E{{200, 1}, {300, 0}}, 0, 0, 1},
        {"two overlaps", E{{100, 1}, {400, 0}}, E{{150, 1}, {200, 0}, {300, 1}, {350, 0}}, 0, 0, 2},
        {"one pin quiet high", E{{100, 1}, {200, 0}}, E{}, 0, 1, 1},
        {"one pin quiet low", E{{100, 1}, {200, 0}}, E{}, 0, 0, 0},
        // b's kept log starts at 300: before it nothing is known of b, so a's pulse at 100
        // is not held against it.
        {"history lost", E{{100, 1}, {200, 0}, {400, 1}, {450, 0}}, E{{300, 0}, {420, 1}}, 0, 0, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sim::count_both_high(c.a, c.b, c.a_now, c.b_now), c.want) << c.name;
}

TEST(TimeBase, EveryCycleOfTheRunConvertsAtTheClockItRanAt)
{
    sim::TimeBase t;
    t.reset(16000000);                // 62.5 ns a cycle
    t.clock_changed(16000, 3125000);  // 1 ms in, then 320 ns a cycle
    t.clock_changed(19125, 20000000); // 2 ms in, then 50 ns a cycle
    EXPECT_EQ(t.ps_at(8000), 500000000u);
    EXPECT_EQ(t.ps_at(16000), 1000000000u);
    EXPECT_EQ(t.ps_at(17000), 1320000000u);
    EXPECT_EQ(t.ps_at(19125 + 20), 2001000000u);
    EXPECT_EQ(t.cycle_at(2001000000u), 19145u);
    EXPECT_EQ(t.cycle_at(2001000001u), 19146u) << "rounds up to the first cycle at or after";
    // A clock whose cycle is no whole number of picoseconds (83333.3 ps): times round down,
    // cycles up, as at the clocks that are.
    t.clock_changed(20000, 12000000);
    EXPECT_EQ(t.ps_at(20000), 2043750000u);
    EXPECT_EQ(t.ps_at(20007), 2044333333u);
    EXPECT_EQ(t.cycle_at(2044333333u), 20007u);
    EXPECT_EQ(t.cycle_at(2044333334u), 20008u);
    EXPECT_EQ(t.ps_at(17000), 1320000000u) << "an earlier stretch keeps its own clock";
}

struct Vcd {
    std::map<std::string, std::string> names; // identifier -> pin
    std::map<std::string, std::vector<std::pair<uint64_t, int>>> changes; // pin -> (ps, level)
    bool monotonic = true;
};

Vcd parse_vcd(const std::string &path)
{
    Vcd v;
    std::ifstream in(path);
    std::string line;
    uint64_t now = 0;
    bool body = false;
    while (std::getline(in, line)) {
        if (line.rfind("$var", 0) == 0) {
            std::istringstream w(line);
            std::string var, wire, width, id, name;
            w >> var >> wire >> width >> id >> name;
            v.names[id] = name;
        } else if (line == "$end") {
            body = true; // end of the initial values
        } else if (!line.empty() && line[0] == '#') {
            const uint64_t t = std::stoull(line.substr(1));
            v.monotonic = v.monotonic && t >= now;
            now = t;
        } else if (body && (line[0] == '0' || line[0] == '1')) {
            v.changes[v.names[line.substr(1)]].push_back({now, line[0] - '0'});
        }
    }
    return v;
}

std::string temp_path()
{
    char path[] = "/tmp/vboard-trace-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    return path;
}

// Runs `s` to `seconds` with a trace of `o` recorded; the trace's path.
std::string traced_run(sim::Session &s, const sim::VcdOptions &o, double seconds)
{
    const std::string path = temp_path();
    sim::VcdWriter w;
    std::string error;
    EXPECT_TRUE(w.open(s.board.chip, path, o, &error)) << error;
    s.run_to(seconds);
    EXPECT_TRUE(w.finish(&error)) << error;
    return path;
}

// Longer than the pin log keeps (65536 edges of PB6 take 32.8 s at wheel 0): the trace must
// still hold every edge, written as the run went.
TEST(Vcd, HoldsEveryEdgeOfARunLongerThanThePinLog)
{
    auto s = start(sim::EngineKind::Native, "skewbank");
    sim::VcdOptions o;
    o.pins = {sim::Pin{1, 6}};
    const std::string path = traced_run(*s, o, 40.0);
    const Vcd v = parse_vcd(path);
    unlink(path.c_str());

    EXPECT_TRUE(v.monotonic);
    EXPECT_EQ(v.names.size(), 1u);
    const auto &pb6 = v.changes.at("PB6");
    const auto &log = s->board.chip.pins.edges(sim::Pin{1, 6});
    EXPECT_GT(s->board.chip.pins.dropped_edges(sim::Pin{1, 6}), 0u);
    EXPECT_EQ(pb6.size(), log.size() + s->board.chip.pins.dropped_edges(sim::Pin{1, 6}));
    // The newest edges agree with the pin log, level and time.
    ASSERT_GE(pb6.size(), log.size());
    for (size_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(pb6[pb6.size() - k].second, log[log.size() - k].level);
        EXPECT_EQ(pb6[pb6.size() - k].first, s->board.chip.time.ps_at(log[log.size() - k].cycle));
    }
    // One 16000-cycle period at 16 MHz is exactly 1 ms, early in the run and at its end.
    std::vector<uint64_t> rises;
    for (const auto &[ps, level] : pb6)
        if (level)
            rises.push_back(ps);
    ASSERT_GE(rises.size(), 39000u);
    EXPECT_EQ(rises[1001] - rises[1000], 1000000000u);
    EXPECT_EQ(rises.back() - rises[rises.size() - 2], 1000000000u);
}

TEST(Vcd, AWindowStartsWithTheLevelsAtItsStartAndStopsAtItsEnd)
{
    auto s = start(sim::EngineKind::Native, "skewbank");
    sim::VcdOptions o;
    o.from_ps = 10'000'000'100; // 10 ms and a little: inside a period
    o.to_ps = 12'500'000'000;
    const std::string path = traced_run(*s, o, 0.02);
    const Vcd v = parse_vcd(path);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(path.c_str());

    EXPECT_EQ(v.names.size(), 43u) << "every pin of ports A-F on the package";
    EXPECT_NE(text.find("#10000000100\n$dumpvars\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 13), "#12500000000\n");
    // Each pin's changes lie inside the window and alternate, starting from the level the
    // pin log shows at the window's start.
    const auto &log = s->board.chip.pins.edges(sim::Pin{1, 6});
    int at_start = 0;
    for (const auto &e : log)
        if (s->board.chip.time.ps_at(e.cycle) < o.from_ps)
            at_start = e.level;
    const auto &pb6 = v.changes.at("PB6");
    ASSERT_GE(pb6.size(), 5u);
    EXPECT_NE(pb6.front().second, at_start);
    for (const auto &[ps, level] : pb6) {
        EXPECT_GE(ps, o.from_ps);
        EXPECT_LE(ps, o.to_ps);
    }
    for (size_t k = 1; k < pb6.size(); ++k)
        EXPECT_NE(pb6[k].second, pb6[k - 1].second);
}

} // namespace
