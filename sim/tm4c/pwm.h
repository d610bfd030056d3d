// One PWM module (data sheet chapter 20): four generators, each with a 16-bit counter, LOAD,
// CMPA, CMPB, the GENA/GENB action tables and a dead-band unit, driving the eight outputs
// MnPWM0-7 through PWMENABLE and PWMINVERT.
#pragma once

#include <cstdint>
#include <memory>

#include "../core/pins.h"
#include "nvic.h"
#include "peripheral.h"
#include "../core/scheduler.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

namespace pwm_reg {
// Module registers.
constexpr uint32_t CTL = 0x000, SYNC = 0x004, ENABLE = 0x008, INVERT = 0x00C, FAULT = 0x010,
                   INTEN = 0x014, RIS = 0x018, ISC = 0x01C, STATUS = 0x020, FAULTVAL = 0x024,
                   ENUPD = 0x028;
// Generator n's registers start at GEN_BASE + GEN_STRIDE * n.
constexpr uint32_t GEN_BASE = 0x040, GEN_STRIDE = 0x040;
constexpr uint32_t X_CTL = 0x00, X_INTEN = 0x04, X_RIS = 0x08, X_ISC = 0x0C, X_LOAD = 0x10,
                   X_COUNT = 0x14, X_CMPA = 0x18, X_CMPB = 0x1C, X_GENA = 0x20, X_GENB = 0x24,
                   X_DBCTL = 0x28, X_DBRISE = 0x2C, X_DBFALL = 0x30;
// PWMnCTL fields
constexpr uint32_t X_CTL_ENABLE = 1u << 0;
constexpr uint32_t X_CTL_MODE = 1u << 1; // 1 = count up/down
constexpr uint32_t X_CTL_DEBUG = 1u << 2;
constexpr uint32_t X_CTL_LOADUPD = 1u << 3; // 1 = globally synchronized
constexpr uint32_t X_CTL_CMPAUPD = 1u << 4;
constexpr uint32_t X_CTL_CMPBUPD = 1u << 5;
constexpr uint32_t X_CTL_GENAUPD_MASK = 3u << 6, X_CTL_GENBUPD_MASK = 3u << 8,
                   X_CTL_DBCTLUPD_MASK = 3u << 10, X_CTL_DBRISEUPD_MASK = 3u << 12,
                   X_CTL_DBFALLUPD_MASK = 3u << 14;
constexpr uint32_t X_CTL_FLTSRC = 1u << 16, X_CTL_MINFLTPER = 1u << 17, X_CTL_LATCH = 1u << 18;
constexpr uint32_t X_DBCTL_ENABLE = 1u << 0;
// GENA/GENB: 2-bit action per counter event, at these shifts.
constexpr int ACT_ZERO_S = 0, ACT_LOAD_S = 2, ACT_CMPAU_S = 4, ACT_CMPAD_S = 6, ACT_CMPBU_S = 8,
              ACT_CMPBD_S = 10;
constexpr uint32_t ACT_NONE = 0, ACT_INVERT = 1, ACT_LOW = 2, ACT_HIGH = 3;
} // namespace pwm_reg

class Pwm : public Peripheral {
public:
    // Module 0 or 1: registers at base(module), outputs M<module>PWM0-7.
    // Outputs go out through `signals`; while a generator runs unchanged they may reach the
    // pads on `pins` as waves instead (sim/core/wave.h).
    Pwm(Scheduler &sched, Signals &signals, Pins &pins, SysCtl &sysctl, Nvic &nvic, int module = 0);
    ~Pwm() override;
    const char *name() const override { return name_; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override; // every read is pure

    static uint32_t base(int module) { return 0x40028000u + 0x1000u * uint32_t(module); }
    static ClockGate gate(int module) { return ClockGate{0x40, uint32_t(module)}; } // RCGCPWM

private:
    char name_[5];
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
