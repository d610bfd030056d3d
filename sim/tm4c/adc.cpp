// One ADC module, following the TM4C123GH6PM data sheet's ADC chapter (13). Models the four
// sample sequencers: enable, the processor trigger and the continuous ("always") trigger,
// the step tables (input, end mark, interrupt enable, temperature sensor), the FIFOs with
// their head and tail pointers, overflow and underflow, SSPRI arbitration between triggered
// sequencers, the sample rate from PC, hardware averaging, and one interrupt line per
// sequencer (ADC0: 14-17, ADC1: 48-51).
//
// Simplified on purpose: one converter serves the sequencers one at a time, each step takes
// 2^AVG sample periods of the PC rate, measured in system cycles at the clock in force when
// the sequence starts, and the pin is sampled when the step ends. A pin not in analog mode
// converts to 0; the code is the one the board put on the pin. The digital comparators (and
// SSOP steps sent to them), the external reference, differential sampling, the sample phase,
// the synchronised multi-module start and every trigger other than the processor's and the
// continuous one are logged as gaps.
#include "adc.h"

#include <algorithm>
#include <deque>

#include "signals.h"

namespace sim {

namespace adc_reg { // offsets from the module's base
constexpr uint32_t ACTSS = 0x000, RIS = 0x004, IM = 0x008, ISC = 0x00C, OSTAT = 0x010,
                   EMUX = 0x014, USTAT = 0x018, TSSEL = 0x01C, SSPRI = 0x020, SPC = 0x024,
                   PSSI = 0x028, SAC = 0x030, DCISC = 0x034, CTL = 0x038, PP = 0xFC0,
                   PC = 0xFC4, CC = 0xFC8;
// Sequencer n's registers start at SS_BASE + SS_STRIDE * n.
constexpr uint32_t SS_BASE = 0x040, SS_STRIDE = 0x020;
constexpr uint32_t X_SSMUX = 0x00, X_SSCTL = 0x04, X_SSFIFO = 0x08, X_SSFSTAT = 0x0C,
                   X_SSOP = 0x10, X_SSDC = 0x14;
// The upper input bits of each step on larger parts of the family; reserved here, with only
// 12 inputs, and read as zero. Libraries written for the whole family clear it.
constexpr uint32_t X_SSEMUX = 0x18;

constexpr uint32_t ACTSS_ASEN_MASK = 0xF;   // ASEN0..3
constexpr uint32_t ACTSS_BUSY = 1u << 16;   // a sequence is running
constexpr uint32_t IM_MASK = 0x000F000F;    // MASK0..3, DCONSS0..3
constexpr uint32_t EMUX_PROCESSOR = 0x0, EMUX_ALWAYS = 0xF; // 4 bits per sequencer
constexpr uint32_t SSPRI_RESET = 0x3210, SSPRI_MASK = 0x3333; // 2 bits per sequencer, at 4n
constexpr uint32_t PSSI_SS_MASK = 0xF;
constexpr uint32_t SAC_AVG_MASK = 0x7;      // 2^AVG samples averaged; 7 is reserved
constexpr uint32_t CTL_VREF = 1u << 0;      // 1 = external reference on VREFA+
constexpr uint32_t TSSEL_MASK = 0x30303030; // PWM module per sequencer's PWM trigger
constexpr uint32_t SPC_PHASE_MASK = 0xF;
// SSCTLn: four bits per step.
constexpr uint32_t STEP_D = 1u << 0, STEP_END = 1u << 1, STEP_IE = 1u << 2, STEP_TS = 1u << 3;
// SSFSTATn
constexpr uint32_t SSFSTAT_TPTR_MASK = 0xF, SSFSTAT_HPTR_SHIFT = 4, SSFSTAT_EMPTY = 1u << 8,
                   SSFSTAT_FULL = 1u << 12;
constexpr uint32_t FIFO_DATA_MASK = 0xFFF;
// PC: sample rate codes.
constexpr uint32_t PC_SR_MASK = 0xF, PC_125K = 0x1, PC_250K = 0x3, PC_500K = 0x5, PC_1M = 0x7;
// PP as the TM4C123GH6PM reports it: 1 Msps, 12 inputs, 8 comparators, 12-bit, with the
// temperature sensor.
constexpr uint32_t PP_VALUE = 0x00B020C7;
constexpr uint32_t CC_CS_MASK = 0xF; // 0: PLL / 25 (or PIOSC when bypassed), 1: PIOSC
} // namespace adc_reg

using namespace adc_reg;

namespace {
constexpr int kAinCount = 12;
constexpr int kDepth[Adc::kSequencers] = {8, 4, 4, 1};   // FIFO entries, and steps
// The sensor's reading at about 25 °C by the data sheet's relation
// temperature = 147.5 - 75 * 3.3 V * code / 4096.
constexpr uint32_t kTemperatureCode = 2027;
} // namespace

struct Adc::Impl {
    struct Seq {
        uint32_t mux = 0, ctl = 0, op = 0, dc = 0;
        std::deque<uint16_t> fifo;
        uint32_t head = 0, tail = 0; // write and read pointers, modulo the depth
        uint32_t last_read = 0;
        bool pending = false;        // triggered and waiting for the converter
        bool logged_end = false, logged_trigger = false;
    };

