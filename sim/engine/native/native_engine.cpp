#include "native_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace sim {

namespace {
constexpr size_t kFiberStack = 1 << 20;
const char *const kTrapNames[3] = {"FaultISR", "NmiSR", "IntDefaultHandler"};
} // namespace

NativeEngine::NativeEngine(Board &board) : Engine(board)
{
    ops_.ctx = this;
    ops_.read32 = [](void *c, uint32_t a) { return static_cast<NativeEngine *>(c)->access_read(a); };
    ops_.write32 = [](void *c, uint32_t a, uint32_t v) { static_cast<NativeEngine *>(c)->access_write(a, v); };
    ops_.delay_cycles = [](void *c, uint64_t n) { static_cast<NativeEngine *>(c)->delay(n); };
    ops_.set_primask = [](void *c, uint32_t m) { return static_cast<NativeEngine *>(c)->set_primask(m); };
    ops_.halt = [](void *c, const char *why) { static_cast<NativeEngine *>(c)->halt("", why); };
}

NativeEngine::~NativeEngine() { close_module(); }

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
        *error = path_ + ": " + (written ? dlerror() : "write failed");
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
        fault_ = Fault{"", error};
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
}

void NativeEngine::fiber_entry(unsigned lo, unsigned hi)
{
    auto *self = reinterpret_cast<NativeEngine *>((uintptr_t(hi) << 32) | uintptr_t(lo));
    self->vectors_[1](); // ResetISR: runs the start-up and main, never returns
    self->halt("", "ResetISR returned");
}

void NativeEngine::run_until(Cycle until)
{
    Scheduler &sched = board_.chip.sched;
    if (!module_ && !fault_)
        fault_ = Fault{"", "no image loaded"};
    if (stopped_ || !module_) {
        // The core is parked; the peripherals keep running.
        sched.advance_to(until);
        return;
    }
    until_ = until;
    if (!started_) {
        started_ = true;
        fiber_stack_.reset(new char[kFiberStack]);
        getcontext(&fiber_ctx_);
        fiber_ctx_.uc_stack.ss_sp = fiber_stack_.get();
        fiber_ctx_.uc_stack.ss_size = kFiberStack;
        fiber_ctx_.uc_link = nullptr;
        const uintptr_t p = reinterpret_cast<uintptr_t>(this);
        makecontext(&fiber_ctx_, reinterpret_cast<void (*)()>(&NativeEngine::fiber_entry), 2,
                    unsigned(p & 0xFFFFFFFFu), unsigned(p >> 32));
    }
    swapcontext(&engine_ctx_, &fiber_ctx_);
    if (stopped_ && sched.now() < until)
        sched.advance_to(until);
}

void NativeEngine::yield_to_engine() { swapcontext(&fiber_ctx_, &engine_ctx_); }

void NativeEngine::maybe_yield()
{
    if (board_.chip.sched.now() >= until_)
        yield_to_engine();
}

void NativeEngine::halt(const std::string &handler, const std::string &detail)
{
    stopped_ = true;
    fault_ = Fault{handler, detail};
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
            halt("FaultISR", buf);
        }
        const Handler h = table[*exc];
        for (int i = 0; i < 3; ++i)
            if (h == traps_[i]) {
                char buf[48];
                std::snprintf(buf, sizeof buf, "exception %d taken", *exc);
                halt(kTrapNames[i], buf);
            }
        if (!h) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "exception %d has no vector", *exc);
            halt("FaultISR", buf);
        }
        nvic.enter(*exc);
        const bool saved_primask = primask_;
        ++depth_;
        h();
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

uint32_t NativeEngine::access_read(uint32_t addr)
{
    advance(board_.chip.sched.now() + kAccessCycles);
    uint32_t v = 0;
    if (!board_.chip.bus.read32(addr, &v)) {
        board_.chip.nvic.record_bus_fault(addr, true);
        halt("FaultISR", board_.chip.bus.last_fault().describe());
    }
    check_clock();
    take_due_interrupts();
    maybe_yield();
    return v;
}

void NativeEngine::access_write(uint32_t addr, uint32_t value)
{
    advance(board_.chip.sched.now() + kAccessCycles);
    if (!board_.chip.bus.write32(addr, value)) {
        board_.chip.nvic.record_bus_fault(addr, true);
        halt("FaultISR", board_.chip.bus.last_fault().describe());
    }
    check_clock();
    take_due_interrupts();
    maybe_yield();
}

// A clock setting silicon cannot run from stops the firmware; the peripherals run on at the
// last good clock.
void NativeEngine::check_clock()
{
    if (const auto &problem = board_.chip.sysctl.problem())
        halt("", *problem);
}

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

std::optional<uint32_t> NativeEngine::read_global(const std::string &symbol)
{
    if (!module_)
        return std::nullopt;
    auto *p = static_cast<const uint32_t *>(dlsym(module_, symbol.c_str()));
    if (!p)
        return std::nullopt;
    return *p;
}

} // namespace sim
