#include "native_engine.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define VBOARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VBOARD_ASAN 1
#endif
#endif
#ifdef VBOARD_ASAN
// The address sanitizer follows a switch of stacks only when told (its documented fiber
// annotations); otherwise it takes the fiber's frames for overflows of the engine's stack.
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace sim {

namespace {
constexpr size_t kFiberStack = 1 << 20;
constexpr size_t kGuard = 64 << 10;       // no-access pages below the fiber's stack
constexpr size_t kRescueStack = 64 << 10; // above it: where a stopped fiber halts
constexpr size_t kAltStack = 256 << 10;   // the signal handler's own stack
constexpr long kWatchdogTickNs = 50 * 1000 * 1000;
const char *const kTrapNames[3] = {"FaultISR", "NmiSR", "IntDefaultHandler"};

// The engine whose fiber runs on this thread right now, for the guard's signal handler.
thread_local NativeEngine *t_fiber_owner = nullptr;
struct sigaction g_old_segv, g_old_bus;

void install_guard_handlers(void (*handler)(int, siginfo_t *, void *))
{
    static std::once_flag once;
    std::call_once(once, [handler] {
        struct sigaction sa {};
        sa.sa_sigaction = handler;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGSEGV, &sa, &g_old_segv);
        sigaction(SIGBUS, &sa, &g_old_bus);
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        sigaction(SIGALRM, &sa, nullptr);
    });
    // A stack overflow leaves no stack to run the handler on: each thread gets its own.
    thread_local bool alt_stack = false;
    if (!alt_stack) {
        void *mem = mmap(nullptr, kAltStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem != MAP_FAILED) {
            stack_t st{};
            st.ss_sp = mem;
            st.ss_size = kAltStack;
            alt_stack = sigaltstack(&st, nullptr) == 0;
        }
    }
}

} // namespace

// The fiber's stack: guard pages, the stack, and a small stack above it for halting a fiber
// whose own stack is gone.
struct NativeEngine::FiberStack {
    uint8_t *base = nullptr;
    size_t size = kGuard + kFiberStack + kRescueStack;
    FiberStack()
    {
        void *mem = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = mem == MAP_FAILED ? nullptr : static_cast<uint8_t *>(mem);
        if (base)
            mprotect(base, kGuard, PROT_NONE);
#ifdef VBOARD_ASAN
        if (base) // a recycled mapping may carry the poison of an abandoned fiber's frames
            ASAN_UNPOISON_MEMORY_REGION(base + kGuard, size - kGuard);
#endif
    }
    ~FiberStack()
    {
        if (base)
            munmap(base, size);
    }
    uint8_t *stack() const { return base + kGuard; }
    uint8_t *top() const { return base + size; }
    bool in_guard(uintptr_t a) const { return a >= uintptr_t(base) && a < uintptr_t(base) + kGuard; }
};

// Marks a call from firmware code into the model: a signal raised in here is the model's.
struct FirmwareCall {
    NativeEngine *e;
    bool saved;
    explicit FirmwareCall(NativeEngine *engine) : e(engine), saved(engine->in_firmware_) { e->in_firmware_ = false; }
    ~FirmwareCall() { e->in_firmware_ = saved; }
};

NativeEngine::NativeEngine(Board &board) : Engine(board)
{
    ops_.ctx = this;
    ops_.reads = &reads_;
    ops_.read32 = [](void *c, uint32_t a) {
        auto *e = static_cast<NativeEngine *>(c);
        FirmwareCall call(e);
        e->settle_reads();
        return e->access_read(a);
    };
    ops_.write32 = [](void *c, uint32_t a, uint32_t v) {
        auto *e = static_cast<NativeEngine *>(c);
        FirmwareCall call(e);
        e->settle_reads();
        e->access_write(a, v);
    };
    ops_.delay_cycles = [](void *c, uint64_t n) {
        auto *e = static_cast<NativeEngine *>(c);
        FirmwareCall call(e);
        e->settle_reads();
        e->delay(n);
    };
    ops_.set_primask = [](void *c, uint32_t m) {
        auto *e = static_cast<NativeEngine *>(c);
        FirmwareCall call(e);
        e->settle_reads();
        return e->set_primask(m);
    };
    ops_.halt = [](void *c, const char *why) {
        auto *e = static_cast<NativeEngine *>(c);
        FirmwareCall call(e);
        e->halt(Fault{FaultKind::MainReturned, why});
    };
}

