// The ground floor's two queues on their own: the scheduler's event queue (order, events that
// schedule events, callables that own something) and a pin's edge log as a ring (what it
// keeps and drops, and that it reads as a plain sequence once it has wrapped).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/pins.h"
#include "core/scheduler.h"

namespace {

TEST(Scheduler, RunsEventsInCycleOrderAndSameCycleEventsInTheOrderScheduled)
{
    sim::Scheduler sched;
    std::vector<std::string> ran;
    // Slots freed by earlier events are reused: order must come from the schedule, not the slot.
    sched.at(5, [&] { ran.push_back("a5"); });
    sched.advance_to(5);
    sched.at(9, [&] { ran.push_back("b9"); });
    sched.at(7, [&] {
        ran.push_back("c7");
        sched.at(7, [&] { ran.push_back("d7 from c7"); }); // now: runs after every 7 already queued
        sched.after(1, [&] { ran.push_back("e8 from c7"); });
    });
    sched.at(7, [&] { ran.push_back("f7"); });
    sched.at(3, [&] { ran.push_back("g3 becomes now"); }); // in the past: runs at now (5)
    std::vector<sim::Cycle> at;
    while (sched.run_one(100))
        at.push_back(sched.now());
    EXPECT_EQ(ran, (std::vector<std::string>{"a5", "g3 becomes now", "c7", "f7", "d7 from c7", "e8 from c7", "b9"}));
    EXPECT_EQ(at, (std::vector<sim::Cycle>{5, 7, 7, 7, 8, 9}));
}

TEST(Scheduler, KeepsWhatAnEventOwnsUntilItRunsAndReleasesItOnReset)
{
    sim::Scheduler sched;
    auto held = std::make_shared<std::string>("payload");
    std::string seen;
    for (int i = 0; i < 40; ++i) // enough to grow the queue's storage while events wait
        sched.at(10 + sim::Cycle(i), [held, &seen, i] {
            if (i == 0)
                seen = *held;
        });
    EXPECT_EQ(held.use_count(), 41);
    sched.advance_to(10);
    EXPECT_EQ(seen, "payload");
    EXPECT_EQ(held.use_count(), 40) << "a run event lets go of its captures";
    EXPECT_EQ(sched.next_event(), 11u);
    sched.reset();
    EXPECT_EQ(held.use_count(), 1) << "reset drops every waiting event";
    EXPECT_EQ(sched.next_event(), sim::kNever);
    EXPECT_EQ(sched.now(), 0u);
}

std::vector<sim::Cycle> cycles(const sim::EdgeLog &log)
{
    std::vector<sim::Cycle> out;
    for (const sim::Edge &e : log)
        out.push_back(e.cycle);
    return out;
}

TEST(EdgeLog, KeepsTheNewestEdgesOldestFirstAcrossTheWrap)
{
    sim::EdgeLog log;
    size_t dropped = 0;
    for (sim::Cycle c = 1; c <= 11; ++c)
        dropped += log.push(c * 10, int(c & 1), 4);
    EXPECT_EQ(dropped, 7u);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{80, 90, 100, 110}));
    EXPECT_EQ(log.front().cycle, 80u);
    EXPECT_EQ(log.back().cycle, 110u);
    EXPECT_EQ(log[2].level, 0);
    EXPECT_EQ(log.back().level, 1);

    // What the live board and the report do with it: search, step, measure distances.
    auto it = std::upper_bound(log.begin(), log.end(), sim::Cycle(95),
                               [](sim::Cycle c, const sim::Edge &e) { return c < e.cycle; });
    EXPECT_EQ(it->cycle, 100u);
    EXPECT_EQ(std::distance(it, log.end()), 2);
    it += 1;
    EXPECT_EQ((*it).cycle, 110u);
    EXPECT_EQ((it - 3)->cycle, 80u);
    const std::deque<sim::Edge> copy = log;
    ASSERT_EQ(copy.size(), 4u);
    EXPECT_EQ(copy.front().cycle, 80u);
}

TEST(EdgeLog, AShrunkCapacityDropsOneEdgePerPushAndALargerOneKeepsEverything)
{
    sim::EdgeLog log;
    for (sim::Cycle c = 1; c <= 6; ++c)
        log.push(c, 0, 4); // wrapped: 3 4 5 6
    EXPECT_TRUE(log.push(7, 0, 2));
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{4, 5, 6, 7})) << "one edge goes per push";
    EXPECT_TRUE(log.push(8, 0, 2));
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{5, 6, 7, 8}));
    EXPECT_FALSE(log.push(9, 0, 8));
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{5, 6, 7, 8, 9}));
    EXPECT_TRUE(log.push(10, 0, 0));
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{6, 7, 8, 9, 10}));
    log.clear();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(log.push(1, 1, 0)) << "a log that keeps nothing drops every edge";
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(log.push(1, 1, 8));
    EXPECT_EQ(cycles(log), (std::vector<sim::Cycle>{1}));
}

