#include "gpio.h"

#include <cstdio>

#include "pin_functions.h"

namespace sim {

using namespace gpio_reg;

namespace {
// Pins locked at reset (commit register bits 0): PC0-3 (JTAG/SWD), PD7 and PF0 (NMI).
constexpr uint8_t kLockedPins[kPortCount] = {0x00, 0x00, 0x0F, 0x80, 0x00, 0x01};
constexpr uint8_t kPackagePins[kPortCount] = {0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0x1F};
} // namespace

uint32_t GpioPort::apb_base(int port)
{
    static const uint32_t bases[kPortCount] = {0x40004000, 0x40005000, 0x40006000,
                                               0x40007000, 0x40024000, 0x40025000};
    return bases[port];
}

// The port's line to the NVIC is a level: high while any unmasked status bit is set. A line
// that stays low changes nothing there.
inline void GpioPort::update_irq()
{
    const bool asserted = (ris_ & im_) != 0;
    if (asserted || nvic_.line(irq()))
        nvic_.set_line(irq(), asserted);
    update_hearing();
}

// A pad change does something here when the pin carries a peripheral's input, when its
// status follows the level, when an edge may still latch its status, or while the line is up
// (each change asserts it again); Pins tells the port of no other. Worked out again after
// every change of what it depends on.
inline void GpioPort::update_hearing()
{
    const bool line_up = (ris_ & im_) != 0;
    pins_.set_port_hears(port_, line_up ? 0xFF : uint8_t(routed_input_ | (den_ & (is_ | ~ris_))));
}

// Every level change of one of the port's pads, whoever caused it: on every edge.
inline void GpioPort::pad_changed(int bit, int level)
{
    const uint32_t m = 1u << bit;
    if (routed_input_ & m) // the pin carries a peripheral's input signal
        signals_.set(routed_id_[bit], level);
    sense(m, level, (ibe_ & m) || level == ((iev_ & m) ? 1 : 0));
}

// The status of pin `m` after changes that end at `level`, `sensed_edge` when one of them is
// an edge of the sensed kind: a level-sensed pin follows the level, an edge-sensed one
// latches until cleared.
inline void GpioPort::sense(uint32_t m, int level, bool sensed_edge)
{
    if (!(den_ & m))
        return;
    if (is_ & m) {
        if (level == ((iev_ & m) ? 1 : 0))
            ris_ |= m;
        else
            ris_ &= ~m;
    } else if (sensed_edge) {
        ris_ |= m;
    }
    update_irq();
}

void GpioPort::pin_changed(Pin p, int level, Cycle) { pad_changed(p.bit, level); }

GpioPort::GpioPort(int port, Scheduler &, Pins &pins, Signals &signals, Nvic &nvic)
    : port_(port), pin_mask_(kPackagePins[port]), pins_(pins), signals_(signals), nvic_(nvic)
{
    std::snprintf(name_, sizeof name_, "GPIO%c", 'A' + port);
    pins_.port_observer_[port] = this;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(pin_mask_ >> bit & 1))
            continue;
        const Pin pin{port_, bit};
        pins_.observe(pin, this);
        // Every output signal this pin can carry: follow it while the mux selects it.
        for (int digit = 1; digit <= 15; ++digit) {
            const MuxEntry *m = pin_mux(port_, bit, digit);
            if (!m)
                continue;
            mux_id_[bit][digit] = signals_.id(m->signal);
            if (m->bidir) {
                const std::string sig = m->signal, oe = sig + ".oe";
                signals_.on_change(sig + ".out", [this, bit, m, oe](int level) {
                    if (routed_[bit] == m && signals_.level(oe))
                        pins_.drive(Pin{port_, bit}, level);
                });
                signals_.on_change(oe, [this, bit, m](int) {
                    if (routed_[bit] == m) {
                        refresh(bit);
                        update_timely();
                    }
                });
                continue;
            }
            if (!m->output)
                continue;
            signals_.on_change(
                mux_id_[bit][digit],
                [this, bit, m](int level) {
                    if (routed_[bit] == m)
                        pins_.drive(Pin{port_, bit}, level);
                },
                [this, bit, m]() -> std::optional<Pin> {
                    if (routed_[bit] == m)
                        return Pin{port_, bit};
                    return std::nullopt;
                });
        }
    }
    reset();
}