    Adc &owner;
    const int module;
    const char name[5];
    Scheduler &sched;
    Pins &pins;
    SysCtl &sysctl;
    Nvic &nvic;
    Token token;
    int ain_pin[kAinCount]; // pin index carrying each analog input, or -1

    uint32_t actss = 0, ris = 0, im = 0, ostat = 0, emux = 0, ustat = 0, tssel = 0;
    uint32_t sspri = SSPRI_RESET, spc = 0, sac = 0, ctl = 0, pc = PC_1M, cc = 0;
    Seq seq[kSequencers];
    // The sequence the converter is running (-1: idle), its next step, and its timing.
    int running = -1;
    int step = 0;
    Cycle seq_start = 0;
    uint64_t seq_hz = 0, seq_rate = 0;
    uint32_t seq_samples = 1;
    // Gaps met inside a conversion are logged once each until the next reset.
    bool logged_diff = false, logged_ain = false;

    Impl(Adc &o, int m, Scheduler &s, Pins &p, SysCtl &sc, Nvic &n)
        : owner(o), module(m), name{'A', 'D', 'C', char('0' + m), 0}, sched(s), pins(p),
          sysctl(sc), nvic(n)
    {
        std::fill(std::begin(ain_pin), std::end(ain_pin), -1);
        for (int i = 0; i < kPinCount; ++i) {
            const Pin pin = Pin::at(i);
            const int ain = pin_analog_input(pin.port, pin.bit);
            if (ain >= 0 && ain < kAinCount)
                ain_pin[ain] = i;
        }
    }

    void reset()
    {
        token.bump();
        actss = ris = im = ostat = emux = ustat = tssel = spc = sac = ctl = cc = 0;
        sspri = SSPRI_RESET;
        pc = PC_1M;
        for (Seq &s : seq)
            s = Seq{};
        running = -1;
        logged_diff = logged_ain = false;
        update();
    }

    void update()
    {
        for (int n = 0; n < kSequencers; ++n)
            nvic.set_line(Adc::irq(module, n), (ris & im & (1u << n)) != 0);
    }

    bool enabled(int n) const { return actss >> n & 1; }
    uint32_t trigger_source(int n) const { return (emux >> (4 * n)) & 0xF; }
    uint32_t priority(int n) const { return (sspri >> (4 * n)) & 3; }
    uint32_t step_bits(int n, int k) const { return (seq[n].ctl >> (4 * k)) & 0xF; }

