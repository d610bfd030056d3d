// The development board: the chip and the devices wired to its pins. Later devices (keys,
// the LCD, the motor, the stepper) attach here the same way as the wheel.
#pragma once

#include <memory>

#include "../tm4c/chip.h"
#include "dc_motor.h"
#include "keys.h"
#include "serial_port.h"
#include "st7565.h"
#include "stepper.h"
#include "wheel.h"

namespace sim {

class Board {
public:
    Board() = default;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // Power-on: the chip resets; devices keep their settings (the wheel stays where it is).
    // The LCD loses power with the board: its RAM and registers start over.
    void reset()
    {
        lcd.power_on();
        chip.reset();
        keys.reset(); // a key held through reset stays held
        uart0.reset();
        if (stepper)
            stepper->reset(); // the motor forgets the rotation it learned
        if (motor)
            motor->reset(); // it stands; its speed settings stay
    }

    Chip chip;
    Wheel wheel{chip.pins};
    Keys keys{chip.pins, chip.sched, chip.time};
    // The debug interface's serial bridge on UART0's pins (PA0/PA1).
    SerialPort uart0{chip.pins, chip.sched, [this] { return chip.uart[0]->line(); }};
    // Unconnected until a run picks the image's wiring (Session::load) or a test attaches it.
    St7565 lcd{chip.pins};
    // The stepper is wired only for the image that drives one; once wired it stays.
    Stepper &attach_stepper()
    {
        if (!stepper)
            stepper = std::make_unique<Stepper>(chip.pins, chip.time);
        return *stepper;
    }
    std::unique_ptr<Stepper> stepper;
    // The DC motor and its speed sensor, wired only for the image that drives them.
    DcMotor &attach_motor()
    {
        if (!motor)
            motor = std::make_unique<DcMotor>(chip.pins, chip.sched, chip.time);
        return *motor;
    }
    std::unique_ptr<DcMotor> motor;
};

} // namespace sim