void GpioPort::reset()
{
    data_ = dir_ = is_ = ibe_ = iev_ = im_ = ris_ = 0;
    dr4r_ = dr8r_ = odr_ = pdr_ = slr_ = amsel_ = adcctl_ = dmactl_ = 0;
    dr2r_ = pin_mask_;
    locked_ = true;
    cr_ = uint8_t(~kLockedPins[port_]);
    // JTAG/SWD keeps PC0-3 as peripheral pins after reset; UART0 and SSI0 pins of port A
    // have their function selected but are not enabled.
    afsel_ = pur_ = den_ = (port_ == 2) ? 0x0F : 0;
    switch (port_) {
    case 0: pctl_ = 0x00222211; break;
    case 1: pctl_ = 0x00003300; break;
    case 2: pctl_ = 0x00001111; break;
    default: pctl_ = 0; break;
    }
    nvic_.set_line(irq(), false);
    update_hearing();
    refresh_all();
}

void GpioPort::refresh_all()
{
    for (int bit = 0; bit < 8; ++bit)
        if (pin_mask_ >> bit & 1)
            refresh(bit);
    update_timely();
}

void GpioPort::refresh(int bit)
{
    const Pin pin{port_, bit};
    const uint32_t m = 1u << bit;
    const bool pull_up = pur_ & m, pull_down = pdr_ & m;
    routed_[bit] = nullptr;
    routed_input_ &= uint8_t(~m);
    update_hearing();
    if ((amsel_ & m) && !(den_ & m)) {
        pins_.configure(pin, PinMode::Analog, "", false, false, false);
        return;
    }
    if (!(den_ & m)) {
        pins_.configure(pin, PinMode::Disabled, "", false, pull_up, pull_down);
        return;
    }
    if (afsel_ & m) {
        const uint32_t digit = (pctl_ >> (4 * bit)) & 0xF;
        const MuxEntry *mux = pin_mux(port_, bit, int(digit));
        routed_[bit] = mux;
        routed_id_[bit] = mux_id_[bit][digit];
        if (mux && !mux->output) {
            routed_input_ |= uint8_t(m);
            update_hearing();
        }
        std::string function = mux ? mux->signal : "";
        if (!mux) {
            // A function of a block the model does not route still has its name.
            const char *name = pin_function(port_, bit, int(digit));
            char unknown[16];
            std::snprintf(unknown, sizeof unknown, "fn%u", digit);
            function = name ? name : unknown;
        }
        // A bidirectional pin drives while its peripheral enables the output.
        const bool drives = mux && (mux->output || (mux->bidir && signals_.level(std::string(mux->signal) + ".oe")));
        if (drives)
            pins_.drive(pin, mux->bidir ? signals_.level(std::string(mux->signal) + ".out") : signals_.level(routed_id_[bit]));
        pins_.configure(pin, PinMode::Peripheral, function, drives, pull_up, pull_down);
        if (mux && !mux->output)
            signals_.set(routed_id_[bit], pins_.level(pin));
        return;
    }
    if (dir_ & m) {
        pins_.drive(pin, (data_ & m) ? 1 : 0);
        pins_.configure(pin, PinMode::Output, "", true, pull_up, pull_down);
    } else {
        pins_.configure(pin, PinMode::Input, "", false, pull_up, pull_down);
    }
}

// A wave's changes since the last look: an edge-sensed pin latches if one of them is of the
// sensed kind, a level-sensed one follows the level it ends at.
void GpioPort::wave_changes(Pin p, const Wave &w, Cycle from, Cycle to)
{
    const uint32_t m = 1u << p.bit;
    sense(m, w.level_at(to), w.edges_in(from, to, (ibe_ & m) ? -1 : (iev_ & m) ? 1 : 0) > 0);
}

void GpioPort::update_timely()
{
    for (int bit = 0; bit < 8; ++bit) {
        if (!(pin_mask_ >> bit & 1))
            continue;
        pins_.set_timely(Pin{port_, bit}, ((im_ | routed_input_) >> bit) & 1);
    }
}

// Level-sensed pins: the status is the pin's level compared with IEV, whenever the sense
// configuration or the digital receiver changes, not only on an edge.
void GpioPort::sense_levels()
{
    for (int bit = 0; bit < 8; ++bit) {
        const uint32_t m = 1u << bit;
        if (!(is_ & m) || !(pin_mask_ & m))
            continue;
        const int want = (iev_ & m) ? 1 : 0;
        if ((den_ & m) && pins_.level(Pin{port_, bit}) == want)
            ris_ |= m;
        else
            ris_ &= ~m;
    }
    update_irq();
}

