#include "rsp.h"

#include "../core/hex.h"

namespace sim::gdb {

namespace {

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

} // namespace

void PacketReader::feed(const char *data, size_t n, const Sink &sink)
{
    for (size_t i = 0; i < n; ++i) {
        const char c = data[i];
        switch (state_) {
        case State::Idle:
            if (c == '$') {
                state_ = State::Body;
                payload_.clear();
                sum_ = 0;
                overflow_ = false;
            } else if (c == '\x03') {
                sink(Event::Interrupt, {});
            } else if (c == '+') {
                sink(Event::Ack, {});
            } else if (c == '-') {
                sink(Event::Nak, {});
            }
            break;
        case State::Body:
        case State::Escape:
            if (c == '$') { // a new start: the client gave up on the packet before
                payload_.clear();
                sum_ = 0;
                overflow_ = false;
                state_ = State::Body;
                break;
            }
            if (c == '#' && state_ == State::Body) {
                state_ = State::Sum1;
                break;
            }
            sum_ = uint8_t(sum_ + uint8_t(c));
            if (state_ == State::Escape) {
                state_ = State::Body;
                if (payload_.size() < kMaxPacket)
                    payload_ += char(c ^ 0x20);
                else
                    overflow_ = true;
            } else if (c == '}') {
                state_ = State::Escape;
            } else if (payload_.size() < kMaxPacket) {
                payload_ += c;
            } else {
                overflow_ = true;
            }
            break;
        case State::Sum1:
            given_ = uint8_t(c);
            state_ = State::Sum2;
            break;
        case State::Sum2: {
            state_ = State::Idle;
            const int hi = hex_digit(char(given_)), lo = hex_digit(c);
            if (overflow_)
                sink(Event::TooLong, {});
            else if (hi < 0 || lo < 0 || uint8_t(hi * 16 + lo) != sum_)
                sink(Event::BadChecksum, {});
            else
                sink(Event::Packet, payload_);
            payload_.clear();
            break;
        }
        }
    }
}

std::string frame(const std::string &payload)
{
    std::string out = "$";
    uint8_t sum = 0;
    auto put = [&](char c) {
        out += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += kDigits[sum >> 4];
    out += kDigits[sum & 15];
    return out;
}

std::string to_hex(const uint8_t *data, size_t n) { return hex_bytes(data, n); }

std::string to_hex(const std::string &text)
{
    return to_hex(reinterpret_cast<const uint8_t *>(text.data()), text.size());
}

std::string le_hex(uint64_t value, int bytes)
{
    uint8_t b[8];
    for (int i = 0; i < bytes; ++i)
        b[i] = uint8_t(value >> (8 * i));
    return to_hex(b, size_t(bytes));
}

std::optional<std::vector<uint8_t>> from_hex(const std::string &hex)
{
    if (hex.size() % 2)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out.push_back(uint8_t(hi * 16 + lo));
    }
    return out;
}

std::optional<uint64_t> parse_hex_number(const std::string &text)
{
    if (text.empty() || text.size() > 16)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        const int d = hex_digit(c);
        if (d < 0)
            return std::nullopt;
        v = v << 4 | uint64_t(d);
    }
    return v;
}

} // namespace sim::gdb
