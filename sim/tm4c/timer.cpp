// General-purpose timer block (data sheet chapter 11): Timer A and Timer B of one unit, split
// (16-bit halves with an 8-bit prescaler, or 32-bit halves with a 16-bit one on the wide
// timers) or concatenated (32 or 64 bits), in one-shot, periodic, edge-count, edge-time and
// PWM modes; the time-out, match and capture interrupts (raw, masked, write-1-to-clear) on
// two NVIC lines; the CCP pins through the pin mux; GPTMSYNC.
//
// A half never ticks. While it counts on the clock it keeps an anchor (its combined count at
// one cycle) and computes its count at any later cycle; the only event it schedules is the
// next cycle on which something happens (a time-out, a match, a PWM edge). In edge-count and
// edge-time modes the CCP input's edges come from the pin through the mux as signals.
//
// The combined count joins the counter and its prescaler. Counting down in one-shot or
// periodic split mode the prescaler is a true prescaler: the count is counter * (PR + 1) + ps
// and falls by one each cycle. In every other split mode the prescaler holds the count's top
// bits (a 24-bit or 48-bit counter). Concatenated modes have no prescaler.
//
// Simplified on purpose: the timer runs on the system clock (an access to a clock-choice
// register at 0xFC8 is a gap); capture inputs are not qualified (an edge counts however
// short the level before it); a half that is enabled again starts from its start value (ILR down, 0 up); after a
// one-shot time-out the counter holds its start value. Wait-on-trigger chains the units of
// one kind in order: Timer A of a split unit starts its Timer B, Timer B (or a concatenated
// Timer A) starts the next unit's Timer A. The ADC trigger output fires at one-shot and
// periodic time-outs, for an ADC that listens (on_adc_trigger). RTC mode counts seconds of a
// 32.768 kHz clock on CCP0 (RTCEN, which lets it run on under a debugger halt, has no effect:
// the model never halts). Not modelled, each a counted gap: the ADC trigger with no ADC
// listening, PWM legacy operation, capture or PWM modes in a concatenated timer.
#include "timer.h"

#include <cstdio>
#include <string>

namespace sim {

using namespace timer_reg;

namespace {

using u128 = unsigned __int128;

uint64_t mask_bits(int n) { return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1; }

} // namespace

struct Timer::Impl {
    enum class Kind { Idle, OneShot, Periodic, EdgeCount, EdgeTime, Pwm, Rtc };

    struct Half {
        Impl &m;
        const int h; // 0 = A, 1 = B
        // Registers as written.
        uint32_t mr = 0, ctl = 0, ilr = 0, match = 0, pr = 0, pmr = 0;

        // The configuration in force since the last enable.
        Kind kind = Kind::Idle;
        bool down = true;
        bool presc = false; // true prescaler (down-counting one-shot or periodic, split)
        uint64_t R = 0;     // start value counting down, limit counting up (combined)
        uint64_t M = 0;     // match (combined)
        bool match_valid = false;
        uint64_t P = 1;     // prescaler divisor (presc only)
        bool load_pend = false, match_pend = false; // ILD / MRSU waits for the time-out

        // The count. Clocked modes: v0 at cycle c0 (vpre before c0, when a write takes effect
        // on the next cycle); otherwise v0 itself.
        bool clocked = false;
        bool waiting = false; // enabled with TnWOT: starts at the timer before's time-out
        uint64_t v0 = 0, vpre = 0;
        Cycle c0 = 0;
        uint64_t cap = 0; // TnR's own value: edge-time capture, periodic snapshot
        bool cap_own = false;
        bool out = false; // PWM output before TnPWML
        int pin_out = 0;
        Token tok;

        std::string ccp, ccp_out, ccp_oe;

        Half(Impl &impl, int which) : m(impl), h(which) {}

        bool enabled() const { return ctl & CTL_EN; }
        uint32_t event() const { return (ctl & CTL_EVENT_MASK) >> CTL_EVENT_SHIFT; }
        bool split() const { return m.cfg == CFG_SPLIT; }
        int width() const { return m.width(); }   // counter bits
        int ext() const { return m.wide ? 16 : 8; } // prescaler bits (split)
        uint64_t top() const { return split() ? mask_bits(width() + ext()) : mask_bits(width()); }

