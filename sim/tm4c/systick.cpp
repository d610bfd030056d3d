// SysTick, following the ARMv7-M architecture's system timer and the TM4C123 data sheet's
// chapter 3 (STCTRL, STRELOAD, STCURRENT). Models the 24-bit down-counter on the system clock
// or on PIOSC/4, COUNT, reload and the SysTick exception.
//
// The counter is never ticked. Its state is an anchor (the value at one tick) plus a clock
// segment that turns system cycles into counter ticks exactly (a ratio of integers); a read
// computes the value from now(). The only event scheduled is the next wrap, and only while
// INTEN is set. Simplified on purpose: the PIOSC is an exact 16 MHz clock whose phase
// restarts when the counter is enabled or its source changes; STRELOAD and STCURRENT read 0
// after reset (the data sheet leaves them undefined).
#include "systick.h"

#include <numeric>

namespace sim {

namespace systick_reg { // offsets from 0xE000E010
constexpr uint32_t STCTRL = 0x0, STRELOAD = 0x4, STCURRENT = 0x8, STCALIB = 0xC;
constexpr uint32_t STCTRL_ENABLE = 1u << 0;
constexpr uint32_t STCTRL_INTEN = 1u << 1;
constexpr uint32_t STCTRL_CLK_SRC = 1u << 2; // 1 = system clock, 0 = PIOSC / 4
constexpr uint32_t STCTRL_COUNT = 1u << 16;  // counter went 1 -> 0 since the last read
constexpr uint32_t kCounterMask = 0x00FFFFFF;
// UNCONFIRMED: the data sheet's value was not found. Chosen: a reference clock exists (the
// PIOSC/4 source, NOREF = 0), SKEW = 1 and TENMS = 0 ("calibration not known").
constexpr uint32_t kStcalib = 0x40000000;
} // namespace systick_reg

using namespace systick_reg;

namespace {
constexpr uint64_t kPioscQuarterHz = 4000000;
}

struct SysTick::Impl {
    Scheduler &sched;
    SysCtl &sysctl;
    Nvic &nvic;
    Token token;

    uint32_t ctrl = 0; // ENABLE, INTEN, CLK_SRC as written
    uint32_t reload = 0;
    bool count_latched = false;

    // Counter anchor: the value `v0` at tick `t0`. Ticks count up monotonically over the
    // whole run and stand still while the counter is disabled.
    uint64_t t0 = 0;
    uint32_t v0 = 0;

    // Clock segment: from cycle `c0` on, ticks(c) = tick_base + ((c - c0)·num + frac) / den.
    Cycle c0 = 0;
    uint64_t tick_base = 0;
    uint64_t num = 1, den = 1, frac = 0;

    Impl(Scheduler &s, SysCtl &sc, Nvic &n) : sched(s), sysctl(sc), nvic(n) {}

    bool enabled() const { return ctrl & STCTRL_ENABLE; }

    uint64_t ticks_at(Cycle c) const
    {
        if (!enabled())
            return tick_base;
        const unsigned __int128 n = (unsigned __int128)(c - c0) * num + frac;
        return tick_base + uint64_t(n / den);
    }

    // The first cycle at which tick `k` (> ticks now) has happened.
    Cycle cycle_of_tick(uint64_t k) const
    {
        const unsigned __int128 need = (unsigned __int128)(k - tick_base) * den - frac;
        return c0 + Cycle((need + num - 1) / num);
    }

    // Value at tick t >= t0: count down from v0 to 0, load RELOAD on the next tick, and so
    // on with period RELOAD + 1; RELOAD = 0 parks the counter at 0.
    uint32_t value_at(uint64_t t) const
    {
        const uint64_t d = t - t0;
        if (d <= v0)
            return uint32_t(v0 - d);
        if (reload == 0)
            return 0;
        return uint32_t(reload - (d - v0 - 1) % (uint64_t(reload) + 1));
    }

    // The first 1 -> 0 transition at a tick after `a` (a >= t0), or kNever.
    uint64_t next_wrap_after(uint64_t a) const
    {
        uint64_t first;
        if (v0 >= 1)
            first = t0 + v0;
        else if (reload >= 1)
            first = t0 + reload + 1;
        else
            return kNever;
        if (a < first)
            return first;
        if (reload == 0)
            return kNever;
        const uint64_t period = uint64_t(reload) + 1;
        return first + period * ((a - first) / period + 1);
    }

    // Brings the anchor to now: latches COUNT and pends the exception for a wrap since the
    // last anchor. Scheduled wrap events have run for every earlier cycle, so a wrap found
    // here is one at this very cycle whose event has not run yet.
    void sync()
    {
        const uint64_t t = ticks_at(sched.now());
        if (next_wrap_after(t0) <= t) {
            count_latched = true;
            if (ctrl & STCTRL_INTEN)
                nvic.pend_exception(kExcSysTick);
        }
        v0 = value_at(t);
        t0 = t;
    }

