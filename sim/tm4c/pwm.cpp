// A PWM module (data sheet chapter 20); the part has two. Models the four generators: their 16-bit counters in
// count-down and count-up/down mode, LOAD/CMPA/CMPB with locally and globally synchronized
// updates, the GENA/GENB action tables with the event precedence, the dead-band unit,
// PWMSYNC counter restarts, and the output stage (PWMENABLE, PWMINVERT) onto MnPWM0-7.
//
// A generator never ticks. It keeps an anchor (the cycle of the last PWM clock tick it dealt
// with and the counter's position in its period there) and computes the next tick on which
// something happens: one scheduler event per generator, plus one per pending dead-band edge.
//
// Simplified on purpose: interrupts, ADC triggers and fault inputs are not modelled (their
// registers are gaps). GENA/GENB/DBCTL/DBRISE/DBFALL and PWMENABLE update immediately; a
// request for another update mode is logged as a gap. The PWM clock divider is read again at
// each generator event and register access, so a divider change takes effect from then on.
#include "pwm.h"

#include <algorithm>
#include <string>

namespace sim {

using namespace pwm_reg;

namespace {

constexpr int kGens = 4;
constexpr uint32_t kCtlBits = 0x7FFFF;
// CTL fields this model does not implement: non-immediate GEN/DB update modes and faults.
constexpr uint32_t kCtlUnmodelled = X_CTL_GENAUPD_MASK | X_CTL_GENBUPD_MASK | X_CTL_DBCTLUPD_MASK |
                                    X_CTL_DBRISEUPD_MASK | X_CTL_DBFALLUPD_MASK | X_CTL_FLTSRC |
                                    X_CTL_MINFLTPER | X_CTL_LATCH;

// The PWM clock divider is 1 or a power of two: shifts and masks then stand in for the
// divisions (the results are the same), which every generator event would otherwise pay.
bool power_of_two(Cycle d) { return (d & (d - 1)) == 0; }

Cycle align_up(Cycle c, Cycle d)
{
    return power_of_two(d) ? (c + d - 1) & ~(d - 1) : (c + d - 1) / d * d;
}

Cycle divide(Cycle a, Cycle d) { return power_of_two(d) ? a >> __builtin_ctzll(d) : a / d; }

// a % n, cheaply for the common a < 2n.
uint64_t wrap(uint64_t a, uint64_t n) { return a < n ? a : a - n < n ? a - n : a % n; }

bool apply_action(bool level, uint32_t action)
{
    switch (action) {
    case ACT_INVERT: return !level;
    case ACT_LOW: return false;
    case ACT_HIGH: return true;
    default: return level;
    }
}

// One counter event that takes place in a period: its tick position and the action it
// triggers on each of the generator's two raw signals.
struct Match {
    uint32_t pos;
    uint32_t act_a, act_b;
};

} // namespace

struct Pwm::Impl {
    struct Gen;

    Impl(Pwm &owner, int module, Scheduler &sched, Signals &signals, Pins &pins, SysCtl &sysctl);
    void reset();
    uint32_t read(uint32_t offset);
    void write(uint32_t offset, uint32_t value);
    void refresh_pins(int gen);

    Pwm &owner;
    Scheduler &sched;
    Signals &signals;
    Pins &pins;
    SysCtl &sysctl;
    uint32_t globalsync = 0; // PWMCTL: GLOBALSYNCn still waiting for generator n's zero
    uint32_t enable = 0, invert = 0, enupd = 0;
    int pin_level[8] = {};
    SignalId pin_signal[8];

    struct Gen : WaveSource {
        Impl &m;
        const int n;
        // Registers as written.
        uint32_t ctl = 0, gena = 0, genb = 0, dbctl = 0, dbrise = 0, dbfall = 0;
        uint32_t load_w = 0, cmpa_w = 0, cmpb_w = 0;
        // The copies the counter compares against, and whether a written value waits.
        uint32_t load = 0, cmpa = 0, cmpb = 0;
        bool load_pend = false, cmpa_pend = false, cmpb_pend = false;

        // Counter trajectory: at cycle ta (a PWM clock tick) the counter stood at position ka
        // of its period; later ticks follow every `div` cycles (see tick_time).
        bool running = false;
        Cycle ta = 0;
        uint32_t ka = 0;
        Cycle div = 1;
        // A (re)start of the counter at the next PWM clock tick (enable or PWMSYNC).
        bool start_pending = false;
        bool sync_req = false;
        Cycle start_at = kNever;