        // The combined start value / limit and match from the registers.
        uint64_t reg_ilr() const { return m.combined(h, &Half::ilr); }
        uint64_t reg_match() const { return m.combined(h, &Half::match); }
        void load_config_values()
        {
            const uint64_t il = reg_ilr(), ma = reg_match();
            if (!split()) {
                R = il;
                M = ma;
                P = 1;
                match_valid = true;
                return;
            }
            const uint64_t em = mask_bits(ext());
            if (presc) {
                P = (pr & em) + 1;
                R = il * P + (P - 1);
                match_valid = (pmr & em) < P;
                M = ma * P + (pmr & em);
            } else {
                P = 1;
                R = ((pr & em) << width()) | il;
                M = ((pmr & em) << width()) | ma;
                match_valid = true;
            }
        }

        uint64_t terminal() const { return down ? 0 : R; }

        uint64_t value_now() const
        {
            if (!clocked)
                return v0;
            const Cycle now = m.sched.now();
            if (now < c0)
                return vpre;
            u128 e = now - c0;
            if (down) {
                if (e <= v0)
                    return v0 - uint64_t(e);
                e -= u128(v0) + 1;
                return R - uint64_t(e % (u128(R) + 1));
            }
            uint64_t v = v0;
            if (v > R) { // the limit was lowered below the count: on to the top, then 0
                const u128 to_wrap = u128(top() - v) + 1;
                if (e < to_wrap)
                    return v + uint64_t(e);
                e -= to_wrap;
                v = 0;
                if (e == 0)
                    return 0;
            }
            if (e <= R - v)
                return v + uint64_t(e);
            e -= u128(R - v) + 1;
            return uint64_t(e % (u128(R) + 1));
        }

        // Cycles from a count of `v` until the count is `x` (0 allowed when `now_ok`).
        u128 dist(uint64_t v, uint64_t x, bool now_ok) const
        {
            if (down) {
                if (x > R)
                    return ~u128(0);
                if (v > x || (now_ok && v == x))
                    return v - x;
                return u128(v) + 1 + (R - x);
            }
            if (x > R)
                return ~u128(0);
            if (v > R)
                return u128(top() - v) + 1 + x;
            if (v < x || (now_ok && v == x))
                return x - v;
            return u128(R - v) + 1 + x;
        }
        // The next cycle after now at which the count is `x`.
        Cycle next_at(uint64_t x) const
        {
            const Cycle now = m.sched.now();
            u128 d;
            if (now < c0)
                d = dist(v0, x, true) + (c0 - now);
            else
                d = dist(value_now(), x, false);
            return d > u128(kNever - now - 1) ? kNever : now + Cycle(d);
        }

        void anchor(uint64_t v)
        {
            v0 = v;
            c0 = m.sched.now();
        }

        void schedule()
        {
            tok.bump();
            if (!clocked || !enabled())
                return;
            Cycle when = kNever;
            auto consider = [&](uint64_t x) {
                const Cycle c = next_at(x);
                when = c < when ? c : when;
            };
            switch (kind) {
            case Kind::OneShot:
            case Kind::Periodic:
                consider(terminal());
                if ((mr & MR_MIE) && match_valid)
                    consider(M);
                break;
            case Kind::Pwm:
                consider(0);
                consider(R); // the reload asserts the output
                if (match_valid)
                    consider(M);
                break;
            default: return; // edge time: the count follows from the anchor alone
            }
            if (when == kNever)
                return;
            m.sched.at(when, [this, t = tok.current()] {
                if (tok.valid(t))
                    fire();
            });
        }

        void apply_pending()
        {
            if (load_pend || match_pend) {
                load_pend = match_pend = false;
                load_config_values();
            }
        }

