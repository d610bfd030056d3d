// The names of every alternate function of the TM4C123GH6PM's pins: which signal a pin's
// PCTL digit selects, by the data sheet's pin-mux table, whether or not the peripheral behind
// it is modelled. The report names a pin's function from here.
#pragma once

namespace sim {

// The signal PCTL digit `digit` (1-15) selects on port `port` (A = 0) bit `bit`, or nullptr
// where the digit selects nothing on that pin.
const char *pin_function(int port, int bit, int digit);

} // namespace sim
