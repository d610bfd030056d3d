// Scenario results as JUnit XML, the report format CI systems read: one test suite per
// scenario file, one test case per engine it ran on.
#pragma once

#include <string>
#include <vector>

#include "run.h"

namespace sim::scenario {

std::string junit_xml(const std::vector<RunResult> &results);
// False with a message when the file cannot be written.
bool write_junit(const std::vector<RunResult> &results, const std::string &path, std::string *error);

} // namespace sim::scenario
