// The development board: the chip and the devices wired to its pins. Later devices (keys,
// the LCD, the motor, the stepper) attach here the same way as the wheel.
#pragma once

#include "../tm4c/chip.h"
#include "st7565.h"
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
    }

    Chip chip;
    Wheel wheel{chip.pins};
    // Unconnected until a run picks the image's wiring (Session::load) or a test attaches it.
    St7565 lcd{chip.pins};
};

} // namespace sim
