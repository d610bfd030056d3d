// PWM and ADC operations of the library against the model, measured on the pins.
#include <gtest/gtest.h>

#include "library_harness.h"
#include "report/pwm_measure.h"

namespace {

constexpr uint32_t PWM0 = 0x40028000, ADC0 = 0x40038000;

void route_generator0(LibraryHarness &)
{
    SysCtlPeripheralEnable(0xF0004000);
    SysCtlPeripheralEnable(0xF0000801);
    GPIOPinConfigure(0x11804);
    GPIOPinConfigure(0x11C04);
    GPIOPinTypePWM(0x40005000, 0xC0);
}

std::optional<sim::PwmFigures> measure(LibraryHarness &h, sim::Pin pin)
{
    return sim::measure_pwm(h.chip.pins.edges(pin), h.chip.sched.now());
}

struct Wave {
    uint32_t period, width;
};

class UpDownDeadBand : public ::testing::TestWithParam<Wave> {};

TEST_P(UpDownDeadBand, GivesCentredComplementaryPulses)
{
    const Wave w = GetParam();
    LibraryHarness h;
    route_generator0(h);
    PWMGenConfigure(PWM0, 0x40, 2);
    PWMGenPeriodSet(PWM0, 0x40, w.period);
    PWMPulseWidthSet(PWM0, 0x40, w.width);
    PWMDeadBandEnable(PWM0, 0x40, 160, 160);
    PWMOutputState(PWM0, 0x03, true);
    PWMGenEnable(PWM0, 0x40);
    h.tick(5 * w.period);
    const auto a = measure(h, sim::Pin{1, 6}), b = measure(h, sim::Pin{1, 7});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->period_cycles, w.period);
    EXPECT_EQ(a->high_cycles, w.width - 160);
    EXPECT_EQ(b->period_cycles, w.period);
    EXPECT_EQ(b->high_cycles, w.period - w.width - 160);
    // B rises 160 clocks after A falls: both are low for the dead band after every edge.
    const uint64_t a_fall = a->last_rise_cycle + a->high_cycles;
    const uint64_t b_rise = b->last_rise_cycle;
    EXPECT_EQ((b_rise + 10 * w.period - a_fall) % w.period, 160u);
}

INSTANTIATE_TEST_SUITE_P(Widths, UpDownDeadBand,
                         ::testing::Values(Wave{16000, 4000}, Wave{64000, 16000}, Wave{79984, 19996}));

TEST(PwmSync, RestartsOnlyTheNamedGeneratorsCounters)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0004000);
    SysCtlPeripheralEnable(0xF0000801);
    GPIOPinConfigure(0x11804); // PB6 gen 0 A
    GPIOPinConfigure(0x11004); // PB4 gen 1 A
    GPIOPinTypePWM(0x40005000, 0x50);
    for (uint32_t gen : {0x40u, 0x80u}) {
        PWMGenConfigure(PWM0, gen, 2);
        PWMGenPeriodSet(PWM0, gen, 16000);
        PWMPulseWidthSet(PWM0, gen + (gen == 0x40 ? 0 : 2), 4000);
        PWMGenEnable(PWM0, gen);
    }
    PWMOutputState(PWM0, 0x05, true);
    PWMSyncTimeBase(PWM0, 1);
    const sim::Cycle first = h.chip.sched.now();
    h.tick(12000);
    PWMSyncTimeBase(PWM0, 0xF2); // bits above the four generators do nothing
    const sim::Cycle second = h.chip.sched.now();
    h.tick(64000);
    const auto g0 = measure(h, sim::Pin{1, 6}), g1 = measure(h, sim::Pin{1, 4});
    ASSERT_TRUE(g0 && g1);
    EXPECT_EQ((g1->last_rise_cycle + 16000 * 10 - g0->last_rise_cycle) % 16000, second - first);
}

// The wheel's sequencer: AIN3 on PE0, processor trigger, one step with its flag.
void set_up_sequencer3()
{
    SysCtlPeripheralEnable(0xF0003800);
    SysCtlPeripheralEnable(0xF0000804);
    GPIOPinTypeADC(0x40024000, 0x01);
    ADCSequenceConfigure(ADC0, 3, 0, 0);
    ADCSequenceStepConfigure(ADC0, 3, 0, 0x63);
    ADCSequenceEnable(ADC0, 3);
}

TEST(Adc, TriggerFlagAndFifo)
{
    LibraryHarness h;
    set_up_sequencer3();
    ADCIntClear(ADC0, 3);
    h.chip.pins.set_analog(sim::Pin{4, 0}, 2048);

    EXPECT_EQ(ADCIntStatus(ADC0, 3, false), 0u);
    ADCProcessorTrigger(ADC0, 3);
    int polls = 0;
    while (!ADCIntStatus(ADC0, 3, false) && polls < 1000)
        ++polls;
    EXPECT_GT(polls, 0) << "the conversion takes time";
    EXPECT_LT(polls, 1000) << "the conversion never completed";
    ADCIntClear(ADC0, 3);
    EXPECT_EQ(ADCIntStatus(ADC0, 3, false), 0u);
    uint32_t value[1] = {0};
    EXPECT_EQ(ADCSequenceDataGet(ADC0, 3, value), 1);
    EXPECT_EQ(value[0], 2048u);
    EXPECT_EQ(ADCSequenceDataGet(ADC0, 3, value), 0) << "the FIFO holds one result";
    EXPECT_FALSE(h.fault);
}

TEST(Adc, StaleFlagIsClearedByTheSetUp)
{
    LibraryHarness h;
    set_up_sequencer3();
    ADCProcessorTrigger(ADC0, 3);
    h.tick(1000); // a completion left over from before the set-up
    ASSERT_NE(ADCIntStatus(ADC0, 3, false), 0u);
    ADCIntClear(ADC0, 3);
    ADCProcessorTrigger(ADC0, 3);
    EXPECT_EQ(ADCIntStatus(ADC0, 3, false), 0u) << "the first wait must not end early";
}

} // namespace
