// vboard list and vboard --version: what this build can run, what its model covers, and
// which versions it is made of.
#pragma once

namespace sim::cli {

// Every image in the build's bin directory with its clock, inputs and outputs, found by a
// short run of each. Returns the exit code.
int list_images();
// The register blocks the chip model implements, from the model, and the board's devices.
int list_peripherals();
// The version of vboard and of the emulator library it runs on.
int print_version();

} // namespace sim::cli