        // A cycle on which something happens.
        void fire()
        {
            const uint64_t v = value_now();
            const int sh = 8 * h;
            switch (kind) {
            case Kind::OneShot:
            case Kind::Periodic:
                if ((mr & MR_MIE) && match_valid && v == M)
                    m.ris |= INT_M << sh;
                if (v == terminal()) {
                    m.ris |= INT_TO << sh;
                    m.timed_out(h);
                    if ((ctl & CTL_OTE) && m.owner.on_adc_trigger)
                        m.owner.on_adc_trigger();
                    if ((mr & MR_SNAPS) && kind == Kind::Periodic) {
                        cap = v;
                        cap_own = true;
                    }
                    apply_pending();
                    if (kind == Kind::OneShot) {
                        ctl &= ~CTL_EN;
                        clocked = false;
                        v0 = down ? R : 0;
                    } else {
                        anchor(v);
                    }
                }
                break;
            case Kind::Pwm:
                if (v == 0) {
                    apply_pending();
                    anchor(0);
                }
                if (v == R)
                    set_out(true);
                if (match_valid && v == M)
                    set_out(false);
                break;
            default: break;
            }
            m.update_irq();
            schedule();
        }

        void drive_pin()
        {
            const int level = (out ? 1 : 0) ^ ((ctl & CTL_PWML) ? 1 : 0);
            if (level != pin_out) {
                pin_out = level;
                m.signals.set(ccp_out, level);
                if ((mr & MR_PWMIE) && kind == Kind::Pwm && enabled() && edge_selected(level)) {
                    m.ris |= INT_CE << (8 * h);
                    m.update_irq();
                }
            } else {
                m.signals.set(ccp_out, level);
            }
            // The pad carries the timer's output only in PWM mode.
            m.signals.set(ccp_oe, pwm_selected() ? 1 : 0);
        }
        void set_out(bool level)
        {
            out = level;
            drive_pin();
        }
        bool pwm_selected() const { return split() && (mr & MR_AMS); }

        bool edge_selected(int level) const
        {
            switch (event()) {
            case EVENT_POS: return level == 1;
            case EVENT_NEG: return level == 0;
            case EVENT_BOTH: return true;
            default: return false; // reserved
            }
        }

        // An edge on this half's CCP input.
        void input(int level)
        {
            if (kind == Kind::Rtc) {
                if (enabled() && level)
                    m.rtc_tick();
                return;
            }
            if (!enabled() || !edge_selected(level))
                return;
            const int sh = 8 * h;
            if (kind == Kind::EdgeCount) {
                if (down) {
                    v0 = v0 == 0 ? R : v0 - 1;
                    if (match_valid && v0 == M) {
                        m.ris |= INT_CM << sh;
                        v0 = R; // reloads and stops until enabled again
                        ctl &= ~CTL_EN;
                    }
                } else {
                    v0 = v0 >= top() ? 0 : v0 + 1;
                    if (match_valid && v0 == M) {
                        m.ris |= INT_CM << sh;
                        v0 = 0; // counts on from 0
                    }
                }
                m.update_irq();
            } else if (kind == Kind::EdgeTime) {
                cap = value_now();
                cap_own = true;
                m.ris |= INT_CE << sh;
                m.update_irq();
            }
        }

