// Running a parsed scenario on one engine: the steps in order against a session, each check
// against the board's state at its virtual time, and the results.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scenario.h"

namespace sim::scenario {

// One check that did not hold.
struct Failure {
    Loc loc;              // the step
    std::string step;     // "expect-pwm PB6"
    std::string message;  // "expected period 16000 cycles, got 15999 cycles"
    double virtual_s = 0; // when it was found
};

struct RunResult {
    const Scenario *scenario = nullptr;
    EngineKind engine = EngineKind::Emulated;
    std::vector<Failure> failures;
    std::vector<std::string> notes; // checks this engine cannot make, steps not run
    std::string error;              // the run could not start
    std::string skipped;            // why it was not run at all
    double virtual_s = 0, wall_s = 0;
    std::vector<std::string> artifacts; // files written for a failed run
    bool passed() const { return skipped.empty() && error.empty() && failures.empty(); }
};

// Checks what can be checked before running on `engine`: the image is there, it has the
// devices and tables the steps use. Throws FormatError at the step or key concerned.
void validate(const Scenario &s, EngineKind engine);

struct RunOptions {
    std::string artifacts_dir; // where a failed run leaves its report, trace and picture
};

RunResult run(const Scenario &s, EngineKind engine, const RunOptions &options);

// "file:line: step: message (at 1.250000 s virtual, native)"
std::string failure_line(const RunResult &r, const Failure &f);

} // namespace sim::scenario
