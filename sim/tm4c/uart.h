// One UART (data sheet chapter 14): DR with the per-character error flags, RSR/ECR, FR, the
// baud-rate divisor IBRD/FBRD latched by LCRH, the line format (5-8 data bits, parity with
// stick parity, one or two stop bits, break), CTL with loopback, high-speed (8x) sampling and
// end-of-transmission, the 16-deep transmit and receive FIFOs (or one-deep holding registers
// with FEN clear), IFLS, and IM/RIS/MIS/ICR with the receive time-out, onto the NVIC.
//
// Frames are put on the unit's Tx signal bit by bit at the baud rate, and the receiver
// samples its Rx signal at the middle of every bit after a falling start edge, as silicon
// does. Bit times are kept in 1/65536 cycles, so a fractional divisor does not drift over a
// stream of characters.
//
// Simplified on purpose: IrDA, smart card, 9-bit mode, modem flow control (RTS/CTS) and uDMA
// are reported as gaps; the timing of a character is fixed by the clock in force when it
// starts; the receiver takes one sample per bit, at its middle (a start bit found high there
// is dropped as a glitch).
#pragma once

#include <cstdint>
#include <string>

#include "../core/fifo.h"
#include "../core/scheduler.h"
#include "nvic.h"
#include "peripheral.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

namespace uart_reg {
constexpr uint32_t DR = 0x000, RSR = 0x004 /* ECR on write */, FR = 0x018, ILPR = 0x020,
                   IBRD = 0x024, FBRD = 0x028, LCRH = 0x02C, CTL = 0x030, IFLS = 0x034,
                   IM = 0x038, RIS = 0x03C, MIS = 0x040, ICR = 0x044, DMACTL = 0x048,
                   BITADDR9 = 0x0A4, BITAMASK9 = 0x0A8, PP = 0xFC0, CC = 0xFC8;
// DR error bits of a received character; RSR holds the same four at bits 3:0.
constexpr uint32_t DR_FE = 1u << 8, DR_PE = 1u << 9, DR_BE = 1u << 10, DR_OE = 1u << 11;
// FR
constexpr uint32_t FR_BUSY = 1u << 3, FR_RXFE = 1u << 4, FR_TXFF = 1u << 5, FR_RXFF = 1u << 6,
                   FR_TXFE = 1u << 7;
// LCRH
constexpr uint32_t LCRH_BRK = 1u << 0, LCRH_PEN = 1u << 1, LCRH_EPS = 1u << 2,
                   LCRH_STP2 = 1u << 3, LCRH_FEN = 1u << 4;
constexpr uint32_t LCRH_WLEN_SHIFT = 5, LCRH_WLEN_MASK = 3u << 5; // data bits - 5
constexpr uint32_t LCRH_SPS = 1u << 7; // stick parity: the bit is !EPS
// CTL
constexpr uint32_t CTL_UARTEN = 1u << 0, CTL_SIREN = 1u << 1, CTL_SIRLP = 1u << 2,
                   CTL_SMART = 1u << 3, CTL_EOT = 1u << 4, CTL_HSE = 1u << 5,
                   CTL_LBE = 1u << 7, CTL_TXE = 1u << 8, CTL_RXE = 1u << 9,
                   CTL_RTS = 1u << 11, CTL_RTSEN = 1u << 14, CTL_CTSEN = 1u << 15;
// IFLS: trigger codes 0-4 = 1/8, 1/4, 1/2, 3/4, 7/8 of the FIFO
constexpr uint32_t IFLS_TX_MASK = 7u << 0, IFLS_RX_SHIFT = 3, IFLS_RX_MASK = 7u << 3;
// IM / RIS / MIS / ICR
constexpr uint32_t INT_RX = 1u << 4, INT_TX = 1u << 5, INT_RT = 1u << 6, INT_FE = 1u << 7,
                   INT_PE = 1u << 8, INT_BE = 1u << 9, INT_OE = 1u << 10, INT_9BIT = 1u << 12;
constexpr uint32_t CC_SYSCLK = 0x0, CC_PIOSC = 0x5;
constexpr uint32_t BITADDR9_EN = 1u << 15;
} // namespace uart_reg