    uint64_t sample_rate() const
    {
        switch (pc & PC_SR_MASK) {
        case PC_125K: return 125000;
        case PC_250K: return 250000;
        case PC_500K: return 500000;
        default: return 1000000;
        }
    }

    // The cycle at which step k of the running sequence ends: (k + 1) steps of 2^AVG samples.
    Cycle step_end(int k) const
    {
        const unsigned __int128 num = (unsigned __int128)(k + 1) * seq_samples * seq_hz;
        const Cycle d = Cycle((num + seq_rate - 1) / seq_rate);
        return seq_start + std::max<Cycle>(d, Cycle(k + 1));
    }

    void check_trigger_source(int n)
    {
        const uint32_t em = trigger_source(n);
        if (enabled(n) && em != EMUX_PROCESSOR && em != EMUX_ALWAYS && !seq[n].logged_trigger) {
            seq[n].logged_trigger = true;
            owner.gap_write(EMUX, emux); // comparator, GPIO, timer and PWM triggers
        }
    }

    // One 12-bit code for step k of sequencer n, as the step's control bits ask.
    uint32_t convert(int n, int k)
    {
        const uint32_t bits = step_bits(n, k);
        const uint32_t mux_reg = SS_BASE + SS_STRIDE * n + X_SSMUX;
        if ((bits & STEP_D) && !logged_diff) {
            logged_diff = true;
            owner.gap_write(SS_BASE + SS_STRIDE * n + X_SSCTL, seq[n].ctl); // converted single-ended
        }
        if (bits & STEP_TS)
            return kTemperatureCode;
        const uint32_t ain = (seq[n].mux >> (4 * k)) & 0xF;
        if (ain >= uint32_t(kAinCount)) {
            if (!logged_ain) {
                logged_ain = true;
                owner.gap_write(mux_reg, seq[n].mux); // no such input on this part
            }
            return 0;
        }
        const Pin pin = Pin::at(ain_pin[ain]);
        if (pins.mode(pin) != PinMode::Analog)
            return 0;
        uint32_t sum = 0;
        for (uint32_t i = 0; i < seq_samples; ++i)
            sum += std::min<uint32_t>(pins.sample_analog(pin), FIFO_DATA_MASK);
        return sum / seq_samples;
    }

    // The last step of sequencer n's table, or -1 when no step carries the end mark.
    int last_step(int n) const
    {
        for (int k = 0; k < kDepth[n]; ++k)
            if (step_bits(n, k) & STEP_END)
                return k;
        return -1;
    }

    bool wants(int n) const { return enabled(n) && (seq[n].pending || trigger_source(n) == EMUX_ALWAYS); }

    // When the converter is free, the triggered sequencer with the highest priority (lowest
    // SSPRI value, then lowest number) runs.
    void dispatch()
    {
        while (running < 0) {
            int best = -1;
            for (int n = 0; n < kSequencers; ++n)
                if (wants(n) && (best < 0 || priority(n) < priority(best)))
                    best = n;
            if (best < 0)
                return;
            seq[best].pending = false;
            if (last_step(best) < 0) {
                // Without an end mark the sequencer runs past its last step: it never completes.
                if (!seq[best].logged_end) {
                    seq[best].logged_end = true;
                    owner.gap_write(SS_BASE + SS_STRIDE * best + X_SSCTL, seq[best].ctl);
                }
                if (trigger_source(best) == EMUX_ALWAYS)
                    return; // would spin here for ever
                continue;
            }
            running = best;
            step = 0;
            seq_start = sched.now();
            seq_hz = std::max<uint32_t>(sysctl.sysclk_hz(), 1);
            seq_rate = sample_rate();
            seq_samples = 1u << std::min<uint32_t>(sac, 6);
            schedule_step();
        }
    }

    void schedule_step()
    {
        const uint64_t gen = token.current();
        sched.at(step_end(step), [this, gen] {
            if (token.valid(gen))
                complete_step();
        });
    }

