#include "devices.h"

#include <stdexcept>

namespace sim::scenario {

std::string missing_device(const Step &step)
{
    if ((step.kind == StepKind::Press || step.kind == StepKind::Key) && !Keys::is_key(step.key))
        return "bad value: " + step.key.name() + " has no key; the board's keys are on PD0, PD6 and PC7";
    return "";
}

std::string missing_wiring_device(const Wiring &wiring, bool has_motor, Loc *at)
{
    for (const auto &[key, loc] : wiring.given)
        if ((key == "motor-rps" || key == "motor-tau") && !has_motor) {
            *at = loc;
            return "'" + key + "' sets the DC motor, and this board has none; wire one with 'motor: true'";
        }
    return "";
}

void apply_input(Session &session, const Step &step)
{
    switch (step.kind) {
    case StepKind::Wheel: session.board.wheel.set(uint32_t(step.value)); return;
    case StepKind::Press: {
        // Through the session, so the report lists the press; the press itself is due now.
        const double now = session.board.chip.seconds();
        session.press(step.key.name(), now, step.seconds);
        session.run_to(now);
        return;
    }
    case StepKind::WriteSerial: session.board.uart0.feed_input(step.text); return;
    case StepKind::SensorRps: session.board.motor->drive_sensor(step.value); return;
    case StepKind::MotorRps: session.board.motor->set_full_rps(step.value); return;
    case StepKind::Key:
        if (step.pressed)
            session.board.keys.press(step.key);
        else
            session.board.keys.release(step.key);
        return;
    default: throw std::logic_error("'" + step.name + "' is no input step");
    }
}

} // namespace sim::scenario
