#include "serial_port.h"

namespace sim {

namespace {
constexpr unsigned kFp = Uart::kFpShift;
} // namespace

SerialPort::SerialPort(Pins &pins, Scheduler &sched, std::function<UartLine()> line)
    : pins_(pins), sched_(sched), line_(std::move(line))
{
    pins_.on_change(kFromChip, [this](Pin, int level, Cycle when) { tx_edge(level, when); });
}

void SerialPort::reset()
{
    tok_.bump();
    decoding_ = sending_ = polling_ = false;
    edges_.clear();
    if (!input_.empty())
        send_next();
}

std::string SerialPort::take_output()
{
    std::string out;
    out.swap(pending_out_);
    return out;
}

void SerialPort::tx_edge(int level, Cycle when)
{
    if (decoding_) {
        edges_.push_back(Edge{when, level});
        return;
    }
    if (level != 0)
        return;
    rx_line_ = line_();
    if (rx_line_.bit_fp == 0)
        return; // no baud rate set: nothing a terminal could match
    decoding_ = true;
    start_fp_ = uint64_t(when) << kFp;
    edges_.assign(1, Edge{when, 0});
    // Decode at the middle of the first stop bit, when every bit of the character is known.
    const int stop = 1 + rx_line_.data_bits + (rx_line_.parity ? 1 : 0);
    const uint64_t t = tok_.current();
    sched_.at(uart_cycle_at(start_fp_ + rx_line_.bit_fp / 2 + uint64_t(stop) * rx_line_.bit_fp), [this, t] {
        if (tok_.valid(t))
            decode();
    });
}

void SerialPort::decode()
{
    decoding_ = false;
    // The line's level at the middle of bit k.
    auto level_at = [this](int k) {
        const Cycle c = uart_cycle_at(start_fp_ + rx_line_.bit_fp / 2 + uint64_t(k) * rx_line_.bit_fp);
        int level = 0;
        for (const Edge &e : edges_)
            if (e.cycle <= c)
                level = e.level;
        return level;
    };
    uint32_t data = 0;
    for (int i = 0; i < rx_line_.data_bits; ++i)
        data |= uint32_t(level_at(1 + i)) << i;
    int k = 1 + rx_line_.data_bits;
    bool good = true;
    if (rx_line_.parity)
        good = level_at(k++) == rx_line_.parity_bit(data);
    good = good && level_at(k) == 1;
    if (!good) {
        ++framing_errors_;
        return;
    }
    const char byte = char(data);
    ++tx_bytes_;
    pending_out_ += byte;
    transcript_ += byte;
    if (transcript_.size() > kTranscript)
        transcript_.erase(0, transcript_.size() - kTranscript);
    if (on_byte_)
        on_byte_(uint8_t(data));
}

void SerialPort::feed_input(const std::string &bytes)
{
    input_.insert(input_.end(), bytes.begin(), bytes.end());
    if (!sending_ && !polling_)
        send_next();
}

void SerialPort::drive(int level) { pins_.set_external(kToChip, level); }

// Starts the next waiting byte if UART0 can take it, or asks again a little later.
void SerialPort::send_next()
{
    polling_ = false;
    if (input_.empty())
        return;
    tx_line_ = line_();
    const uint64_t t = tok_.current();
    if (!tx_line_.receiving || tx_line_.bit_fp == 0) {
        polling_ = true;
        sched_.after(kPollCycles, [this, t] {
            if (tok_.valid(t))
                send_next();
        });
        return;
    }
    frame_ = tx_line_.frame(input_.front());
    input_.pop_front();
    index_ = 0;
    sending_ = true;
    drive(1); // the idle mark before the first start bit
    send_start_fp_ = uint64_t(sched_.now() + 1) << kFp;
    sched_.at(sched_.now() + 1, [this, t] {
        if (tok_.valid(t))
            send_bit();
    });
}

void SerialPort::send_bit()
{
    const uint64_t t = tok_.current();
    if (index_ < tx_line_.frame_bits()) {
        drive((frame_ >> index_) & 1);
        ++index_;
        sched_.at(uart_cycle_at(send_start_fp_ + uint64_t(index_) * tx_line_.bit_fp), [this, t] {
            if (tok_.valid(t))
                send_bit();
        });
        return;
    }
    sending_ = false;
    ++rx_bytes_;
    send_next();
}

} // namespace sim
