// Virtual time across clock changes, and the pin traces written from it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

#include "engines.h"
#include "report/vcd.h"

namespace {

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

TEST(Vcd, HoldsEveryRecordedEdgeAtItsVirtualTime)
{
    auto s = start(sim::EngineKind::Native, "skewbank");
    s->run_to(0.02);
    char path[] = "/tmp/vboard-trace-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string error;
    ASSERT_TRUE(sim::write_vcd(s->board.chip, path, &error)) << error;
    const Vcd v = parse_vcd(path);
    unlink(path);

    EXPECT_TRUE(v.monotonic);
    EXPECT_EQ(v.names.size(), 43u) << "every pin of ports A-F on the package";
    const auto &pb6 = v.changes.at("PB6");
    EXPECT_EQ(pb6.size(), s->board.chip.pins.edges(sim::Pin{1, 6}).size());
    // The last two rising edges: one 16000-cycle period at 16 MHz is exactly 1 ms.
    std::vector<uint64_t> rises;
    for (const auto &[ps, level] : pb6)
        if (level)
            rises.push_back(ps);
    ASSERT_GE(rises.size(), 3u);
    EXPECT_EQ(rises.back() - rises[rises.size() - 2], 1000000000u);
}

} // namespace
