#include "chip.h"

namespace sim {

void TimeBase::reset(uint32_t hz)
{
    seg_cycle_ = 0;
    seg_ps_ = 0;
    hz_ = hz;
}

void TimeBase::clock_changed(Cycle at, uint32_t hz)
{
    seg_ps_ = ps_at(at);
    seg_cycle_ = at;
    hz_ = hz;
}

uint64_t TimeBase::ps_at(Cycle c) const
{
    const unsigned __int128 d = c - seg_cycle_;
    return seg_ps_ + uint64_t(d * 1000000000000ull / hz_);
}

Cycle TimeBase::cycle_at(uint64_t ps) const
{
    if (ps <= seg_ps_)
        return seg_cycle_;
    const unsigned __int128 d = ps - seg_ps_;
    // Round up: the first cycle at or after the instant.
    return seg_cycle_ + Cycle((d * hz_ + 999999999999ull) / 1000000000000ull);
}

Chip::Chip()
{
    for (int p = 0; p < kPortCount; ++p)
        gpio[p] = std::make_unique<GpioPort>(p, sched, pins, signals, nvic);

    bus.map(0x400FE000, 0x1000, &sysctl);
    for (int p = 0; p < kPortCount; ++p)
        bus.map(GpioPort::apb_base(p), 0x1000, gpio[p].get(), gpio[p]->gate());
    bus.map(0x40038000, 0x1000, &adc0, Adc::kGate);
    bus.map(0x40028000, 0x1000, &pwm0, Pwm::kGate);
    bus.map(0x4000B000, 0x1000, &ssi3, Ssi::kGate);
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
    pwm0.reset();
    ssi3.reset();
    gaps.clear();
}

uint32_t Chip::Scs::read(uint32_t off)
{
    if (off >= 0x010 && off < 0x020)
        return systick_.read(off - 0x010);
    return nvic_.read(off);
}

void Chip::Scs::write(uint32_t off, uint32_t v)
{
    if (off >= 0x010 && off < 0x020)
        return systick_.write(off - 0x010, v);
    nvic_.write(off, v);
}

} // namespace sim
