// System control (data sheet chapter 5): the clock tree from RCC/RCC2, PLL lock, the PWM
// clock divider, and the run-mode clock gates with their ready bits, through the per-module
// registers and through the legacy packed ones (RCGC0-2), which write through to them.
//
// The board has a 16 MHz crystal. In bypass the main oscillator runs at that, whatever the
// XTAL field says; the PLL is set up for the XTAL value, so its output scales by the real
// crystal against it. A clock setting that silicon cannot run from (the PLL used while
// unlocked, a reserved source, a PLL on a reserved crystal code, an oscillator the firmware
// switched off) is a firmware problem: the clock keeps its last good value and problem()
// says what happened, for the engine to end the run with.
//
// Simplified on purpose: the PLL locks a fixed time after it is powered with a valid crystal
// code, the main oscillator is ready at once; the sleep-mode gates (SCGC, DCGC and their
// legacy forms) are kept but gate nothing, as the core never sleeps with ACG set here; the
// watchdog, reset causes and the USB PLL are not modelled (their registers are logged as
// gaps).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "peripheral.h"
#include "../core/scheduler.h"

namespace sim {

namespace sysctl_reg {
constexpr uint32_t RIS = 0x050;
constexpr uint32_t IMC = 0x054;
constexpr uint32_t MISC = 0x058;
constexpr uint32_t RCC = 0x060;
constexpr uint32_t GPIOHBCTL = 0x06C;
constexpr uint32_t RCC2 = 0x070;
constexpr uint32_t MOSCCTL = 0x07C;
constexpr uint32_t PLLFREQ0 = 0x160;
constexpr uint32_t PLLFREQ1 = 0x164;
constexpr uint32_t PLLSTAT = 0x168;
constexpr uint32_t RCGC0 = 0x100; // legacy packed gates: RCGC0-2, SCGC0-2 at +0x10, DCGC0-2 at +0x20
constexpr uint32_t RCGC1 = 0x104;
constexpr uint32_t RCGC2 = 0x108;
constexpr uint32_t SCGC0 = 0x110;
constexpr uint32_t DCGC0 = 0x120;
constexpr uint32_t RCGC_BASE = 0x600; // RCGCWD .. : one register per module class
constexpr uint32_t SCGC_BASE = 0x700; // sleep-mode copies
constexpr uint32_t DCGC_BASE = 0x800; // deep-sleep copies
constexpr uint32_t PR_BASE = 0xA00;   // PRWD ..: ready bits, same layout
constexpr uint32_t RCGCTIMER = 0x604;
constexpr uint32_t RCGCGPIO = 0x608;
constexpr uint32_t RCGCSSI = 0x61C;
constexpr uint32_t RCGCADC = 0x638;
constexpr uint32_t RCGCPWM = 0x640;

// RCC fields
constexpr uint32_t RCC_MOSCDIS = 1u << 0;
constexpr uint32_t RCC_OSCSRC_SHIFT = 4, RCC_OSCSRC_MASK = 3u << 4;
constexpr uint32_t RCC_XTAL_SHIFT = 6, RCC_XTAL_MASK = 0x1Fu << 6;
constexpr uint32_t RCC_BYPASS = 1u << 11;
constexpr uint32_t RCC_PWRDN = 1u << 13;
constexpr uint32_t RCC_PWMDIV_SHIFT = 17, RCC_PWMDIV_MASK = 7u << 17;
constexpr uint32_t RCC_USEPWMDIV = 1u << 20;
constexpr uint32_t RCC_USESYSDIV = 1u << 22;
constexpr uint32_t RCC_SYSDIV_SHIFT = 23, RCC_SYSDIV_MASK = 0xFu << 23;
constexpr uint32_t RCC_ACG = 1u << 27;
// RCC2 fields
constexpr uint32_t RCC2_OSCSRC2_SHIFT = 4, RCC2_OSCSRC2_MASK = 7u << 4;
constexpr uint32_t RCC2_BYPASS2 = 1u << 11;
constexpr uint32_t RCC2_PWRDN2 = 1u << 13;
constexpr uint32_t RCC2_USBPWRDN = 1u << 14;
constexpr uint32_t RCC2_SYSDIV2LSB = 1u << 22;
constexpr uint32_t RCC2_SYSDIV2_SHIFT = 23, RCC2_SYSDIV2_MASK = 0x3Fu << 23;
constexpr uint32_t RCC2_DIV400 = 1u << 30;
constexpr uint32_t RCC2_USERCC2 = 1u << 31;
// RIS / MISC / PLLSTAT
constexpr uint32_t RIS_PLLLRIS = 1u << 6;
constexpr uint32_t RIS_MOSCPUPRIS = 1u << 8;
constexpr uint32_t PLLSTAT_LOCK = 1u << 0;
} // namespace sysctl_reg

// A module's clock gate: the RCGC/PR register offset from RCGC_BASE and the bit in it.
struct ClockGate {
    uint32_t index; // 0x08 for GPIO (RCGCGPIO = 0x608), 0x40 for PWM, ...
    uint32_t bit;
};

class SysCtl : public Peripheral {
public:
    explicit SysCtl(Scheduler &sched);