        Token tok;
        Cycle next_at = kNever;

        // Wave mode: while the generator runs unchanged its outputs repeat every period, so
        // the pads carry that as a Wave and no event is scheduled at all. Anything that can
        // change the course (a register access, a divider change, a pad whose edges are
        // needed as they happen) first brings it back to events (leave_wave), exactly where
        // the events would have had it.
        struct WaveEvent {
            uint32_t tick; // PWM clock ticks after the anchor, 1..period
            bool a, b;     // the raw signals after it
        };
        // A change of A' (which 0) or B' (1), `at` cycles after the wave's start, 1..length.
        struct OutEvent {
            Cycle at;
            int which;
            bool level;
        };
        bool waving = false;
        uint32_t wave_ticks = 0; // the raw pattern's length in ticks: one or two periods
        int wave_count = 0;
        WaveEvent wave_ev[12];
        bool wave_a0 = false, wave_b0 = false; // the raw signals at the anchor
        Cycle wave_start = 0;                  // when the pads took the wave
        bool wave_oa0 = false, wave_ob0 = false; // A' and B' then
        int wave_out_count = 0;
        OutEvent wave_out[24];
        int wave_pad_count[2] = {};
        Pin wave_pads[2][4];
        bool raw_a = false, raw_b = false, out_a = false, out_b = false;
        // Dead-band delayed rising edges: [0] of A', [1] of B'.
        Token db_tok[2];
        Cycle db_at[2] = {kNever, kNever};

        Gen(Impl &impl, int index) : m(impl), n(index) {}

        bool enabled() const { return ctl & X_CTL_ENABLE; }
        bool updown() const { return ctl & X_CTL_MODE; }
        bool deadband() const { return dbctl & X_DBCTL_ENABLE; }
        bool gsync() const { return m.globalsync >> n & 1; }

        // Period in PWM clocks. Position 0 is always the counter's zero, where synchronized
        // updates land: up/down runs 0..LOAD..1, count-down runs 0, LOAD, LOAD-1 .. 1.
        uint32_t period() const
        {
            if (updown())
                return load ? 2 * load : 1;
            return load + 1;
        }
        uint32_t counter_at(uint32_t k) const
        {
            if (updown())
                return k <= load ? k : 2 * load - k;
            return k == 0 ? 0 : load - (k - 1);
        }
        // Up/down starts counting up from 0; count-down starts from LOAD.
        uint32_t start_pos() const { return updown() ? 0 : 1 % period(); }

        Cycle first_tick() const { return align_up(ta + 1, div); }
        Cycle tick_time(uint64_t j) const { return j == 0 ? ta : first_tick() + (j - 1) * div; }
        // Ticks in (ta, t].
        uint64_t ticks_to(Cycle t) const
        {
            const Cycle f = first_tick();
            return t < f ? 0 : 1 + divide(t - f, div);
        }
        uint32_t pos_after(uint64_t j) const
        {
            const uint32_t n = period();
            return uint32_t(wrap(ka + wrap(j, n), n));
        }

        bool update_due() const
        {
            return (load_pend && !(ctl & X_CTL_LOADUPD)) || (cmpa_pend && !(ctl & X_CTL_CMPAUPD)) ||
                   (cmpb_pend && !(ctl & X_CTL_CMPBUPD)) || gsync();
        }

        // The events of one period, strongest first: zero, load, compare A up/down, compare
        // B up/down. An event whose tick is taken by a stronger one does not happen at all,
        // even if the stronger one's action is "nothing". A compare above LOAD never matches.
        // The table is kept for the values it was made from: most events of a generator
        // find it unchanged.
        const Match *matches(int &count) const
        {
            const Key key{load, cmpa, cmpb, gena, genb, updown()};
            if (!(key == cache_key)) {
                cache_count = make_matches(cache);
                cache_key = key;
            }
            count = cache_count;
            return cache;
        }
        struct Key {
            uint32_t load = ~0u, cmpa = 0, cmpb = 0, gena = 0, genb = 0;
            bool updown = false;
            bool operator==(const Key &o) const
            {
                return load == o.load && cmpa == o.cmpa && cmpb == o.cmpb && gena == o.gena && genb == o.genb &&
                       updown == o.updown;
            }
        };
        mutable Key cache_key;
        mutable Match cache[6];
        mutable int cache_count = 0;

