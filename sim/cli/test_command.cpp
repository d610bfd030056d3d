#include "test_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "scenario/junit.h"
#include "scenario/run.h"

namespace sim::cli {

using namespace sim::scenario;


CLI::App *add_test_command(CLI::App &app, TestOptions &o)
{
    CLI::App *cmd = app.add_subcommand(
        "test", "Run scenario files: drive each image's inputs over time and check what the board did");
    cmd->add_option("FILE", o.files, "Scenario files (YAML); see the README for the format")->required();
    cmd->add_option("--engine", o.engine,
                    "Run on this engine only (native or emulated); by default on the engines each file names");
    cmd->add_option("--junit", o.junit, "Write the results to FILE as JUnit XML");
    cmd->add_option("--artifacts", o.artifacts,
                    "Keep the report (JSON), pin traces (VCD) and LCD picture (PNG) of every failed run in DIR");
    return cmd;
}

int run_tests(const TestOptions &o)
{
    std::optional<EngineKind> only;
    if (!o.engine.empty()) {
        only = parse_engine(o.engine);
        if (!only) {
            std::fprintf(stderr, "vboard: --engine must be native or emulated, not '%s'\n", o.engine.c_str());
            return 2;
        }
    }
    // Every file is read and checked before anything runs.
    std::vector<Scenario> scenarios;
    scenarios.reserve(o.files.size());
    bool malformed = false;
    for (const auto &file : o.files) {
        try {
            Scenario s = load(file);
            for (EngineKind k : s.engines)
                if (!only || k == *only)
                    validate(s, k);
            scenarios.push_back(std::move(s));
        } catch (const FormatError &e) {
            std::fprintf(stderr, "%s:%d:%d: %s\n", file.c_str(), e.loc.line, e.loc.column, e.what());
            malformed = true;
        }
    }
    if (malformed)
        return 2;
    if (!o.junit.empty() && !std::ofstream(o.junit, std::ios::app)) {
        std::fprintf(stderr, "vboard: --junit: cannot write %s\n", o.junit.c_str());
        return 2;
    }
    if (!o.artifacts.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(o.artifacts, ec);
        if (!std::filesystem::is_directory(o.artifacts)) {
            std::fprintf(stderr, "vboard: --artifacts: cannot make the folder %s\n", o.artifacts.c_str());
            return 2;
        }
    }

    std::vector<RunResult> results;
    RunOptions options{o.artifacts};
    size_t passed = 0, failed = 0, errors = 0, skipped = 0;
    for (const Scenario &s : scenarios) {
        std::vector<EngineKind> engines = s.engines;
        if (only && std::find(engines.begin(), engines.end(), *only) == engines.end()) {
            RunResult r;
            r.scenario = &s;
            r.engine = *only;
            r.skipped = std::string("the file names no ") + engine_name(*only) + " engine";
            std::printf("skip %s [%s]: %s\n", s.file.c_str(), engine_name(*only), r.skipped.c_str());
            ++skipped;
            results.push_back(std::move(r));
            continue;
        }
        for (EngineKind k : engines) {
            if (only && k != *only)
                continue;
            RunResult r = run(s, k, options);
            const char *status = !r.error.empty() ? "ERROR" : r.passed() ? "ok" : "FAIL";
            std::printf("%-5s %s [%s] %s (%.6f s virtual, %.2f s wall)\n", status, s.file.c_str(), engine_name(k),
                        s.name.c_str(), r.virtual_s, r.wall_s);
            if (!r.error.empty())
                std::printf("%s:%d: %s\n", s.file.c_str(), s.image_loc.line, one_line(r.error).c_str());
            for (const auto &f : r.failures)
                std::printf("%s\n", one_line(failure_line(r, f)).c_str());
            for (const auto &n : r.notes)
                std::printf("  note: %s\n", n.c_str());
            for (const auto &a : r.artifacts)
                std::printf("  kept: %s\n", a.c_str());
            (r.error.empty() ? (r.passed() ? passed : failed) : errors) += 1;
            results.push_back(std::move(r));
        }
    }
    std::printf("%zu passed, %zu failed", passed, failed);
    if (errors)
        std::printf(", %zu could not run", errors);
    if (skipped)
        std::printf(", %zu skipped", skipped);
    std::printf("\n");
    if (!o.junit.empty()) {
        std::string error;
        if (!write_junit(results, o.junit, &error)) {
            std::fprintf(stderr, "vboard: --junit: %s\n", error.c_str());
            return 2;
        }
    }
    return errors ? 2 : failed ? 1 : 0;
}

} // namespace sim::cli
