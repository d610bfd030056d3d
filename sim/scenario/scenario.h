// A scenario file, parsed: which image to run on which engines with which wiring, and the
// steps that drive the run and check what the board did. The parser checks everything it can
// before any run starts; what it rejects it reports at a line and column of the file.
#pragma once

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/pins.h"
#include "engine/engine.h"

namespace sim::scenario {

// A place in a scenario file, 1-based.
struct Loc {
    int line = 1, column = 1;
};

// Text from a file kept to one line: control characters shown as \xNN.
std::string one_line(const std::string &text);

// A malformed scenario: the place and one line saying what is wrong.
struct FormatError : std::runtime_error {
    FormatError(Loc at, const std::string &what) : std::runtime_error(one_line(what)), loc(at) {}
    Loc loc;
};

// How far a measured figure may stray from the expected one: a fraction of the expected value
// ("2%") or an amount in the figure's own unit.
struct Tolerance {
    double amount = 0;
    bool relative = false;
    double allowed(double expected) const { return relative ? amount * std::abs(expected) : amount; }
    std::string text;  // as written, for messages ("" when exact)
};

// One expected number. `time` figures were written as durations and compare in seconds;
// the others compare in their unit as written (cycles, percent, Hz, degrees, steps/s, r/s).
struct Figure {
    double value = 0;
    bool time = false;
    Tolerance tolerance;
    std::string text; // the value as written
};

// What a check looks at. Each is an `expect-...` step and, where it can become true while
// the board runs, a `wait-until` condition.
enum class CheckKind {
    Pin,        // a pin's level or mode
    Pwm,        // period, high time, duty, frequency of one pin
    Phase,      // one pin's rising edge after another's
    LcdText,    // text at a row and column, or a whole row
    Glyph,      // a 16x16 glyph of the image's table at a place
    Screenshot, // the glass against a PNG
    Stepper,    // coil order and stepping rate
    Motor,      // the DC motor's speed
    Run,        // no fault, the stack peak, model gaps
    Serial,     // text that UART0 sent
};

struct Check {
    CheckKind kind = CheckKind::Pin;
    Pin pin{}, ref{};
    std::optional<int> level;
    std::string mode;
    std::optional<Figure> period, high, duty, frequency, lag, degrees, rate, rps;
    int row = 0;
    std::optional<int> column;
    std::string text;      // LCD text, or serial text
    bool contains = false; // LCD text anywhere in the row
    int index = 0;         // glyph index
    std::string compare_with, save_to; // screenshot paths, compare_with resolved to the file
    std::vector<Pin> order;
    std::optional<std::string> fault; // "none" or a trap handler's name
    std::optional<double> stack_below;
    std::optional<double> gaps_at_most;
    std::string summary; // what is checked, for messages: "PB6", "row 0 column 10", ...
};

enum class StepKind {
    Delay,       // let time pass
    Wheel,       // set the wheel reading
    Press,       // press a key for a time
    Key,         // hold or release a key
    SensorRps,   // drive the speed sensor at a rate
    MotorRps,    // the motor's speed at full duty
    WriteSerial, // bytes into UART0
    WaitUntil,   // run until a check passes, or fail at the timeout
    Expect,      // a check, now
};

struct Step {
    StepKind kind = StepKind::Delay;
    std::string name; // as written: "delay", "expect-pwm", "wait-until", ...
    Loc loc;
    std::optional<double> at_s; // the virtual time the step is due, when it gives one
    double seconds = 0;         // delay, press duration, wait timeout
    double value = 0;           // wheel code, sensor or motor rate
    Pin key{};
    bool pressed = false;
    std::string text; // serial bytes
    Check check;
};

struct Wiring {
    std::string lcd;               // "ssi", "bitbang", "none", or "" for the image's own
    std::optional<unsigned> wheel_noise;
    std::optional<double> bounce_s;
    std::optional<double> motor_rps, motor_tau_s;
    bool stepper = false;          // a stepper on the PWM phase outputs for any image
    bool motor = false;            // the DC motor and its sensor on port B for any image
    std::vector<std::pair<std::string, Loc>> given; // the keys written, where they stand
};

struct Scenario {
    std::string file; // the path it was read from
    std::string name;
    std::string image; // an image name, or a path resolved against the file's folder
    Loc image_loc;
    std::vector<EngineKind> engines;
    Wiring wiring;
    std::vector<Step> steps;
};

// Parses the text of a scenario file; throws FormatError. `file` names it in messages and
// is the base of its relative paths.
Scenario parse(const std::string &text, const std::string &file);
// Reads and parses a file; throws FormatError (an unreadable file at 1:1).
Scenario load(const std::string &file);

} // namespace sim::scenario