        // TnEN 0 -> 1: decode the mode and start from the start value.
        void start()
        {
            const uint32_t mode = mr & MR_MODE_MASK;
            const uint32_t off = 0x004 + 4 * uint32_t(h);
            kind = Kind::Idle;
            if (m.cfg == CFG_RTC) {
                if (h == 0)
                    kind = Kind::Rtc;
            } else if (m.cfg != CFG_SPLIT && m.cfg != CFG_CONCAT) {
                m.owner.gap_write(CFG, m.cfg); // reserved
            } else if (!split() && h == 1) {
                // Timer B does not run on its own in a concatenated timer.
            } else if (mr & MR_AMS) {
                if ((mr & MR_CMR) || mode != MR_PERIODIC || !split())
                    m.owner.gap_write(off, mr);
                else
                    kind = Kind::Pwm;
            } else if (mode == MR_ONESHOT || mode == MR_PERIODIC) {
                kind = mode == MR_ONESHOT ? Kind::OneShot : Kind::Periodic;
            } else if (mode == MR_CAPTURE && split()) {
                kind = (mr & MR_CMR) ? Kind::EdgeTime : Kind::EdgeCount;
            } else {
                m.owner.gap_write(off, mr); // reserved mode, or capture in a concatenated timer
            }
            if (kind == Kind::Pwm && (mr & MR_PLO))
                m.owner.gap_write(off, mr);
            down = kind == Kind::Pwm || !(mr & MR_CDIR);
            presc = split() && down && (kind == Kind::OneShot || kind == Kind::Periodic);
            load_pend = match_pend = false;
            load_config_values();
            cap_own = false;
            if (kind == Kind::Rtc) {
                // From 1 after reset, or from the value last loaded through ILR.
                v0 = m.rtc_loaded ? m.rtc_load : 1;
                clocked = false;
                schedule();
                return;
            }
            clocked = kind == Kind::OneShot || kind == Kind::Periodic || kind == Kind::EdgeTime || kind == Kind::Pwm;
            anchor(down ? R : 0);
            waiting = false;
            if ((mr & MR_WOT) && (kind == Kind::OneShot || kind == Kind::Periodic || kind == Kind::Pwm)) {
                // Daisy chain: the count holds its start value until the trigger.
                waiting = true;
                clocked = false;
                return;
            }
            begin();
        }

        // The count starts (at the enable, or at the trigger it waited for).
        void begin()
        {
            clocked = kind == Kind::OneShot || kind == Kind::Periodic || kind == Kind::EdgeTime || kind == Kind::Pwm;
            anchor(down ? R : 0);
            if (kind == Kind::Pwm) {
                out = true; // asserted in the start state
                if (match_valid && M == R)
                    out = false;
                drive_pin();
            }
            schedule();
        }

        void stop()
        {
            v0 = value_now();
            clocked = false;
            waiting = false;
            tok.bump();
        }

        void write_ctl(uint32_t v)
        {
            const bool was = enabled();
            ctl = v & 0xFF;
            if (!was && enabled())
                start();
            else if (was && !enabled())
                stop();
            else
                schedule();
            drive_pin();
        }

        // A new ILR or PR.
        void load_changed()
        {
            if (m.cfg == CFG_RTC && h == 0) {
                // In RTC mode a load sets the count, now or at the next enable.
                m.rtc_loaded = true;
                m.rtc_load = reg_ilr();
                if (enabled() && kind == Kind::Rtc)
                    v0 = m.rtc_load;
                return;
            }
            if (!enabled()) {
                return;
            }
            if (mr & MR_ILD) {
                load_pend = true;
                return;
            }
            const uint64_t v = value_now();
            load_config_values();
            if (clocked && down) {
                // Counting down, the counter loads the new value on the next cycle.
                vpre = v;
                v0 = R;
                c0 = m.sched.now() + 1;
            } else if (clocked) {
                anchor(v);
            } else if (kind == Kind::EdgeCount && down) {
                v0 = R;
            }
            schedule();
        }

        void match_changed()
        {
            if (!enabled())
                return;
            if ((mr & MR_MRSU) && clocked) {
                match_pend = true;
                return;
            }
            if (clocked) {
                const uint64_t v = value_now();
                if (m.sched.now() >= c0)
                    anchor(v);
            }
            const uint64_t keep_r = R;
            load_config_values();
            R = keep_r; // only the match changes
            schedule();
        }

        // TnV written: the counter takes the value on the next cycle.
        void write_value(uint64_t combined)
        {
            if (clocked) {
                vpre = value_now();
                v0 = combined;
                c0 = m.sched.now() + 1;
                schedule();
            } else {
                v0 = combined;
            }
        }

        // Readouts. `v` is a combined count.
        uint64_t counter_part(uint64_t v) const
        {
            if (presc)
                return v / P;
            return v & mask_bits(width());
        }
        uint64_t presc_part(uint64_t v) const
        {
            if (presc)
                return v % P;
            return v >> width();
        }
        // TnR or TnV as the register shows it (split halves).
        uint32_t reg_view(uint64_t v) const
        {
            if (m.wide)
                return uint32_t(counter_part(v));
            return uint32_t(((presc_part(v) & 0xFF) << 16) | (counter_part(v) & 0xFFFF));
        }
        uint64_t captured() const
        {
            if (cap_own && (kind == Kind::EdgeTime || ((mr & MR_SNAPS) && kind == Kind::Periodic)))
                return cap;
            return value_now();
        }

