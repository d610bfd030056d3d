#include "uart.h"

#include <algorithm>

namespace sim {

using namespace uart_reg;

namespace {
constexpr uint32_t kPioscHz = 16000000;
// Trigger level codes 0-4 in FIFO entries (eighths of 16); 5-7 are reserved.
constexpr size_t kTriggerEntries[8] = {2, 4, 8, 12, 14, 8, 8, 8};
constexpr uint32_t kIntBits = INT_RX | INT_TX | INT_RT | INT_FE | INT_PE | INT_BE | INT_OE | INT_9BIT;
} // namespace

int UartLine::parity_bit(uint32_t data) const
{
    if (stick)
        return even ? 0 : 1;
    int ones = 0;
    for (int i = 0; i < data_bits; ++i)
        ones += (data >> i) & 1;
    return (ones & 1) ^ (even ? 0 : 1); // the bit that makes the count even or odd
}

uint32_t UartLine::frame(uint32_t data) const
{
    data &= (1u << data_bits) - 1;
    uint32_t f = data << 1;
    int n = 1 + data_bits;
    if (parity)
        f |= uint32_t(parity_bit(data)) << n++;
    for (int i = 0; i < stop_bits; ++i)
        f |= 1u << n++;
    return f;
}

int Uart::irq(int unit)
{
    static const int irqs[kUnits] = {5, 6, 33, 59, 60, 61, 62, 63};
    return irqs[unit];
}

Uart::Uart(int unit, Scheduler &sched, Signals &signals, SysCtl &sysctl, Nvic &nvic)
    : unit_(unit), name_("UART" + std::to_string(unit)), tx_sig_(signals.id("U" + std::to_string(unit) + "Tx")),
      rx_sig_(signals.id("U" + std::to_string(unit) + "Rx")), sched_(sched), signals_(signals),
      sysctl_(sysctl), nvic_(nvic)
{
    signals_.on_change(rx_sig_, [this](int level) {
        if (!(ctl_ & CTL_LBE))
            rx_level_changed(level);
    });
    reset();
}

void Uart::reset()
{
    tx_tok_.bump();
    rx_tok_.bump();
    rt_tok_.bump();
    ibrd_ = fbrd_ = lcrh_ = im_ = ris_ = ilpr_ = dmactl_ = addr9_ = cc_ = rsr_ = 0;
    div_ibrd_ = div_fbrd_ = 0;
    amask9_ = 0xFF;
    ctl_ = CTL_TXE | CTL_RXE;
    ifls_ = 0x12; // both triggers at half full
    tx_.clear();
    rx_.clear();
    logged_divisor_ = false;
    tx_shifting_ = rx_busy_ = rx_overrun_pending_ = false;
    tx_start_ = tx_free_ = rx_start_ = 0;
    tx_index_ = rx_index_ = 0;
    tx_frame_ = rx_frame_ = 0;
    tx_level_ = 1;
    signals_.set(tx_sig_, 1); // the line idles at mark
    update();
}

UartLine Uart::line() const
{
    UartLine l;
    l.data_bits = 5 + int((lcrh_ & LCRH_WLEN_MASK) >> LCRH_WLEN_SHIFT);
    l.parity = lcrh_ & LCRH_PEN;
    l.even = lcrh_ & LCRH_EPS;
    l.stick = lcrh_ & LCRH_SPS;
    l.stop_bits = (lcrh_ & LCRH_STP2) ? 2 : 1;
    l.receiving = (ctl_ & CTL_UARTEN) && (ctl_ & CTL_RXE);
    if (div_ibrd_ == 0)
        return l; // a divisor below 1 is not a bit clock
    // BRD = IBRD + FBRD / 64 UART clocks per baud tick; a bit is 16 ticks, or 8 with HSE.
    // In 1/8 clocks: (64 * IBRD + FBRD) * 2 (or * 1).
    const uint64_t eighths = (64ull * div_ibrd_ + div_fbrd_) * ((ctl_ & CTL_HSE) ? 1 : 2);
    if (cc_ == CC_PIOSC) {
        const unsigned __int128 fp = (unsigned __int128)eighths * sysctl_.sysclk_hz() << kFpShift;
        l.bit_fp = uint64_t(fp / (8ull * kPioscHz));
    } else {
        l.bit_fp = eighths << (kFpShift - 3);
    }
    return l;
}

size_t Uart::tx_trigger() const
{
    return (lcrh_ & LCRH_FEN) ? kTriggerEntries[ifls_ & IFLS_TX_MASK] : 0;
}

size_t Uart::rx_trigger() const
{
    return (lcrh_ & LCRH_FEN) ? kTriggerEntries[(ifls_ & IFLS_RX_MASK) >> IFLS_RX_SHIFT] : 1;
}

void Uart::update() { nvic_.set_line(irq(unit_), (ris_ & im_) != 0); }

Cycle uart_cycle_at(uint64_t fp) { return Cycle((fp + ((uint64_t(1) << Uart::kFpShift) - 1)) >> Uart::kFpShift); }

void Uart::at_fp(Fp when, Token &tok, void (Uart::*fn)())
{
    const uint64_t t = tok.current();
    sched_.at(std::max(uart_cycle_at(when), sched_.now()), [this, &tok, t, fn] {
        if (tok.valid(t))
            (this->*fn)();
    });
}

void Uart::set_tx_level(int level)
{
    tx_level_ = level;
    signals_.set(tx_sig_, level);
    if (ctl_ & CTL_LBE)
        rx_level_changed(level);
}

// The next character leaves the FIFO for the shift register when the unit may send and the
// line is free; back-to-back characters follow each other without a gap.
void Uart::start_tx()
{
    if (tx_shifting_ || tx_.empty() || !(ctl_ & CTL_UARTEN) || !(ctl_ & CTL_TXE) || (lcrh_ & LCRH_BRK))
        return;
    tx_line_ = line();
    if (tx_line_.bit_fp == 0) {
        if (!logged_divisor_) {
            logged_divisor_ = true;
            gap_write(IBRD, div_ibrd_); // IBRD 0: no baud clock to model
        }
        return;
    }
    const size_t before = tx_.size();
    tx_frame_ = tx_line_.frame(tx_.front());
    tx_.pop_front();
    tx_index_ = 0;
    tx_shifting_ = true;
    // Straight after the previous stop bit the exact instant holds, so that a fractional
    // bit time does not drift over a stream; from idle, the frame starts now.
    tx_start_ = uart_cycle_at(tx_free_) >= sched_.now() ? tx_free_ : now_fp();
    // The transmit interrupt fires when the level falls through the trigger, not on the level.
    if (!(ctl_ & CTL_EOT) && before > tx_trigger() && tx_.size() <= tx_trigger())
        ris_ |= INT_TX;
    at_fp(tx_start_, tx_tok_, &Uart::tx_bit);
    update();
}

// Bit boundary tx_index_ of the frame on the wire; the one after the last stop bit ends it.
void Uart::tx_bit()
{
    const int bits = tx_line_.frame_bits();
    if (tx_index_ < bits) {
        set_tx_level((tx_frame_ >> tx_index_) & 1);
        ++tx_index_;
        at_fp(tx_start_ + Fp(tx_index_) * tx_line_.bit_fp, tx_tok_, &Uart::tx_bit);
        return;
    }
    tx_shifting_ = false;
    tx_free_ = tx_start_ + Fp(bits) * tx_line_.bit_fp;
    if (tx_.empty() && (ctl_ & CTL_EOT))
        ris_ |= INT_TX; // end of transmission: the last stop bit has left
    if (lcrh_ & LCRH_BRK)
        set_tx_level(0);
    start_tx();
    update();
}

void Uart::rx_level_changed(int level)
{
    if (level || rx_busy_ || !(ctl_ & CTL_UARTEN) || !(ctl_ & CTL_RXE))
        return;
    rx_line_ = line();
    if (rx_line_.bit_fp == 0)
        return;
    rx_busy_ = true;
    rx_start_ = now_fp();
    rx_frame_ = 0;
    rx_index_ = 0;
    at_fp(rx_start_ + rx_line_.bit_fp / 2, rx_tok_, &Uart::rx_sample);
}

// The middle of bit rx_index_: start, data, parity, first stop bit.
void Uart::rx_sample()
{
    const int level = (ctl_ & CTL_LBE) ? tx_level_ : signals_.level(rx_sig_);
    if (rx_index_ == 0 && level) {
        rx_busy_ = false; // the line went back high: a glitch, not a start bit
        return;
    }
    rx_frame_ |= uint32_t(level) << rx_index_;
    const int last = 1 + rx_line_.data_bits + (rx_line_.parity ? 1 : 0); // first stop bit
    if (rx_index_ < last) {
        ++rx_index_;
        at_fp(rx_start_ + rx_line_.bit_fp / 2 + Fp(rx_index_) * rx_line_.bit_fp, rx_tok_, &Uart::rx_sample);
        return;
    }
    rx_busy_ = false;
    const uint32_t data = (rx_frame_ >> 1) & ((1u << rx_line_.data_bits) - 1);
    uint32_t entry = data;
    const bool stop = (rx_frame_ >> last) & 1;
    if (!stop)
        entry |= DR_FE;
    if (rx_line_.parity && int((rx_frame_ >> (1 + rx_line_.data_bits)) & 1) != rx_line_.parity_bit(data))
        entry |= DR_PE;
    if ((rx_frame_ & ((1u << (last + 1)) - 1)) == 0)
        entry |= DR_BE; // the line stayed low for a whole character: a break
    // After a break the next start needs the line high first, which the falling-edge
    // trigger gives by itself.
    push_rx(entry);
}

void Uart::push_rx(uint32_t entry)
{
    if (rx_.size() >= depth()) {
        rsr_ |= DR_OE >> 8;
        ris_ |= INT_OE;
        rx_overrun_pending_ = true; // the character is lost; the next one stored carries OE
        update();
        return;
    }
    if (rx_overrun_pending_) {
        entry |= DR_OE;
        rx_overrun_pending_ = false;
    }
    rx_.push_back(uint16_t(entry));
    if (entry & DR_FE)
        ris_ |= INT_FE;
    if (entry & DR_PE)
        ris_ |= INT_PE;
    if (entry & DR_BE)
        ris_ |= INT_BE;
    if (rx_.size() >= rx_trigger())
        ris_ |= INT_RX;
    // Time-out: 32 bit times with characters waiting and nothing new arriving.
    rt_tok_.bump();
    at_fp(now_fp() + 32 * rx_line_.bit_fp, rt_tok_, &Uart::rx_timeout);
    update();
}

void Uart::rx_timeout()
{
    if (!rx_.empty() && !rx_busy_) {
        ris_ |= INT_RT;
        update();
    }
}

uint32_t Uart::read(uint32_t offset)
{
    switch (offset) {
    case DR: {
        if (rx_.empty())
            return 0;
        const uint32_t v = rx_.front();
        rx_.pop_front();
        rsr_ = (rsr_ & (DR_OE >> 8)) | ((v >> 8) & 0x7); // FE, PE, BE of this character
        if (rx_.size() < rx_trigger())
            ris_ &= ~INT_RX;
        if (rx_.empty())
            ris_ &= ~INT_RT;
        update();
        return v;
    }
    case RSR: return rsr_;
    case FR: {
        uint32_t fr = 0;
        if (tx_shifting_ || !tx_.empty())
            fr |= FR_BUSY;
        if (rx_.empty())
            fr |= FR_RXFE;
        if (tx_.size() >= depth())
            fr |= FR_TXFF;
        if (rx_.size() >= depth())
            fr |= FR_RXFF;
        if (tx_.empty())
            fr |= FR_TXFE;
        return fr;
    }
    case ILPR: return ilpr_;
    case IBRD: return ibrd_;
    case FBRD: return fbrd_;
    case LCRH: return lcrh_;
    case CTL: return ctl_;
    case IFLS: return ifls_;
    case IM: return im_;
    case RIS: return ris_;
    case MIS: return ris_ & im_;
    case DMACTL: return dmactl_;
    case BITADDR9: return addr9_;
    case BITAMASK9: return amask9_;
    case PP: return 0x3; // smart card and 9-bit support
    case CC: return cc_;
    default: return gap_read(offset); // ICR is write-only; the ID registers
    }
}

void Uart::write(uint32_t offset, uint32_t value)
{
    switch (offset) {
    case DR: {
        // A write to a full FIFO is lost.
        if (tx_.size() < depth())
            tx_.push_back(uint8_t(value));
        if (tx_.size() > tx_trigger() || (ctl_ & CTL_EOT))
            ris_ &= ~INT_TX;
        start_tx();
        update();
        return;
    }
    case RSR: rsr_ = 0; return; // ECR: any write clears the error flags
    case FR: return;            // read-only
    case ILPR: ilpr_ = value & 0xFF; return;
    case IBRD: ibrd_ = value & 0xFFFF; return;
    case FBRD: fbrd_ = value & 0x3F; return;
    case LCRH: {
        const bool fifo_off = (lcrh_ & LCRH_FEN) && !(value & LCRH_FEN);
        lcrh_ = value & 0xFF;
        // The divisor takes effect with the LCRH write that follows it.
        div_ibrd_ = ibrd_;
        div_fbrd_ = fbrd_;
        if (fifo_off)
            tx_.clear(); // clearing FEN flushes the transmit FIFO
        if ((lcrh_ & LCRH_BRK) && !tx_shifting_)
            set_tx_level(0);
        else if (!(lcrh_ & LCRH_BRK) && !tx_shifting_ && tx_level_ == 0)
            set_tx_level(1);
        start_tx();
        update();
        return;
    }
    case CTL:
        ctl_ = value & 0xCBBF;
        if (ctl_ & (CTL_SIREN | CTL_SIRLP | CTL_SMART | CTL_RTSEN | CTL_CTSEN))
            gap_write(CTL, value); // IrDA, smart card and hardware flow control
        start_tx();
        update();
        return;
    case IFLS: ifls_ = value & 0x3F; return;
    case IM: im_ = value & kIntBits; update(); return;
    case ICR: ris_ &= ~(value & kIntBits); update(); return;
    case DMACTL:
        dmactl_ = value & 0x7;
        if (dmactl_)
            gap_write(DMACTL, value); // uDMA requests
        return;
    case BITADDR9:
        addr9_ = value & 0x80FF;
        if (addr9_ & BITADDR9_EN)
            gap_write(BITADDR9, value); // 9-bit mode
        return;
    case BITAMASK9: amask9_ = value & 0xFF; return;
    case CC:
        cc_ = value & 0xF;
        if (cc_ != CC_SYSCLK && cc_ != CC_PIOSC)
            gap_write(CC, value); // reserved clock source
        return;
    default: gap_write(offset, value); return;
    }
}

// Reading DR pops the receive FIFO; the debugger sees its head and leaves it there.
bool Uart::peek(uint32_t offset, uint32_t *value)
{
    if (offset == DR) {
        *value = rx_.empty() ? 0 : rx_.front();
        return true;
    }
    return peek_pure(offset, value);
}

} // namespace sim
