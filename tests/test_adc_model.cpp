// The ADC0 model, sample sequencer 3: trigger, conversion time, flags, the one-entry FIFO and
// the interrupt line. Offsets and bits are the data sheet's numbers, typed here on their own.
#include <gtest/gtest.h>

#include "core/pins.h"
#include "tm4c/adc.h"
#include "core/model_gaps.h"
#include "tm4c/nvic.h"
#include "core/scheduler.h"
#include "pll_lock.h"
#include "tm4c/sysctl.h"

namespace {

constexpr uint32_t ACTSS = 0x000, RIS = 0x004, IM = 0x008, ISC = 0x00C, OSTAT = 0x010,
                   EMUX = 0x014, USTAT = 0x018, SSPRI = 0x020, PSSI = 0x028, SAC = 0x030,
                   CTL = 0x038, SSMUX3 = 0x0A0,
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
        if (c.rcc) {
            lock_pll_for(b.sysctl, b.sched, c.rcc);
            b.sysctl.write(0x060, c.rcc);
        }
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
        {"digital comparator control", [](AdcBench &b) { b.w(0xE00, 1); }},
        {"digital comparator status", [](AdcBench &b) { b.r(0x034); }},
        {"SSOP3 write", [](AdcBench &b) { b.w(SSOP3, 1); }},
        {"PSSI read", [](AdcBench &b) { b.r(PSSI); }},
        {"sample phase", [](AdcBench &b) { b.w(0x024, 4); }},
        {"extended input bits", [](AdcBench &b) { b.w(0x058, 1); }},
        {"synchronised start", [](AdcBench &b) { b.w(PSSI, 1u << 31 | SS3); }},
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

// Every sequencer: step tables, FIFO depths, priorities, the sample rate and the second
// module. Sequencer n's registers are 0x20 apart from SSMUX0.
constexpr uint32_t ss(int n, uint32_t reg) { return 0x040 + 0x20 * uint32_t(n) + reg; }
constexpr uint32_t MUX = 0x0, CTLR = 0x4, FIFO = 0x8, FSTAT = 0xC;
constexpr uint32_t PC = 0xFC4, PP = 0xFC0;
constexpr int kDepth[4] = {8, 4, 4, 1};

TEST(AdcSequencers, ResetValuesOfEverySequencerAndThePartsRegisters)
{
    AdcBench b;
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(b.r(ss(n, MUX)), 0u) << n;
        EXPECT_EQ(b.r(ss(n, CTLR)), 0u) << n;
        EXPECT_EQ(b.r(ss(n, FSTAT)), EMPTY) << n;
        b.w(ss(n, 0x18), 0); // the family's extended input bits, cleared by common libraries
        EXPECT_EQ(b.r(ss(n, 0x18)), 0u) << n;
    }
    EXPECT_EQ(b.r(PC), 0x7u) << "1 Msps";
    EXPECT_EQ(b.r(PP), 0x00B020C7u);
    EXPECT_EQ(b.gaps.count(), 0u);
}

TEST(AdcSequencers, EachFifoHoldsItsDepthAndStepsTakeOneSampleTimeEach)
{
    for (int n = 0; n < 4; ++n) {
        AdcBench b;
        const int depth = kDepth[n];
        uint32_t next = 100;
        b.pins.set_analog_source(kPE0, [&next] { return next++; });
        uint32_t mux = 0, ctl = 0;
        for (int k = 0; k < depth; ++k)
            mux |= 3u << (4 * k); // AIN3 in every step
        ctl = (IE0 | END0) << (4 * (depth - 1));
        b.w(ss(n, MUX), mux);
        b.w(ss(n, CTLR), ctl);
        b.w(ACTSS, 1u << n);
        b.w(PSSI, 1u << n);
        b.run(16 * depth - 1);
        EXPECT_EQ(b.r(RIS), 0u) << n;
        EXPECT_EQ(b.r(ACTSS), (1u << n) | BUSY) << n;
        b.run(1);
        EXPECT_EQ(b.r(RIS), 1u << n) << "IE on the last step: " << n;
        EXPECT_EQ(b.r(ss(n, FSTAT)), FULL) << "head wrapped to 0: " << n;
        b.w(PSSI, 1u << n);
        b.run(16 * depth);
        EXPECT_EQ(b.r(OSTAT), 1u << n) << n;
        EXPECT_EQ(b.r(ss(n, FIFO)), 100u) << n;
        if (depth > 1) {
            EXPECT_EQ(b.r(ss(n, FSTAT)), 1u) << "tail pointer moved on: " << n;
        }
        for (int k = 1; k < depth; ++k)
            EXPECT_EQ(b.r(ss(n, FIFO)), 100u + k) << "the second run's results were dropped";
        EXPECT_EQ(b.r(USTAT), 0u);
        b.r(ss(n, FIFO));
        EXPECT_EQ(b.r(USTAT), 1u << n) << n;
        EXPECT_EQ(b.gaps.count(), 0u) << n;
    }
}

TEST(AdcSequencers, StepsSampleTheirOwnInputsAndRaiseTheirOwnFlag)
{
    AdcBench b;
    const sim::Pin pe3{4, 3};
    b.pins.configure(pe3, sim::PinMode::Analog, "", false, false, false);
    b.pins.set_analog(kPE0, 1111);
    b.pins.set_analog(pe3, 2222);
    // SS1: AIN3, AIN0 with IE, the temperature sensor, AIN0 with END.
    b.w(ss(1, MUX), 0x0003); // steps 1-3 on AIN0
    b.w(ss(1, CTLR), IE0 << 4 | TS0 << 8 | END0 << 12);
    b.w(ACTSS, 0x2);
    b.w(IM, 0x2);
    b.w(PSSI, 0x2);
    b.run(31);
    EXPECT_EQ(b.r(RIS), 0u);
    b.run(1);
    EXPECT_EQ(b.r(RIS), 0x2u) << "the second step's IE";
    EXPECT_TRUE(b.nvic.read(NVIC_PEND0) & (1u << 15)) << "ADC0 SS1 is IRQ 15";
    EXPECT_EQ(b.r(ACTSS), 0x2u | BUSY) << "the sequence runs on";
    b.run(32);
    EXPECT_EQ(b.r(ACTSS), 0x2u);
    for (uint32_t code : {1111u, 2222u, 2027u, 2222u})
        EXPECT_EQ(b.r(ss(1, FIFO)), code);
}

