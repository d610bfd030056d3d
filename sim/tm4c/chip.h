// The TM4C123GH6PM as the engines see it: every modelled register block on one bus and one
// virtual clock, and the package pins they drive.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "../core/pins.h"
#include "adc.h"
#include "bus.h"
#include "gpio.h"
#include "../core/model_gaps.h"
#include "nvic.h"
#include "pwm.h"
#include "../core/scheduler.h"
#include "signals.h"
#include "ssi.h"
#include "sysctl.h"
#include "systick.h"
#include "uart.h"
#include "timer.h"

namespace sim {

// Virtual time in picoseconds, integrated over every system-clock change. Every clock
// segment is kept, so any cycle of the run converts, not only those since the last change.
class TimeBase {
public:
    void reset(uint32_t hz);
    void clock_changed(Cycle at, uint32_t hz);
    uint64_t ps_at(Cycle c) const;
    // Whether every cycle in [from, to] is at one clock that lasts a whole number of
    // picoseconds, *ps_per_cycle: times in that span are then exact multiples.
    bool exact_span(Cycle from, Cycle to, uint64_t *ps_per_cycle) const;
    // The cycle at which `ps` is reached if the clock does not change again.
    Cycle cycle_at(uint64_t ps) const;
    uint32_t hz() const { return segments_.back().hz; }

private:
    struct Segment {
        Cycle cycle;  // first cycle at this clock
        uint64_t ps;  // virtual time at that cycle
        uint32_t hz;
        // The picoseconds of one cycle when that is a whole number (most clocks), else 0:
        // times then need no 128-bit division.
        uint64_t ps_per_cycle;
    };
    static Segment segment(Cycle at, uint64_t ps, uint32_t hz);
    const Segment &segment_of(Cycle c) const;
    std::vector<Segment> segments_{segment(0, 0, 16000000)};
};

class Chip {
public:
    Chip();
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    // Power-on reset of every block and the clock; board devices stay as they are.
    void reset();

    double seconds() const { return double(time.ps_at(sched.now())) * 1e-12; }

    static constexpr uint32_t kScsBase = 0xE000E000;

    Scheduler sched;
    ModelGaps gaps;
    Signals signals;
    Pins pins{sched};
    SysCtl sysctl{sched};
    Nvic nvic;
    SysTick systick{sched, sysctl, nvic};
    std::array<std::unique_ptr<GpioPort>, kPortCount> gpio;
    Adc adc0{sched, pins, sysctl, nvic, 0};
    Adc adc1{sched, pins, sysctl, nvic, 1};
    Pwm pwm0{sched, signals, pins, sysctl, nvic, 0};
    Pwm pwm1{sched, signals, pins, sysctl, nvic, 1};
    Ssi ssi0{"SSI0", Ssi::irq(0), sched, signals, pins, nvic};
    Ssi ssi1{"SSI1", Ssi::irq(1), sched, signals, pins, nvic};
    Ssi ssi2{"SSI2", Ssi::irq(2), sched, signals, pins, nvic};
    Ssi ssi3{"SSI3", Ssi::irq(3), sched, signals, pins, nvic};
    std::array<std::unique_ptr<Uart>, Uart::kUnits> uart;
    // The general-purpose timers: Timer0-5 (16/32-bit) and WTimer0-5 (32/64-bit).
    std::array<std::unique_ptr<Timer>, 6> timer, wtimer;
    Bus bus{sysctl, gaps};
    TimeBase time;

private:
    // The system control space holds SysTick inside the NVIC/SCB block's range.
    class Scs : public Peripheral {
    public:
        Scs(Nvic &nvic, SysTick &systick) : nvic_(nvic), systick_(systick) {}
        const char *name() const override { return "SCS"; }
        uint32_t read(uint32_t off) override;
        void write(uint32_t off, uint32_t v) override;
        void reset() override {}
        bool peek(uint32_t off, uint32_t *value) override;

    private:
        Nvic &nvic_;
        SysTick &systick_;
    };
    Scs scs_{nvic, systick};
};

} // namespace sim
