#include "pin_functions.h"

namespace sim {

namespace {

struct Function {
    int port, bit, digit;
    const char *name;
};

// The data sheet's table of GPIO pins and their alternate functions, digit by digit.
const Function kFunctions[] = {
    // Port A
    {0, 0, 1, "U0Rx"}, {0, 0, 8, "CAN1Rx"},
    {0, 1, 1, "U0Tx"}, {0, 1, 8, "CAN1Tx"},
    {0, 2, 2, "SSI0Clk"},
    {0, 3, 2, "SSI0Fss"},
    {0, 4, 2, "SSI0Rx"},
    {0, 5, 2, "SSI0Tx"},
    {0, 6, 3, "I2C1SCL"}, {0, 6, 5, "M1PWM2"},
    {0, 7, 3, "I2C1SDA"}, {0, 7, 5, "M1PWM3"},
    // Port B
    {1, 0, 1, "U1Rx"}, {1, 0, 7, "T2CCP0"},
    {1, 1, 1, "U1Tx"}, {1, 1, 7, "T2CCP1"},
    {1, 2, 3, "I2C0SCL"}, {1, 2, 7, "T3CCP0"},
    {1, 3, 3, "I2C0SDA"}, {1, 3, 7, "T3CCP1"},
    {1, 4, 2, "SSI2Clk"}, {1, 4, 4, "M0PWM2"}, {1, 4, 7, "T1CCP0"}, {1, 4, 8, "CAN0Rx"},
    {1, 5, 2, "SSI2Fss"}, {1, 5, 4, "M0PWM3"}, {1, 5, 7, "T1CCP1"}, {1, 5, 8, "CAN0Tx"},
    {1, 6, 2, "SSI2Rx"}, {1, 6, 4, "M0PWM0"}, {1, 6, 7, "T0CCP0"},
    {1, 7, 2, "SSI2Tx"}, {1, 7, 4, "M0PWM1"}, {1, 7, 7, "T0CCP1"},
    // Port C
    {2, 0, 1, "TCK"}, {2, 0, 7, "T4CCP0"},
    {2, 1, 1, "TMS"}, {2, 1, 7, "T4CCP1"},
    {2, 2, 1, "TDI"}, {2, 2, 7, "T5CCP0"},
    {2, 3, 1, "TDO"}, {2, 3, 7, "T5CCP1"},
    {2, 4, 1, "U4Rx"}, {2, 4, 2, "U1Rx"}, {2, 4, 4, "M0PWM6"}, {2, 4, 6, "IDX1"}, {2, 4, 7, "WT0CCP0"},
    {2, 4, 8, "U1RTS"},
    {2, 5, 1, "U4Tx"}, {2, 5, 2, "U1Tx"}, {2, 5, 4, "M0PWM7"}, {2, 5, 6, "PhA1"}, {2, 5, 7, "WT0CCP1"},
    {2, 5, 8, "U1CTS"},
    {2, 6, 1, "U3Rx"}, {2, 6, 6, "PhB1"}, {2, 6, 7, "WT1CCP0"}, {2, 6, 8, "USB0EPEN"},
    {2, 7, 1, "U3Tx"}, {2, 7, 7, "WT1CCP1"}, {2, 7, 8, "USB0PFLT"},
    // Port D
    {3, 0, 1, "SSI3Clk"}, {3, 0, 2, "SSI1Clk"}, {3, 0, 3, "I2C3SCL"}, {3, 0, 4, "M0PWM6"},
    {3, 0, 5, "M1PWM0"}, {3, 0, 7, "WT2CCP0"},
    {3, 1, 1, "SSI3Fss"}, {3, 1, 2, "SSI1Fss"}, {3, 1, 3, "I2C3SDA"}, {3, 1, 4, "M0PWM7"},
    {3, 1, 5, "M1PWM1"}, {3, 1, 7, "WT2CCP1"},
    {3, 2, 1, "SSI3Rx"}, {3, 2, 2, "SSI1Rx"}, {3, 2, 4, "M0FAULT0"}, {3, 2, 7, "WT3CCP0"},
    {3, 2, 8, "USB0EPEN"},
    {3, 3, 1, "SSI3Tx"}, {3, 3, 2, "SSI1Tx"}, {3, 3, 6, "IDX0"}, {3, 3, 7, "WT3CCP1"}, {3, 3, 8, "USB0PFLT"},
    {3, 4, 1, "U6Rx"}, {3, 4, 7, "WT4CCP0"},
    {3, 5, 1, "U6Tx"}, {3, 5, 7, "WT4CCP1"},
    {3, 6, 1, "U2Rx"}, {3, 6, 4, "M0FAULT0"}, {3, 6, 6, "PhA0"}, {3, 6, 7, "WT5CCP0"},
    {3, 7, 1, "U2Tx"}, {3, 7, 6, "PhB0"}, {3, 7, 7, "WT5CCP1"}, {3, 7, 8, "NMI"},
    // Port E (PE0-PE5 on the package)
    {4, 0, 1, "U7Rx"},
    {4, 1, 1, "U7Tx"},
    {4, 4, 1, "U5Rx"}, {4, 4, 3, "I2C2SCL"}, {4, 4, 4, "M0PWM4"}, {4, 4, 5, "M1PWM2"}, {4, 4, 8, "CAN0Rx"},
    {4, 5, 1, "U5Tx"}, {4, 5, 3, "I2C2SDA"}, {4, 5, 4, "M0PWM5"}, {4, 5, 5, "M1PWM3"}, {4, 5, 8, "CAN0Tx"},
    // Port F (PF0-PF4 on the package)
    {5, 0, 1, "U1RTS"}, {5, 0, 2, "SSI1Rx"}, {5, 0, 3, "CAN0Rx"}, {5, 0, 5, "M1PWM4"}, {5, 0, 6, "PhA0"},
    {5, 0, 7, "T0CCP0"}, {5, 0, 8, "NMI"}, {5, 0, 9, "C0o"},
    {5, 1, 1, "U1CTS"}, {5, 1, 2, "SSI1Tx"}, {5, 1, 5, "M1PWM5"}, {5, 1, 6, "PhB0"}, {5, 1, 7, "T0CCP1"},
    {5, 1, 9, "C1o"}, {5, 1, 14, "TRD1"},
    {5, 2, 2, "SSI1Clk"}, {5, 2, 4, "M0FAULT0"}, {5, 2, 5, "M1PWM6"}, {5, 2, 7, "T1CCP0"}, {5, 2, 14, "TRD0"},
    {5, 3, 2, "SSI1Fss"}, {5, 3, 3, "CAN0Tx"}, {5, 3, 5, "M1PWM7"}, {5, 3, 7, "T1CCP1"}, {5, 3, 14, "TRCLK"},
    {5, 4, 5, "M1FAULT0"}, {5, 4, 6, "IDX0"}, {5, 4, 7, "T2CCP0"}, {5, 4, 8, "USB0EPEN"},
};

} // namespace

const char *pin_function(int port, int bit, int digit)
{
    for (const Function &f : kFunctions)
        if (f.port == port && f.bit == bit && f.digit == digit)
            return f.name;
    return nullptr;
}

} // namespace sim
