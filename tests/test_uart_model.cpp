// The UART model at register level: reset values and the unit table, the bit time from
// IBRD/FBRD and HSE on the Tx signal, the line formats, the FIFOs, reception with its error
// flags, the FIFO-level, end-of-transmission and time-out interrupts, and the gaps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_gaps.h"
#include "core/scheduler.h"
#include "pll_lock.h"
#include "tm4c/nvic.h"
#include "tm4c/signals.h"
#include "tm4c/sysctl.h"
#include "tm4c/uart.h"

namespace {

using sim::Cycle;

// Data-sheet offsets and fields, typed here on purpose rather than taken from the model.
constexpr uint32_t DR = 0x000, RSR = 0x004, FR = 0x018, IBRD = 0x024, FBRD = 0x028,
                   LCRH = 0x02C, CTL = 0x030, IFLS = 0x034, IM = 0x038, RIS = 0x03C,
                   MIS = 0x040, ICR = 0x044, DMACTL = 0x048, BITADDR9 = 0x0A4, PP = 0xFC0,
                   CC = 0xFC8;
constexpr uint32_t kBusy = 1u << 3, kRxfe = 1u << 4, kTxff = 1u << 5, kRxff = 1u << 6,
                   kTxfe = 1u << 7;
constexpr uint32_t kPen = 1u << 1, kEps = 1u << 2, kStp2 = 1u << 3, kFen = 1u << 4,
                   kSps = 1u << 7;
constexpr uint32_t wlen(int bits) { return uint32_t(bits - 5) << 5; }
constexpr uint32_t kUarten = 1u << 0, kEot = 1u << 4, kHse = 1u << 5, kLbe = 1u << 7,
                   kTxe = 1u << 8, kRxe = 1u << 9;
constexpr uint32_t kRxInt = 1u << 4, kTxInt = 1u << 5, kRtInt = 1u << 6, kFeInt = 1u << 7,
                   kPeInt = 1u << 8, kBeInt = 1u << 9, kOeInt = 1u << 10;
constexpr uint32_t kFe = 1u << 8, kPe = 1u << 9, kBe = 1u << 10, kOe = 1u << 11;

struct Edge {
    Cycle at;
    int level;
};

class UartModel : public ::testing::Test {
protected:
    UartModel()
    {
        uart.attach_gaps(&gaps);
        signals.on_change("U0Tx", [this](int level) { tx.push_back({sched.now(), level}); });
        signals.set("U0Rx", 1); // the other end idles at mark
    }
    void run(Cycle n) { sched.advance_to(sched.now() + n); }
    bool pending() { return nvic.read(0x200) >> 5 & 1; } // UART0 is IRQ 5
    // 115200 baud from 16 MHz (bit = 139 cycles), the given format, enabled.
    void setup(uint32_t lcrh = wlen(8) | kFen, uint32_t ctl = kUarten | kTxe | kRxe, uint32_t ibrd = 8,
               uint32_t fbrd = 44)
    {
        uart.write(CTL, 0);
        uart.write(IBRD, ibrd);
        uart.write(FBRD, fbrd);
        uart.write(LCRH, lcrh);
        uart.write(CTL, ctl);
    }
    // Tx level at cycle c.
    int tx_at(Cycle c) const
    {
        int level = 1;
        for (const Edge &e : tx)
            if (e.at <= c)
                level = e.level;
        return level;
    }
    // Characters 8N1 at 139 cycles a bit, back to back from `start`, sampled mid-bit; stops
    // at the first position with no start bit.
    std::string decode_tx(Cycle start, int max)
    {
        std::string out;
        for (int k = 0; k < max; ++k) {
            const Cycle f = start + Cycle(k) * 1390;
            if (tx_at(f + 70) != 0)
                break;
            uint32_t c = 0;
            for (int i = 0; i < 8; ++i)
                c |= uint32_t(tx_at(f + 139 * (i + 1) + 70)) << i;
            out += char(c);
        }
        return out;
    }
    // Drives U0Rx with one character's bits (start bit first) of `bit` cycles each.
    void send_rx(const std::vector<int> &bits, Cycle bit)
    {
        for (int b : bits) {
            signals.set("U0Rx", b);
            run(bit);
        }
        signals.set("U0Rx", 1);
    }
    static std::vector<int> frame8n1(uint32_t byte)
    {
        std::vector<int> bits{0};
        for (int i = 0; i < 8; ++i)
            bits.push_back(byte >> i & 1);
        bits.push_back(1);
        return bits;
    }