TEST(AdcSequencers, PriorityDecidesWhichTriggeredSequencerRunsFirst)
{
    const struct {
        uint32_t sspri;
        uint32_t first;
    } cases[] = {{0x3210, 0x1}, {0x0123, 0x4}, {0x1203, 0x4}};
    for (const auto &c : cases) {
        AdcBench b;
        b.w(ss(0, CTLR), END0 | IE0);
        b.w(ss(2, CTLR), END0 | IE0);
        b.w(SSPRI, c.sspri);
        b.w(ACTSS, 0x5);
        b.w(PSSI, 0x5);
        b.run(16);
        EXPECT_EQ(b.r(RIS), c.first) << std::hex << c.sspri;
        b.run(16);
        EXPECT_EQ(b.r(RIS), 0x5u) << std::hex << c.sspri;
    }
}

TEST(AdcSequencers, SampleRateSetsTheConversionTime)
{
    const struct {
        uint32_t pc, avg;
        sim::Cycle cycles; // at 16 MHz
    } cases[] = {{0x1, 0, 128}, {0x3, 0, 64}, {0x5, 0, 32}, {0x7, 0, 16}, {0x5, 2, 128}};
    for (const auto &c : cases) {
        AdcBench b;
        b.w(PC, c.pc);
        b.w(SAC, c.avg);
        b.init_wheel();
        uint32_t v = 0;
        EXPECT_EQ(b.sample(&v), c.cycles) << "PC " << c.pc << " AVG " << c.avg;
        EXPECT_EQ(b.gaps.count(), 0u);
    }
    AdcBench b;
    b.w(PC, 0x2);
    EXPECT_EQ(b.gaps.count(), 1u) << "a reserved rate";
}

TEST(AdcSequencers, ContinuousTriggerConvertsAgainAndAgain)
{
    AdcBench b;
    uint32_t next = 0;
    b.pins.set_analog_source(kPE0, [&next] { return next++; });
    b.w(EMUX, 0xF000);
    b.init_wheel();
    b.w(EMUX, 0xF000); // init_wheel set the processor trigger
    b.run(16 * 5);
    EXPECT_EQ(next, 5u) << "a conversion every sample time";
    EXPECT_EQ(b.r(OSTAT), SS3);
    EXPECT_EQ(b.r(ACTSS), SS3 | BUSY);
    EXPECT_EQ(b.gaps.count(), 0u);
    b.w(ACTSS, 0);
    b.run(100);
    EXPECT_EQ(next, 5u) << "disabling stops it";
}

TEST(AdcModules, Adc1HasItsOwnBaseGateAndInterruptLines)
{
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(sim::Adc::irq(0, n), 14 + n);
        EXPECT_EQ(sim::Adc::irq(1, n), 48 + n);
    }
    EXPECT_EQ(sim::Adc::base(0), 0x40038000u);
    EXPECT_EQ(sim::Adc::base(1), 0x40039000u);
    EXPECT_EQ(sim::Adc::gate(1).index + 0x600, 0x638u);
    EXPECT_EQ(sim::Adc::gate(1).bit, 1u);

    AdcBench b;
    sim::Adc adc1{b.sched, b.pins, b.sysctl, b.nvic, 1};
    EXPECT_STREQ(adc1.name(), "ADC1");
    b.pins.set_analog(kPE0, 3210);
    adc1.write(SSMUX3, 3);
    adc1.write(SSCTL3, IE0 | END0);
    adc1.write(IM, SS3);
    adc1.write(ACTSS, SS3);
    adc1.write(PSSI, SS3);
    b.run(16);
    EXPECT_EQ(adc1.read(SSFIFO3), 3210u);
    EXPECT_TRUE(b.nvic.read(NVIC_PEND0 + 4) & (1u << (51 - 32))) << "ADC1 SS3 is IRQ 51";
    EXPECT_FALSE(b.line_pending()) << "ADC0's line stays low";
}

// A debugger's look at the FIFO shows the sample and leaves it there, without the underflow
// flag that reading an empty FIFO sets.
TEST(AdcDebug, PeekLeavesTheFifo)
{
    AdcBench b;
    b.init_wheel();
    b.pins.set_analog(kPE0, 1234);
    b.w(PSSI, SS3);
    b.run(1000);
    uint32_t v = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(b.adc.peek(SSFIFO3, &v));
        EXPECT_EQ(v & 0xFFF, 1234u) << i;
        ASSERT_TRUE(b.adc.peek(SSFSTAT3, &v));
        EXPECT_EQ(v, FULL) << i;
    }
    EXPECT_EQ(b.r(SSFIFO3) & 0xFFF, 1234u);
    ASSERT_TRUE(b.adc.peek(SSFIFO3, &v)); // empty now: the last value, and no underflow
    EXPECT_EQ(b.r(USTAT), 0u);
    EXPECT_FALSE(b.adc.peek(PSSI, &v)) << "write-only: nothing to read";
    EXPECT_EQ(b.gaps.count(), 0u);
}

} // namespace
