// The ADC0 model, sample sequencer 3: trigger, conversion time, flags, the one-entry FIFO and
// the interrupt line. Offsets and bits are the data sheet's numbers, typed here on their own.
#include <gtest/gtest.h>

#include "core/pins.h"
#include "tm4c/adc.h"
#include "core/model_gaps.h"
#include "tm4c/nvic.h"
#include "core/scheduler.h"
#include "tm4c/sysctl.h"

namespace {

constexpr uint32_t ACTSS = 0x000, RIS = 0x004, IM = 0x008, ISC = 0x00C, OSTAT = 0x010,
                   EMUX = 0x014, USTAT = 0x018, SSPRI = 0x020, PSSI = 0x028, SAC = 0x030,
                   CTL = 0x038, SSMUX0 = 0x040, SSFIFO0 = 0x048, SSMUX3 = 0x0A0,
                   SSCTL3 = 0x0A4, SSFIFO3 = 0x0A8, SSFSTAT3 = 0x0AC, SSOP3 = 0x0B0;
constexpr uint32_t SS3 = 0x8, BUSY = 1u << 16, EMPTY = 1u << 8, FULL = 1u << 12;
constexpr uint32_t END0 = 0x2, IE0 = 0x4, TS0 = 0x8;
constexpr uint32_t NVIC_PEND0 = 0x200, NVIC_UNPEND0 = 0x280, IRQ17 = 1u << 17;
const sim::Pin kPE0{4, 0};

struct AdcBench {
    sim::Scheduler sched;
    sim::Pins pins{sched};
    sim::SysCtl sysctl{sched};
    sim::Nvic nvic;
    sim::ModelGaps gaps;
    sim::Adc adc{sched, pins, sysctl, nvic};

    AdcBench()
    {
        adc.attach_gaps(&gaps);
        pins.configure(kPE0, sim::PinMode::Analog, "", false, false, false);
    }
    void w(uint32_t off, uint32_t v) { adc.write(off, v); }
    uint32_t r(uint32_t off) { return adc.read(off); }
    void run(sim::Cycle n) { sched.advance_to(sched.now() + n); }
    bool line_pending() { return nvic.read(NVIC_PEND0) & IRQ17; }

