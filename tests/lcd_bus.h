// A board with nothing but the LCD, for tests that drive the controller's five lines
// themselves, the way the two transports do.
#pragma once

#include <initializer_list>
#include <string>

#include "board/st7565.h"

// A board with nothing but the LCD: the test is the microcontroller.
struct LcdBus {
    sim::Scheduler sched;
    sim::Pins pins{sched};
    sim::St7565 lcd{pins};
    sim::LcdWiring w;
    bool ssi_style; // clock idles low and pulses high per bit; bit-bang leaves it high

    explicit LcdBus(const sim::LcdWiring &wiring = sim::kLcdWiringBitBang)
        : w(wiring), ssi_style(std::string(wiring.name) == "ssi")
    {
        set(w.rst, 0);
        set(w.cs, 1);
        set(w.scl, ssi_style ? 0 : 1);
        lcd.attach(w);
        set(w.rst, 1);
        set(w.cs, 0);
    }
    void set(sim::Pin p, int level)
    {
        sched.advance_to(sched.now() + 10);
        pins.set_external(p, level);
    }
    void bit(int b)
    {
        if (ssi_style) {
            set(w.si, b);
            set(w.scl, 1);
            set(w.scl, 0);
        } else {
            set(w.scl, 0);
            set(w.si, b);
            set(w.scl, 1);
        }
    }
    void send(bool data, uint8_t v)
    {
        set(w.a0, data);
        for (int i = 7; i >= 0; --i)
            bit((v >> i) & 1);
    }
    void cmd(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            send(false, b);
    }
    void data(uint8_t v, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            send(true, v);
    }
    void at(int page, int column) { cmd({uint8_t(0xB0 + page), uint8_t(0x10 | column >> 4), uint8_t(column & 0xF)}); }
    // The display driver's set-up sequence.
    void init() { cmd({0xE2, 0x2C, 0x2E, 0x2F, 0x23, 0x81, 0x28, 0xA2, 0xC8, 0xA0, 0xA6, 0xAF}); }
};