        void trigger()
        {
            if (!waiting || !enabled())
                return;
            waiting = false;
            begin();
        }

        void sync_timeout()
        {
            if (!enabled())
                return;
            if (kind == Kind::EdgeCount) {
                v0 = down ? R : 0;
                return;
            }
            if (!clocked)
                return;
            anchor(down ? R : 0);
            if (kind == Kind::Pwm)
                set_out(!(match_valid && M == R));
            schedule();
        }

        void reset()
        {
            tok.bump();
            mr = ctl = pr = pmr = 0;
            ilr = match = 0xFFFFFFFFu;
            kind = Kind::Idle;
            down = true;
            presc = false;
            R = M = 0;
            P = 1;
            match_valid = false;
            load_pend = match_pend = false;
            clocked = false;
            waiting = false;
            v0 = vpre = 0;
            c0 = 0;
            cap = 0;
            cap_own = false;
            out = false;
            pin_out = 0;
        }
    };

    Impl(Timer &o, int i, bool w, Scheduler &s, Signals &sig, Nvic &n)
        : owner(o), index(i), wide(w), sched(s), signals(sig), nvic(n)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%sTIMER%d", wide ? "W" : "", index);
        name = buf;
        for (int h = 0; h < 2; ++h) {
            char c[16];
            std::snprintf(c, sizeof c, "%sT%dCCP%d", wide ? "W" : "", index, h);
            Half &x = half[h];
            x.ccp = c;
            x.ccp_out = x.ccp + ".out";
            x.ccp_oe = x.ccp + ".oe";
            signals.on_change(x.ccp, [this, h](int level) {
                Half &hh = half[h];
                if (hh.split() || h == 0)
                    hh.input(level);
            });
        }
    }

    int width() const
    {
        if (cfg == CFG_SPLIT)
            return wide ? 32 : 16;
        return wide ? 64 : 32;
    }

    // A register pair as one value: the half's own bits when split, Timer A's 32 bits (16/32)
    // or Timer B's above Timer A's (wide) when concatenated.
    uint64_t combined(int h, uint32_t Half::*reg) const
    {
        if (cfg == CFG_SPLIT)
            return (half[h].*reg) & mask_bits(wide ? 32 : 16);
        if (wide)
            return (uint64_t(half[1].*reg) << 32) | half[0].*reg;
        return half[0].*reg;
    }

    // A rising edge of the 32.768 kHz clock on CCP0 in RTC mode: the predivider counts it
    // down, and every 32768th edge moves the count up by one second.
    void rtc_tick()
    {
        Half &a = half[0];
        if (rtcpd > 0) {
            --rtcpd;
            return;
        }
        rtcpd = kRtcPredivide;
        a.v0 = a.v0 >= a.top() ? 0 : a.v0 + 1;
        if (a.v0 == a.reg_match())
            ris |= INT_RTC;
        update_irq();
    }
    static constexpr uint32_t kRtcPredivide = 0x7FFF;

    // A one-shot or periodic time-out: the next timer of the daisy chain may start.
    void timed_out(int h)
    {
        if (cfg == CFG_SPLIT && h == 0 && half[1].waiting)
            half[1].trigger();
        else if (owner.on_timeout && (cfg != CFG_SPLIT || h == 1))
            owner.on_timeout();
    }

    void update_irq()
    {
        const uint32_t mis = ris & imr;
        nvic.set_line(owner.irq(index, wide, 0), (mis & (INT_A_MASK | INT_WUE)) != 0);
        nvic.set_line(owner.irq(index, wide, 1), (mis & INT_B_MASK) != 0);
    }

