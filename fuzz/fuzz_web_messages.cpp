// Fuzz target: the live board's page messages (one JSON text per line of the input), on
// skewbank under the native engine. Every message is taken or refused with an error reply;
// nothing crashes, and the frames after it are valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "web/live_board.h"

namespace {

sim::web::LiveBoard &board()
{
    static sim::web::LiveBoard *b = [] {
        sim::web::LiveOptions options;
        options.image = "skewbank";
        options.engine = sim::EngineKind::Native;
        auto *live = new sim::web::LiveBoard(options);
        std::string error;
        if (!live->start(&error)) {
            std::fprintf(stderr, "fuzz_web_messages: %s (build the host tree first)\n", error.c_str());
            std::abort();
        }
        return live;
    }();
    return *b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    sim::web::LiveBoard &live = board();
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    std::string line;
    while (std::getline(in, line)) {
        if (auto reply = live.handle(line)) {
            const auto j = nlohmann::json::parse(*reply, nullptr, false);
            if (j.is_discarded() || j["type"] != "error")
                __builtin_trap();
        }
    }
    live.tick(0.001);
    if (auto frame = live.frame(true))
        if (nlohmann::json::parse(*frame, nullptr, false).is_discarded())
            __builtin_trap();
    return 0;
}
