// ADC module 0, following the TM4C123GH6PM data sheet's ADC chapter (13). Models sample
// sequencer 3 in full: enable, processor trigger, conversion time, hardware averaging, the
// temperature sensor input, raw and masked completion flags, the one-entry FIFO with its
// overflow and underflow flags, and interrupt line 17.
//
// Simplified on purpose: a sample takes 1 µs of virtual time (the 1 Msps rate), measured in
// system cycles at the clock in force when the conversion starts, and the pin is sampled when
// it ends. A pin not in analog mode converts to 0; the code is the one the board put on the
// pin. Sequencers 0-2, the digital comparators, the external reference, differential
// sampling and every trigger other than the processor's are logged as gaps.
#include "adc.h"

#include <algorithm>

#include "signals.h"

namespace sim {

namespace adc_reg { // offsets from 0x40038000
constexpr uint32_t ACTSS = 0x000, RIS = 0x004, IM = 0x008, ISC = 0x00C, OSTAT = 0x010,
                   EMUX = 0x014, USTAT = 0x018, SSPRI = 0x020, PSSI = 0x028, SAC = 0x030,
                   CTL = 0x038, SSMUX3 = 0x0A0, SSCTL3 = 0x0A4, SSFIFO3 = 0x0A8,
                   SSFSTAT3 = 0x0AC;

constexpr uint32_t SS3 = 1u << 3;             // ASEN3, INR3, MASK3, IN3, OV3, UV3, PSSI SS3
constexpr uint32_t ACTSS_ASEN_MASK = 0xF;     // ASEN0..3
constexpr uint32_t ACTSS_BUSY = 1u << 16;     // a sequence is running
constexpr uint32_t IM_MASK = 0x000F000F;      // MASK0..3, DCONSS0..3
constexpr uint32_t EMUX_EM3_SHIFT = 12, EMUX_EM3_MASK = 0xFu << 12;
constexpr uint32_t SSPRI_RESET = 0x3210, SSPRI_MASK = 0x3333;
constexpr uint32_t SAC_AVG_MASK = 0x7;        // 2^AVG samples averaged; 7 is reserved
constexpr uint32_t CTL_VREF = 1u << 0;        // 1 = external reference on VREFA+
constexpr uint32_t SSMUX3_MUX0_MASK = 0xF;    // AIN number
constexpr uint32_t SSCTL3_D0 = 1u << 0;       // differential pair
constexpr uint32_t SSCTL3_END0 = 1u << 1;     // last step of the sequence
constexpr uint32_t SSCTL3_IE0 = 1u << 2;      // raise INR3 at the end of the step
constexpr uint32_t SSCTL3_TS0 = 1u << 3;      // sample the temperature sensor
constexpr uint32_t SSFSTAT_EMPTY = 1u << 8, SSFSTAT_FULL = 1u << 12;
constexpr uint32_t FIFO_DATA_MASK = 0xFFF;
} // namespace adc_reg

using namespace adc_reg;

namespace {
constexpr int kIrqSs3 = 17;
constexpr int kAinCount = 12;
// The sensor's reading at about 25 °C by the data sheet's relation
// temperature = 147.5 - 75 * 3.3 V * code / 4096.
constexpr uint32_t kTemperatureCode = 2027;
} // namespace

struct Adc::Impl {
    Scheduler &sched;
    Pins &pins;
    SysCtl &sysctl;
    Nvic &nvic;
    Token token;
    int ain_pin[kAinCount]; // pin index carrying each analog input, or -1

    uint32_t actss = 0, ris = 0, im = 0, ostat = 0, emux = 0, ustat = 0;
    uint32_t sspri = SSPRI_RESET, sac = 0, ctl = 0, ssmux3 = 0, ssctl3 = 0;
    bool busy = false;
    // A trigger that came while a conversion ran; it starts when that one ends (triggers
    // merge: one waiting is the most the sequencer holds).
    bool trigger_waiting = false;
    bool fifo_full = false;
    uint32_t fifo = 0;
    uint32_t last_read = 0;
    // Gaps met inside a conversion are logged once each until the next reset.
    bool logged_trigger = false, logged_end = false, logged_diff = false, logged_ain = false;

