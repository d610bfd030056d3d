// The SSI model at register level: reset values, the 8-deep FIFOs and the status flags, the
// bit clock from the prescaler, the four clock modes on the Clk/Fss/Tx/Rx signals with the
// cycle of every edge, receive overrun and the interrupt line.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chip_bench.h"
#include "core/model_gaps.h"
#include "tm4c/nvic.h"
#include "core/scheduler.h"
#include "tm4c/signals.h"
#include "tm4c/ssi.h"

namespace {

using sim::Cycle;

// Data-sheet offsets and fields, typed here on purpose rather than taken from the model.
constexpr uint32_t CR0 = 0x000, CR1 = 0x004, DR = 0x008, SR = 0x00C, CPSR = 0x010, IM = 0x014,
                   RIS = 0x018, MIS = 0x01C, ICR = 0x020, CC = 0xFC8;
constexpr uint32_t kSpo = 1u << 6, kSph = 1u << 7;
constexpr uint32_t kLbm = 1u << 0, kSse = 1u << 1, kSlave = 1u << 2;
constexpr uint32_t kTfe = 1u << 0, kTnf = 1u << 1, kRne = 1u << 2, kRff = 1u << 3, kBsy = 1u << 4;
constexpr uint32_t kRor = 1u << 0, kRxHalf = 1u << 2, kTxHalf = 1u << 3;
constexpr int kIrq = 58;

constexpr uint32_t cr0(uint32_t scr, uint32_t bits, uint32_t mode_bits = 0) { return scr << 8 | mode_bits | (bits - 1); }

struct Edge {
    Cycle at;
    int level;
};

class SsiModel : public ::testing::Test {
protected:
    SsiModel()
    {
        ssi.attach_gaps(&gaps);
        for (const char *name : {"SSI3Clk", "SSI3Tx", "SSI3Fss"})
            signals.on_change(name, [this, name](int level) { trace[name].push_back({sched.now(), level}); });
    }
    void run(Cycle n) { sched.advance_to(sched.now() + n); }
    bool pending() { return nvic.read(0x200 + 4 * (kIrq / 32)) >> (kIrq % 32) & 1; }
    // Frames seen on Tx, sampled at the capture edges of the clock mode (leading edges, away
    // from the idle level, for phase 0; trailing edges for phase 1).
    std::vector<uint32_t> tx_frames(bool spo, bool sph, int bits)
    {
        std::vector<uint32_t> frames;
        const auto &clk = trace["SSI3Clk"], &tx = trace["SSI3Tx"];
        uint32_t v = 0;
        int n = 0;
        for (const Edge &e : clk) {
            const bool leading = e.level != int(spo);
            if (leading == sph)
                continue;
            int level = 0; // Tx as it stood just before this edge
            for (const Edge &t : tx)
                if (t.at < e.at)
                    level = t.level;
            v = v << 1 | uint32_t(level);
            if (++n == bits) {
                frames.push_back(v);
                v = 0;
                n = 0;
            }
        }
        return frames;
    }

    sim::Scheduler sched;
    sim::Signals signals;
    sim::Nvic nvic;
    sim::ModelGaps gaps;
    sim::Pins pins{sched};
    sim::Ssi ssi{"SSI3", kIrq, sched, signals, pins, nvic};
    std::map<std::string, std::vector<Edge>> trace;
};

TEST_F(SsiModel, ResetsToEmptyFifosAndIdleLines)
{
    ssi.write(CR0, cr0(9, 8));
    ssi.write(DR, 0x12);
    ssi.reset();
    EXPECT_EQ(ssi.read(SR), kTfe | kTnf);
    EXPECT_EQ(ssi.read(RIS), kTxHalf);
    for (uint32_t off : {CR0, CR1, CPSR, IM, MIS, CC})
        EXPECT_EQ(ssi.read(off), 0u) << off;
    EXPECT_EQ(signals.level("SSI3Clk"), 0);
    EXPECT_EQ(signals.level("SSI3Fss"), 1) << "frame select is active low";
    EXPECT_EQ(gaps.count(), 0u);
}

TEST_F(SsiModel, TransmitFifoHoldsEightFramesAndLosesTheNinth)
{
    ssi.write(CPSR, 2);
    ssi.write(CR0, cr0(0, 8));
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(ssi.read(SR) & kTnf) << i;
        ssi.write(DR, 0x10 + i);
    }
    EXPECT_EQ(ssi.read(SR), kBsy) << "full, not empty, queued frames count as busy";
    ssi.write(DR, 0xEE);
    EXPECT_TRUE(trace["SSI3Clk"].empty()) << "nothing moves while SSE is clear";

