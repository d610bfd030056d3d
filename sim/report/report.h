// The run report: what the pins and devices did, how the firmware stopped, what the model
// could not answer.
#pragma once

#include <nlohmann/json.hpp>

namespace sim {

class Session;

nlohmann::json make_report(const Session &session);

} // namespace sim
