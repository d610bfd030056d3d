// Peripheral signals by their data-sheet names ("M0PWM0", "SSI3Clk", "T3CCP0"). A peripheral
// drives its outputs here; the GPIO blocks route them to pads when the pin mux selects them,
// and put pad levels on input signals for the peripheral to read.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim {

class Signals {
public:
    using Listener = std::function<void(int level)>;

    void set(const std::string &name, int level);
    int level(const std::string &name) const;
    void on_change(const std::string &name, Listener fn) { slot(name).listeners.push_back(std::move(fn)); }
    // Levels back to 0 without notifying (chip reset); listeners stay.
    void reset();

private:
    struct Slot {
        int level = 0;
        std::vector<Listener> listeners;
    };
    Slot &slot(const std::string &name) { return slots_[name]; }
    std::map<std::string, Slot> slots_;
};

// The pin mux of the TM4C123 for the pins this board uses: which signal PCTL digit `digit`
// selects on a pin, and whether the peripheral drives it. Returns nullptr for a digit that
// selects nothing on that pin.
struct MuxEntry {
    const char *signal;
    bool output; // the peripheral drives the pad
    // Input or output as the peripheral decides (a timer's CCP pin: a capture input, or the
    // PWM output). The peripheral drives the pad while "<signal>.oe" is 1, with the level of
    // "<signal>.out"; the pad's level is on "<signal>" either way.
    bool bidir = false;
};
const MuxEntry *pin_mux(int port, int bit, int digit);
// The analog input a pin carries (AIN number), or -1.
int pin_analog_input(int port, int bit);

} // namespace sim
