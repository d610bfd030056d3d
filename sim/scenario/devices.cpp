#include "devices.h"

#include <stdexcept>

namespace sim::scenario {

namespace {

// Steps and checks for devices this virtual board does not model yet.
const char *missing(StepKind step, CheckKind check)
{
    switch (step) {
    case StepKind::Press:
    case StepKind::Key: return "the virtual board has no push keys yet";
    case StepKind::SensorRps: return "the virtual board has no speed sensor yet";
    case StepKind::MotorRps: return "the virtual board has no DC motor yet";
    case StepKind::WriteSerial: return "the chip model has no UART0 yet";
    case StepKind::WaitUntil:
    case StepKind::Expect:
        if (check == CheckKind::Motor)
            return "the virtual board has no DC motor yet";
        if (check == CheckKind::Serial)
            return "the chip model has no UART0 yet";
        return nullptr;
    case StepKind::Delay:
    case StepKind::Wheel: return nullptr;
    }
    return nullptr;
}

} // namespace

std::string missing_device(const Step &step)
{
    const char *why = missing(step.kind, step.check.kind);
    return why ? std::string("'") + step.name + "' cannot run: " + why : std::string();
}

std::string missing_wiring_device(const Wiring &wiring, Loc *at)
{
    for (const auto &[key, loc] : wiring.given) {
        const char *why = key == "bounce" ? "the virtual board has no push keys yet"
                          : key == "motor-rps" || key == "motor-tau" ? "the virtual board has no DC motor yet"
                                                                     : nullptr;
        if (why) {
            *at = loc;
            return "'" + key + "' cannot be wired: " + why;
        }
    }
    return "";
}

void apply_input(Session &session, const Step &step)
{
    switch (step.kind) {
    case StepKind::Wheel: session.board.wheel.set(uint32_t(step.value)); return;
    default: throw std::logic_error("'" + step.name + "' reached a board without its device");
    }
}

} // namespace sim::scenario
