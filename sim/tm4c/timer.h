// General-purpose timer block (data sheet chapter 11), one instance per unit: the six 16/32-bit
// timers Timer0-5 and the six 32/64-bit wide timers WTimer0-5. Each has two halves, Timer A and
// Timer B, that run split or concatenated, with their CCP pins and two NVIC lines.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "nvic.h"
#include "peripheral.h"
#include "../core/scheduler.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

namespace timer_reg {
constexpr uint32_t CFG = 0x000, TAMR = 0x004, TBMR = 0x008, CTL = 0x00C, SYNC = 0x010,
                   IMR = 0x018, RIS = 0x01C, MIS = 0x020, ICR = 0x024, TAILR = 0x028,
                   TBILR = 0x02C, TAMATCHR = 0x030, TBMATCHR = 0x034, TAPR = 0x038,
                   TBPR = 0x03C, TAPMR = 0x040, TBPMR = 0x044, TAR = 0x048, TBR = 0x04C,
                   TAV = 0x050, TBV = 0x054, RTCPD = 0x058, TAPS = 0x05C, TBPS = 0x060,
                   TAPV = 0x064, TBPV = 0x068, PP = 0xFC0;
// GPTMCFG
constexpr uint32_t CFG_CONCAT = 0x0, CFG_RTC = 0x1, CFG_SPLIT = 0x4;
// GPTMTnMR (Timer B's register has the same layout)
constexpr uint32_t MR_MODE_MASK = 0x3, MR_ONESHOT = 0x1, MR_PERIODIC = 0x2, MR_CAPTURE = 0x3;
constexpr uint32_t MR_CMR = 1u << 2;   // capture: 0 edge count, 1 edge time
constexpr uint32_t MR_AMS = 1u << 3;   // 1 = PWM
constexpr uint32_t MR_CDIR = 1u << 4;  // 1 = count up
constexpr uint32_t MR_MIE = 1u << 5;   // match interrupt (one-shot, periodic)
constexpr uint32_t MR_WOT = 1u << 6;   // wait on the trigger of the timer before (daisy chain)
constexpr uint32_t MR_SNAPS = 1u << 7; // periodic: TnR holds the count at the time-out
constexpr uint32_t MR_ILD = 1u << 8;   // a new ILR/PR takes effect at the next time-out
constexpr uint32_t MR_PWMIE = 1u << 9; // PWM: capture-event interrupt on the output's edges
constexpr uint32_t MR_MRSU = 1u << 10; // a new MATCHR/PMR takes effect at the next time-out
constexpr uint32_t MR_PLO = 1u << 11;  // PWM legacy operation
constexpr uint32_t MR_BITS = 0xFFF;
// GPTMCTL, Timer A at shift 0, Timer B at shift 8
constexpr uint32_t CTL_EN = 1u << 0, CTL_STALL = 1u << 1, CTL_EVENT_SHIFT = 2,
                   CTL_EVENT_MASK = 3u << 2, CTL_RTCEN = 1u << 4, CTL_OTE = 1u << 5,
                   CTL_PWML = 1u << 6;
constexpr uint32_t EVENT_POS = 0, EVENT_NEG = 1, EVENT_BOTH = 3;
// GPTMIMR / RIS / MIS / ICR, Timer A at shift 0, Timer B at shift 8
constexpr uint32_t INT_TO = 1u << 0, INT_CM = 1u << 1, INT_CE = 1u << 2, INT_RTC = 1u << 3,
                   INT_M = 1u << 4, INT_WUE = 1u << 16;
constexpr uint32_t INT_A_MASK = 0x1F, INT_B_MASK = 0xF00;
} // namespace timer_reg

class Timer : public Peripheral {
public:
    // `index` 0-5; `wide` for the 32/64-bit timers.
    Timer(int index, bool wide, Scheduler &sched, Signals &signals, Nvic &nvic);
    ~Timer() override;
    const char *name() const override;
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override; // every read is pure

    static uint32_t base(int index, bool wide);
    static ClockGate gate(int index, bool wide) { return ClockGate{wide ? 0x5Cu : 0x04u, uint32_t(index)}; }
    // NVIC lines of Timer A and Timer B.
    static int irq(int index, bool wide, int half);

    // A GPTMSYNC write to Timer0's block: the timers it selects perform a time-out action.
    // The chip points it at every timer (sync_timeout below).
    std::function<void(uint32_t value)> on_sync;
    // The time-out action GPTMSYNC asks of one half (0 = A, 1 = B): the counter reloads as
    // at a time-out, without an interrupt.
    void sync_timeout(int half);

    // Wait-on-trigger: the last time-out in this unit's chain (its Timer B when split, its
    // Timer A when concatenated) reaches the next unit through this, which the chip points
    // at the next unit's trigger().
    std::function<void()> on_timeout;
    void trigger(); // Timer A starts if it waits for a trigger
    // The ADC trigger output (TnOTE): a time-out of either half. Without a listener, setting
    // TnOTE is a model gap.
    std::function<void()> on_adc_trigger;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace sim