        int make_matches(Match out[6]) const
        {
            const uint32_t N = period(), L = load;
            struct Ev {
                bool on;
                uint32_t pos;
                int shift;
            };
            Ev ev[6];
            ev[0] = {true, 0, ACT_ZERO_S};
            if (updown()) {
                ev[1] = {true, L % N, ACT_LOAD_S};
                ev[2] = {cmpa <= L, cmpa % N, ACT_CMPAU_S};
                ev[3] = {cmpa <= L, cmpa <= L ? (2 * L - cmpa) % N : 0, ACT_CMPAD_S};
                ev[4] = {cmpb <= L, cmpb % N, ACT_CMPBU_S};
                ev[5] = {cmpb <= L, cmpb <= L ? (2 * L - cmpb) % N : 0, ACT_CMPBD_S};
            } else {
                ev[1] = {true, 1 % N, ACT_LOAD_S};
                ev[2] = {false, 0, ACT_CMPAU_S};
                ev[3] = {cmpa <= L, cmpa <= L ? (L - cmpa + 1) % N : 0, ACT_CMPAD_S};
                ev[4] = {false, 0, ACT_CMPBU_S};
                ev[5] = {cmpb <= L, cmpb <= L ? (L - cmpb + 1) % N : 0, ACT_CMPBD_S};
            }
            int count = 0;
            for (const Ev &e : ev) {
                if (!e.on)
                    continue;
                bool taken = false;
                for (int i = 0; i < count; ++i)
                    taken |= out[i].pos == e.pos;
                if (!taken)
                    out[count++] = Match{e.pos, gena >> e.shift & 3, genb >> e.shift & 3};
            }
            return count;
        }

        // Runs whatever of this generator is due at or before now but has not run yet, so a
        // register access sees (and changes) the state after every earlier tick.
        void catch_up()
        {
            leave_wave();
            const Cycle now = m.sched.now();
            if (next_at <= now) {
                tok.bump();
                next_at = kNever;
                fire();
            }
            for (int i = 0; i < 2; ++i)
                if (db_at[i] <= now) {
                    db_tok[i].bump();
                    db_at[i] = kNever;
                    db_fire(i);
                }
        }

        // Before a register change: bring the anchor up to the last tick at or before now and
        // pick up the current divider. Ticks up to now are past; the change acts on later ones.
        void settle()
        {
            catch_up();
            if (running) {
                const uint64_t j = ticks_to(m.sched.now());
                if (j) {
                    ka = pos_after(j);
                    ta = tick_time(j);
                }
            }
            div = m.sysctl.pwm_divider();
        }

        void schedule()
        {
            Cycle when = kNever;
            if (start_pending) {
                when = start_at;
            } else if (running) {
                int count;
                const Match *mt = matches(count);
                const uint32_t N = period();
                uint32_t best = 0;
                auto consider = [&](uint32_t pos) {
                    uint32_t j = uint32_t(wrap(uint32_t(pos + N - ka), N));
                    if (j == 0)
                        j = N;
                    if (best == 0 || j < best)
                        best = j;
                };
                if (update_due())
                    consider(0);
                for (int i = 0; i < count; ++i)
                    if (mt[i].act_a || mt[i].act_b)
                        consider(mt[i].pos);
                if (best)
                    when = tick_time(best);
            }
            if (when == next_at)
                return; // the event already queued is the right one
            tok.bump();
            next_at = when;
            if (when != kNever)
                m.sched.at(when, [this, t = tok.current()] {
                    if (!tok.valid(t))
                        return;
                    next_at = kNever;
                    fire();
                    try_wave(); // from an event only: never in the middle of a register access
                });
        }

        // The counter reached a tick on which something happens (now).
        void fire()
        {
            const Cycle now = m.sched.now();
            if (start_pending && now >= start_at) {
                start_pending = sync_req = false;
                running = true;
                ta = now;
                div = m.sysctl.pwm_divider();
                ka = start_pos();
            } else {
                ka = pos_after(ticks_to(now));
                ta = now;
                div = m.sysctl.pwm_divider();
            }
            if (ka == 0)
                apply_updates();
            int count;
            const Match *mt = matches(count);
            bool a = raw_a, b = raw_b;
            for (int i = 0; i < count; ++i)
                if (mt[i].pos == ka) {
                    a = apply_action(a, mt[i].act_a);
                    b = apply_action(b, mt[i].act_b);
                }
            set_raw(a, b);
            schedule();
        }

