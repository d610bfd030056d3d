// The files a run writes. Every path is tried before the run starts, so a path that cannot
// be written is bad input and costs no run time; after the run every write and every close
// is checked, so output lost on a full disk is an error, not silence.
#pragma once

#include <cstdio>
#include <string>

namespace sim::cli {

// Creates (or empties) `path` to prove it can be written; "-" (standard output) always can.
bool check_output_path(const std::string &path, std::string *error);

// Writes `text` to `path` ("-": standard output), checking the writes and the close.
bool write_output(const std::string &path, const std::string &text, std::string *error);

// Whether everything printed to `stream` so far reached it.
bool flush_ok(std::FILE *stream);

} // namespace sim::cli
