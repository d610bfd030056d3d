// PWM module 0 (data sheet chapter 20): four generators, each with a 16-bit counter, LOAD,
// CMPA, CMPB, the GENA/GENB action tables and a dead-band unit, driving the eight outputs
// M0PWM0-7 through PWMENABLE and PWMINVERT.
#pragma once

#include <cstdint>

#include "nvic.h"
#include "peripheral.h"
#include "scheduler.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

class Pwm : public Peripheral {
public:
    Pwm(Scheduler &sched, Signals &signals, SysCtl &sysctl, Nvic &nvic);
    ~Pwm() override;
    const char *name() const override { return "PWM0"; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

    static constexpr ClockGate kGate{0x40, 0};

private:
    struct Impl;
    Impl *impl_;
};

} // namespace sim
