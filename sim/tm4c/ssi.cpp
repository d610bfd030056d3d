#include "ssi.h"

#include <algorithm>

namespace sim {

using namespace ssi_reg;

namespace {
constexpr size_t kHalfFifo = Ssi::kFifoDepth / 2;
} // namespace

Ssi::Ssi(const char *signal_prefix, int irq, Scheduler &sched, Signals &signals, Pins &pins, Nvic &nvic)
    : name_(signal_prefix), clk_(signals.id(name_ + "Clk")), fss_(signals.id(name_ + "Fss")),
      tx_sig_(signals.id(name_ + "Tx")), rx_sig_(signals.id(name_ + "Rx")), irq_(irq), sched_(sched),
      signals_(signals), pins_(pins), nvic_(nvic)
{
    // A frame that went out as a wave sampled Rx at its start: a change takes it back to events.
    signals_.on_change(rx_sig_, [this](int) { leave_wave(); });
    reset();
}

void Ssi::reset()
{
    if (waving_) {
        waving_ = false;
        release_pads();
    }
    token_.bump();
    cr0_ = cr1_ = cpsr_ = im_ = latched_ = 0;
    tx_.clear();
    rx_.clear();
    shifting_ = false;
    idle_at_ = 0;
    tx_level_ = 0;
    // Idle lines: clock at its SPO = 0 level, frame select inactive (high).
    signals_.set(clk_, 0);
    signals_.set(fss_, 1);
    signals_.set(tx_sig_, 0);
    update();
}

uint32_t Ssi::raw_status() const
{
    uint32_t ris = latched_;
    if (rx_.size() >= kHalfFifo)
        ris |= INT_RX;
    if ((cr1_ & CR1_EOT) ? !busy() : tx_.size() <= kHalfFifo)
        ris |= INT_TX;
    return ris;
}

void Ssi::update() { nvic_.set_line(irq_, (raw_status() & im_) != 0); }

// A frame starts when the port is an enabled master, the wire is free and a frame waits.
void Ssi::start_frame()
{
    if (shifting_ || tx_.empty() || !(cr1_ & CR1_SSE) || (cr1_ & CR1_MS) || sched_.now() < idle_at_)
        return;
    const uint32_t cpsdvsr = cpsr_ & CPSR_MASK;
    if (cpsdvsr == 0) {
        gap_write(CPSR, cpsr_); // outside the data sheet's 2-254: no bit clock to model
        return;
    }
    out_ = tx_.front();
    tx_.pop_front();
    bits_ = int(cr0_ & CR0_DSS_MASK) + 1;
    next_bit_ = 0;
    in_ = 0;
    spo_ = cr0_ & CR0_SPO;
    sph_ = cr0_ & CR0_SPH;
    loopback_ = cr1_ & CR1_LBM;
    // SSIClk = SysClk / (CPSDVSR * (1 + SCR)); CPSDVSR is even, so a half bit is whole cycles.
    half_ = Cycle(cpsdvsr) * (1 + ((cr0_ & CR0_SCR_MASK) >> CR0_SCR_SHIFT)) / 2;
    shifting_ = true;
    signals_.set(fss_, 0);
    if (!sph_)
        put_tx_bit(); // phase 0: the first bit is on the line before the first edge
    if (!start_wave()) {
        const uint64_t token = token_.current();
        sched_.after(half_, [this, token] {
            if (token_.valid(token))
                clock_edge(1);
        });
    }
    update();
}

// What clock_edge does edge by edge, worked out at once from the frame's start.
Ssi::FrameState Ssi::frame_after(int edges, Wave *tx) const
{
    FrameState st = frame_start_state_;
    for (int edge = 1; edge <= edges; ++edge) {
        const bool leading = edge & 1;
        if (leading != sph_) {
            st.in = uint16_t(st.in << 1 | (loopback_ ? st.tx_level : frame_rx_));
        } else if (st.next_bit < bits_) {
            const int level = (out_ >> (bits_ - 1 - st.next_bit)) & 1;
            ++st.next_bit;
            if (tx && level != st.tx_level) {
                tx->at[tx->count] = Cycle(edge) * half_;
                tx->level[tx->count++] = uint8_t(level);
            }
            st.tx_level = level;
        }
    }
    return st;
}

// The clock over a frame from `now`: the same edges for every frame of one size, bit rate and
// clock mode, so they are worked out again only when one of those changes.
const Wave &Ssi::clock_wave(Cycle now)
{
    const int idle = spo_ ? 1 : 0;
    if (clk_wave_.count != 2 * bits_ || clk_wave_.at[0] != half_ || clk_wave_.before != idle) {
        clk_wave_.count = 0;
        for (int edge = 1; edge <= 2 * bits_; ++edge) {
            clk_wave_.at[clk_wave_.count] = Cycle(edge) * half_;
            clk_wave_.level[clk_wave_.count++] = uint8_t((edge & 1) ^ idle); // odd edges leave the idle level
        }
        clk_wave_.before = idle;
    }
    clk_wave_.origin = now;
    clk_wave_.end = now + Cycle(2 * bits_) * half_;
    clk_wave_.period = clk_wave_.end - now + 1; // one frame, no repeat
    return clk_wave_;
}

// The frame goes out as a wave when every pad its Clk and Tx reach can take one.
bool Ssi::start_wave()
{
    Pin clk_pads[8], tx_pads[8];
    const int nclk = signals_.routed_pads(clk_, clk_pads, 8), ntx = signals_.routed_pads(tx_sig_, tx_pads, 8);
    if (nclk < 0 || ntx < 0 || nclk + ntx > 8 || 2 * bits_ > Wave::kMaxEdges)
        return false;
    for (int i = 0; i < nclk; ++i)
        if (!pins_.can_take_wave(clk_pads[i]))
            return false;
    for (int i = 0; i < ntx; ++i)
        if (!pins_.can_take_wave(tx_pads[i]))
            return false;
    const Cycle now = sched_.now();
    frame_start_ = now;
    frame_rx_ = signals_.level(rx_sig_);
    frame_start_state_ = FrameState{next_bit_, tx_level_, in_};
    const Wave &clk = clock_wave(now);
    Wave tx;
    tx.origin = now;
    tx.end = clk.end;
    tx.period = clk.period;
    tx.before = tx_level_;
    frame_end_state_ = frame_after(2 * bits_, &tx);
    wave_pads_ = 0;
    for (int i = 0; i < nclk; ++i) {
        wave_pad_[wave_pads_++] = clk_pads[i];
        pins_.drive_wave(clk_pads[i], clk, this);
    }
    if (tx.count)
        for (int i = 0; i < ntx; ++i) {
            wave_pad_[wave_pads_++] = tx_pads[i];
            pins_.drive_wave(tx_pads[i], tx, this);
        }
    signals_.set_settle(clk_, this);
    signals_.set_settle(tx_sig_, this);
    waving_ = true;
    const uint64_t token = token_.current();
    sched_.at(clk.end, [this, token] {
        if (token_.valid(token))
            leave_wave(); // at the frame's end
    });
    return true;
}

// Back to events in the middle of a wave frame (or at its end): the lines and the shifter as
// the edges up to now left them, the remaining edges scheduled as usual.
void Ssi::leave_wave()
{
    if (!waving_)
        return;
    waving_ = false;
    const int total = 2 * bits_;
    const int done = int(std::min<Cycle>((sched_.now() - frame_start_) / half_, Cycle(total)));
    // A frame that ran to its end left what start_wave worked out for it.
    const FrameState st = done == total ? frame_end_state_ : frame_after(done, nullptr);
    next_bit_ = st.next_bit;
    tx_level_ = st.tx_level;
    in_ = st.in;
    release_pads();
    // The signals still hold the levels of the frame's start; after an odd number of edges
    // the clock is away from its idle level.
    const bool leading = done & 1;
    signals_.set(clk_, leading != spo_ ? 1 : 0);
    signals_.set(tx_sig_, tx_level_);
    token_.bump();
    if (done == total) {
        end_frame();
        return;
    }
    const uint64_t token = token_.current();
    sched_.at(frame_start_ + Cycle(done + 1) * half_, [this, token, done] {
        if (token_.valid(token))
            clock_edge(done + 1);
    });
}

// The pads and the line signals stop following the frame's wave; each pad keeps its level.
void Ssi::release_pads()
{
    signals_.set_settle(clk_, nullptr);
    signals_.set_settle(tx_sig_, nullptr);
    const int pads = wave_pads_;
    wave_pads_ = 0;
    for (int i = 0; i < pads; ++i)
        pins_.end_wave(wave_pad_[i]);
}

void Ssi::put_tx_bit()
{
    tx_level_ = (out_ >> (bits_ - 1 - next_bit_)) & 1;
    ++next_bit_;
    signals_.set(tx_sig_, tx_level_);
}

// Edge k (1-based) of the frame's 2 * bits clock edges: odd edges leave the idle level, even
// ones return to it. Phase 0 captures on odd edges and shifts the next bit out on even ones;
// phase 1 shifts out on odd edges and captures on even ones.
void Ssi::clock_edge(int edge)
{
    const bool leading = edge & 1;
    signals_.set(clk_, leading != spo_ ? 1 : 0);
    if (leading != sph_) {
        const int bit = loopback_ ? tx_level_ : signals_.level(rx_sig_);
        in_ = uint16_t(in_ << 1 | bit);
    } else if (next_bit_ < bits_) {
        put_tx_bit();
    }
    if (edge == 2 * bits_) {
        end_frame();
        return;
    }
    const uint64_t token = token_.current();
    sched_.after(half_, [this, token, edge] {
        if (token_.valid(token))
            clock_edge(edge + 1);
    });
}

void Ssi::end_frame()
{
    shifting_ = false;
    const uint16_t mask = uint16_t((1u << bits_) - 1);
    if (rx_.size() < kFifoDepth)
        rx_.push_back(in_ & mask);
    else
        latched_ |= INT_ROR; // the frame is lost
    signals_.set(fss_, 1);
    // Fss stays high for half a bit before the next queued frame goes out.
    idle_at_ = sched_.now() + half_;
    const uint64_t token = token_.current();
    sched_.at(idle_at_, [this, token] {
        if (token_.valid(token))
            start_frame();
    });
    update();
}

bool Ssi::read_is_pure(uint32_t offset) const { return offset == SR || offset == RIS || offset == MIS; }

uint32_t Ssi::read(uint32_t offset)
{
    switch (offset) {
    case CR0: return cr0_;
    case CR1: return cr1_;
    case DR: {
        if (rx_.empty())
            return 0;
        const uint32_t v = rx_.front();
        rx_.pop_front();
        update();
        return v;
    }
    case SR: {
        uint32_t sr = 0;
        if (tx_.empty())
            sr |= SR_TFE;
        if (tx_.size() < kFifoDepth)
            sr |= SR_TNF;
        if (!rx_.empty())
            sr |= SR_RNE;
        if (rx_.size() == kFifoDepth)
            sr |= SR_RFF;
        if (busy())
            sr |= SR_BSY;
        return sr;
    }
    case CPSR: return cpsr_;
    case IM: return im_;
    case RIS: return raw_status();
    case MIS: return raw_status() & im_;
    case CC: return 0; // the system clock; nothing else is accepted
    default: return gap_read(offset); // DMACTL, the ID registers; ICR is write-only
    }
}

void Ssi::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case CR0:
        cr0_ = value & 0xFFFFu;
        if ((cr0_ & CR0_FRF_MASK) || (cr0_ & CR0_DSS_MASK) < 3)
            gap_write(CR0, value); // synchronous serial / MICROWIRE formats, reserved frame sizes
        if (!shifting_)
            signals_.set(clk_, (cr0_ & CR0_SPO) ? 1 : 0); // the idle level follows SPO
        return;
    case CR1:
        cr1_ = value & 0x1Fu;
        if (cr1_ & CR1_MS)
            gap_write(CR1, value); // slave mode
        start_frame();
        update();
        return;
    case DR:
        // A write to a full FIFO is lost.
        if (tx_.size() < kFifoDepth)
            tx_.push_back(uint16_t(value & ((1u << ((cr0_ & CR0_DSS_MASK) + 1)) - 1)));
        start_frame();
        update();
        return;
    case CPSR: cpsr_ = value & CPSR_MASK; return;
    case IM: im_ = value & (INT_ROR | INT_RT | INT_RX | INT_TX); update(); return;
    case ICR: latched_ &= ~(value & (INT_ROR | INT_RT)); update(); return;
    case CC:
        if (value & 0xFu)
            gap_write(CC, value); // PIOSC as the bit clock source
        return;
    default: gap_write(offset, value); return;
    }
}


// Reading DR pops the receive FIFO; the debugger sees its head and leaves it there.
bool Ssi::peek(uint32_t offset, uint32_t *value)
{
    if (offset == DR) {
        *value = rx_.empty() ? 0 : rx_.front();
        return true;
    }
    return peek_pure(offset, value);
}

} // namespace sim