    Impl(Scheduler &s, Pins &p, SysCtl &sc, Nvic &n) : sched(s), pins(p), sysctl(sc), nvic(n)
    {
        std::fill(std::begin(ain_pin), std::end(ain_pin), -1);
        for (int i = 0; i < kPinCount; ++i) {
            const Pin pin = Pin::at(i);
            const int ain = pin_analog_input(pin.port, pin.bit);
            if (ain >= 0 && ain < kAinCount)
                ain_pin[ain] = i;
        }
    }

    void update() { nvic.set_line(kIrqSs3, (ris & im & SS3) != 0); }

    Cycle sample_cycles() const
    {
        const Cycle per = std::max<Cycle>(1, (Cycle(sysctl.sysclk_hz()) + 999999) / 1000000);
        return per << std::min<uint32_t>(sac, 6);
    }
};

Adc::Adc(Scheduler &sched, Pins &pins, SysCtl &sysctl, Nvic &nvic)
    : impl_(new Impl(sched, pins, sysctl, nvic))
{
    reset();
}

Adc::~Adc() { delete impl_; }

void Adc::reset()
{
    Impl &a = *impl_;
    a.token.bump();
    a.actss = a.ris = a.im = a.ostat = a.emux = a.ustat = 0;
    a.sspri = SSPRI_RESET;
    a.sac = a.ctl = a.ssmux3 = a.ssctl3 = 0;
    a.busy = a.trigger_waiting = a.fifo_full = false;
    a.fifo = a.last_read = 0;
    a.logged_trigger = a.logged_end = a.logged_diff = a.logged_ain = false;
    a.update();
}

// One 12-bit code of the selected input, as the step's control bits ask.
uint32_t Adc::convert()
{
    Impl &a = *impl_;
    if (a.ssctl3 & SSCTL3_D0 && !a.logged_diff) {
        a.logged_diff = true;
        gap_write(SSCTL3, a.ssctl3); // differential: converted as single-ended
    }
    if (a.ssctl3 & SSCTL3_TS0)
        return kTemperatureCode;
    const uint32_t ain = a.ssmux3 & SSMUX3_MUX0_MASK;
    if (ain >= uint32_t(kAinCount)) {
        if (!a.logged_ain) {
            a.logged_ain = true;
            gap_write(SSMUX3, a.ssmux3); // no such input on this part
        }
        return 0;
    }
    const Pin pin = Pin::at(a.ain_pin[ain]);
    if (a.pins.mode(pin) != PinMode::Analog)
        return 0;
    const uint32_t n = 1u << std::min<uint32_t>(a.sac, 6);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += std::min<uint32_t>(a.pins.sample_analog(pin), FIFO_DATA_MASK);
    return sum / n;
}

void Adc::start()
{
    Impl &a = *impl_;
    if (!(a.ssctl3 & SSCTL3_END0)) {
        // Without an end mark the sequencer runs past its only step: it never completes.
        if (!a.logged_end) {
            a.logged_end = true;
            gap_write(SSCTL3, a.ssctl3);
        }
        return;
    }
    a.busy = true;
    const uint64_t gen = a.token.current();
    a.sched.after(a.sample_cycles(), [this, gen] {
        if (impl_->token.valid(gen))
            complete();
    });
}

void Adc::complete()
{
    Impl &a = *impl_;
    const uint32_t code = convert();
    if (a.fifo_full) {
        a.ostat |= SS3; // the new result is dropped
    } else {
        a.fifo = code;
        a.fifo_full = true;
    }
    if (a.ssctl3 & SSCTL3_IE0)
        a.ris |= SS3;
    a.busy = false;
    if (a.trigger_waiting) {
        a.trigger_waiting = false;
        start();
    }
    a.update();
}

void Adc::check_trigger_source()
{
    Impl &a = *impl_;
    const uint32_t em3 = (a.emux & EMUX_EM3_MASK) >> EMUX_EM3_SHIFT;
    if ((a.actss & SS3) && em3 != 0 && !a.logged_trigger) {
        a.logged_trigger = true;
        gap_write(EMUX, a.emux); // comparator, GPIO, timer, PWM and continuous triggers
    }
}

uint32_t Adc::read(uint32_t offset)
{
    Impl &a = *impl_;
    switch (offset) {
    case ACTSS: return a.actss | (a.busy ? ACTSS_BUSY : 0);
    case RIS: return a.ris;
    case IM: return a.im;
    case ISC: return a.ris & a.im;
    case OSTAT: return a.ostat;
    case EMUX: return a.emux;
    case USTAT: return a.ustat;
    case SSPRI: return a.sspri;
    case SAC: return a.sac;
    case CTL: return a.ctl;
    case SSMUX3: return a.ssmux3;
    case SSCTL3: return a.ssctl3;
    case SSFIFO3:
        if (!a.fifo_full) {
            a.ustat |= SS3; // underflow: the last value read comes back
            return a.last_read;
        }
        a.fifo_full = false;
        a.last_read = a.fifo;
        return a.fifo;
    case SSFSTAT3: return a.fifo_full ? SSFSTAT_FULL : SSFSTAT_EMPTY;
    default: return gap_read(offset); // PSSI is write-only; SS0-2, SSOP3, SSDC3, DC*, PP, PC, CC
    }
}

void Adc::write(uint32_t offset, uint32_t value)
{
    Impl &a = *impl_;
    switch (offset) {
    case ACTSS:
        if (value & (ACTSS_ASEN_MASK & ~SS3))
            gap_write(offset, value); // sequencers 0-2 are not modelled
        a.actss = value & ACTSS_ASEN_MASK;
        if (!(a.actss & SS3) && (a.busy || a.trigger_waiting)) {
            // Disabling the sequencer abandons the conversion under way.
            a.token.bump();
            a.busy = a.trigger_waiting = false;
        }
        check_trigger_source();
        return;
    case RIS: return; // read-only
    case IM:
        a.im = value & IM_MASK;
        a.update();
        return;
    case ISC:
        if (value & SS3)
            a.ris &= ~SS3; // clears the raw flag whether or not it is masked
        a.update();
        return;
    case OSTAT: a.ostat &= ~(value & SS3); return;
    case USTAT: a.ustat &= ~(value & SS3); return;
    case EMUX:
        a.emux = value & 0xFFFF;
        check_trigger_source();
        return;
    case SSPRI: a.sspri = value & SSPRI_MASK; return;
    case PSSI:
        if (value & ~SS3)
            gap_write(offset, value); // SS0-2 and the multi-module GSYNC/SYNCWAIT bits
        if (!(value & SS3) || !(a.actss & SS3))
            return; // a disabled sequencer ignores its trigger
        if (a.busy)
            a.trigger_waiting = true;
        else
            start();
        return;
    case SAC:
        a.sac = value & SAC_AVG_MASK;
        if (a.sac == 7)
            gap_write(offset, value); // reserved; averages 64 samples here
        return;
    case CTL:
        if (value & CTL_VREF)
            gap_write(offset, value); // external reference: codes still come from the pin
        a.ctl = value & CTL_VREF;
        return;
    case SSMUX3: a.ssmux3 = value & SSMUX3_MUX0_MASK; return;
    case SSCTL3: a.ssctl3 = value & 0xF; return;
    case SSFIFO3:
    case SSFSTAT3: return; // read-only
    default: gap_write(offset, value); return;
    }
}

} // namespace sim