NativeEngine::~NativeEngine()
{
    close_module();
    if (watchdog_made_)
        timer_delete(watchdog_);
}

bool NativeEngine::load(const std::string &path, std::string *error)
{
    path_ = path;
    return open_module(error);
}

// Every load maps a private copy of the module, so each engine has its own firmware globals
// in their initial state, as the board has after reset.
bool NativeEngine::open_module(std::string *error)
{
    close_module();
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path_;
        return false;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A 32-bit ELF for ARM (e_machine 40 at byte 18): the board image, not its host build.
    if (bytes.size() > 19 && bytes.compare(0, 4, "\x7f" "ELF") == 0 && bytes[4] == 1 &&
        uint8_t(bytes[18]) == 40 && bytes[19] == 0) {
        *error = path_ + " is a board ELF: run it with --engine emulated (the default)";
        return false;
    }
    char tmpl[] = "/tmp/vboard-image-XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) {
        *error = "cannot create a temporary copy of " + path_;
        return false;
    }
    const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    ::close(fd);
    module_copy_ = tmpl;
    if (written)
        module_ = dlopen(module_copy_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ::unlink(module_copy_.c_str());
    if (!module_) {
        // The loader names the private copy, which is gone; the user knows the image's path.
        std::string why = written ? dlerror() : "cannot copy it for loading";
        for (size_t at; (at = why.find(module_copy_)) != std::string::npos;)
            why.replace(at, module_copy_.size(), path_);
        if (why.rfind(path_ + ": ", 0) == 0)
            why.erase(0, path_.size() + 2);
        *error = path_ + ": " + why;
        return false;
    }
    auto attach = reinterpret_cast<void (*)(const hw_host_ops *)>(dlsym(module_, "hw_host_attach"));
    vectors_ = static_cast<Handler *>(dlsym(module_, "g_pfnVectors"));
    if (!attach || !vectors_) {
        *error = path_ + " is not a host build of an image (no hw_host_attach or g_pfnVectors)";
        close_module();
        return false;
    }
    ram_vectors_ = static_cast<Handler *>(dlsym(module_, "g_pfnRAMVectors"));
    for (int i = 0; i < 3; ++i)
        traps_[i] = reinterpret_cast<Handler>(dlsym(module_, kTrapNames[i]));
    attach(&ops_);
    return true;
}

void NativeEngine::close_module()
{
    if (module_)
        dlclose(module_);
    module_ = nullptr;
    vectors_ = nullptr;
}

void NativeEngine::reset()
{
    std::string error;
    // A fresh copy of the module is the host's equivalent of the start-up's data copy.
    if (started_ && !open_module(&error)) {
        fault_ = Fault{FaultKind::NoImage, error};
        stopped_ = true;
        return;
    }
    board_.reset();
    fault_.reset();
    started_ = false;
    stopped_ = false;
    primask_ = false;
    depth_ = 0;
    until_ = 0;
    reads_ = {};
    repeated_reads_ = 0;
}

void NativeEngine::fiber_entry(unsigned lo, unsigned hi)
{
    auto *self = reinterpret_cast<NativeEngine *>((uintptr_t(hi) << 32) | uintptr_t(lo));
#ifdef VBOARD_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->engine_stack_bottom_, &self->engine_stack_size_);
#endif
    self->in_firmware_ = true;
    self->vectors_[1](); // ResetISR: runs the start-up and main, never returns
    self->in_firmware_ = false;
    self->halt(Fault{FaultKind::MainReturned, "ResetISR returned"});
}