uint32_t GpioPort::read(uint32_t offset)
{
    if (offset > 0x3FC)
        pins_.catch_up_port(port_); // the status registers see every change up to now
    if (offset <= 0x3FC) {
        const uint32_t mask = (offset >> 2) & 0xFF;
        uint32_t v = 0;
        for (int bit = 0; bit < 8; ++bit) {
            const uint32_t m = 1u << bit;
            if (!(mask & m) || !(pin_mask_ & m) || !(den_ & m))
                continue; // digital receiver off: reads 0
            const bool latch = (dir_ & m) && !(afsel_ & m);
            if (latch ? (data_ & m) : pins_.level(Pin{port_, bit}))
                v |= m;
        }
        return v;
    }
    switch (offset) {
    case DIR: return dir_;
    case IS: return is_;
    case IBE: return ibe_;
    case IEV: return iev_;
    case IM: return im_;
    case RIS: return ris_;
    case MIS: return ris_ & im_;
    case AFSEL: return afsel_;
    case DR2R: return dr2r_;
    case DR4R: return dr4r_;
    case DR8R: return dr8r_;
    case ODR: return odr_;
    case PUR: return pur_;
    case PDR: return pdr_;
    case SLR: return slr_;
    case DEN: return den_;
    case LOCK: return locked_ ? 1 : 0;
    case CR: return cr_;
    case AMSEL: return amsel_;
    case PCTL: return pctl_;
    case ADCCTL: return adcctl_;
    case DMACTL: return dmactl_;
    default: return gap_read(offset);
    }
}

void GpioPort::write(uint32_t offset, uint32_t value)
{
    if (offset <= 0x3FC) { // masked DATA: the bit-banged traffic, by far the most frequent
        const uint32_t mask = (offset >> 2) & pin_mask_;
        const uint32_t old = data_;
        const uint32_t data = (old & ~mask) | (value & mask);
        data_ = data;
        // An output pin's driver has followed its data bit since the pin became one
        // (refresh), so a bit that stays as it was moves nothing.
        const uint32_t out = (old ^ data) & dir_ & ~afsel_;
        if (out & (out - 1))
            return drive_outputs(out, data);
        if (out) // one pin, the usual bit-banged change: nothing left to do after it
            return drive_bit(__builtin_ctz(out), data);
        return;
    }
    write_register(offset, value);
}

// Several pins in one write, lowest first.
void GpioPort::drive_outputs(uint32_t out, uint32_t data)
{
    for (; out; out &= out - 1)
        drive_bit(__builtin_ctz(out), data);
}

// Every other register: rare, and kept apart so the data path stays short.
void GpioPort::write_register(uint32_t offset, uint32_t value)
{
    pins_.catch_up_port(port_);
    const uint32_t v = value & pin_mask_;
    switch (offset) {
    case DIR: dir_ = v; break;
    case IS: is_ = v; sense_levels(); return;
    case IBE: ibe_ = v; return;
    case IEV: iev_ = v; sense_levels(); return;
    case IM: im_ = v; update_timely(); update_irq(); return;
    case ICR:
        ris_ &= ~(v & ~is_); // level-sensed bits are not latched
        update_irq();
        return;
    case AFSEL: afsel_ = commit(afsel_, v); break;
    case DR2R: dr2r_ = v; dr4r_ &= ~v; dr8r_ &= ~v; return;
    case DR4R: dr4r_ = v; dr2r_ &= ~v; dr8r_ &= ~v; return;
    case DR8R: dr8r_ = v; dr2r_ &= ~v; dr4r_ &= ~v; return;
    case ODR: odr_ = v; return;
    case PUR: pur_ = commit(pur_, v); pdr_ &= ~(pur_ & v); break;
    case PDR: pdr_ = commit(pdr_, v); pur_ &= ~(pdr_ & v); break;
    case SLR: slr_ = v; return;
    case DEN: den_ = commit(den_, v); break;
    case LOCK: locked_ = value != LOCK_KEY; return;
    case CR:
        // Writable only while unlocked, and only for the pins that are locked at reset.
        if (!locked_)
            cr_ = (cr_ & ~kLockedPins[port_]) | (v & kLockedPins[port_]);
        return;
    case AMSEL: amsel_ = v; break;
    case PCTL: pctl_ = value; break;
    case ADCCTL: adcctl_ = v; return;
    case DMACTL: dmactl_ = v; return;
    default: gap_write(offset, value); return;
    }
    update_hearing(); // the digital receivers may have changed
    refresh_all();
    sense_levels();
}


// No register of this block changes when read.
bool GpioPort::peek(uint32_t offset, uint32_t *value) { return peek_pure(offset, value); }

} // namespace sim