    Timer &owner;
    const int index;
    const bool wide;
    Scheduler &sched;
    Signals &signals;
    Nvic &nvic;
    std::string name;
    uint32_t cfg = 0, imr = 0, ris = 0;
    uint32_t rtcpd = kRtcPredivide; // GPTMRTCPD
    bool rtc_loaded = false;        // ILR written in RTC mode since reset
    uint64_t rtc_load = 0;
    Half half[2] = {{*this, 0}, {*this, 1}};
};

Timer::Timer(int index, bool wide, Scheduler &sched, Signals &signals, Nvic &nvic)
    : impl_(std::make_unique<Impl>(*this, index, wide, sched, signals, nvic))
{
    reset();
}

Timer::~Timer() = default;

const char *Timer::name() const { return impl_->name.c_str(); }

uint32_t Timer::base(int index, bool wide)
{
    static const uint32_t wide_bases[6] = {0x40036000, 0x40037000, 0x4004C000,
                                           0x4004D000, 0x4004E000, 0x4004F000};
    return wide ? wide_bases[index] : 0x40030000u + 0x1000u * uint32_t(index);
}

int Timer::irq(int index, bool wide, int half)
{
    static const int a[6] = {19, 21, 23, 35, 70, 92};
    return (wide ? 94 + 2 * index : a[index]) + half;
}

void Timer::reset()
{
    Impl &m = *impl_;
    m.cfg = m.imr = m.ris = 0;
    m.rtcpd = Impl::kRtcPredivide;
    m.rtc_loaded = false;
    m.rtc_load = 0;
    for (auto &h : m.half) {
        h.reset();
        m.signals.set(h.ccp_oe, 0);
        m.signals.set(h.ccp_out, 0);
    }
    m.update_irq();
}

void Timer::sync_timeout(int half) { impl_->half[half].sync_timeout(); }
void Timer::trigger() { impl_->half[0].trigger(); }

uint32_t Timer::read(uint32_t offset)
{
    Impl &m = *impl_;
    Impl::Half &A = m.half[0], &B = m.half[1];
    const bool split = m.cfg == CFG_SPLIT;
    auto pair = [&](uint32_t Impl::Half::*reg, int h) -> uint32_t {
        if (split)
            return (m.half[h].*reg) & uint32_t(mask_bits(m.wide ? 32 : 16));
        if (m.wide)
            return m.half[h].*reg;
        return h == 0 ? A.*reg : A.*reg >> 16;
    };
    // A concatenated count: Timer A shows its low 32 bits, Timer B the rest.
    auto count = [&](int h, uint64_t v) -> uint32_t {
        if (split)
            return m.half[h].reg_view(v);
        if (m.wide)
            return uint32_t(h == 0 ? v : v >> 32);
        return uint32_t(h == 0 ? v : v >> 16);
    };
    switch (offset) {
    case CFG: return m.cfg;
    case TAMR: return A.mr;
    case TBMR: return B.mr;
    case CTL: return A.ctl | (B.ctl << 8);
    case IMR: return m.imr;
    case RIS: return m.ris;
    case MIS: return m.ris & m.imr;
    case TAILR: return pair(&Impl::Half::ilr, 0);
    case TBILR: return pair(&Impl::Half::ilr, 1);
    case TAMATCHR: return pair(&Impl::Half::match, 0);
    case TBMATCHR: return pair(&Impl::Half::match, 1);
    case TAPR: return A.pr;
    case TBPR: return B.pr;
    case TAPMR: return A.pmr;
    case TBPMR: return B.pmr;
    case TAR: return count(0, A.captured());
    case TBR: return count(1, split ? B.captured() : A.captured());
    case TAV: return count(0, A.value_now());
    case TBV: return count(1, split ? B.value_now() : A.value_now());
    case TAPS: return split ? uint32_t(A.presc_part(A.captured())) : 0;
    case TBPS: return split ? uint32_t(B.presc_part(B.captured())) : 0;
    case TAPV: return split ? uint32_t(A.presc_part(A.value_now())) : 0;
    case TBPV: return split ? uint32_t(B.presc_part(B.value_now())) : 0;
    case RTCPD: return m.rtcpd;
    case PP: return m.wide ? 1 : 0; // SIZE: 0 = 16/32-bit, 1 = 32/64-bit
    default: return gap_read(offset);
    }
}