void NativeEngine::switch_to_fiber()
{
    install_guard_handlers(&NativeEngine::on_signal);
    if (!watchdog_made_) {
        sigevent sev{};
        sev.sigev_notify = SIGEV_THREAD_ID;
        sev.sigev_signo = SIGALRM;
        sev._sigev_un._tid = pid_t(syscall(SYS_gettid));
        watchdog_made_ = timer_create(CLOCK_THREAD_CPUTIME_ID, &sev, &watchdog_) == 0;
    }
    NativeEngine *outer = t_fiber_owner;
    t_fiber_owner = this;
    arm_watchdog(true);
#ifdef VBOARD_ASAN
    __sanitizer_start_switch_fiber(&engine_fake_stack_, fiber_stack_->stack(), kFiberStack + kRescueStack);
#endif
    swapcontext(&engine_ctx_, &fiber_ctx_);
#ifdef VBOARD_ASAN
    __sanitizer_finish_switch_fiber(engine_fake_stack_, nullptr, nullptr);
#endif
    arm_watchdog(false);
    t_fiber_owner = outer;
}

void NativeEngine::arm_watchdog(bool on)
{
    if (!watchdog_made_)
        return;
    itimerspec spec{};
    if (on) {
        spec.it_value.tv_nsec = spec.it_interval.tv_nsec = kWatchdogTickNs;
        progress_mark_ = board_.chip.sched.now();
        still_ticks_ = 0;
    }
    timer_settime(watchdog_, 0, &spec, nullptr);
}

void NativeEngine::on_signal(int sig, siginfo_t *info, void *context)
{
    NativeEngine *self = t_fiber_owner;
    if (sig == SIGALRM) {
        if (!self || !self->in_firmware_)
            return; // the model is at work: it advances time itself
        const Cycle now = self->board_.chip.sched.now();
        if (now != self->progress_mark_) {
            self->progress_mark_ = now;
            self->still_ticks_ = 0;
            return;
        }
        if (++self->still_ticks_ * double(kWatchdogTickNs) * 1e-9 < self->no_progress_limit_s)
            return;
    } else if (!self || !self->in_firmware_ || !self->fiber_stack_) {
        // Not the firmware's: the old disposition takes the same fault again, a real crash.
        sigaction(sig, sig == SIGSEGV ? &g_old_segv : &g_old_bus, nullptr);
        return;
    }
    self->signal_ = sig;
    self->signal_addr_ = sig == SIGALRM ? 0 : uintptr_t(info->si_addr);
    self->in_firmware_ = false;
    // Resume the fiber in rescue() on the small stack above its own, which may be exhausted.
    const uintptr_t top = uintptr_t(self->fiber_stack_->top()) & ~uintptr_t(15);
    auto *uc = static_cast<ucontext_t *>(context);
#if defined(__x86_64__)
    uc->uc_mcontext.gregs[REG_RSP] = greg_t(top - 8); // as after a call
    uc->uc_mcontext.gregs[REG_RIP] = greg_t(&NativeEngine::rescue);
    uc->uc_mcontext.gregs[REG_RDI] = greg_t(self);
#elif defined(__aarch64__)
    uc->uc_mcontext.sp = top;
    uc->uc_mcontext.pc = uintptr_t(&NativeEngine::rescue);
    uc->uc_mcontext.regs[0] = uintptr_t(self);
#else
    (void)uc;
    (void)top;
    if (sig != SIGALRM)
        sigaction(sig, sig == SIGSEGV ? &g_old_segv : &g_old_bus, nullptr);
#endif
}

void NativeEngine::rescue(NativeEngine *self)
{
    char buf[200];
    const unsigned long addr = self->signal_addr_;
    if (self->signal_ == SIGALRM) {
        std::snprintf(buf, sizeof buf,
                      "the firmware ran %.1f s of CPU time with the virtual clock standing still (a loop "
                      "that touches no register)",
                      self->no_progress_limit_s);
        self->halt(Fault{FaultKind::NoProgress, buf});
    }
    if (self->fiber_stack_->in_guard(addr))
        std::snprintf(buf, sizeof buf, "stack overflow: the firmware's stack ran out at 0x%lx", addr);
    else
        std::snprintf(buf, sizeof buf, "%s at 0x%lx: an access through a bad pointer%s",
                      self->signal_ == SIGBUS ? "bus error" : "segmentation fault", addr,
                      addr < 4096 ? " (a null one)" : "");
    self->halt(Fault{FaultKind::HostFault, buf});
}