    sim::Scheduler sched;
    sim::Signals signals;
    sim::SysCtl sysctl{sched};
    sim::Nvic nvic;
    sim::ModelGaps gaps;
    sim::Uart uart{0, sched, signals, sysctl, nvic};
    std::vector<Edge> tx;
};

TEST(UartUnits, BasesInterruptsAndGatesFollowTheDataSheet)
{
    const struct {
        uint32_t base;
        int irq;
    } units[8] = {{0x4000C000, 5},  {0x4000D000, 6},  {0x4000E000, 33}, {0x4000F000, 59},
                  {0x40010000, 60}, {0x40011000, 61}, {0x40012000, 62}, {0x40013000, 63}};
    for (int u = 0; u < 8; ++u) {
        EXPECT_EQ(sim::Uart::base(u), units[u].base) << u;
        EXPECT_EQ(sim::Uart::irq(u), units[u].irq) << u;
        EXPECT_EQ(0x600 + sim::Uart::gate(u).index, 0x618u) << "RCGCUART";
        EXPECT_EQ(sim::Uart::gate(u).bit, uint32_t(u));
    }
}

TEST_F(UartModel, ResetValues)
{
    setup();
    uart.write(DR, 'x');
    uart.reset();
    const struct {
        uint32_t off, value;
    } cases[] = {{FR, kTxfe | kRxfe}, {CTL, kTxe | kRxe}, {IFLS, 0x12}, {IBRD, 0}, {FBRD, 0},
                 {LCRH, 0},           {IM, 0},           {RIS, 0},     {MIS, 0},  {RSR, 0},
                 {PP, 0x3},           {CC, 0},           {DMACTL, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(uart.read(c.off), c.value) << "offset 0x" << std::hex << c.off;
    EXPECT_EQ(signals.level("U0Tx"), 1) << "the line idles at mark";
    EXPECT_EQ(gaps.count(), 0u);
}

struct Rate {
    const char *what;
    uint32_t ibrd, fbrd;
    bool hse;
    double bit; // cycles: (64 * IBRD + FBRD) / 4, or / 8 with HSE
};

class UartBitTime : public UartModel, public ::testing::WithParamInterface<Rate> {};

// 0x55 toggles the line at every bit boundary: start, eight data bits and stop are ten
// edges, at the start of each bit, with no drift over back-to-back characters.
TEST_P(UartBitTime, EdgesAtEveryBitBoundary)
{
    const Rate r = GetParam();
    setup(wlen(8) | kFen, kUarten | kTxe | kRxe | (r.hse ? kHse : 0), r.ibrd, r.fbrd);
    const Cycle start = sched.now();
    for (int i = 0; i < 3; ++i)
        uart.write(DR, 0x55);
    run(Cycle(30 * r.bit) + 2);
    ASSERT_EQ(tx.size(), 30u);
    for (int k = 0; k < 30; ++k) {
        EXPECT_EQ(tx[k].at, start + Cycle(std::ceil(k * r.bit))) << "edge " << k;
        EXPECT_EQ(tx[k].level, k % 2 == 0 ? 0 : 1) << "edge " << k;
    }
    EXPECT_EQ(uart.read(FR) & kBusy, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, UartBitTime,
    ::testing::Values(Rate{"115200 at 16 MHz", 8, 44, false, 139.0},
                      Rate{"9600 at 16 MHz", 104, 11, false, 1666.75},
                      Rate{"115200 at 80 MHz", 43, 26, false, 694.5},
                      Rate{"115200 at 16 MHz, HSE", 17, 23, true, 138.875},
                      Rate{"the fastest: BRD 1", 1, 0, false, 16.0}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

TEST_F(UartModel, BusyUntilTheLastStopBitHasLeft)
{
    setup();
    const Cycle start = sched.now();
    uart.write(DR, 'A');
    EXPECT_EQ(uart.read(FR), kBusy | kTxfe | kRxfe) << "the character left the FIFO at once";
    run(10 * 139 - 1);
    EXPECT_TRUE(uart.read(FR) & kBusy);
    run(1);
    EXPECT_EQ(sched.now() - start, Cycle(1390));
    EXPECT_EQ(uart.read(FR), kTxfe | kRxfe);
}

struct Format {
    const char *what;
    uint32_t lcrh;
    uint32_t data;
    std::vector<int> bits; // on the wire, start bit first
};

TEST_F(UartModel, LineFormatsOnTheWire)
{
    const Format cases[] = {
        {"8N1", wlen(8), 0xA5, {0, 1, 0, 1, 0, 0, 1, 0, 1, 1}},
        {"7E1: 0x41 has two ones", wlen(7) | kPen | kEps, 0x41, {0, 1, 0, 0, 0, 0, 0, 1, 0, 1}},
        {"7O1", wlen(7) | kPen, 0x41, {0, 1, 0, 0, 0, 0, 0, 1, 1, 1}},
        {"5O2: 0x15 has three ones", wlen(5) | kPen | kStp2, 0x15, {0, 1, 0, 1, 0, 1, 0, 1, 1}},
        {"6N1 drops the upper bits", wlen(6), 0xFF, {0, 1, 1, 1, 1, 1, 1, 1}},
        {"8, stick parity 1", wlen(8) | kPen | kSps, 0x03, {0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"8, stick parity 0", wlen(8) | kPen | kSps | kEps, 0x01, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    for (const Format &f : cases) {
        tx.clear();
        uart.reset();
        setup(f.lcrh);
        const Cycle start = sched.now();
        uart.write(DR, f.data);
        run(139 * Cycle(f.bits.size()) + 139);
        std::vector<int> seen;
        for (size_t k = 0; k < f.bits.size(); ++k)
            seen.push_back(tx_at(start + 139 * k + 70));
        EXPECT_EQ(seen, f.bits) << f.what;
        EXPECT_EQ(tx_at(sched.now()), 1) << f.what;
    }
}

TEST_F(UartModel, DivisorTakesEffectWithTheNextLcrhWrite)
{
    setup(); // 139 cycles a bit
    uart.write(IBRD, 104);
    uart.write(FBRD, 11);
    const Cycle start = sched.now();
    uart.write(DR, 0x55);
    run(2000);
    ASSERT_GE(tx.size(), 2u);
    EXPECT_EQ(tx[1].at - start, Cycle(139)) << "still the old rate";
    tx.clear();
    uart.write(LCRH, wlen(8) | kFen);
    const Cycle again = sched.now();
    uart.write(DR, 0x55);
    run(2000);
    ASSERT_GE(tx.size(), 2u);
    EXPECT_EQ(tx[1].at - again, Cycle(1667));
}

TEST_F(UartModel, FifoDepthsAndFlags)
{
    // Disabled, nothing leaves: sixteen characters fit, the seventeenth is lost.
    setup(wlen(8) | kFen, kTxe | kRxe);
    for (int i = 0; i < 16; ++i) {
        EXPECT_FALSE(uart.read(FR) & kTxff) << i;
        uart.write(DR, 'a' + i);
    }
    EXPECT_EQ(uart.read(FR), kTxff | kBusy | kRxfe);
    uart.write(DR, 'z');
    const Cycle start = sched.now();
    uart.write(CTL, kUarten | kTxe | kRxe);
    run(17 * 1390);
    EXPECT_EQ(decode_tx(start, 17), "abcdefghijklmnop") << "back to back, then the line idles";

    // FIFOs off: a one-deep holding register each way.
    uart.reset();
    setup(wlen(8), kTxe | kRxe);
    uart.write(DR, 'a');
    EXPECT_TRUE(uart.read(FR) & kTxff);
    EXPECT_FALSE(uart.read(FR) & kTxfe);
}

TEST_F(UartModel, ClearingFenFlushesTheTransmitFifo)
{
    setup(wlen(8) | kFen, kTxe | kRxe);
    for (int i = 0; i < 5; ++i)
        uart.write(DR, 'a');
    uart.write(LCRH, wlen(8));
    EXPECT_TRUE(uart.read(FR) & kTxfe);
}

TEST_F(UartModel, ReceivesFromTheRxSignalWithErrorFlags)
{
    setup(wlen(8) | kPen | kEps | kFen);
    auto with_parity = [](uint32_t byte, int parity, int stop) {
        std::vector<int> bits{0};
        for (int i = 0; i < 8; ++i)
            bits.push_back(byte >> i & 1);
        bits.push_back(parity);
        bits.push_back(stop);
        return bits;
    };
    send_rx(with_parity(0x31, 1, 1), 139); // three ones: even parity bit 1
    send_rx(with_parity(0x31, 0, 1), 139); // wrong parity
    send_rx(with_parity(0x30, 0, 0), 139); // stop bit missing
    send_rx(std::vector<int>(11, 0), 139); // a break: low for a whole character
    run(139);
    EXPECT_EQ(uart.read(RIS) & (kPeInt | kFeInt | kBeInt), kPeInt | kFeInt | kBeInt);
    EXPECT_EQ(uart.read(DR), 0x31u);
    EXPECT_EQ(uart.read(RSR), 0u);
    EXPECT_EQ(uart.read(DR), 0x31u | kPe);
    EXPECT_EQ(uart.read(RSR), 0x2u) << "PE of the character just read";
    EXPECT_EQ(uart.read(DR), 0x30u | kFe);
    EXPECT_EQ(uart.read(DR), 0x00u | kFe | kBe);
    EXPECT_EQ(uart.read(RSR), 0x5u);
    uart.write(RSR, 0); // ECR
    EXPECT_EQ(uart.read(RSR), 0u);
    EXPECT_TRUE(uart.read(FR) & kRxfe);
    uart.write(ICR, kPeInt | kFeInt | kBeInt);
    EXPECT_EQ(uart.read(RIS) & (kPeInt | kFeInt | kBeInt), 0u);
}

TEST_F(UartModel, ReceiverSamplesMidBitSoASlowSenderStillReadsRight)
{
    setup();
    send_rx(frame8n1(0xC4), 135); // 3 % slow
    send_rx(frame8n1(0x3B), 143); // 3 % fast
    EXPECT_EQ(uart.read(DR), 0xC4u);
    EXPECT_EQ(uart.read(DR), 0x3Bu);
}

TEST_F(UartModel, DisabledReceiverIgnoresTheLine)
{
    setup(wlen(8) | kFen, kUarten | kTxe);
    send_rx(frame8n1('q'), 139);
    EXPECT_TRUE(uart.read(FR) & kRxfe);
}

TEST_F(UartModel, LoopbackFeedsTheTransmitterToTheReceiver)
{
    setup(wlen(8) | kFen, kUarten | kTxe | kRxe | kLbe);
    signals.set("U0Rx", 0); // the pin is ignored in loopback
    for (uint32_t c : {0x00u, 0x7Eu, 0xFFu})
        uart.write(DR, c);
    run(3 * 1390 + 139);
    for (uint32_t c : {0x00u, 0x7Eu, 0xFFu})
        EXPECT_EQ(uart.read(DR), c);
    EXPECT_TRUE(uart.read(FR) & kRxfe);
}

TEST_F(UartModel, OverrunKeepsTheFifoAndFlagsTheNextCharacter)
{
    setup();
    for (int i = 0; i < 17; ++i)
        send_rx(frame8n1(0x40 + i), 139);
    EXPECT_TRUE(uart.read(FR) & kRxff);
    EXPECT_TRUE(uart.read(RIS) & kOeInt);
    EXPECT_EQ(uart.read(RSR) & 0x8u, 0x8u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(uart.read(DR), uint32_t(0x40 + i)) << "the seventeenth is lost";
    send_rx(frame8n1('k'), 139);
    EXPECT_EQ(uart.read(DR), uint32_t('k') | kOe);
}

// The transmit interrupt fires when the FIFO level falls through the trigger, not on the
// level itself; the receive one while the FIFO is at or above its trigger.
TEST_F(UartModel, FifoLevelInterrupts)
{
    uart.write(IM, kTxInt | kRxInt);
    setup(wlen(8) | kFen, kTxe | kRxe); // disabled while filling
    uart.write(IFLS, (0u << 3) | 2u);   // RX at 1/8 (2), TX at 1/2 (8)
    for (int i = 0; i < 3; ++i)
        uart.write(DR, 'a');
    uart.write(CTL, kUarten | kTxe | kRxe);
    run(4 * 1390);
    EXPECT_EQ(uart.read(RIS) & kTxInt, 0u) << "never above the trigger: no interrupt";

    for (int i = 0; i < 10; ++i)
        uart.write(DR, 'b');
    // One left for the wire at once, nine in the FIFO; the second start takes it to eight.
    EXPECT_EQ(uart.read(RIS) & kTxInt, 0u);
    run(1390);
    EXPECT_TRUE(uart.read(RIS) & kTxInt);
    EXPECT_TRUE(pending());
    uart.write(ICR, kTxInt);
    EXPECT_EQ(uart.read(MIS), 0u);
    nvic.write(0x280, 1u << 5);
    run(10 * 1390);

    send_rx(frame8n1('1'), 139);
    EXPECT_EQ(uart.read(RIS) & kRxInt, 0u);
    send_rx(frame8n1('2'), 139);
    EXPECT_TRUE(uart.read(MIS) & kRxInt);
    EXPECT_TRUE(pending());
    uart.read(DR);
    EXPECT_EQ(uart.read(RIS) & kRxInt, 0u) << "reading below the trigger clears it";
}

TEST_F(UartModel, EndOfTransmissionInterrupt)
{
    setup(wlen(8) | kFen, kUarten | kTxe | kRxe | kEot);
    uart.write(DR, 'a');
    uart.write(DR, 'b');
    run(2 * 1390 - 1);
    EXPECT_EQ(uart.read(RIS) & kTxInt, 0u);
    run(1);
    EXPECT_TRUE(uart.read(RIS) & kTxInt) << "after the last stop bit";
    uart.write(DR, 'c');
    EXPECT_EQ(uart.read(RIS) & kTxInt, 0u) << "a write clears it";
}

TEST_F(UartModel, ReceiveTimeoutAfter32BitTimes)
{
    setup();
    send_rx(frame8n1('x'), 139); // ends half a bit after the stop bit's middle
    const Cycle received = sched.now() - 139 / 2;
    run(32 * 139 - (sched.now() - received) - 1);
    EXPECT_EQ(uart.read(RIS) & kRtInt, 0u);
    run(2);
    EXPECT_TRUE(uart.read(RIS) & kRtInt);
    uart.read(DR);
    EXPECT_EQ(uart.read(RIS) & kRtInt, 0u) << "emptying the FIFO clears it";
}

TEST_F(UartModel, PioscClockSourceTimesBitsInPioscCycles)
{
    lock_pll_for(sysctl, sched, 0x04C00540);
    sysctl.write(0x060, 0x04C00540); // 20 MHz from the PLL
    ASSERT_EQ(sysctl.sysclk_hz(), 20000000u);
    uart.write(CC, 0x5);
    setup();
    const Cycle start = sched.now();
    uart.write(DR, 0x55);
    run(2000);
    ASSERT_EQ(tx.size(), 10u);
    EXPECT_EQ(tx[4].at - start, Cycle(695)) << "4 * 139 PIOSC clocks = 695 system cycles";
    EXPECT_EQ(gaps.count(), 0u);
}

TEST_F(UartModel, BreakHoldsTheLineLow)
{
    setup(wlen(8) | kFen | 1u); // BRK
    EXPECT_EQ(signals.level("U0Tx"), 0);
    uart.write(DR, 'a');
    run(3000);
    EXPECT_EQ(tx.size(), 1u) << "nothing is sent during a break";
    uart.write(LCRH, wlen(8) | kFen);
    EXPECT_EQ(signals.level("U0Tx"), 1);
}

TEST_F(UartModel, UnmodelledFeaturesAreGaps)
{
    struct Case {
        const char *what;
        uint32_t off, value;
    };
    const Case cases[] = {
        {"IrDA", CTL, kUarten | 1u << 1},     {"smart card", CTL, kUarten | 1u << 3},
        {"RTS flow control", CTL, 1u << 14}, {"CTS flow control", CTL, 1u << 15},
        {"uDMA", DMACTL, 1},                 {"9-bit mode", BITADDR9, 1u << 15},
        {"reserved clock source", CC, 1},
    };
    for (const Case &c : cases) {
        sim::ModelGaps g;
        uart.attach_gaps(&g);
        uart.write(c.off, c.value);
        EXPECT_EQ(g.count(), 1u) << c.what;
    }
    sim::ModelGaps g;
    uart.attach_gaps(&g);
    uart.reset();
    uart.read(0xFE0); // an ID register
    EXPECT_EQ(g.count(), 1u);
    setup(wlen(8) | kFen, kUarten | kTxe | kRxe, 0, 0);
    uart.write(DR, 'a');
    run(1000);
    EXPECT_EQ(g.count(), 2u) << "IBRD 0 has no bit clock";
    EXPECT_EQ(uart.read(FR) & kTxfe, 0u) << "the character stays queued";
}

} // namespace