    void complete_step()
    {
        const int n = running;
        Seq &s = seq[n];
        const uint32_t code = convert(n, step);
        if (s.fifo.size() >= size_t(kDepth[n])) {
            ostat |= 1u << n; // the new result is dropped
        } else {
            s.fifo.push_back(uint16_t(code));
            s.head = (s.head + 1) % kDepth[n];
        }
        const uint32_t bits = step_bits(n, step);
        if (bits & STEP_IE)
            ris |= 1u << n;
        if (bits & STEP_END) {
            running = -1;
            dispatch();
        } else {
            ++step;
            schedule_step();
        }
        update();
    }

    // Disabling a sequencer abandons its conversion and any trigger it was waiting with.
    void disable(int n)
    {
        seq[n].pending = false;
        if (running == n) {
            token.bump();
            running = -1;
            dispatch();
        }
    }

    uint32_t read_fifo(int n)
    {
        Seq &s = seq[n];
        if (s.fifo.empty()) {
            ustat |= 1u << n; // underflow: the last value read comes back
            return s.last_read;
        }
        s.last_read = s.fifo.front();
        s.fifo.pop_front();
        s.tail = (s.tail + 1) % kDepth[n];
        return s.last_read;
    }

    uint32_t fstat(int n) const
    {
        const Seq &s = seq[n];
        uint32_t v = (s.tail & SSFSTAT_TPTR_MASK) | (s.head << SSFSTAT_HPTR_SHIFT);
        if (s.fifo.empty())
            v |= SSFSTAT_EMPTY;
        if (s.fifo.size() >= size_t(kDepth[n]))
            v |= SSFSTAT_FULL;
        return v;
    }

    // The bits of SSMUX/SSCTL/SSOP/SSDC that sequencer n's steps use.
    static uint32_t step_mask(int n) { return n == 0 ? 0xFFFFFFFFu : n == 3 ? 0xFu : 0xFFFFu; }

    uint32_t read(uint32_t offset)
    {
        if (offset >= SS_BASE && offset < SS_BASE + SS_STRIDE * kSequencers) {
            const int n = int((offset - SS_BASE) / SS_STRIDE);
            switch ((offset - SS_BASE) % SS_STRIDE) {
            case X_SSMUX: return seq[n].mux;
            case X_SSCTL: return seq[n].ctl;
            case X_SSFIFO: return read_fifo(n);
            case X_SSFSTAT: return fstat(n);
            case X_SSOP: return seq[n].op;
            case X_SSDC: return seq[n].dc;
            case X_SSEMUX: return 0;
            default: return owner.gap_read(offset);
            }
        }
        switch (offset) {
        case ACTSS: return actss | (running >= 0 ? ACTSS_BUSY : 0);
        case RIS: return ris;
        case IM: return im;
        case ISC: return ris & im;
        case OSTAT: return ostat;
        case EMUX: return emux;
        case USTAT: return ustat;
        case TSSEL: return tssel;
        case SSPRI: return sspri;
        case SPC: return spc;
        case SAC: return sac;
        case CTL: return ctl;
        case PP: return PP_VALUE;
        case PC: return pc;
        case CC: return cc;
        default: return owner.gap_read(offset); // PSSI is write-only; the comparators
        }
    }