// The format of a character on the line, as the unit is set up now: what a device on the
// other end of the wire must agree on.
struct UartLine {
    uint64_t bit_fp = 0; // one bit in 1/65536 system cycles; 0 = no valid divisor
    int data_bits = 8;
    bool parity = false, even = false, stick = false;
    int stop_bits = 1;
    bool receiving = false; // enabled with its receiver on
    // Start + data + parity + stop bits.
    int frame_bits() const { return 1 + data_bits + (parity ? 1 : 0) + stop_bits; }
    // The parity bit for `data` under this format.
    int parity_bit(uint32_t data) const;
    // The character's bits in line order from bit 0: start 0, data least significant bit
    // first, parity, stop bits 1.
    uint32_t frame(uint32_t data) const;
};

// The first cycle at or after an instant in 1/65536 cycles.
Cycle uart_cycle_at(uint64_t fp);

class Uart : public Peripheral {
public:
    static constexpr int kUnits = 8;
    static constexpr size_t kFifoDepth = 16;
    static constexpr unsigned kFpShift = 16; // fixed point of UartLine::bit_fp

    // Unit 0-7: registers at base(unit), signals U<unit>Tx / U<unit>Rx, NVIC line irq(unit).
    Uart(int unit, Scheduler &sched, Signals &signals, SysCtl &sysctl, Nvic &nvic);
    const char *name() const override { return name_.c_str(); }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override;

    static uint32_t base(int unit) { return 0x4000C000u + 0x1000u * uint32_t(unit); }
    static int irq(int unit);
    static ClockGate gate(int unit) { return ClockGate{0x18, uint32_t(unit)}; } // RCGCUART
    UartLine line() const;

private:
    using Fp = uint64_t;
    Fp now_fp() const { return Fp(sched_.now()) << kFpShift; }
    // Runs `fn` at the first cycle at or after `when`, unless `tok` moved on.
    void at_fp(Fp when, Token &tok, void (Uart::*fn)());
    size_t depth() const { return (lcrh_ & uart_reg::LCRH_FEN) ? kFifoDepth : 1; }
    size_t tx_trigger() const;
    size_t rx_trigger() const;

    void start_tx();
    void tx_bit();
    void set_tx_level(int level);
    void rx_level_changed(int level);
    void rx_sample();
    void rx_timeout();
    void push_rx(uint32_t entry);
    void update();

    const int unit_;
    const std::string name_;
    const SignalId tx_sig_, rx_sig_;
    Scheduler &sched_;
    Signals &signals_;
    SysCtl &sysctl_;
    Nvic &nvic_;

    uint32_t ibrd_ = 0, fbrd_ = 0, lcrh_ = 0, ctl_ = 0, ifls_ = 0, im_ = 0, ris_ = 0,
             ilpr_ = 0, dmactl_ = 0, addr9_ = 0, amask9_ = 0, cc_ = 0;
    uint32_t rsr_ = 0;                // error flags of the last character read, and overrun
    uint32_t div_ibrd_ = 0, div_fbrd_ = 0; // the divisor the last LCRH write latched
    Fifo<uint8_t, kFifoDepth> tx_;
    Fifo<uint16_t, kFifoDepth> rx_;         // data with its FE/PE/BE/OE bits
    bool logged_divisor_ = false;

    // Transmitter: the character on the wire, one event per bit boundary.
    Token tx_tok_;
    bool tx_shifting_ = false;
    Fp tx_start_ = 0, tx_free_ = 0; // start of the frame on the wire; when the line is free
    UartLine tx_line_;
    uint32_t tx_frame_ = 0;         // the frame's bits, start bit first
    int tx_index_ = 0;
    int tx_level_ = 1;

    // Receiver: started by a falling edge, samples at the middle of each bit.
    Token rx_tok_, rt_tok_;
    bool rx_busy_ = false;
    Fp rx_start_ = 0;
    UartLine rx_line_;
    uint32_t rx_frame_ = 0;
    int rx_index_ = 0;
    bool rx_overrun_pending_ = false; // the next character stored carries OE
};

} // namespace sim
