// The native engine: the image's sources compiled for the host as a loadable module, run
// against the chip model. main runs on a fiber of its own so a run can stop at any register
// access and resume later; interrupts are taken between register accesses and during delays.
//
// Timing: every register access costs kAccessCycles, a delay loop of n counts costs 3n, and
// plain C code costs nothing.
//
// Guard: firmware code runs natively, so what silicon would trap the host traps instead. A
// segmentation fault or bus error raised by firmware code (a store through a null pointer, a
// stack overflow into the fiber's guard page) ends the run as a host fault with its address,
// and a watchdog ends a run whose virtual time stands still for a second of CPU time (a loop
// that touches no register). Both take the fiber off its stack and halt it as main returning
// would; a signal raised by the model itself is left to crash, as the bug it is.
#pragma once

#include <ucontext.h>

#include <csignal>
#include <ctime>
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
    // For tests: sets a firmware global before the run.
    bool write_global(const std::string &symbol, uint32_t value);

    // CPU time the firmware may run without the virtual clock moving before it is stopped.
    double no_progress_limit_s = 1.0;

private:
    friend struct FirmwareCall;
    struct FiberStack;
    using Handler = void (*)();

    bool open_module(std::string *error);
    void close_module();
    // Called on the fiber.
    uint32_t access_read(uint32_t addr);
    void access_write(uint32_t addr, uint32_t value);
    void delay(uint64_t cycles);
    [[noreturn]] void bus_fault(uint32_t addr);
    uint32_t set_primask(uint32_t masked);
    // Nothing on the fiber's stack is ever destroyed: the fault is moved out of it.
    [[noreturn]] void halt(Fault &&fault);
    void switch_to_fiber();
    // The guard's signal handler, and where it sends the fiber.
    static void on_signal(int sig, siginfo_t *info, void *context);
    static void rescue(NativeEngine *self);
    void arm_watchdog(bool on);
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
    std::unique_ptr<FiberStack> fiber_stack_;
    void *engine_fake_stack_ = nullptr; // the sanitizer's bookkeeping of the engine's stack
    const void *engine_stack_bottom_ = nullptr;
    size_t engine_stack_size_ = 0;

    // Guard state; the signal handler reads and writes it on this thread.
    volatile bool in_firmware_ = false; // firmware code runs (not the model it called)
    volatile int signal_ = 0;           // what stopped the fiber: a signal number, or SIGALRM for the watchdog
    volatile uintptr_t signal_addr_ = 0;
    volatile Cycle progress_mark_ = 0;  // the virtual time at the watchdog's last look
    volatile int still_ticks_ = 0;      // looks in a row without progress
    timer_t watchdog_{};
    bool watchdog_made_ = false;
    bool started_ = false;
    bool stopped_ = false; // the core sits in a trap or main returned
    bool primask_ = false;
    int depth_ = 0; // nesting of handlers taken on the fiber
};

} // namespace sim
