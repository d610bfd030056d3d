// skewbank's PWM bank: four generators counting up and down at one period, each feeding a
// complementary pair through the dead band, restarted one after another so the pairs stand
// at fixed phase steps.
#include "peripheral_library.h"

extern "C" void Init_PWM(void);

void Init_PWM(void)
{
    SysCtlPWMClockSet(0); // PWM clock = system clock
    SysCtlPeripheralEnable(0xF0004000);
    SysCtlPeripheralEnable(0xF0000801);
    SysCtlPeripheralEnable(0xF0000802);
    SysCtlPeripheralEnable(0xF0000804);

    GPIOPinConfigure(0x11804); // PB6 M0PWM0
    GPIOPinConfigure(0x11C04); // PB7 M0PWM1
    GPIOPinConfigure(0x11004); // PB4 M0PWM2
    GPIOPinConfigure(0x11404); // PB5 M0PWM3
    GPIOPinConfigure(0x41004); // PE4 M0PWM4
    GPIOPinConfigure(0x41404); // PE5 M0PWM5
    GPIOPinConfigure(0x21004); // PC4 M0PWM6
    GPIOPinConfigure(0x21404); // PC5 M0PWM7
    GPIOPinTypePWM(0x40005000, 0xF0);
    GPIOPinTypePWM(0x40024000, 0x30);
    GPIOPinTypePWM(0x40006000, 0x30);

    PWMGenConfigure(0x40028000, 0x40, 2);
    PWMGenConfigure(0x40028000, 0x80, 2);
    PWMGenConfigure(0x40028000, 0xC0, 2);
    PWMGenConfigure(0x40028000, 0x100, 2);
    PWMGenPeriodSet(0x40028000, 0x40, 64000);
    PWMGenPeriodSet(0x40028000, 0x80, 64000);
    PWMGenPeriodSet(0x40028000, 0xC0, 64000);
    PWMGenPeriodSet(0x40028000, 0x100, 64000);
    PWMPulseWidthSet(0x40028000, 0x40, 16000);
    PWMPulseWidthSet(0x40028000, 0x82, 16000);
    PWMPulseWidthSet(0x40028000, 0xC4, 16000);
    PWMPulseWidthSet(0x40028000, 0x106, 16000);
    PWMDeadBandEnable(0x40028000, 0x40, 160, 160);
    PWMDeadBandEnable(0x40028000, 0x80, 160, 160);
    PWMDeadBandEnable(0x40028000, 0xC0, 160, 160);
    PWMDeadBandEnable(0x40028000, 0x100, 160, 160);
    PWMOutputState(0x40028000, 0xFF, true);
    PWMGenEnable(0x40028000, 0x40);
    PWMGenEnable(0x40028000, 0x80);
    PWMGenEnable(0x40028000, 0xC0);
    PWMGenEnable(0x40028000, 0x100);

    PWMSyncTimeBase(0x40028000, 1);
    SysCtlDelay(16000);
    PWMSyncTimeBase(0x40028000, 2);
    SysCtlDelay(16000);
    PWMSyncTimeBase(0x40028000, 4);
    SysCtlDelay(16000);
    PWMSyncTimeBase(0x40028000, 8);
}
