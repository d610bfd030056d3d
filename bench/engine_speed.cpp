// How fast each engine runs an image, as virtual seconds per wall second (the counter
// virtual_s_per_s). skewbank sits in the library's delay most of the time; screentour
// bit-bangs the LCD and so shows the speed of plain code. brushdrive also reports its
// interrupt: Timer3AIntHandler's core cycles from entry to return on the emulated engine at
// 12.5 MHz (handler_cycles_min/max/mean) and the stack peak with the interrupt's frame
// (stack_peak_bytes), with the sensor at 400 revolutions per second. Run by hand:
//   build/bin/vboard_bench
#include <benchmark/benchmark.h>

#include <string>

#include "engine/emulated/emulated_engine.h"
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

void brushdrive_interrupt(benchmark::State &state)
{
    constexpr double kVirtualS = 2.0;
    double virtual_s = 0;
    sim::EmulatedEngine::HandlerCycles h;
    uint32_t peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        sim::Session s(sim::EngineKind::Emulated);
        std::string error;
        if (!s.load("brushdrive", &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        s.board.wheel.set(2048);
        s.board.motor->drive_sensor(400.0);
        state.ResumeTiming();
        s.run_to(kVirtualS);
        virtual_s += kVirtualS;
        const auto r = s.report();
        if (!r["fault"].is_null() || r["clock_hz"] != 12500000) {
            state.SkipWithError("the image faulted or runs at another clock");
            return;
        }
        auto &engine = static_cast<sim::EmulatedEngine &>(*s.engine);
        h = engine.handler_cycles(16 + 35);
        peak = r["stack_peak_bytes"];
    }
    state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
    state.counters["handler_runs"] = double(h.runs);
    state.counters["handler_cycles_min"] = double(h.min);
    state.counters["handler_cycles_max"] = double(h.max);
    state.counters["handler_cycles_mean"] = h.runs ? double(h.total) / double(h.runs) : 0.0;
    state.counters["stack_peak_bytes"] = peak;
}

} // namespace

BENCHMARK(brushdrive_interrupt)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, skewbank_native, sim::EngineKind::Native, "skewbank")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, skewbank_emulated, sim::EngineKind::Emulated, "skewbank")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, screentour_native, sim::EngineKind::Native, "screentour")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(run_image, screentour_emulated, sim::EngineKind::Emulated, "screentour")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
