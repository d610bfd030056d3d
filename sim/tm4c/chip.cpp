#include "chip.h"

#include <algorithm>
#include <iterator>

namespace sim {

namespace {
constexpr uint64_t kPsPerS = 1000000000000ull;
} // namespace

TimeBase::Segment TimeBase::segment(Cycle at, uint64_t ps, uint32_t hz)
{
    return Segment{at, ps, hz, kPsPerS % hz == 0 ? kPsPerS / hz : 0};
}

void TimeBase::reset(uint32_t hz) { segments_.assign(1, segment(0, 0, hz)); }

void TimeBase::clock_changed(Cycle at, uint32_t hz)
{
    const uint64_t ps = ps_at(at);
    if (segments_.back().cycle == at)
        segments_.back() = segment(at, ps, hz); // two changes in one cycle: the last one holds
    else
        segments_.push_back(segment(at, ps, hz));
}

// The segment holding `c`: the last one starting at or before it (most often the current one).
const TimeBase::Segment &TimeBase::segment_of(Cycle c) const
{
    if (c >= segments_.back().cycle)
        return segments_.back();
    auto it = std::upper_bound(segments_.begin(), segments_.end(), c,
                               [](Cycle v, const Segment &s) { return v < s.cycle; });
    return *(it == segments_.begin() ? it : std::prev(it));
}

uint64_t TimeBase::ps_at(Cycle c) const
{
    const Segment &seg = segment_of(c);
    if (seg.ps_per_cycle)
        return seg.ps + (c - seg.cycle) * seg.ps_per_cycle;
    const unsigned __int128 d = c - seg.cycle;
    return seg.ps + uint64_t(d * kPsPerS / seg.hz);
}

bool TimeBase::exact_span(Cycle from, Cycle to, uint64_t *ps_per_cycle) const
{
    const Segment &seg = segment_of(from);
    if ((&seg != &segments_.back() && (&seg)[1].cycle <= to) || !seg.ps_per_cycle)
        return false;
    *ps_per_cycle = seg.ps_per_cycle;
    return true;
}

Cycle TimeBase::cycle_at(uint64_t ps) const
{
    const Segment &seg = segments_.back();
    if (ps <= seg.ps)
        return seg.cycle;
    // Round up: the first cycle at or after the instant.
    if (seg.ps_per_cycle)
        return seg.cycle + (ps - seg.ps + seg.ps_per_cycle - 1) / seg.ps_per_cycle;
    const unsigned __int128 d = ps - seg.ps;
    return seg.cycle + Cycle((d * seg.hz + (kPsPerS - 1)) / kPsPerS);
}

Chip::Chip()
{
    for (int p = 0; p < kPortCount; ++p)
        gpio[p] = std::make_unique<GpioPort>(p, sched, pins, signals, nvic);
    for (int i = 0; i < 6; ++i) {
        timer[i] = std::make_unique<Timer>(i, false, sched, signals, nvic);
        wtimer[i] = std::make_unique<Timer>(i, true, sched, signals, nvic);
    }

    bus.map(0x400FE000, 0x1000, &sysctl);
    for (int p = 0; p < kPortCount; ++p) {
        // One port model behind both apertures; GPIOHBCTL picks the one that answers.
        bus.map(GpioPort::apb_base(p), 0x1000, gpio[p].get(), gpio[p]->gate(), GpioAperture{p, false});
        bus.map(GpioPort::ahb_base(p), 0x1000, gpio[p].get(), gpio[p]->gate(), GpioAperture{p, true});
    }
    for (int u = 0; u < Uart::kUnits; ++u) {
        uart[u] = std::make_unique<Uart>(u, sched, signals, sysctl, nvic);
        bus.map(Uart::base(u), 0x1000, uart[u].get(), Uart::gate(u));
    }
    bus.map(Adc::base(0), 0x1000, &adc0, Adc::gate(0));
    bus.map(Adc::base(1), 0x1000, &adc1, Adc::gate(1));
    bus.map(Pwm::base(0), 0x1000, &pwm0, Pwm::gate(0));
    bus.map(Pwm::base(1), 0x1000, &pwm1, Pwm::gate(1));
    Ssi *const ssi[Ssi::kUnits] = {&ssi0, &ssi1, &ssi2, &ssi3};
    for (int u = 0; u < Ssi::kUnits; ++u)
        bus.map(Ssi::base(u), 0x1000, ssi[u], Ssi::gate(u));
    for (int i = 0; i < 6; ++i)
        for (bool wide : {false, true})
            bus.map(Timer::base(i, wide), 0x1000, (wide ? wtimer : timer)[i].get(), Timer::gate(i, wide));
    // GPTMSYNC in Timer0's block: bits 2i+1:2i select Timer i's halves (1 = A, 2 = B),
    // bits 12 and up the wide timers'.
    timer[0]->on_sync = [this](uint32_t v) {
        for (int i = 0; i < 6; ++i)
            for (int h = 0; h < 2; ++h) {
                if (v >> (2 * i + h) & 1u)
                    timer[i]->sync_timeout(h);
                if (v >> (12 + 2 * i + h) & 1u)
                    wtimer[i]->sync_timeout(h);
            }
    };
    // Wait-on-trigger daisy chains: each unit's time-out starts the next one of its kind.
    for (int i = 0; i + 1 < 6; ++i) {
        timer[i]->on_timeout = [this, i] { timer[i + 1]->trigger(); };
        wtimer[i]->on_timeout = [this, i] { wtimer[i + 1]->trigger(); };
    }
    bus.map(kScsBase, 0x1000, &scs_);
    // SysTick and the NVIC report gaps under their own names.
    systick.attach_gaps(&gaps);
    nvic.attach_gaps(&gaps);

    sysctl.on_clock_change([this](uint32_t hz) { time.clock_changed(sched.now(), hz); });
    reset();
}

void Chip::reset()
{
    sched.reset();
    signals.reset();
    pins.reset();
    sysctl.reset();
    time.reset(sysctl.sysclk_hz());
    nvic.reset();
    systick.reset();
    for (auto &g : gpio)
        g->reset();
    adc0.reset();
    adc1.reset();
    pwm0.reset();
    pwm1.reset();
    ssi0.reset();
    ssi1.reset();
    ssi2.reset();
    ssi3.reset();
    for (auto &u : uart)
        u->reset();
    for (int i = 0; i < 6; ++i) {
        timer[i]->reset();
        wtimer[i]->reset();
    }
    gaps.clear();
}

uint32_t Chip::Scs::read(uint32_t off)
{
    if (off >= 0x010 && off < 0x020)
        return systick_.read(off - 0x010);
    return nvic_.read(off);
}

bool Chip::Scs::peek(uint32_t off, uint32_t *value)
{
    if (off >= 0x010 && off < 0x020)
        return systick_.peek(off - 0x010, value);
    return nvic_.peek(off, value);
}

void Chip::Scs::write(uint32_t off, uint32_t v)
{
    if (off >= 0x010 && off < 0x020)
        return systick_.write(off - 0x010, v);
    nvic_.write(off, v);
}

} // namespace sim