// Rings of the default size go back to a common stock when a log goes and serve the next
// log (a new board's): nothing of the old edges shows. A larger capacity grows the ring past
// that size with every edge kept in order.
TEST(EdgeLog, AReusedRingStartsEmptyAndAGrownOneKeepsItsOrder)
{
    constexpr size_t kDefault = size_t(1) << 16;
    {
        sim::EdgeLog old;
        for (sim::Cycle c = 0; c < kDefault + 5; ++c)
            old.push(c, 1, kDefault);
        EXPECT_EQ(old.front().cycle, 5u);
    }
    sim::EdgeLog fresh;
    EXPECT_FALSE(fresh.push(1000000, 0, kDefault));
    EXPECT_FALSE(fresh.push(1000001, 1, kDefault));
    EXPECT_EQ(cycles(fresh), (std::vector<sim::Cycle>{1000000, 1000001}));

    sim::EdgeLog big;
    size_t dropped = 0;
    for (sim::Cycle c = 0; c < 3 * kDefault; ++c)
        dropped += big.push(c, int(c & 1), 2 * kDefault);
    EXPECT_EQ(dropped, kDefault);
    ASSERT_EQ(big.size(), 2 * kDefault);
    for (size_t i = 0; i < big.size(); i += 4099)
        ASSERT_EQ(big[i].cycle, kDefault + i) << i;
    EXPECT_EQ(big.back().cycle, 3 * kDefault - 1);
}

// A long wave that fills the whole log is kept as the wave until the edges are read; edges
// after it, a capacity that shrinks or grows, and reading in between all leave what pushing
// every edge would have left.
TEST(EdgeLog, AWaveThatFillsTheLogLeavesWhatItsEdgesWould)
{
    sim::Wave w; // a 1-in-10 pulse from cycle 1000
    w.origin = 1000;
    w.period = 10;
    w.at[0] = 3, w.level[0] = 1;
    w.at[1] = 4, w.level[1] = 0;
    w.count = 2;
    struct Case {
        const char *name;
        size_t before, capacity, wave_edges, after, after_capacity;
        bool read_between;
    };
    const Case cases[] = {
        {"wave only", 0, 8, 8, 0, 8, false},
        {"old edges dropped", 5, 8, 20, 0, 8, false},
        {"edges after the wave push its oldest out", 5, 8, 20, 3, 8, false},
        {"more edges after it than it kept", 2, 8, 9, 12, 8, false},
        {"read, then more edges", 2, 8, 9, 5, 8, true},
        {"capacity shrunk after it: one goes per edge", 6, 8, 8, 4, 3, false},
        {"capacity grown after it: everything stays", 6, 8, 8, 6, 32, false},
        {"the ring outgrows its slots behind the wave", 6, 8, 8, 20, 32, false},
        {"a large log: the ring outgrows its first size behind the wave", 0, 200000, 200000, 70000, 200000, false},
    };
    for (const Case &c : cases) {
        sim::EdgeLog edge_by_edge, waved;
        size_t dropped_each = 0, dropped_waved = 0;
        for (size_t i = 0; i < c.before; ++i) {
            dropped_each += edge_by_edge.push(i, int(i & 1), c.capacity);
            dropped_waved += waved.push(i, int(i & 1), c.capacity);
        }
        w.for_each_edge(0, c.wave_edges, [&](sim::Cycle at, int level) {
            dropped_each += edge_by_edge.push(at, level, c.capacity);
        });
        const uint64_t keep = std::max(c.capacity, waved.size());
        ASSERT_GE(c.wave_edges, keep) << c.name;
        dropped_waved += c.wave_edges - keep + waved.replace_with_wave(w, c.wave_edges - keep, c.wave_edges);
        if (c.read_between)
            EXPECT_EQ(cycles(waved), cycles(edge_by_edge)) << c.name;
        for (size_t i = 0; i < c.after; ++i) {
            const sim::Cycle at = 100000 + i;
            dropped_each += edge_by_edge.push(at, int(i & 1), c.after_capacity);
            dropped_waved += waved.push(at, int(i & 1), c.after_capacity);
        }
        EXPECT_EQ(waved.size(), edge_by_edge.size()) << c.name;
        EXPECT_EQ(dropped_waved, dropped_each) << c.name;
        EXPECT_EQ(cycles(waved), cycles(edge_by_edge)) << c.name;
        ASSERT_FALSE(waved.empty()) << c.name;
        EXPECT_EQ(waved.back().level, edge_by_edge.back().level) << c.name;
    }
}

} // namespace
