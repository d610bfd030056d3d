// One GPIO port (data sheet chapter 10): masked DATA, DIR, the interrupt registers, AFSEL,
// the pad registers, DEN, AMSEL, PCTL, and LOCK/CR for the pins locked at reset.
//
// The port decides what each of its pins is (input, output, analog, a peripheral signal) and
// drives or reads the pads through Pins. Simplified on purpose: drive strength and slew are
// stored but have no electrical effect; the ADC/uDMA trigger registers are stored only.
#pragma once

#include <cstdint>

#include "../core/pins.h"
#include "nvic.h"
#include "peripheral.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

namespace gpio_reg {
constexpr uint32_t DATA = 0x000; // 0x000-0x3FC: address bits 9:2 are the bit mask
constexpr uint32_t DIR = 0x400, IS = 0x404, IBE = 0x408, IEV = 0x40C, IM = 0x410, RIS = 0x414,
                   MIS = 0x418, ICR = 0x41C, AFSEL = 0x420, DR2R = 0x500, DR4R = 0x504,
                   DR8R = 0x508, ODR = 0x50C, PUR = 0x510, PDR = 0x514, SLR = 0x518,
                   DEN = 0x51C, LOCK = 0x520, CR = 0x524, AMSEL = 0x528, PCTL = 0x52C,
                   ADCCTL = 0x530, DMACTL = 0x534;
constexpr uint32_t LOCK_KEY = 0x4C4F434B;
} // namespace gpio_reg

class GpioPort : public Peripheral, private PinObserver {
public:
    GpioPort(int port, Scheduler &sched, Pins &pins, Signals &signals, Nvic &nvic);
    const char *name() const override { return name_; }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override; // every read is pure
    // The data (pin levels change only by events and inputs) and the interrupt status; not
    // while a pin of the port carries a wave, whose changes come with no event.
    bool read_is_pure(uint32_t offset) const override
    {
        return (offset <= 0x3FC || offset == gpio_reg::RIS || offset == gpio_reg::MIS) && !pins_.any_waved(port_);
    }

    ClockGate gate() const { return ClockGate{0x08, uint32_t(port_)}; }
    static uint32_t apb_base(int port);
    static uint32_t ahb_base(int port) { return 0x40058000u + 0x1000u * uint32_t(port); }
    int irq() const { return port_ == 5 ? 30 : port_; }

private:
    // Drives the output pins in `out`, or pin `bit`, to their bits of `data` (data_, passed
    // on as it is).
    [[gnu::noinline]] void drive_outputs(uint32_t out, uint32_t data);
    void drive_bit(int bit, uint32_t data) { pins_.drive_pad(8 * port_ + bit, (data >> bit) & 1); }
    [[gnu::noinline]] void write_register(uint32_t offset, uint32_t value);
    void refresh(int bit);          // recompute one pin's role and drive
    void refresh_all();
    void pad_changed(int bit, int level);
    void sense(uint32_t m, int level, bool sensed_edge);
    void pin_changed(Pin p, int level, Cycle) override;
    void wave_changes(Pin p, const Wave &w, Cycle from, Cycle to) override;
    // A pin whose edges raise the port's interrupt, or feed a peripheral, needs them in time.
    void update_timely();
    void sense_levels();
    void update_irq();
    void update_hearing();
    uint32_t commit(uint32_t old_value, uint32_t new_value) const
    {
        return (old_value & ~cr_) | (new_value & cr_);
    }

    const int port_;
    char name_[8];
    const uint8_t pin_mask_; // pins the package has on this port
    Pins &pins_;
    Signals &signals_;
    Nvic &nvic_;
    uint32_t data_ = 0, dir_ = 0, is_ = 0, ibe_ = 0, iev_ = 0, im_ = 0, ris_ = 0, afsel_ = 0,
             dr2r_ = 0, dr4r_ = 0, dr8r_ = 0, odr_ = 0, pur_ = 0, pdr_ = 0, slr_ = 0, den_ = 0,
             cr_ = 0, amsel_ = 0, pctl_ = 0, adcctl_ = 0, dmactl_ = 0;
    bool locked_ = true;
    const MuxEntry *routed_[8] = {}; // the peripheral signal each pin carries now
    uint8_t routed_input_ = 0;       // the pins whose signal is a peripheral's input
    SignalId routed_id_[8];
    SignalId mux_id_[8][16]; // the signal each PCTL digit selects on each pin
};

} // namespace sim