        // The pad level of output k (0 or 1 of this generator) for A', B' levels a, b.
        int output_level(int k, bool a, bool b) const
        {
            const int out = 2 * n + k;
            return ((m.enable >> out & 1) ? (k ? b : a) : false) ^ (m.invert >> out & 1);
        }

        // The raw signals `j` ticks after the anchor, from the raw pattern.
        void raw_after(uint64_t j, bool *a, bool *b) const
        {
            *a = wave_a0;
            *b = wave_b0;
            if (!j || !wave_count)
                return;
            const uint32_t r = uint32_t((j - 1) % wave_ticks + 1);
            *a = wave_ev[wave_count - 1].a;
            *b = wave_ev[wave_count - 1].b;
            for (int i = 0; i < wave_count && wave_ev[i].tick <= r; ++i) {
                *a = wave_ev[i].a;
                *b = wave_ev[i].b;
            }
        }

        // Whether raw A changes at pattern event i (the pattern repeats: event 0 follows the last).
        bool a_changes_at(int i) const { return wave_ev[i].a != wave_ev[i ? i - 1 : wave_count - 1].a; }

        // The last change of raw A at or before `now` (on the pattern, so possibly before the
        // anchor): its cycle and level. False if raw A never changes.
        bool last_a_change(Cycle now, Cycle *when, bool *level) const
        {
            int last = -1;
            for (int i = 0; i < wave_count; ++i)
                if (a_changes_at(i))
                    last = i;
            if (last < 0)
                return false;
            const uint64_t j = (now - ta) / div;
            const uint64_t r = j ? (j - 1) % wave_ticks + 1 : 0, base = j - r; // ticks of this pattern's start
            int found = -1;
            for (int i = 0; i < wave_count; ++i)
                if (wave_ev[i].tick <= r && a_changes_at(i))
                    found = i;
            const int c = found >= 0 ? found : last;
            const int64_t ticks = int64_t(base) + int64_t(wave_ev[c].tick) - (found >= 0 ? 0 : int64_t(wave_ticks));
            *when = Cycle(int64_t(ta) + ticks * int64_t(div));
            *level = wave_ev[c].a;
            return true;
        }

        // A' and B' over one pattern length from now: their changes, in order, 1..length cycles
        // after now. Without the dead band they are the raw signals; with it A' rises dbrise
        // clocks after raw A rises and B' dbfall clocks after it falls, each falling at once at
        // the opposite edge, and a delay the next edge reaches swallows the rise.
        int out_events(Cycle now, OutEvent *out) const
        {
            const Cycle len = Cycle(wave_ticks) * div;
            // Offsets from the anchor, then moved to count from now.
            auto from_now = [&](Cycle off) {
                const Cycle rel = (off + len - (now - ta) % len) % len;
                return rel ? rel : len;
            };
            int count = 0;
            if (!deadband()) {
                for (int i = 0; i < wave_count; ++i) {
                    const Cycle at = from_now(Cycle(wave_ev[i].tick) * div % len);
                    out[count++] = OutEvent{at, 0, wave_ev[i].a};
                    out[count++] = OutEvent{at, 1, wave_ev[i].b};
                }
            } else {
                const Cycle rise = Cycle(dbrise) * div, fall = Cycle(dbfall) * div;
                int changes[12], nc = 0;
                for (int i = 0; i < wave_count; ++i)
                    if (a_changes_at(i))
                        changes[nc++] = i;
                for (int c = 0; c < nc; ++c) {
                    const WaveEvent &e = wave_ev[changes[c]];
                    const Cycle t = Cycle(e.tick) * div;
                    const Cycle next = Cycle(wave_ev[changes[(c + 1) % nc]].tick) * div + (c + 1 == nc ? len : 0);
                    const Cycle delay = e.a ? rise : fall;
                    out[count++] = OutEvent{from_now(t % len), e.a ? 1 : 0, false};
                    if (next - t > delay)
                        out[count++] = OutEvent{from_now((t + delay) % len), e.a ? 0 : 1, true};
                }
            }
            std::stable_sort(out, out + count, [](const OutEvent &x, const OutEvent &y) { return x.at < y.at; });
            return count;
        }