void Timer::write(uint32_t offset, uint32_t value)
{
    Impl &m = *impl_;
    Impl::Half &A = m.half[0], &B = m.half[1];
    const bool split = m.cfg == CFG_SPLIT;
    const uint32_t ext_mask = m.wide ? 0xFFFF : 0xFF;
    // ILR/MATCHR: a concatenated 16/32-bit timer keeps its 32 bits in Timer A's register;
    // Timer B's register is their top half.
    auto set_pair = [&](uint32_t Impl::Half::*reg, int h, uint32_t v) {
        if (split || m.wide)
            m.half[h].*reg = v;
        else if (h == 0)
            A.*reg = v;
        else
            A.*reg = (A.*reg & 0xFFFF) | (v << 16);
    };
    Impl::Half &owner_of_b = split ? B : A;
    switch (offset) {
    case CFG:
        m.cfg = value & 0x7;
        for (auto &h : m.half)
            h.drive_pin();
        return;
    case TAMR:
    case TBMR: {
        Impl::Half &h = offset == TAMR ? A : B;
        h.mr = value & MR_BITS;
        h.drive_pin();
        h.schedule();
        return;
    }
    case CTL:
        if ((value & (CTL_OTE | (CTL_OTE << 8))) && !on_adc_trigger)
            gap_write(offset, value); // the ADC trigger output, with no ADC listening
        A.write_ctl(value & 0xFF);
        B.write_ctl((value >> 8) & 0xFF);
        return;
    case SYNC:
        if (m.index != 0 || m.wide || !on_sync)
            return gap_write(offset, value);
        on_sync(value);
        return;
    case IMR:
        m.imr = value & (INT_A_MASK | INT_B_MASK | (m.wide ? INT_WUE : 0));
        m.update_irq();
        return;
    case ICR:
        m.ris &= ~value;
        m.update_irq();
        return;
    case RIS:
    case MIS:
        return; // read-only
    case TAILR: set_pair(&Impl::Half::ilr, 0, value); A.load_changed(); return;
    case TBILR: set_pair(&Impl::Half::ilr, 1, value); owner_of_b.load_changed(); return;
    case TAMATCHR: set_pair(&Impl::Half::match, 0, value); A.match_changed(); return;
    case TBMATCHR: set_pair(&Impl::Half::match, 1, value); owner_of_b.match_changed(); return;
    case TAPR: A.pr = value & ext_mask; A.load_changed(); return;
    case TBPR: B.pr = value & ext_mask; B.load_changed(); return;
    case TAPMR: A.pmr = value & ext_mask; A.match_changed(); return;
    case TBPMR: B.pmr = value & ext_mask; B.match_changed(); return;
    case TAV:
    case TBV: {
        if (split) {
            Impl::Half &h = offset == TAV ? A : B;
            uint64_t v;
            if (m.wide)
                v = h.presc ? uint64_t(value) * h.P + h.presc_part(h.value_now())
                            : (h.value_now() & ~mask_bits(32)) | value;
            else if (h.presc)
                v = uint64_t(value & 0xFFFF) * h.P + ((value >> 16) & 0xFF) % h.P;
            else
                v = value & 0xFFFFFF;
            h.write_value(v);
        } else if (m.wide) {
            const uint64_t cur = A.value_now();
            A.write_value(offset == TAV ? (cur & ~mask_bits(32)) | value : (cur & mask_bits(32)) | (uint64_t(value) << 32));
        } else {
            const uint64_t cur = A.value_now();
            A.write_value(offset == TAV ? value : (cur & 0xFFFF) | (uint64_t(value & 0xFFFF) << 16));
        }
        return;
    }
    case TAR:
    case TBR:
    case TAPS:
    case TBPS:
    case TAPV:
    case TBPV:
    case PP:
        return; // read-only
    default: gap_write(offset, value); return;
    }
}

// No register of this block changes when read.
bool Timer::peek(uint32_t offset, uint32_t *value) { return peek_pure(offset, value); }

} // namespace sim