    // Moves the clock segment's start to now without losing the fraction of a tick.
    void resegment()
    {
        const Cycle now = sched.now();
        if (enabled()) {
            const unsigned __int128 n = (unsigned __int128)(now - c0) * num + frac;
            tick_base += uint64_t(n / den);
            frac = uint64_t(n % den);
        }
        c0 = now;
    }

    // Ticks per cycle for the selected source. A fraction of a tick already run is kept
    // across a change of the system clock.
    void set_ratio()
    {
        uint64_t n = 1, d = 1;
        if (!(ctrl & STCTRL_CLK_SRC)) {
            const uint64_t hz = sysctl.sysclk_hz();
            const uint64_t g = std::gcd(kPioscQuarterHz, hz);
            n = kPioscQuarterHz / g;
            d = hz / g;
        }
        frac = uint64_t((unsigned __int128)frac * d / den);
        num = n;
        den = d;
    }

    void schedule()
    {
        token.bump();
        if (!enabled() || !(ctrl & STCTRL_INTEN))
            return;
        const uint64_t w = next_wrap_after(t0);
        if (w == kNever)
            return;
        const uint64_t gen = token.current();
        sched.at(cycle_of_tick(w), [this, gen] {
            if (!token.valid(gen))
                return;
            sync();
            schedule();
        });
    }

    void clock_changed()
    {
        if (!enabled() || (ctrl & STCTRL_CLK_SRC))
            return; // on the system clock a tick is a cycle whatever the frequency
        if (sched.now() < c0)
            return; // the chip is being reset; reset() follows
        sync();
        resegment();
        set_ratio();
        schedule();
    }
};

SysTick::SysTick(Scheduler &sched, SysCtl &sysctl, Nvic &nvic) : impl_(new Impl(sched, sysctl, nvic))
{
    sysctl.on_clock_change([this](uint32_t) { impl_->clock_changed(); });
    reset();
}

SysTick::~SysTick() { delete impl_; }

void SysTick::reset()
{
    Impl &s = *impl_;
    s.token.bump();
    s.ctrl = 0;
    s.reload = 0;
    s.count_latched = false;
    s.t0 = s.tick_base = 0;
    s.v0 = 0;
    s.c0 = s.sched.now();
    s.num = s.den = 1;
    s.frac = 0;
}

uint32_t SysTick::read(uint32_t offset)
{
    Impl &s = *impl_;
    switch (offset) {
    case STCTRL: {
        s.sync();
        const uint32_t v = s.ctrl | (s.count_latched ? STCTRL_COUNT : 0);
        s.count_latched = false; // reading clears COUNT
        return v;
    }
    case STRELOAD: return s.reload;
    case STCURRENT: return s.value_at(s.ticks_at(s.sched.now()));
    case STCALIB: return kStcalib;
    default: return gap_read(offset);
    }
}

void SysTick::write(uint32_t offset, uint32_t value)
{
    Impl &s = *impl_;
    switch (offset) {
    case STCTRL: {
        s.sync();
        s.resegment(); // freezes the tick count if this write disables the counter
        const uint32_t old = s.ctrl;
        s.ctrl = value & (STCTRL_ENABLE | STCTRL_INTEN | STCTRL_CLK_SRC);
        // COUNT is read-only; writing STCTRL leaves it alone.
        const bool was_on = old & STCTRL_ENABLE;
        if (s.enabled() && (!was_on || ((old ^ s.ctrl) & STCTRL_CLK_SRC))) {
            s.frac = 0; // the source's phase restarts
            s.set_ratio();
        }
        s.schedule();
        return;
    }
    case STRELOAD:
        s.sync();
        s.reload = value & kCounterMask; // used at the next reload
        s.schedule();
        return;
    case STCURRENT:
        // Any value clears the counter and COUNT; the next tick loads RELOAD.
        s.sync();
        s.v0 = 0;
        s.count_latched = false;
        s.schedule();
        return;
    case STCALIB: return; // read-only
    default: gap_write(offset, value); return;
    }
}


// Reading STCTRL clears COUNT; the debugger sees the flag and leaves it set.
bool SysTick::peek(uint32_t offset, uint32_t *value)
{
    if (offset == STCTRL) {
        Impl &s = *impl_;
        s.sync();
        *value = s.ctrl | (s.count_latched ? STCTRL_COUNT : 0);
        return true;
    }
    return peek_pure(offset, value);
}

} // namespace sim