        // Called after an event: goes to wave mode when nothing can change the course and
        // every pad an output toggles on can take a wave.
        void try_wave()
        {
            if (!running || start_pending || update_due() || db_at[0] != kNever || db_at[1] != kNever ||
                !power_of_two(div) || (ta & (div - 1)) != 0 || m.sysctl.pwm_divider() != div)
                return;
            Pin pads[2][4];
            int pad_count[2] = {0, 0};
            for (int k = 0; k < 2; ++k) {
                if (!(m.enable >> (2 * n + k) & 1))
                    continue; // held at its level: no edges
                pad_count[k] = m.signals.routed_pads(m.pin_signal[2 * n + k], pads[k], 4);
                if (pad_count[k] < 0)
                    return;
                for (int i = 0; i < pad_count[k]; ++i)
                    if (!m.pins.can_take_wave(pads[k][i]))
                        return;
            }
            // The active events of one period after the anchor, in order.
            int count;
            const Match *mt = matches(count);
            const uint32_t N = period();
            Match order[6];
            uint32_t ticks[6];
            int active = 0;
            for (int i = 0; i < count; ++i) {
                if (!mt[i].act_a && !mt[i].act_b)
                    continue;
                const uint32_t j = uint32_t(wrap(uint32_t(mt[i].pos + N - ka), N));
                int at = active++;
                for (; at > 0 && ticks[at - 1] > (j ? j : N); --at) {
                    ticks[at] = ticks[at - 1];
                    order[at] = order[at - 1];
                }
                ticks[at] = j ? j : N;
                order[at] = mt[i];
            }
            // The raw signals come back to where they are now after one period, or after two
            // when an event inverts them.
            bool a = raw_a, b = raw_b;
            int ev = 0;
            uint32_t length = 0;
            for (int rep = 0; rep < 2 && !length; ++rep) {
                for (int i = 0; i < active; ++i) {
                    a = apply_action(a, order[i].act_a);
                    b = apply_action(b, order[i].act_b);
                    wave_ev[ev++] = WaveEvent{rep * N + ticks[i], a, b};
                }
                if (a == raw_a && b == raw_b)
                    length = (rep + 1) * N;
            }
            if (!length)
                return;
            wave_count = ev;
            wave_ticks = length;
            wave_a0 = raw_a;
            wave_b0 = raw_b;
            const Cycle now = m.sched.now();
            OutEvent out[24];
            const int nout = out_events(now, out);
            // The pads' waves, from A' and B' as they are now; over a whole length they must
            // come back to that.
            Wave w[2];
            bool oa = out_a, ob = out_b;
            const int lv0[2] = {output_level(0, oa, ob), output_level(1, oa, ob)};
            int lv[2] = {lv0[0], lv0[1]};
            for (int k = 0; k < 2; ++k) {
                w[k].origin = now;
                w[k].period = Cycle(length) * div;
            }
            for (int i = 0; i < nout; ++i) {
                (out[i].which ? ob : oa) = out[i].level;
                for (int k = 0; k < 2; ++k) {
                    const int next = output_level(k, oa, ob);
                    if (next == lv[k])
                        continue;
                    if (w[k].count && w[k].at[w[k].count - 1] == out[i].at) {
                        // Two changes in one cycle: the later one holds.
                        --w[k].count;
                        lv[k] = w[k].count ? w[k].level[w[k].count - 1] : lv0[k];
                        if (next == lv[k])
                            continue;
                    } else if (w[k].count == Wave::kMaxEdges) {
                        return;
                    }
                    w[k].at[w[k].count] = out[i].at;
                    w[k].level[w[k].count++] = uint8_t(next);
                    lv[k] = next;
                }
            }
            if (oa != out_a || ob != out_b)
                return;
            wave_start = now;
            wave_oa0 = out_a;
            wave_ob0 = out_b;
            wave_out_count = nout;
            std::copy(out, out + nout, wave_out);
            for (int k = 0; k < 2; ++k) {
                wave_pad_count[k] = 0;
                if (!(m.enable >> (2 * n + k) & 1) || w[k].count == 0)
                    continue; // constant: the pads keep their level
                wave_pad_count[k] = pad_count[k];
                for (int i = 0; i < pad_count[k]; ++i) {
                    wave_pads[k][i] = pads[k][i];
                    m.pins.drive_wave(pads[k][i], w[k], this);
                }
                m.signals.set_settle(m.pin_signal[2 * n + k], this);
            }
            waving = true;
            tok.bump();
            next_at = kNever;
        }

