// The SysTick timer of the Cortex-M4 (ARMv7-M architecture; data sheet chapter 3): a 24-bit
// down-counter on the system clock or PIOSC/4, with COUNTFLAG and the SysTick exception.
#pragma once

#include <cstdint>

#include "nvic.h"
#include "peripheral.h"
#include "../core/scheduler.h"
#include "sysctl.h"

namespace sim {

class SysTick : public Peripheral {
public:
    SysTick(Scheduler &sched, SysCtl &sysctl, Nvic &nvic);
    ~SysTick() override;
    const char *name() const override { return "SysTick"; }
    // Offsets from 0xE000E010: STCTRL 0x0, STRELOAD 0x4, STCURRENT 0x8, STCALIB 0xC.
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override;

private:
    struct Impl;
    Impl *impl_;
};

} // namespace sim
