// skewbank: eight PWM outputs as four complementary pairs with dead band, at fixed phase
// steps; the wheel sets the common period.
#include <stdint.h>

#include "adc_wheel.h"
#include "peripheral_library.h"

extern "C" void Init_PWM(void);

int main(void)
{
    uint32_t pui32ADC0Value[1];
    uint32_t cur_Period;
    uint32_t old_Period;
    uint32_t temp;

    old_Period = 0;
    SysCtlClockSet(0x07803D40); // 16 MHz crystal, no PLL
    Init_PWM();
    Init_ADCWheel();

    for (;;) {
        ADCProcessorTrigger(0x40038000, 3);
        while (!ADCIntStatus(0x40038000, 3, false)) {
        }
        ADCIntClear(0x40038000, 3);
        ADCSequenceDataGet(0x40038000, 3, pui32ADC0Value);

        cur_Period = 16000 + ((pui32ADC0Value[0] * 64000) >> 12);
        temp = (old_Period < cur_Period) ? cur_Period - old_Period : old_Period - cur_Period;
        if (temp > 3) {
            // Periods first: each pulse width is computed against its generator's period.
            PWMGenPeriodSet(0x40028000, 0x40, cur_Period);
            PWMGenPeriodSet(0x40028000, 0x80, cur_Period);
            PWMGenPeriodSet(0x40028000, 0xC0, cur_Period);
            PWMGenPeriodSet(0x40028000, 0x100, cur_Period);
            PWMPulseWidthSet(0x40028000, 0x40, cur_Period >> 2);
            PWMPulseWidthSet(0x40028000, 0x82, cur_Period >> 2);
            PWMPulseWidthSet(0x40028000, 0xC4, cur_Period >> 2);
            PWMPulseWidthSet(0x40028000, 0x106, cur_Period >> 2);
            PWMSyncTimeBase(0x40028000, 1);
            SysCtlDelay(cur_Period >> 2);
            PWMSyncTimeBase(0x40028000, 2);
            SysCtlDelay(cur_Period >> 2);
            PWMSyncTimeBase(0x40028000, 4);
            SysCtlDelay(cur_Period >> 2);
            PWMSyncTimeBase(0x40028000, 8);
            old_Period = cur_Period;
        }
        SysCtlDelay(SysCtlClockGet() / 12);
    }
}