void NativeEngine::run_until(Cycle until)
{
    Scheduler &sched = board_.chip.sched;
    if (!module_ && !fault_)
        fault_ = Fault{FaultKind::NoImage, "no image loaded"};
    if (stopped_ || !module_) {
        // The core is parked; the peripherals keep running.
        sched.advance_to(until);
        return;
    }
    until_ = until;
    if (!started_) {
        started_ = true;
        fiber_stack_ = std::make_unique<FiberStack>();
        if (!fiber_stack_->base) {
            fault_ = Fault{FaultKind::NoImage, "no memory for the firmware's stack"};
            stopped_ = true;
            sched.advance_to(until);
            return;
        }
        getcontext(&fiber_ctx_);
        fiber_ctx_.uc_stack.ss_sp = fiber_stack_->stack();
        fiber_ctx_.uc_stack.ss_size = kFiberStack;
        fiber_ctx_.uc_link = nullptr;
        const uintptr_t p = reinterpret_cast<uintptr_t>(this);
        makecontext(&fiber_ctx_, reinterpret_cast<void (*)()>(&NativeEngine::fiber_entry), 2,
                    unsigned(p & 0xFFFFFFFFu), unsigned(p >> 32));
    }
    switch_to_fiber();
    if (stopped_ && sched.now() < until)
        sched.advance_to(until);
}

void NativeEngine::yield_to_engine()
{
#ifdef VBOARD_ASAN
    void *fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, engine_stack_bottom_, engine_stack_size_);
    swapcontext(&fiber_ctx_, &engine_ctx_);
    __sanitizer_finish_switch_fiber(fake, &engine_stack_bottom_, &engine_stack_size_);
#else
    swapcontext(&fiber_ctx_, &engine_ctx_);
#endif
}

void NativeEngine::halt(Fault &&fault)
{
    settle_reads(); // main returned, or the guard stopped it: the reads before happened
    stopped_ = true;
    fault_ = std::move(fault);
    for (;;)
        yield_to_engine(); // never resumed
}

// The host build stores the RAM table's address in VTOR truncated to 32 bits, which is
// enough to tell the two tables an image can have apart.
NativeEngine::Handler *NativeEngine::table_in_force()
{
    const uint32_t vtor = board_.chip.nvic.vtor();
    if (vtor == 0)
        return vectors_;
    if (ram_vectors_ && vtor == (uint32_t(uintptr_t(ram_vectors_)) & 0xFFFFFC00u))
        return ram_vectors_;
    return nullptr;
}

void NativeEngine::deliver_interrupts()
{
    Nvic &nvic = board_.chip.nvic;
    while (auto exc = nvic.due(primask_)) {
        Handler *table = table_in_force();
        if (!table) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "VTOR 0x%08X points at no vector table", nvic.vtor());
            halt(Fault{FaultKind::Lockup, buf});
        }
        const Handler h = table[*exc];
        for (int i = 0; i < 3; ++i)
            if (h == traps_[i]) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "exception %d taken", *exc);
                halt(Fault{fault_kind_for_exception(*exc), buf, kTrapNames[i]});
            }
        if (!h) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "exception %d has no vector", *exc);
            halt(Fault{FaultKind::HardFault, buf});
        }
        nvic.enter(*exc);
        const bool saved_primask = primask_;
        ++depth_;
        in_firmware_ = true;
        h();
        in_firmware_ = false;
        settle_reads(); // the handler's own repeats end with it
        --depth_;
        primask_ = saved_primask;
        nvic.leave(*exc);
    }
}

