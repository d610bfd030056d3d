// Fuzz target: the GDB remote protocol's framing. Any byte stream, fed in pieces of any size,
// must give only well-formed events; every packet it yields is at most the advertised size and
// framed again reads back as itself.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>

#include "gdb/rsp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t piece = 1 + data[0] % 64; // how the bytes arrive from the socket
    const char *bytes = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    sim::gdb::PacketReader reader;
    auto check = [](sim::gdb::PacketReader::Event e, const std::string &payload) {
        using Event = sim::gdb::PacketReader::Event;
        if (e != Event::Packet)
            return;
        if (payload.size() > sim::gdb::kMaxPacket)
            __builtin_trap();
        sim::gdb::PacketReader again;
        const std::string framed = sim::gdb::frame(payload);
        int packets = 0;
        again.feed(framed.data(), framed.size(), [&](Event e2, const std::string &p2) {
            if (e2 != Event::Packet || p2 != payload)
                __builtin_trap();
            ++packets;
        });
        if (packets != 1)
            __builtin_trap();
        (void)sim::gdb::from_hex(payload);
        (void)sim::gdb::parse_hex_number(payload);
    };
    for (size_t at = 0; at < n; at += piece)
        reader.feed(bytes + at, std::min(piece, n - at), check);
    return 0;
}
