/*
 * Turns signal names into slot indexes and answers which signal or analog input a pin carries. A
 * name is looked up in a map once, and after that the handle indexes the slot vector directly. The
 * pin tables are constant and hold no levels: a caller takes the name from a pin_mux entry and
 * passes it to id() to reach the live signal. Slots are added but not removed, so a handle stays
 * good across reset().
 */
#include "signals.h"

namespace sim {

SignalId Signals::id(const std::string &name)
{
    // The size before the insert is the index the new slot will get. If the name is already there,
    // emplace leaves the map alone and `it` points at the old entry, so asking twice gives the
    // same handle.
    const auto [it, added] = index_.emplace(name, int(slots_.size()));
    // Map entry and slot must be added together: index i in the map means slots_[i]. Growth may
    // move the slots, which an index survives and a pointer or reference would not.
    if (added)
        slots_.emplace_back();
    return SignalId{it->second};
}

int Signals::level(const std::string &name) const
{
    // find() rather than operator[], so that asking about an unknown name creates no entry without
    // a slot behind it.
    auto it = index_.find(name);
    return it == index_.end() ? 0 : slots_[size_t(it->second)].level;
}

// Since listeners hear nothing, a signal that was 1 and is then set to 0 stays silent, as set()
// sees no change; the next set to 1 does notify.
void Signals::reset()
{
    for (Slot &s : slots_) {
        s.level = 0;
        // Drops the link to a wave source, so a later level() by handle returns the stored 0
        // without calling into it.
        s.settle = nullptr;
    }
}

namespace {

// One selectable function of one pin: {5, 2, 5} is PF2 with digit 5, M1PWM6. A signal may have
// several rows, as M0PWM6 does on PC4 and PD0.
struct Row {
    int port, bit, digit;
    MuxEntry entry;
};

// Data-sheet pin-mux table, restricted to the functions of the peripherals modelled here.
// Ports: A=0 ... F=5.
const Row kMux[] = {
    // PWM module 0 (digit 4).
    {1, 6, 4, {"M0PWM0", true}},
    {1, 7, 4, {"M0PWM1", true}},
    {1, 4, 4, {"M0PWM2", true}},
    {1, 5, 4, {"M0PWM3", true}},
    {4, 4, 4, {"M0PWM4", true}},
    {4, 5, 4, {"M0PWM5", true}},
    {2, 4, 4, {"M0PWM6", true}},
    {2, 5, 4, {"M0PWM7", true}},
    {3, 0, 4, {"M0PWM6", true}},
    {3, 1, 4, {"M0PWM7", true}},
    // PWM module 1 (digit 5).
    {3, 0, 5, {"M1PWM0", true}},
    {3, 1, 5, {"M1PWM1", true}},
    {0, 6, 5, {"M1PWM2", true}},
    {0, 7, 5, {"M1PWM3", true}},
    {4, 4, 5, {"M1PWM2", true}},
    {4, 5, 5, {"M1PWM3", true}},
    {5, 0, 5, {"M1PWM4", true}},
    {5, 1, 5, {"M1PWM5", true}},
    {5, 2, 5, {"M1PWM6", true}},
    {5, 3, 5, {"M1PWM7", true}},
    // SSI0 on port A, SSI1 on port F or D, SSI2 on port B (digit 2); SSI3 on port D (digit 1).
    {0, 2, 2, {"SSI0Clk", true}},
    {0, 3, 2, {"SSI0Fss", true}},
    {0, 4, 2, {"SSI0Rx", false}},
    {0, 5, 2, {"SSI0Tx", true}},
    {5, 2, 2, {"SSI1Clk", true}},
    {5, 3, 2, {"SSI1Fss", true}},
    {5, 0, 2, {"SSI1Rx", false}},
    {5, 1, 2, {"SSI1Tx", true}},
    {3, 0, 2, {"SSI1Clk", true}},
    {3, 1, 2, {"SSI1Fss", true}},
    {3, 2, 2, {"SSI1Rx", false}},
    {3, 3, 2, {"SSI1Tx", true}},
    {1, 4, 2, {"SSI2Clk", true}},
    {1, 5, 2, {"SSI2Fss", true}},
    {1, 6, 2, {"SSI2Rx", false}},
    {1, 7, 2, {"SSI2Tx", true}},
    {3, 0, 1, {"SSI3Clk", true}},
    {3, 1, 1, {"SSI3Fss", true}},
    {3, 2, 1, {"SSI3Rx", false}},
    {3, 3, 1, {"SSI3Tx", true}},
    // UART0-7 (digit 1), and UART1's second route on PC4/PC5 (digit 2).
    {0, 0, 1, {"U0Rx", false}},
    {0, 1, 1, {"U0Tx", true}},
    {1, 0, 1, {"U1Rx", false}},
    {1, 1, 1, {"U1Tx", true}},
    {2, 4, 2, {"U1Rx", false}},
    {2, 5, 2, {"U1Tx", true}},
    {3, 6, 1, {"U2Rx", false}},
    {3, 7, 1, {"U2Tx", true}},
    {2, 6, 1, {"U3Rx", false}},
    {2, 7, 1, {"U3Tx", true}},
    {2, 4, 1, {"U4Rx", false}},
    {2, 5, 1, {"U4Tx", true}},
    {4, 4, 1, {"U5Rx", false}},
    {4, 5, 1, {"U5Tx", true}},
    {3, 4, 1, {"U6Rx", false}},
    {3, 5, 1, {"U6Tx", true}},
    {4, 0, 1, {"U7Rx", false}},
    {4, 1, 1, {"U7Tx", true}},
    // Timer CCP pins (digit 7): capture inputs or PWM outputs.
    {1, 0, 7, {"T2CCP0", false, true}},
    {1, 1, 7, {"T2CCP1", false, true}},
    {1, 2, 7, {"T3CCP0", false, true}},
    {1, 3, 7, {"T3CCP1", false, true}},
    {1, 4, 7, {"T1CCP0", false, true}},
    {1, 5, 7, {"T1CCP1", false, true}},
    {1, 6, 7, {"T0CCP0", false, true}},
    {1, 7, 7, {"T0CCP1", false, true}},
    {5, 0, 7, {"T0CCP0", false, true}},
    {5, 1, 7, {"T0CCP1", false, true}},
    {5, 2, 7, {"T1CCP0", false, true}},
    {5, 3, 7, {"T1CCP1", false, true}},
    {5, 4, 7, {"T2CCP0", false, true}},
    {2, 0, 7, {"T4CCP0", false, true}},
    {2, 1, 7, {"T4CCP1", false, true}},
    {2, 2, 7, {"T5CCP0", false, true}},
    {2, 3, 7, {"T5CCP1", false, true}},
    {2, 4, 7, {"WT0CCP0", false, true}},
    {2, 5, 7, {"WT0CCP1", false, true}},
    {2, 6, 7, {"WT1CCP0", false, true}},
    {2, 7, 7, {"WT1CCP1", false, true}},
    {3, 0, 7, {"WT2CCP0", false, true}},
    {3, 1, 7, {"WT2CCP1", false, true}},
    {3, 2, 7, {"WT3CCP0", false, true}},
    {3, 3, 7, {"WT3CCP1", false, true}},
    {3, 4, 7, {"WT4CCP0", false, true}},
    {3, 5, 7, {"WT4CCP1", false, true}},
    {3, 6, 7, {"WT5CCP0", false, true}},
    {3, 7, 7, {"WT5CCP1", false, true}},
    // JTAG/SWD on PC0-PC3 (digit 1), the reset function of those pins.
    {2, 0, 1, {"TCK", false}},
    {2, 1, 1, {"TMS", false}},
    {2, 2, 1, {"TDI", false}},
    {2, 3, 1, {"TDO", true}},
};

struct Ain {
    int port, bit, ain;
};
const Ain kAin[] = {
    {4, 3, 0}, {4, 2, 1}, {4, 1, 2}, {4, 0, 3}, {3, 3, 4},  {3, 2, 5},
    {3, 1, 6}, {3, 0, 7}, {4, 5, 8}, {4, 4, 9}, {1, 4, 10}, {1, 5, 11},
};

} // namespace

// The result points into the constant table, so it stays valid and must not be freed. Digit 0 has
// no row and gives nullptr on every pin.
const MuxEntry *pin_mux(int port, int bit, int digit)
{
    for (const Row &r : kMux)
        if (r.port == port && r.bit == bit && r.digit == digit)
            return &r.entry;
    return nullptr;
}

int pin_analog_input(int port, int bit)
{
    for (const Ain &a : kAin)
        if (a.port == port && a.bit == bit)
            return a.ain;
    // Not 0, which is a real input: PE3 gives 0, PB5 gives 11.
    return -1;
}

} // namespace sim