        // Back to events: the counter, the raw signals, A' and B', a dead-band delay still
        // running and the pads as the events would have left them now; then the next event
        // is scheduled as usual.
        void leave_wave() override
        {
            if (!waving)
                return;
            waving = false;
            const Cycle now = m.sched.now();
            const uint64_t j = now > ta ? (now - ta) / div : 0;
            raw_after(j, &raw_a, &raw_b);
            out_a = wave_oa0;
            out_b = wave_ob0;
            if (now > wave_start) {
                const Cycle len = Cycle(wave_ticks) * div;
                const Cycle r = (now - wave_start - 1) % len + 1;
                for (int i = 0; i < wave_out_count && wave_out[i].at <= r; ++i)
                    (wave_out[i].which ? out_b : out_a) = wave_out[i].level;
            }
            // A dead-band delay that a raw edge started and that has not run out yet.
            Cycle edge_at;
            bool rose;
            if (deadband() && last_a_change(now, &edge_at, &rose)) {
                const Cycle delay = Cycle(rose ? dbrise : dbfall) * div;
                if (delay && edge_at + delay > now)
                    delay_db(rose ? 0 : 1, edge_at + delay);
            }
            if (j) {
                ka = pos_after(j);
                ta += Cycle(j) * div;
            }
            release_pads();
            m.refresh_pins(n);
            schedule();
        }

        // The pads and the output signals stop following the wave: each pad keeps the level
        // it has now.
        void release_pads()
        {
            for (int k = 0; k < 2; ++k) {
                if (!wave_pad_count[k])
                    continue;
                m.signals.set_settle(m.pin_signal[2 * n + k], nullptr);
                const int count = wave_pad_count[k];
                wave_pad_count[k] = 0;
                for (int i = 0; i < count; ++i)
                    m.pins.end_wave(wave_pads[k][i]);
            }
        }

        void apply_updates()
        {
            const bool g = gsync();
            if (load_pend && (!(ctl & X_CTL_LOADUPD) || g)) {
                load = load_w;
                load_pend = false;
            }
            if (cmpa_pend && (!(ctl & X_CTL_CMPAUPD) || g)) {
                cmpa = cmpa_w;
                cmpa_pend = false;
            }
            if (cmpb_pend && (!(ctl & X_CTL_CMPBUPD) || g)) {
                cmpb = cmpb_w;
                cmpb_pend = false;
            }
            m.globalsync &= ~(1u << n);
        }

        void latch_all()
        {
            load = load_w;
            cmpa = cmpa_w;
            cmpb = cmpb_w;
            load_pend = cmpa_pend = cmpb_pend = false;
            m.globalsync &= ~(1u << n);
        }

        void set_raw(bool a, bool b)
        {
            const bool a_changed = a != raw_a;
            raw_a = a;
            raw_b = b;
            if (!deadband()) {
                out_a = raw_a;
                out_b = raw_b;
            } else if (a_changed) {
                deadband_edge();
            }
            m.refresh_pins(n);
        }

        // Raw A changed with the dead band on: falling edges pass at once, rising edges of A'
        // (after raw A rises) and B' (after raw A falls) wait out their delay.
        void deadband_edge()
        {
            const Cycle now = m.sched.now();
            const Cycle d = m.sysctl.pwm_divider();
            if (raw_a) {
                cancel_db(1);
                out_b = false;
                if (dbrise == 0)
                    out_a = true;
                else
                    delay_db(0, now + dbrise * d);
            } else {
                cancel_db(0);
                out_a = false;
                if (dbfall == 0)
                    out_b = true;
                else
                    delay_db(1, now + dbfall * d);
            }
        }

        void delay_db(int i, Cycle when)
        {
            db_tok[i].bump();
            db_at[i] = when;
            m.sched.at(when, [this, i, t = db_tok[i].current()] {
                if (!db_tok[i].valid(t))
                    return;
                // A raw edge due at this very cycle comes first: a pulse exactly as long as
                // the delay is swallowed.
                if (next_at <= m.sched.now()) {
                    tok.bump();
                    next_at = kNever;
                    fire();
                    if (!db_tok[i].valid(t))
                        return;
                }
                db_at[i] = kNever;
                db_fire(i);
                try_wave();
            });
        }

