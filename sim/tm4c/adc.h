// One ADC module (data sheet chapter 13): the four sample sequencers with their step tables,
// FIFOs (8, 4, 4 and 1 deep), priorities and processor or continuous triggers, the sample
// rate (PC), hardware averaging (SAC), raw and masked completion flags with one interrupt
// line per sequencer, and the overflow and underflow flags.
#pragma once

#include <cstdint>
#include <memory>

#include "../core/pins.h"
#include "../core/scheduler.h"
#include "nvic.h"
#include "peripheral.h"
#include "sysctl.h"

namespace sim {

class Adc : public Peripheral {
public:
    static constexpr int kModules = 2;
    static constexpr int kSequencers = 4;

    // Module 0 or 1: registers at base(module), interrupt lines irq(module, 0..3).
    Adc(Scheduler &sched, Pins &pins, SysCtl &sysctl, Nvic &nvic, int module = 0);
    ~Adc() override;
    const char *name() const override;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override;

    static uint32_t base(int module) { return 0x40038000u + 0x1000u * uint32_t(module); }
    static int irq(int module, int sequencer) { return (module ? 48 : 14) + sequencer; }
    static ClockGate gate(int module) { return ClockGate{0x38, uint32_t(module)}; } // RCGCADC
    static constexpr ClockGate kGate{0x38, 0}; // ADC0

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
