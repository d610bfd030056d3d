// UART0 through the board's serial bridge: characters reach the host only through the pin
// mux, in the line format the firmware chose, and bytes from the host reach the receive FIFO
// once the UART listens; on both engines a program's output arrives byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "chip_bench.h"
#include "engines.h"

namespace {

// Data-sheet addresses, typed here on their own.
constexpr uint32_t UART0 = 0x4000C000, DR = 0x000, FR = 0x018, IBRD = 0x024, FBRD = 0x028,
                   LCRH = 0x02C, CTL = 0x030;
constexpr uint32_t kRxfe = 1u << 4;
const sim::Pin kPA0{0, 0}, kPA1{0, 1};

struct WithBoard {
    sim::Board board; // built before the bench that drives its chip
};

struct Bench : WithBoard, ChipBench {
    Bench() : ChipBench(board.chip) {}

    // PA0/PA1 as U0Rx/U0Tx (or only PA0 when `tx_pin` is false), UART0 at 115200 8N1 or as
    // given, enabled with both directions.
    void bring_up(bool tx_pin = true, uint32_t lcrh = 0x70, uint32_t ibrd = 8, uint32_t fbrd = 44)
    {
        route(kPA0, 1);
        if (tx_pin)
            route(kPA1, 1);
        enable(0x18, 0); // RCGCUART
        w(UART0 + IBRD, ibrd);
        w(UART0 + FBRD, fbrd);
        w(UART0 + LCRH, lcrh);
        w(UART0 + CTL, 0x301);
    }
};

TEST(SerialPort, TheHostSeesWhatUart0SendsOnPa1)
{
    Bench b;
    b.bring_up();
    for (char c : std::string("ok\n\xff"))
        b.w(UART0 + DR, uint8_t(c));
    b.run(5 * 1390);
    EXPECT_EQ(b.board.uart0.take_output(), "ok\n\xff");
    EXPECT_EQ(b.board.uart0.take_output(), "") << "taken once";
    EXPECT_EQ(b.board.uart0.tx_bytes(), 4u);
    EXPECT_EQ(b.board.uart0.framing_errors(), 0u);
}

TEST(SerialPort, NothingArrivesWithoutThePinMux)
{
    Bench b;
    b.bring_up(false); // PA1 stays a GPIO
    b.w(UART0 + DR, 'x');
    b.run(2000);
    EXPECT_EQ(b.board.uart0.take_output(), "");
}

TEST(SerialPort, FollowsTheFirmwaresLineFormat)
{
    Bench b;
    // 9600 baud at 16 MHz, 7 bits, even parity, two stop bits.
    b.bring_up(true, 0x10 | (2u << 5) | 0x4 | 0x2 | 0x8, 104, 11);
    for (char c : std::string("Az~"))
        b.w(UART0 + DR, uint8_t(c));
    b.run(3 * 11 * 1667 + 100);
    EXPECT_EQ(b.board.uart0.take_output(), "Az~");
}

TEST(SerialPort, InputWaitsForTheReceiverThenFillsTheFifo)
{
    Bench b;
    b.board.uart0.feed_input("hey");
    b.run(50000);
    EXPECT_EQ(b.board.uart0.waiting_input(), 3u) << "UART0 is not listening yet";
    EXPECT_EQ(b.chip.pins.level(kPA0), 0) << "PA0 is left alone until a byte goes";
    b.bring_up();
    b.run(3 * 1390 + 2 * sim::SerialPort::kPollCycles);
    std::string got;
    while (!(b.r(UART0 + FR) & kRxfe))
        got += char(b.r(UART0 + DR) & 0xFF);
    EXPECT_EQ(got, "hey");
    EXPECT_EQ(b.board.uart0.rx_bytes(), 3u);
}

class SerialEngines : public ::testing::TestWithParam<sim::EngineKind> {};

TEST_P(SerialEngines, ProgramOutputAndEchoArriveByteForByte)
{
    auto s = start(GetParam(), "uart_probe");
    s->board.uart0.feed_input("abc\x01");
    s->run_to(0.01);
    EXPECT_EQ(s->board.uart0.take_output(), std::string("hello from uart0\nABC\x01"));
    const auto r = s->report();
    EXPECT_TRUE(r["fault"].is_null());
    EXPECT_EQ(r["model_gaps"]["count"], 0);
    EXPECT_EQ(r["uart0"]["tx_bytes"], 21);
    EXPECT_EQ(r["uart0"]["rx_bytes"], 4);
    EXPECT_EQ(r["pins"]["PA1"]["mode"], "uart");
}

INSTANTIATE_TEST_SUITE_P(Engines, SerialEngines, ::testing::ValuesIn(all_engines()), engine_label);

} // namespace
