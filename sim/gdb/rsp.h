// The framing of GDB's remote serial protocol: "$payload#ck" packets with a modulo-256
// checksum, '+'/'-' acknowledgements, the interrupt byte 0x03, and '}' escapes for binary
// data. Nothing here knows what a packet means.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sim::gdb {

// Packets longer than this are refused (the server advertises it as PacketSize).
constexpr size_t kMaxPacket = 16384;

class PacketReader {
public:
    enum class Event {
        Packet,      // a whole packet with a good checksum: `payload` holds it, unescaped
        BadChecksum, // to be answered with '-'
        TooLong,     // dropped; the client gets an error reply
        Interrupt,   // 0x03 between packets: Ctrl-C
        Ack,
        Nak,
    };
    using Sink = std::function<void(Event, const std::string &payload)>;

    // Feeds received bytes; events come out in order. Bytes outside a packet that mean
    // nothing are skipped.
    void feed(const char *data, size_t n, const Sink &sink);

private:
    enum class State { Idle, Body, Escape, Sum1, Sum2 };
    State state_ = State::Idle;
    std::string payload_;
    uint8_t sum_ = 0;      // over the bytes as sent, escapes included
    uint8_t given_ = 0;    // the checksum's first digit
    bool overflow_ = false;
};

// "$payload#ck" with '#', '$', '}' and '*' escaped.
std::string frame(const std::string &payload);

std::string to_hex(const uint8_t *data, size_t n);
std::string to_hex(const std::string &text);
// Little-endian hex of the `bytes` low bytes of `value`, as registers travel.
std::string le_hex(uint64_t value, int bytes);
// Parses hex bytes; nullopt on a character that is not a hex digit or an odd length.
std::optional<std::vector<uint8_t>> from_hex(const std::string &hex);
// A hex number of at most 16 digits (no prefix); nullopt otherwise.
std::optional<uint64_t> parse_hex_number(const std::string &text);

} // namespace sim::gdb
