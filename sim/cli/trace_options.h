// vboard's --vcd-from, --vcd-to and --vcd-pins: which part of the run the trace holds.
#pragma once

#include <optional>
#include <string>

#include "report/vcd.h"

namespace sim::cli {

struct TraceRequest {
    std::string from, to, pins; // as given; empty when not given
};

// The window and pins of a trace of a run `run_s` long; nullopt and a one-line `error`
// when a value is not valid.
std::optional<VcdOptions> parse_trace_request(const TraceRequest &request, double run_s, std::string *error);

} // namespace sim::cli
