// `vboard serve IMAGE`: the live board on a local web page.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace sim::cli {

class ServeCommand {
public:
    explicit ServeCommand(CLI::App &app);
    bool chosen() const { return cmd_->parsed(); }
    // Runs the server until Ctrl-C; the exit code (2 for bad input or an address in use).
    int run();

private:
    CLI::App *cmd_;
    std::string image_, engine_ = "emulated", host_ = "127.0.0.1", speed_ = "1", wiring_;
    int port_ = 8080;
};

} // namespace sim::cli
