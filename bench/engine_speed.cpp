// How fast each engine runs an image, as virtual seconds per wall second (the counter
// virtual_s_per_s). skewbank sits in the library's delay most of the time; screentour
// bit-bangs the LCD and so shows the speed of plain code. Run by hand:
//   build/bin/vboard_bench
#include <benchmark/benchmark.h>

#include <string>

#include "engine/session.h"

namespace {

void run_image(benchmark::State &state, sim::EngineKind kind, const char *image)
{
    constexpr double kVirtualS = 2.0;
    double virtual_s = 0;
    for (auto _ : state) {
        state.PauseTiming(); // loading and reset are not the engine's running speed
        sim::Session s(kind);
        std::string error;
        if (!s.load(image, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        s.board.wheel.set(2048);
        state.ResumeTiming();
        s.run_to(kVirtualS);
        virtual_s += kVirtualS;
        if (!s.report()["fault"].is_null())
            state.SkipWithError("the image faulted");
    }
    state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK_CAPTURE(run_image, skewbank_native, sim::EngineKind::Native, "skewbank")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, skewbank_emulated, sim::EngineKind::Emulated, "skewbank")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, screentour_native, sim::EngineKind::Native, "screentour")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, screentour_emulated, sim::EngineKind::Emulated, "screentour")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