void NativeEngine::advance_through_events(Cycle t)
{
    Scheduler &sched = board_.chip.sched;
    // An input applied between two stretches of the run (a key) may have raised a line
    // already: take it now, not at the next event or register access.
    take_due_interrupts();
    while (sched.run_one(t))
        take_due_interrupts();
    sched.advance_to(t);
}

void NativeEngine::offer_reads(uint32_t addr, uint32_t value)
{
    const Scheduler &sched = board_.chip.sched;
    const Cycle now = sched.now();
    // Repeat k happens at now + k * kAccessCycles, strictly before both: an event at a
    // repeat's cycle may change what it reads, and the stretch ends with a real call.
    const Cycle stop = std::min(sched.next_event(), until_);
    if (stop <= now + kAccessCycles || !board_.chip.bus.read_is_pure(addr))
        return;
    const Cycle repeats = (stop - 1 - now) / kAccessCycles;
    reads_ = hw_host_read_cache{addr, value, uint32_t(std::min<Cycle>(repeats, kMaxRepeats)), 0};
}

void NativeEngine::clock_stall() { halt(Fault{FaultKind::ClockStall, *board_.chip.sysctl.problem()}); }

void NativeEngine::delay(uint64_t cycles)
{
    // Events due inside the delay happen at their own cycle, interrupts included.
    Scheduler &sched = board_.chip.sched;
    const Cycle end = sched.now() + cycles;
    while (sched.now() < end) {
        take_due_interrupts(); // a line an input raised between two stretches, at once
        const Cycle stop = std::min(end, until_);
        if (stop > sched.now()) {
            // One event at a time: a watcher may move the run's end to any of them.
            if (sched.run_one(stop)) {
                take_due_interrupts();
                continue;
            }
            sched.advance_to(stop);
        }
        if (sched.now() >= end)
            break;
        yield_to_engine(); // the run's end fell inside the delay
    }
    maybe_yield();
}

uint32_t NativeEngine::set_primask(uint32_t masked)
{
    const uint32_t old = primask_ ? 1 : 0;
    primask_ = masked != 0;
    if (!primask_)
        take_due_interrupts();
    return old;
}

// Without a handler of its own the core escalates a bus fault to the hard fault, whose
// handler (a trap in every image) it then sits in.
void NativeEngine::bus_fault(uint32_t addr)
{
    Nvic &nvic = board_.chip.nvic;
    nvic.record_bus_fault(addr, true);
    constexpr uint32_t kBusFaultEnabled = 1u << 17; // SHCSR.BUSFAULTENA
    const bool own = nvic.read(nvic_reg::SYSHNDCTRL) & kBusFaultEnabled;
    const int exc = own ? kExcBusFault : kExcHardFault;
    std::string handler;
    if (Handler *table = table_in_force())
        for (int i = 0; i < 3; ++i)
            if (table[exc] == traps_[i])
                handler = kTrapNames[i];
    halt(Fault{fault_kind_for_exception(exc), board_.chip.bus.last_fault().describe(), std::move(handler)});
}

bool NativeEngine::write_global(const std::string &symbol, uint32_t value)
{
    if (!module_)
        return false;
    auto *p = static_cast<uint32_t *>(dlsym(module_, symbol.c_str()));
    if (!p)
        return false;
    *p = value;
    return true;
}

std::optional<uint32_t> NativeEngine::read_global(const std::string &symbol)
{
    if (!module_)
        return std::nullopt;
    const void *p = dlsym(module_, symbol.c_str());
    if (!p)
        return std::nullopt;
    // A byte or halfword global is read as what it is, not with its neighbours.
    Dl_info info;
    void *entry = nullptr;
    size_t size = 4;
    if (dladdr1(p, &info, &entry, RTLD_DL_SYMENT) && entry) {
        const auto *sym = static_cast<const ElfW(Sym) *>(entry);
        if (sym->st_size > 0 && sym->st_size < 4)
            size = sym->st_size;
    }
    uint32_t v = 0;
    std::memcpy(&v, p, size);
    return v;
}

} // namespace sim
