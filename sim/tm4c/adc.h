// ADC module 0 (data sheet chapter 13), sample sequencer 3: processor trigger, conversion
// time, raw and masked completion flags, the one-entry FIFO with its overflow and underflow
// flags, and the interrupt line.
#pragma once

#include <cstdint>

#include "../core/pins.h"
#include "nvic.h"
#include "peripheral.h"
#include "../core/scheduler.h"
#include "sysctl.h"

namespace sim {

class Adc : public Peripheral {
public:
    Adc(Scheduler &sched, Pins &pins, SysCtl &sysctl, Nvic &nvic);
    ~Adc() override;
    const char *name() const override { return "ADC0"; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;

    static constexpr ClockGate kGate{0x38, 0};

private:
    uint32_t convert();
    void start();
    void complete();
    void check_trigger_source();

    struct Impl;
    Impl *impl_;
};

} // namespace sim
