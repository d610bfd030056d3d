// Fuzz target: the scenario file parser. Any text must give a scenario or a format error at a
// real line and column with a one-line message, never a crash, a hang or another exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    try {
        const sim::scenario::Scenario s = sim::scenario::parse(text, "fuzz.yaml");
        if (s.engines.empty())
            __builtin_trap(); // a parsed scenario always names where it runs
    } catch (const sim::scenario::FormatError &e) {
        const std::string what = e.what();
        if (e.loc.line < 1 || e.loc.column < 1 || what.empty() || what.find('\n') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