        void cancel_db(int i)
        {
            if (db_at[i] == kNever)
                return;
            db_tok[i].bump();
            db_at[i] = kNever;
        }

        void db_fire(int i)
        {
            (i == 0 ? out_a : out_b) = true;
            m.refresh_pins(n);
        }

        void stop()
        {
            running = start_pending = sync_req = false;
            latch_all();
            set_raw(false, false);
        }

        void write_ctl(uint32_t offset, uint32_t v)
        {
            settle();
            if (v & kCtlUnmodelled)
                m.owner.gap_write(offset, v);
            const uint32_t old = ctl;
            const uint32_t count = running ? counter_at(pos_after(0)) : 0;
            ctl = v & kCtlBits;
            if (!(old & X_CTL_ENABLE) && enabled()) {
                start_pending = true;
                start_at = align_up(m.sched.now() + 1, div);
            } else if ((old & X_CTL_ENABLE) && !enabled()) {
                stop();
            } else if (running && ((old ^ ctl) & X_CTL_MODE)) {
                // The counter keeps its value and carries on in the new mode's direction.
                ka = updown() ? count : (count == 0 ? 0 : load - count + 1);
            }
            schedule();
        }

        void write_value(uint32_t &written, uint32_t &active, bool &pending, uint32_t v)
        {
            written = v & 0xFFFF;
            if (!enabled()) {
                active = written;
                pending = false;
                return;
            }
            settle();
            pending = true;
            schedule();
        }

        void restart()
        {
            if (!enabled())
                return;
            settle();
            if (!start_pending) {
                start_pending = true;
                start_at = align_up(m.sched.now() + 1, div);
            }
            sync_req = true;
            schedule();
        }

        void write_dbctl(uint32_t v)
        {
            catch_up();
            const uint32_t old = dbctl;
            dbctl = v & X_DBCTL_ENABLE;
            if (old == dbctl)
                return;
            cancel_db(0);
            cancel_db(1);
            out_a = raw_a;
            out_b = deadband() ? !raw_a : raw_b;
            m.refresh_pins(n);
        }

        uint32_t count()
        {
            catch_up();
            if (!running)
                return 0;
            return counter_at(pos_after(ticks_to(m.sched.now())));
        }

        void reset()
        {
            if (waving) {
                waving = false;
                release_pads();
            }
            tok.bump();
            db_tok[0].bump();
            db_tok[1].bump();
            next_at = db_at[0] = db_at[1] = start_at = kNever;
            ctl = gena = genb = dbctl = dbrise = dbfall = 0;
            load_w = cmpa_w = cmpb_w = load = cmpa = cmpb = 0;
            load_pend = cmpa_pend = cmpb_pend = false;
            running = start_pending = sync_req = false;
            ta = 0;
            ka = 0;
            div = 1;
            raw_a = raw_b = out_a = out_b = false;
        }
    };

