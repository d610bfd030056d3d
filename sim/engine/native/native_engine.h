// The native engine: the image's sources compiled for the host as a loadable module, run
// against the chip model. main runs on a fiber of its own so a run can stop at any register
// access and resume later; interrupts are taken between register accesses and during delays.
//
// Timing: every register access costs kAccessCycles, a delay loop of n counts costs 3n, and
// plain C code costs nothing.
#pragma once

#include <ucontext.h>

#include <memory>
#include <string>

#include "../../../platform/hw.h"
#include "../engine.h"

namespace sim {

class NativeEngine : public Engine {
public:
    static constexpr Cycle kAccessCycles = 4;

    explicit NativeEngine(Board &board);
    ~NativeEngine() override;
    EngineKind kind() const override { return EngineKind::Native; }
    bool load(const std::string &path, std::string *error) override;
    void reset() override;
    void run_until(Cycle until) override;
    std::optional<uint32_t> stack_peak_bytes() const override { return std::nullopt; }
    std::optional<uint32_t> read_global(const std::string &symbol) override;

private:
    using Handler = void (*)();

    bool open_module(std::string *error);
    void close_module();
    // Called on the fiber.
    uint32_t access_read(uint32_t addr);
    void access_write(uint32_t addr, uint32_t value);
    void delay(uint64_t cycles);
    uint32_t set_primask(uint32_t masked);
    [[noreturn]] void halt(const std::string &handler, const std::string &detail);
    // Advances the model to `t`, taking every interrupt that falls due on the way.
    void advance(Cycle t)
    {
        Scheduler &sched = board_.chip.sched;
        if (!board_.chip.nvic.any_pending() && sched.next_event() > t) {
            sched.advance_to(t); // nothing due on the way: the common case
            return;
        }
        advance_through_events(t);
    }
    void advance_through_events(Cycle t);
    void take_due_interrupts()
    {
        if (board_.chip.nvic.any_pending()) // the common case, checked after every access
            deliver_interrupts();
    }
    void deliver_interrupts();
    void maybe_yield();
    void check_clock();
    void yield_to_engine();
    static void fiber_entry(unsigned lo, unsigned hi);

    std::string path_;
    void *module_ = nullptr;
    std::string module_copy_;
    Handler *vectors_ = nullptr;     // the flash table, g_pfnVectors
    Handler *ram_vectors_ = nullptr; // the RAM table, when the image has one
    Handler *table_in_force();
    Handler traps_[3] = {};
    hw_host_ops ops_{};

    ucontext_t engine_ctx_{}, fiber_ctx_{};
    std::unique_ptr<char[]> fiber_stack_;
    bool started_ = false;
    bool stopped_ = false; // the core sits in a trap or main returned
    bool primask_ = false;
    int depth_ = 0; // nesting of handlers taken on the fiber
};

} // namespace sim