    void write(uint32_t offset, uint32_t value)
    {
        if (offset >= SS_BASE && offset < SS_BASE + SS_STRIDE * kSequencers) {
            const int n = int((offset - SS_BASE) / SS_STRIDE);
            const uint32_t m = step_mask(n);
            switch ((offset - SS_BASE) % SS_STRIDE) {
            case X_SSMUX: seq[n].mux = value & m; return;
            case X_SSCTL: seq[n].ctl = value & m; return;
            case X_SSOP:
                seq[n].op = value & m & 0x11111111u;
                if (seq[n].op)
                    owner.gap_write(offset, value); // samples to the digital comparators
                return;
            case X_SSDC: seq[n].dc = value & m & 0x77777777u; return;
            case X_SSEMUX:
                if (value & m)
                    owner.gap_write(offset, value); // an input above AIN15: none on this part
                return;
            case X_SSFIFO:
            case X_SSFSTAT: return; // read-only
            default: return owner.gap_write(offset, value);
            }
        }
        switch (offset) {
        case ACTSS: {
            const uint32_t old = actss;
            actss = value & ACTSS_ASEN_MASK;
            for (int n = 0; n < kSequencers; ++n) {
                if ((old >> n & 1) && !enabled(n))
                    disable(n);
                check_trigger_source(n);
            }
            dispatch();
            return;
        }
        case RIS: return; // read-only
        case IM: im = value & IM_MASK; update(); return;
        case ISC:
            ris &= ~(value & 0xF); // clears the raw flags whether or not they are masked
            update();
            return;
        case OSTAT: ostat &= ~(value & 0xF); return;
        case USTAT: ustat &= ~(value & 0xF); return;
        case EMUX:
            emux = value & 0xFFFF;
            for (int n = 0; n < kSequencers; ++n)
                check_trigger_source(n);
            dispatch();
            return;
        case TSSEL: tssel = value & TSSEL_MASK; return;
        case SSPRI: sspri = value & SSPRI_MASK; return;
        case SPC:
            spc = value & SPC_PHASE_MASK;
            if (spc)
                owner.gap_write(offset, value); // sampling later in the ADC clock
            return;
        case PSSI:
            if (value & ~PSSI_SS_MASK)
                owner.gap_write(offset, value); // the GSYNC/SYNCWAIT multi-module start
            for (int n = 0; n < kSequencers; ++n)
                if ((value >> n & 1) && enabled(n))
                    seq[n].pending = true; // a disabled sequencer ignores its trigger
            dispatch();
            return;
        case SAC:
            sac = value & SAC_AVG_MASK;
            if (sac == 7)
                owner.gap_write(offset, value); // reserved; averages 64 samples here
            return;
        case CTL:
            if (value & CTL_VREF)
                owner.gap_write(offset, value); // external reference: codes still come from the pin
            ctl = value & CTL_VREF;
            return;
        case PC: {
            const uint32_t sr = value & PC_SR_MASK;
            if (sr != PC_125K && sr != PC_250K && sr != PC_500K && sr != PC_1M)
                owner.gap_write(offset, value); // reserved rate; converts at 1 Msps here
            pc = sr;
            return;
        }
        case CC:
            cc = value & CC_CS_MASK;
            if (cc > 1)
                owner.gap_write(offset, value); // reserved clock source
            return;
        default: owner.gap_write(offset, value); return;
        }
    }
};

Adc::Adc(Scheduler &sched, Pins &pins, SysCtl &sysctl, Nvic &nvic, int module)
    : impl_(std::make_unique<Impl>(*this, module, sched, pins, sysctl, nvic))
{
    reset();
}

Adc::~Adc() = default;

const char *Adc::name() const { return impl_->name; }
void Adc::reset() { impl_->reset(); }
uint32_t Adc::read(uint32_t offset) { return impl_->read(offset); }
void Adc::write(uint32_t offset, uint32_t value) { impl_->write(offset, value); }

// Reading the FIFO pops it (or flags an underflow); the debugger sees what the read would
// return, and the FIFO stays as it is.
bool Adc::peek(uint32_t offset, uint32_t *value)
{
    const Impl &a = *impl_;
    if (offset >= SS_BASE && offset < SS_BASE + SS_STRIDE * kSequencers &&
        (offset - SS_BASE) % SS_STRIDE == X_SSFIFO) {
        const Impl::Seq &s = a.seq[(offset - SS_BASE) / SS_STRIDE];
        *value = s.fifo.empty() ? s.last_read : s.fifo.front();
        return true;
    }
    return peek_pure(offset, value);
}

} // namespace sim