    Gen gen[kGens] = {{*this, 0}, {*this, 1}, {*this, 2}, {*this, 3}};
};

Pwm::Impl::Impl(Pwm &o, int module, Scheduler &s, Signals &sig, Pins &p, SysCtl &sc)
    : owner(o), sched(s), signals(sig), pins(p), sysctl(sc)
{
    // A new divider takes effect at a generator's next event: that needs the events back.
    sysctl.on_pwm_divider_change([this] {
        for (Gen &g : gen)
            g.leave_wave();
    });
    for (int i = 0; i < 8; ++i)
        pin_signal[i] = signals.id("M" + std::to_string(module) + "PWM" + std::to_string(i));
}

void Pwm::Impl::reset()
{
    for (Gen &g : gen)
        g.reset();
    globalsync = enable = invert = enupd = 0;
    for (int g = 0; g < kGens; ++g)
        refresh_pins(g);
}

// Output n: generator n/2's A' (even) or B' (odd), gated by PWMENABLE, then PWMINVERT.
void Pwm::Impl::refresh_pins(int g)
{
    for (int k = 2 * g; k < 2 * g + 2; ++k) {
        const bool out = (k & 1) ? gen[g].out_b : gen[g].out_a;
        const int level = ((enable >> k & 1) ? out : false) ^ (invert >> k & 1);
        if (level != pin_level[k]) {
            pin_level[k] = level;
            signals.set(pin_signal[k], level);
        }
    }
}

uint32_t Pwm::Impl::read(uint32_t offset)
{
    if (offset >= GEN_BASE && offset < GEN_BASE + kGens * GEN_STRIDE) {
        Gen &g = gen[(offset - GEN_BASE) / GEN_STRIDE];
        switch (offset % GEN_STRIDE) {
        case X_CTL: return g.ctl;
        case X_LOAD: return g.load_w; // the written value, even while it waits for a zero
        case X_COUNT: return g.count();
        case X_CMPA: return g.cmpa_w;
        case X_CMPB: return g.cmpb_w;
        case X_GENA: return g.gena;
        case X_GENB: return g.genb;
        case X_DBCTL: return g.dbctl;
        case X_DBRISE: return g.dbrise;
        case X_DBFALL: return g.dbfall;
        default: return owner.gap_read(offset);
        }
    }
    switch (offset) {
    case CTL: return globalsync;
    case SYNC: {
        uint32_t v = 0;
        for (Gen &g : gen) {
            g.catch_up();
            v |= uint32_t(g.sync_req) << g.n;
        }
        return v;
    }
    case ENABLE: return enable;
    case INVERT: return invert;
    case ENUPD: return enupd;
    default: return owner.gap_read(offset);
    }
}

void Pwm::Impl::write(uint32_t offset, uint32_t v)
{
    if (offset >= GEN_BASE && offset < GEN_BASE + kGens * GEN_STRIDE) {
        Gen &g = gen[(offset - GEN_BASE) / GEN_STRIDE];
        switch (offset % GEN_STRIDE) {
        case X_CTL: return g.write_ctl(offset, v);
        case X_LOAD: return g.write_value(g.load_w, g.load, g.load_pend, v);
        case X_COUNT: return; // read-only
        case X_CMPA: return g.write_value(g.cmpa_w, g.cmpa, g.cmpa_pend, v);
        case X_CMPB: return g.write_value(g.cmpb_w, g.cmpb, g.cmpb_pend, v);
        case X_GENA:
        case X_GENB:
            g.settle();
            (offset % GEN_STRIDE == X_GENA ? g.gena : g.genb) = v & 0xFFF;
            g.schedule();
            return;
        case X_DBCTL: return g.write_dbctl(v);
        case X_DBRISE:
            g.dbrise = v & 0xFFF;
            return;
        case X_DBFALL:
            g.dbfall = v & 0xFFF;
            return;
        default: return owner.gap_write(offset, v);
        }
    }
    switch (offset) {
    case CTL:
        for (Gen &g : gen) {
            if (!(v >> g.n & 1))
                continue;
            if (!g.enabled())
                continue; // nothing waits in a stopped generator: values latch at once
            g.settle();
            globalsync |= 1u << g.n;
            g.schedule();
        }
        return;
    case SYNC:
        for (Gen &g : gen)
            if (v >> g.n & 1)
                g.restart();
        return;
    case ENABLE:
    case INVERT:
        for (Gen &g : gen)
            g.catch_up();
        (offset == ENABLE ? enable : invert) = v & 0xFF;
        for (int g = 0; g < kGens; ++g)
            refresh_pins(g);
        return;
    case ENUPD:
        // Only immediate enable updates (all fields 0) are modelled.
        enupd = v & 0xFFFF;
        if (enupd)
            owner.gap_write(offset, v);
        return;
    default: return owner.gap_write(offset, v);
    }
}

Pwm::Pwm(Scheduler &sched, Signals &signals, Pins &pins, SysCtl &sysctl, Nvic &, int module)
    : name_{'P', 'W', 'M', char('0' + module), 0},
      impl_(std::make_unique<Impl>(*this, module, sched, signals, pins, sysctl))
{
    reset();
}

Pwm::~Pwm() = default;

uint32_t Pwm::read(uint32_t offset) { return impl_->read(offset); }
void Pwm::write(uint32_t offset, uint32_t value) { impl_->write(offset, value); }
void Pwm::reset() { impl_->reset(); }


// No register of this block changes when read.
bool Pwm::peek(uint32_t offset, uint32_t *value) { return peek_pure(offset, value); }

} // namespace sim
