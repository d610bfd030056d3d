// The board's virtual serial port: the debug interface's bridge wired to PA1 (the chip's U0Tx)
// and PA0 (U0Rx). It decodes the characters on PA1 by sampling the middle of every bit, and
// sends the bytes it is given onto PA0 back to back. Like a host terminal set to match the
// firmware, it uses the line format UART0 is set up with at the start of each character.
//
// It sends only while UART0 is enabled with its receiver on (a host would otherwise lose the
// bytes before the firmware is ready); PA0 is left undriven until the first byte goes out.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "../core/pins.h"
#include "../core/scheduler.h"
#include "../tm4c/uart.h"

namespace sim {

class SerialPort {
public:
    static constexpr Pin kToChip{0, 0};   // PA0, U0Rx
    static constexpr Pin kFromChip{0, 1}; // PA1, U0Tx
    // How often a byte waiting for the firmware's UART to be ready asks again.
    static constexpr Cycle kPollCycles = 1024;
    // The newest bytes kept for the report.
    static constexpr size_t kTranscript = 65536;

    SerialPort(Pins &pins, Scheduler &sched, std::function<UartLine()> line);
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Bytes the chip sent since the last call.
    std::string take_output();
    // Every byte, as it arrives.
    void on_byte(std::function<void(uint8_t)> fn) { on_byte_ = std::move(fn); }
    // Bytes to send to the chip, after any still waiting.
    void feed_input(const std::string &bytes);

    uint64_t tx_bytes() const { return tx_bytes_; } // sent by the chip
    uint64_t rx_bytes() const { return rx_bytes_; } // delivered to the chip
    size_t framing_errors() const { return framing_errors_; }
    size_t waiting_input() const { return input_.size(); }
    // The newest kTranscript bytes the chip sent.
    const std::string &transcript() const { return transcript_; }

    // Board power-on: a character half decoded or half sent is lost; waiting input stays.
    void reset();

private:
    void tx_edge(int level, Cycle when);
    void decode();
    void send_next();
    void send_bit();
    void drive(int level);

    Pins &pins_;
    Scheduler &sched_;
    std::function<UartLine()> line_;
    std::function<void(uint8_t)> on_byte_;
    Token tok_;

    // Decoder of PA1.
    bool decoding_ = false;
    uint64_t start_fp_ = 0;
    UartLine rx_line_;
    std::vector<Edge> edges_; // PA1's edges of the character, the start edge first
    std::string pending_out_, transcript_;
    uint64_t tx_bytes_ = 0;
    size_t framing_errors_ = 0;

    // Sender onto PA0.
    std::deque<uint8_t> input_;
    bool sending_ = false, polling_ = false;
    uint64_t send_start_fp_ = 0;
    UartLine tx_line_;
    uint32_t frame_ = 0;
    int index_ = 0;
    uint64_t rx_bytes_ = 0;
};

} // namespace sim