    const char *name() const override { return "SYSCTL"; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override; // every read is pure

    // Clock tree, recomputed on every RCC/RCC2 write.
    uint32_t sysclk_hz() const { return sysclk_hz_; }
    // System clocks per PWM clock: 1, or 2..64 when the divider is in use.
    uint32_t pwm_divider() const;
    bool pll_locked() const { return pll_locked_; }
    // GPIOHBCTL: port 0-5 (A-F) answers on its AHB aperture instead of the APB one.
    bool gpio_on_ahb(int port) const { return gpiohbctl_ >> port & 1u; }
    // The first clock setting silicon could not run from, if there was one.
    const std::optional<std::string> &problem() const { return problem_; }

    static constexpr uint32_t kCrystalHz = 16000000; // the board's main oscillator

    // A module's registers may be accessed: its gate is on and it reports ready.
    bool ready(const ClockGate &gate) const
    {
        const uint32_t i = gate.index / 4;
        return i < kGateRegs && (pr_[i] >> gate.bit & 1u);
    }

    // Called after every change of the system clock frequency, with the new value.
    void on_clock_change(std::function<void(uint32_t hz)> fn) { clock_listeners_.push_back(std::move(fn)); }
    // Called after a write to RCC that changed pwm_divider().
    void on_pwm_divider_change(std::function<void()> fn) { pwm_divider_listeners_.push_back(std::move(fn)); }
    // Called after anything that may change which blocks answer: a ready bit, GPIOHBCTL, reset.
    void on_gate_change(std::function<void()> fn) { gate_listeners_.push_back(std::move(fn)); }

    // Cycles from the gate write until the ready bit reads 1.
    static constexpr Cycle kReadyDelay = 3;
    // Cycles from PLL power-up to lock.
    static constexpr Cycle kPllLockCycles = 400;

private:
    void recompute_clock();
    void update_pll_power();
    uint32_t osc_hz(uint32_t src) const;
    uint32_t source() const;
    bool pll_crystal_valid() const;
    void report(std::string what);
    void write_gate(uint32_t i, uint32_t value);
    void write_legacy(uint32_t offset, uint32_t value);
    void gates_changed()
    {
        for (auto &fn : gate_listeners_)
            fn();
    }

    Scheduler &sched_;
    Token pll_token_;
    uint32_t rcc_ = 0, rcc2_ = 0, ris_ = 0, imc_ = 0, gpiohbctl_ = 0, moscctl_ = 0;
    bool pll_powered_ = false;
    bool pll_locked_ = false;
    uint32_t sysclk_hz_ = 16000000;
    // RCGC and PR registers, indexed by (offset - base) / 4 over the 0x600-0x67F range.
    static constexpr int kGateRegs = 32;
    uint32_t rcgc_[kGateRegs] = {};
    uint32_t pr_[kGateRegs] = {};
    uint32_t scgc_[kGateRegs] = {};
    uint32_t dcgc_[kGateRegs] = {};
    uint32_t legacy_[9] = {}; // RCGC0-2, SCGC0-2, DCGC0-2 as last written
    bool mosc_switched_off_ = false; // MOSCDIS set by the firmware after it had cleared it
    std::optional<std::string> problem_;
    std::vector<std::function<void(uint32_t)>> clock_listeners_;
    std::vector<std::function<void()>> pwm_divider_listeners_;
    std::vector<std::function<void()>> gate_listeners_;
};

} // namespace sim
