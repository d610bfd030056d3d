// Peripheral signals by their data-sheet names ("M0PWM0", "SSI3Clk", "T3CCP0"). A peripheral
// drives its outputs here; the GPIO blocks route them to pads when the pin mux selects them,
// and put pad levels on input signals for the peripheral to read.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../core/pins.h"

namespace sim {

// A signal's handle: what the blocks keep, so that driving a signal is an index, not a
// lookup by name.
struct SignalId {
    int index = -1;
};

class Signals {
public:
    using Listener = std::function<void(int level)>;

    // The handle of the signal called `name`, created at its first use.
    SignalId id(const std::string &name);

    void set(SignalId s, int level)
    {
        Slot &slot = slots_[size_t(s.index)];
        level = level ? 1 : 0;
        if (slot.level == level)
            return;
        slot.level = level;
        for (auto &fn : slot.listeners)
            fn(level);
    }
    int level(SignalId s) const
    {
        const Slot &slot = slots_[size_t(s.index)];
        if (slot.settle)
            slot.settle->leave_wave(); // a source running a wave brings the level up to now
        return slot.level;
    }
    void on_change(SignalId s, Listener fn) { slots_[size_t(s.index)].listeners.push_back(std::move(fn)); }

    // Waves. A listener that only passes the signal on to a pad (the pin mux) says which pad
    // that is now; a signal whose every listener is such a route can be driven as a Wave on
    // those pads directly (Pins::drive_wave), for as long as its source keeps the level
    // up to date on demand through `settle`.
    using Route = std::function<std::optional<Pin>()>;
    void on_change(SignalId s, Listener fn, Route route)
    {
        Slot &slot = slots_[size_t(s.index)];
        slot.listeners.push_back(std::move(fn));
        slot.routes.push_back(std::move(route));
    }
    // The pads the signal reaches now, into `out` (room for `room`); -1 when a listener is
    // not a route, so the signal cannot run as a wave, or when they do not fit.
    int routed_pads(SignalId s, Pin *out, int room) const
    {
        const Slot &slot = slots_[size_t(s.index)];
        if (slot.routes.size() != slot.listeners.size())
            return -1;
        int n = 0;
        for (const Route &r : slot.routes)
            if (const auto p = r()) {
                if (n == room)
                    return -1;
                out[n++] = *p;
            }
        return n;
    }
    // While set, level() first has `source` leave its wave; the source clears it when its
    // wave ends.
    void set_settle(SignalId s, WaveSource *source) { slots_[size_t(s.index)].settle = source; }

    // The same by name, for set-up and tests. A signal nobody has used reads 0.
    void set(const std::string &name, int level) { set(id(name), level); }
    int level(const std::string &name) const;
    void on_change(const std::string &name, Listener fn) { on_change(id(name), std::move(fn)); }

    // Levels back to 0 without notifying (chip reset); listeners stay.
    void reset();

private:
    struct Slot {
        int level = 0;
        std::vector<Listener> listeners;
        std::vector<Route> routes;
        WaveSource *settle = nullptr;
    };
    std::vector<Slot> slots_;
    std::map<std::string, int> index_;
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
