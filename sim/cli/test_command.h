// `vboard test FILE.yaml...`: runs scenario files and reports what failed.
#pragma once

#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace sim::cli {

struct TestOptions {
    std::vector<std::string> files;
    std::string engine; // only this engine, when given
    std::string junit;
    std::string artifacts;
};

CLI::App *add_test_command(CLI::App &app, TestOptions &options);
// Exit code: 0 every scenario passed, 1 one failed, 2 a file or an option is bad.
int run_tests(const TestOptions &options);

} // namespace sim::cli