    // The wheel set-up as the firmware does it, register by register.
    void init_wheel(uint32_t step_ctl = IE0 | END0)
    {
        w(ACTSS, r(ACTSS) & ~SS3);
        w(EMUX, r(EMUX) & ~0xF000u);
        w(SSMUX3, 3);
        w(SSCTL3, step_ctl);
        w(ACTSS, r(ACTSS) | SS3);
        w(ISC, SS3);
    }
    // Trigger, poll the raw flag, clear it, read the FIFO; returns the cycles spent polling.
    sim::Cycle sample(uint32_t *value)
    {
        w(PSSI, SS3);
        const sim::Cycle start = sched.now();
        while (!(r(RIS) & SS3)) {
            run(1);
            if (sched.now() - start > 100000)
                ADD_FAILURE() << "conversion never completed";
        }
        const sim::Cycle waited = sched.now() - start;
        w(ISC, SS3);
        *value = (r(SSFSTAT3) & EMPTY) ? 0xDEAD : r(SSFIFO3) & 0xFFF;
        return waited;
    }
};

TEST(AdcReset, RegistersHoldTheirResetValues)
{
    AdcBench b;
    const struct {
        uint32_t off, value;
    } cases[] = {
        {ACTSS, 0}, {RIS, 0}, {IM, 0}, {ISC, 0}, {OSTAT, 0}, {EMUX, 0}, {USTAT, 0},
        {SSPRI, 0x3210}, {SAC, 0}, {CTL, 0}, {SSMUX3, 0}, {SSCTL3, 0}, {SSFSTAT3, EMPTY},
    };
    for (const auto &c : cases)
        EXPECT_EQ(b.r(c.off), c.value) << "offset 0x" << std::hex << c.off;
    EXPECT_EQ(b.gaps.count(), 0u);
}

TEST(AdcSampling, FirmwareSequenceReturnsTheWheelCode)
{
    for (uint32_t code : {0u, 1u, 2048u, 4094u, 4095u}) {
        AdcBench b;
        b.init_wheel();
        b.pins.set_analog(kPE0, code);
        uint32_t v = 0;
        b.sample(&v);
        EXPECT_EQ(v, code);
        EXPECT_EQ(b.r(RIS), 0u) << "each run leaves the flag clear";
        EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
        EXPECT_EQ(b.r(ACTSS), SS3) << "idle again";
        EXPECT_EQ(b.r(OSTAT) | b.r(USTAT), 0u);
        EXPECT_EQ(b.gaps.count(), 0u);
    }
}

TEST(AdcSampling, RepeatedSamplesFollowTheWheel)
{
    AdcBench b;
    b.init_wheel();
    for (uint32_t code : {100u, 3000u, 7u}) {
        b.pins.set_analog(kPE0, code);
        uint32_t v = 0;
        b.sample(&v);
        EXPECT_EQ(v, code);
    }
}

TEST(AdcSampling, StaleCompletionFlagIsClearedByTheInit)
{
    AdcBench b;
    // A conversion left finished and unacknowledged before the set-up runs again.
    b.init_wheel();
    b.w(PSSI, SS3);
    b.run(100);
    ASSERT_EQ(b.r(RIS), SS3);
    b.r(SSFIFO3);

    b.init_wheel();
    EXPECT_EQ(b.r(RIS), 0u);
    b.pins.set_analog(kPE0, 1234);
    uint32_t v = 0;
    EXPECT_EQ(b.sample(&v), 16u) << "the first wait lasts a whole conversion";
    EXPECT_EQ(v, 1234u);
}

TEST(AdcTiming, ConversionLastsOneMicrosecondOfSystemClock)
{
    // RCC words: XTAL 16 MHz (0x540) with the PLL divided by SYSDIV + 1, or PIOSC / 4
    // (OSCSRC 2) bypassing the PLL and divided by 4.
    const struct {
        uint32_t rcc; // 0: leave the reset clock
        uint32_t hz;
        sim::Cycle cycles;
    } cases[] = {
        {0, 16000000, 16},
        {0x07800540, 12500000, 13}, // 12.5 cycles round up
        {0x04C00540, 20000000, 20},
        {(3u << 23) | (1u << 22) | (1u << 13) | (1u << 11) | 0x540 | (2u << 4), 1000000, 1},
    };
    for (const auto &c : cases) {
        AdcBench b;
        if (c.rcc)
            b.sysctl.write(0x060, c.rcc);
        ASSERT_EQ(b.sysctl.sysclk_hz(), c.hz);
        b.init_wheel();
        b.pins.set_analog(kPE0, 777);
        b.w(PSSI, SS3);
        b.run(c.cycles - 1);
        EXPECT_EQ(b.r(RIS), 0u) << c.hz;
        EXPECT_EQ(b.r(ACTSS), SS3 | BUSY) << c.hz;
        EXPECT_EQ(b.r(SSFSTAT3), EMPTY) << c.hz;
        b.run(1);
        EXPECT_EQ(b.r(RIS), SS3) << c.hz;
        EXPECT_EQ(b.r(ACTSS), SS3) << c.hz;
        EXPECT_EQ(b.r(SSFIFO3), 777u) << c.hz;
    }
}

TEST(AdcAveraging, SacAveragesPowerOfTwoSamplesAndTakesThatLong)
{
    const struct {
        uint32_t avg;
        uint32_t expected; // mean of 100, 101, 102, ... rounded down
    } cases[] = {{0, 100}, {1, 100}, {2, 101}, {6, 131}};
    for (const auto &c : cases) {
        AdcBench b;
        uint32_t next = 100;
        b.pins.set_analog_source(kPE0, [&next] { return next++; });
        b.w(SAC, c.avg);
        b.init_wheel();
        uint32_t v = 0;
        EXPECT_EQ(b.sample(&v), sim::Cycle(16) << c.avg) << "AVG " << c.avg;
        EXPECT_EQ(v, c.expected) << "AVG " << c.avg;
        EXPECT_EQ(next, 100u + (1u << c.avg));
    }
}

TEST(AdcInput, WhatTheStepSamples)
{
    // PE0 (AIN3) analog carries the wheel; another pin, a non-analog pin or the
    // temperature sensor give their own codes.
    struct Case {
        const char *what;
        uint32_t mux, ctl;
        sim::PinMode pe0_mode;
        uint32_t expected;
    };
    const Case cases[] = {
        {"AIN3 analog", 3, IE0 | END0, sim::PinMode::Analog, 2500},
        {"AIN3 digital input", 3, IE0 | END0, sim::PinMode::Input, 0},
        {"AIN3 disabled", 3, IE0 | END0, sim::PinMode::Disabled, 0},
        {"AIN0 (PE3) not analog", 0, IE0 | END0, sim::PinMode::Analog, 0},
        {"temperature sensor", 3, IE0 | END0 | TS0, sim::PinMode::Analog, 2027},
    };
    for (const Case &c : cases) {
        AdcBench b;
        b.pins.configure(kPE0, c.pe0_mode, "", false, false, false);
        b.pins.set_analog(kPE0, 2500);
        b.pins.set_analog(sim::Pin{4, 3}, 999); // PE3 carries a code but is not analog
        b.init_wheel(c.ctl);
        b.w(SSMUX3, c.mux);
        uint32_t v = 0;
        b.sample(&v);
        EXPECT_EQ(v, c.expected) << c.what;
        EXPECT_EQ(b.gaps.count(), 0u) << c.what;
    }
}

TEST(AdcInterrupt, RawFlagNeedsIe0AndMaskGatesTheLine)
{
    AdcBench b;
    b.init_wheel(END0); // no IE0
    b.w(PSSI, SS3);
    b.run(16);
    EXPECT_EQ(b.r(RIS), 0u) << "no flag without IE0";
    EXPECT_EQ(b.r(SSFSTAT3), FULL) << "the result still arrives";
    b.r(SSFIFO3);

    b.w(SSCTL3, IE0 | END0);
    b.w(PSSI, SS3);
    b.run(16);
    EXPECT_EQ(b.r(RIS), SS3);
    EXPECT_EQ(b.r(ISC), 0u) << "ISC reads the masked status";
    EXPECT_FALSE(b.line_pending()) << "masked: the line stays low";
    b.w(ISC, SS3);
    EXPECT_EQ(b.r(RIS), 0u) << "ISC clears the raw flag even while masked";

    b.w(IM, SS3);
    b.w(PSSI, SS3);
    b.run(15);
    EXPECT_FALSE(b.line_pending());
    b.run(1);
    EXPECT_EQ(b.r(ISC), SS3);
    EXPECT_TRUE(b.line_pending()) << "INR3 & MASK3 raises IRQ 17 at completion";
    b.w(ISC, SS3);
    b.nvic.write(NVIC_UNPEND0, IRQ17);

    // The mask alone moves the line: unmasking a set flag raises it.
    b.w(IM, 0);
    b.w(PSSI, SS3);
    b.run(16);
    EXPECT_FALSE(b.line_pending());
    b.w(IM, SS3);
    EXPECT_TRUE(b.line_pending());
}

TEST(AdcFifo, OneEntryWithOverflowAndUnderflowFlags)
{
    AdcBench b;
    b.init_wheel();
    b.pins.set_analog(kPE0, 111);
    b.w(PSSI, SS3);
    b.run(16);
    EXPECT_EQ(b.r(SSFSTAT3), FULL);
    b.pins.set_analog(kPE0, 222);
    b.w(PSSI, SS3);
    b.run(16);
    EXPECT_EQ(b.r(OSTAT), SS3) << "a result into a full FIFO overflows";
    EXPECT_EQ(b.r(SSFIFO3), 111u) << "the new result is dropped";
    EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
    EXPECT_EQ(b.r(USTAT), 0u);

    EXPECT_EQ(b.r(SSFIFO3), 111u) << "an empty FIFO returns the last value";
    EXPECT_EQ(b.r(USTAT), SS3);

    b.w(OSTAT, 0x7); // other bits clear nothing
    b.w(USTAT, 0x7);
    EXPECT_EQ(b.r(OSTAT), SS3);
    EXPECT_EQ(b.r(USTAT), SS3);
    b.w(OSTAT, SS3);
    b.w(USTAT, SS3);
    EXPECT_EQ(b.r(OSTAT) | b.r(USTAT), 0u);
}

TEST(AdcFifo, EmptyReadAfterResetReturnsZero)
{
    AdcBench b;
    EXPECT_EQ(b.r(SSFIFO3), 0u);
    EXPECT_EQ(b.r(USTAT), SS3);
}

TEST(AdcTrigger, DisabledSequencerIgnoresTriggers)
{
    AdcBench b;
    b.init_wheel();
    b.w(ACTSS, 0);
    b.w(PSSI, SS3);
    EXPECT_EQ(b.r(ACTSS), 0u);
    b.run(100);
    EXPECT_EQ(b.r(RIS), 0u);
    EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
}

TEST(AdcTrigger, TriggerWhileBusyRunsOnceMoreAfterwards)
{
    AdcBench b;
    b.init_wheel();
    b.pins.set_analog(kPE0, 100);
    b.w(PSSI, SS3);
    b.run(5);
    b.w(PSSI, SS3);
    b.w(PSSI, SS3); // merges with the one already waiting
    b.run(11);
    EXPECT_EQ(b.r(RIS), SS3);
    EXPECT_EQ(b.r(ACTSS), SS3 | BUSY) << "the waiting trigger started at once";
    EXPECT_EQ(b.r(SSFIFO3), 100u);
    b.w(ISC, SS3);
    b.pins.set_analog(kPE0, 200);
    b.run(15);
    EXPECT_EQ(b.r(RIS), 0u);
    b.run(1);
    EXPECT_EQ(b.r(RIS), SS3);
    EXPECT_EQ(b.r(SSFIFO3), 200u);
    EXPECT_EQ(b.r(ACTSS), SS3) << "only one trigger was kept";
    b.run(100);
    EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
}

TEST(AdcTrigger, DisablingTheSequencerAbandonsTheConversion)
{
    AdcBench b;
    b.init_wheel();
    b.w(PSSI, SS3);
    b.run(8);
    b.w(ACTSS, 0);
    EXPECT_EQ(b.r(ACTSS), 0u);
    b.w(ACTSS, SS3);
    b.run(100);
    EXPECT_EQ(b.r(RIS), 0u);
    EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
}

TEST(AdcGaps, UnmodelledFeaturesAreCounted)
{
    struct Case {
        const char *what;
        void (*act)(AdcBench &);
    };
    const Case cases[] = {
        {"SS0 mux write", [](AdcBench &b) { b.w(SSMUX0, 1); }},
        {"SS0 FIFO read", [](AdcBench &b) { b.r(SSFIFO0); }},
        {"SSOP3 write", [](AdcBench &b) { b.w(SSOP3, 1); }},
        {"PSSI read", [](AdcBench &b) { b.r(PSSI); }},
        {"SS0 enable", [](AdcBench &b) { b.w(ACTSS, 0x1); }},
        {"SS0 trigger", [](AdcBench &b) { b.w(PSSI, 0x1); }},
        {"external reference", [](AdcBench &b) { b.w(CTL, 1); }},
        {"timer trigger", [](AdcBench &b) {
             b.w(EMUX, 0x5000);
             b.w(ACTSS, SS3);
         }},
        {"no end mark", [](AdcBench &b) {
             b.init_wheel(IE0);
             b.w(PSSI, SS3);
             b.run(100);
             EXPECT_EQ(b.r(RIS), 0u) << "the sequence never completes";
             EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
         }},
        {"differential", [](AdcBench &b) {
             b.init_wheel(IE0 | END0 | 0x1);
             b.w(PSSI, SS3);
             b.run(16);
         }},
        {"input 12", [](AdcBench &b) {
             b.init_wheel();
             b.w(SSMUX3, 12);
             b.w(PSSI, SS3);
             b.run(16);
             EXPECT_EQ(b.r(SSFIFO3), 0u);
         }},
    };
    for (const Case &c : cases) {
        AdcBench b;
        c.act(b);
        EXPECT_GE(b.gaps.count(), 1u) << c.what;
    }
}

TEST(AdcGaps, MissingEndMarkIsLoggedOnce)
{
    AdcBench b;
    b.init_wheel(IE0); // END0 missing
    for (int i = 0; i < 3; ++i)
        b.w(PSSI, SS3);
    EXPECT_EQ(b.gaps.count(), 1u);
}

TEST(AdcReset, ResetDropsAConversionAndLowersTheLine)
{
    AdcBench b;
    b.init_wheel();
    b.w(IM, SS3);
    b.w(PSSI, SS3);
    b.run(16);
    b.w(PSSI, SS3);
    b.run(4);
    ASSERT_TRUE(b.line_pending());
    b.adc.reset();
    b.nvic.write(NVIC_UNPEND0, IRQ17);
    b.run(100);
    EXPECT_FALSE(b.line_pending());
    EXPECT_EQ(b.r(RIS), 0u);
    EXPECT_EQ(b.r(ACTSS), 0u);
    EXPECT_EQ(b.r(SSFSTAT3), EMPTY);
}

} // namespace