    ssi.write(CR1, kSse);
    run(8 * 20);
    EXPECT_EQ(tx_frames(false, false, 8), (std::vector<uint32_t>{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
    EXPECT_EQ(ssi.read(SR), kTfe | kTnf | kRne | kRff);
    EXPECT_FALSE(ssi.read(RIS) & kRor) << "eight received frames fit";
}

struct Rate {
    uint32_t cpsdvsr, scr;
    Cycle bit;
};

class SsiBitClock : public SsiModel, public ::testing::WithParamInterface<Rate> {};

TEST_P(SsiBitClock, BitTimeIsPrescalerTimesOnePlusScr)
{
    const Rate r = GetParam();
    ssi.write(CPSR, r.cpsdvsr);
    ssi.write(CR0, cr0(r.scr, 8));
    ssi.write(CR1, kSse);
    const Cycle start = sched.now();
    ssi.write(DR, 0xA5);
    const auto &clk = trace["SSI3Clk"];
    run(8 * r.bit - 1);
    EXPECT_TRUE(ssi.read(SR) & kBsy) << "the last bit is still on the wire";
    run(1);
    EXPECT_FALSE(ssi.read(SR) & kBsy);
    ASSERT_EQ(clk.size(), 16u);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(clk[2 * k].at, start + k * r.bit + r.bit / 2) << "rise " << k;
        EXPECT_EQ(clk[2 * k + 1].at, start + (k + 1) * r.bit) << "fall " << k;
    }
}

// 50 kbit/s from 12.5 MHz; the fastest rate; a prescaler above 2; the slowest rate.
INSTANTIATE_TEST_SUITE_P(Rates, SsiBitClock,
                         ::testing::Values(Rate{2, 124, 250}, Rate{2, 0, 2}, Rate{8, 199, 1600},
                                           Rate{254, 255, 254 * 256}));

struct Mode {
    bool spo, sph;
};

class SsiClockMode : public SsiModel, public ::testing::WithParamInterface<Mode> {};

TEST_P(SsiClockMode, ShiftsMsbFirstAndCapturesOnTheModesEdge)
{
    const Mode m = GetParam();
    ssi.write(CPSR, 2);
    ssi.write(CR0, cr0(4, 8, (m.spo ? kSpo : 0) | (m.sph ? kSph : 0)));
    EXPECT_EQ(signals.level("SSI3Clk"), int(m.spo)) << "idle level";
    trace.clear(); // from here on every clock edge belongs to the frame

    // A slave on Rx sending 0x3C: it puts its first bit out when Fss falls (phase 0) and
    // every later bit on the launch edges, where the master moves Tx too.
    const uint8_t slave = 0x3C;
    int sent = 0;
    auto put = [&] { signals.set("SSI3Rx", sent < 8 ? (slave >> (7 - sent++)) & 1 : 0); };
    signals.on_change("SSI3Fss", [&](int level) {
        if (level == 0 && !m.sph)
            put();
    });
    signals.on_change("SSI3Clk", [&](int level) {
        const bool leading = level != int(m.spo);
        if (leading == m.sph)
            put();
    });

    ssi.write(CR1, kSse);
    ssi.write(DR, 0x96);
    run(100);
    EXPECT_EQ(tx_frames(m.spo, m.sph, 8), std::vector<uint32_t>{0x96});
    EXPECT_EQ(ssi.read(DR), slave);
    EXPECT_EQ(signals.level("SSI3Clk"), int(m.spo)) << "back to idle";
    // Tx moves only on launch edges, or before the first edge in phase 0.
    const auto &clk = trace["SSI3Clk"];
    for (const Edge &t : trace["SSI3Tx"]) {
        if (!m.sph && t.at < clk.front().at)
            continue;
        bool on_launch = false;
        for (const Edge &e : clk)
            on_launch |= e.at == t.at && ((e.level != int(m.spo)) == m.sph);
        EXPECT_TRUE(on_launch) << "Tx changed at " << t.at;
    }
    EXPECT_EQ(gaps.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, SsiClockMode,
                         ::testing::Values(Mode{false, false}, Mode{false, true}, Mode{true, false}, Mode{true, true}),
                         [](const auto &info) {
                             return std::string("spo") + (info.param.spo ? "1" : "0") + "_sph" + (info.param.sph ? "1" : "0");
                         });

TEST_F(SsiModel, FrameSelectIsLowForEachFrameAndHighBetweenThem)
{
    ssi.write(CPSR, 2);
    ssi.write(CR0, cr0(0, 4));
    ssi.write(CR1, kSse);
    ssi.write(DR, 0x5);
    ssi.write(DR, 0xA);
    run(100);
    const auto &fss = trace["SSI3Fss"];
    ASSERT_EQ(fss.size(), 4u);
    // 4-bit frames of 2-cycle bits: low for 8 cycles, high for half a bit in between.
    EXPECT_EQ(fss[1].at - fss[0].at, 8u);
    EXPECT_EQ(fss[2].at - fss[1].at, 1u);
    EXPECT_EQ(fss[3].at - fss[2].at, 8u);
    EXPECT_EQ(tx_frames(false, false, 4), (std::vector<uint32_t>{0x5, 0xA}));
}

TEST_F(SsiModel, ReceiveOverrunLosesTheFrameAndRaisesTheInterrupt)
{
    ssi.write(CPSR, 2);
    ssi.write(CR0, cr0(0, 8));
    ssi.write(CR1, kSse | kLbm); // loopback: each frame comes back as sent
    ssi.write(IM, kRor);
    for (uint32_t i = 0; i < 4; ++i)
        ssi.write(DR, i);
    run(200);
    EXPECT_EQ(ssi.read(RIS) & (kRxHalf | kRor), kRxHalf);
    EXPECT_FALSE(pending());
    for (uint32_t i = 4; i < 9; ++i)
        ssi.write(DR, i);
    run(400);
    EXPECT_TRUE(ssi.read(RIS) & kRor);
    EXPECT_EQ(ssi.read(MIS), kRor);
    EXPECT_TRUE(pending()) << "IRQ 58";
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(ssi.read(DR), i) << "the ninth frame is the lost one";
    EXPECT_FALSE(ssi.read(SR) & kRne);
    ssi.write(ICR, kRor);
    EXPECT_EQ(ssi.read(RIS) & kRor, 0u);
}

TEST_F(SsiModel, TransmitInterruptFollowsTheFifoLevel)
{
    ssi.write(CR0, cr0(0, 8));
    for (uint32_t i = 0; i < 4; ++i)
        ssi.write(DR, i);
    EXPECT_TRUE(ssi.read(RIS) & kTxHalf) << "four queued: half empty";
    ssi.write(DR, 4);
    EXPECT_FALSE(ssi.read(RIS) & kTxHalf);
}

TEST_F(SsiModel, UnmodelledModesAreReportedAsGaps)
{
    ssi.write(CR0, cr0(0, 8) | 1u << 4); // synchronous serial frame format
    ssi.write(CR1, kSlave);
    ssi.write(CC, 5); // PIOSC as the bit clock
    EXPECT_EQ(gaps.count(), 3u);
}

// Every unit on every pin route of the package, through the chip's bus and pin mux: a frame
// clocks out on the route's Clk and Tx pins, and what the Rx pin holds comes back.
struct Route {
    int unit;
    sim::Pin clk, fss, rx, tx;
    uint32_t digit;
};

class SsiRoute : public ::testing::TestWithParam<Route> {};

TEST_P(SsiRoute, FrameGoesOutOnTheRoutesPins)
{
    const Route rt = GetParam();
    ChipBench b;
    for (sim::Pin p : {rt.clk, rt.fss, rt.rx, rt.tx})
        b.route(p, rt.digit);
    b.enable(0x1C, uint32_t(rt.unit)); // RCGCSSI
    b.chip.pins.set_external(rt.rx, 1);
    const uint32_t base = 0x40008000u + 0x1000u * uint32_t(rt.unit);
    b.w(base + CPSR, 2);
    b.w(base + CR0, cr0(0, 8));
    b.w(base + CR1, kSse);
    const size_t clk = b.edges(rt.clk), fss = b.edges(rt.fss), tx = b.edges(rt.tx);
    b.w(base + DR, 0xA5);
    b.run(100);
    EXPECT_EQ(b.edges(rt.clk) - clk, 16u) << "eight clock pulses";
    EXPECT_EQ(b.edges(rt.fss) - fss, 2u);
    EXPECT_GT(b.edges(rt.tx) - tx, 0u);
    EXPECT_EQ(b.r(base + DR), 0xFFu) << "Rx held high";
    EXPECT_EQ(b.chip.gaps.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Routes, SsiRoute,
    ::testing::Values(Route{0, {0, 2}, {0, 3}, {0, 4}, {0, 5}, 2},  // PA2-PA5
                      Route{1, {5, 2}, {5, 3}, {5, 0}, {5, 1}, 2},  // PF2, PF3, PF0, PF1
                      Route{1, {3, 0}, {3, 1}, {3, 2}, {3, 3}, 2},  // PD0-PD3
                      Route{2, {1, 4}, {1, 5}, {1, 6}, {1, 7}, 2},  // PB4-PB7
                      Route{3, {3, 0}, {3, 1}, {3, 2}, {3, 3}, 1}), // PD0-PD3
    [](const auto &info) {
        return "SSI" + std::to_string(info.param.unit) + "_" + info.param.clk.name();
    });

TEST(SsiUnits, BasesInterruptsAndGatesFollowTheDataSheet)
{
    const struct {
        uint32_t base;
        int irq;
    } units[4] = {{0x40008000, 7}, {0x40009000, 34}, {0x4000A000, 57}, {0x4000B000, 58}};
    for (int u = 0; u < 4; ++u) {
        EXPECT_EQ(sim::Ssi::base(u), units[u].base) << u;
        EXPECT_EQ(sim::Ssi::irq(u), units[u].irq) << u;
        EXPECT_EQ(sim::Ssi::gate(u).index + 0x600, 0x61Cu) << "RCGCSSI";
        EXPECT_EQ(sim::Ssi::gate(u).bit, uint32_t(u));
    }
}

} // namespace
