// The live board's web server: the page (built into the binary), the downloads, and one
// WebSocket per watching page, all on one thread that also paces the run.
#pragma once

#include <cstdint>
#include <string>

#include "live_board.h"

namespace sim::web {

struct ServeOptions {
    std::string host = "127.0.0.1";
    uint16_t port = 8080; // 0: any free port
};

// Serves `board` until SIGINT or SIGTERM. False with a message when the address cannot be
// had (in use, not an address of this machine).
bool serve(LiveBoard &board, const ServeOptions &options, std::string *error);

// The page's files, by path ("/app.js"); nullptr for any other path.
struct Asset {
    const char *content_type;
    const unsigned char *data;
    size_t size;
};
const Asset *find_asset(const std::string &path);

} // namespace sim::web
