// One synchronous serial port (data sheet chapter 15, SSI) as a master in the Freescale SPI
// frame format: CR0/CR1, the 8-deep transmit and receive FIFOs, SR, the bit-rate prescaler,
// the interrupt registers and the clock-source register. Frames are shifted out bit by bit
// on the port's Clk/Fss/Tx signals at the bit rate from the system clock, most significant
// bit first, and every frame shifts one frame in from the Rx signal.
//
// Simplified on purpose: slave mode, the synchronous serial and MICROWIRE formats, the PIOSC clock source
// and uDMA are not modelled (they are reported as gaps); the receive time-out interrupt is
// never raised; back-to-back frames are separated by half a bit time with Fss high in every
// clock mode; a frame in progress when SSE is cleared still completes.
//
// A frame whose pads are seen only by observers that can take edges after the fact (the LCD,
// the GPIO port's status logic) goes out as a wave on the Clk and Tx pads (sim/core/wave.h):
// one event at its end in place of one per clock edge.
#pragma once

#include <cstdint>
#include <string>

#include "nvic.h"
#include "peripheral.h"
#include "../core/fifo.h"
#include "../core/pins.h"
#include "../core/scheduler.h"
#include "signals.h"
#include "sysctl.h"

namespace sim {

namespace ssi_reg {
constexpr uint32_t CR0 = 0x000, CR1 = 0x004, DR = 0x008, SR = 0x00C, CPSR = 0x010, IM = 0x014,
                   RIS = 0x018, MIS = 0x01C, ICR = 0x020, DMACTL = 0x024, CC = 0xFC8;
// CR0
constexpr uint32_t CR0_DSS_MASK = 0xFu; // bits per frame - 1; 3-15 valid
constexpr uint32_t CR0_FRF_SHIFT = 4, CR0_FRF_MASK = 3u << 4; // 0 = Freescale SPI
constexpr uint32_t CR0_SPO = 1u << 6; // clock idles high
constexpr uint32_t CR0_SPH = 1u << 7; // data captured on the second clock edge
constexpr uint32_t CR0_SCR_SHIFT = 8, CR0_SCR_MASK = 0xFFu << 8;
// CR1
constexpr uint32_t CR1_LBM = 1u << 0; // loopback: Rx taken from the transmit shifter
constexpr uint32_t CR1_SSE = 1u << 1;
constexpr uint32_t CR1_MS = 1u << 2; // 1 = slave
constexpr uint32_t CR1_SOD = 1u << 3;
constexpr uint32_t CR1_EOT = 1u << 4; // TXRIS means "all sent" instead of "FIFO half empty"
// SR
constexpr uint32_t SR_TFE = 1u << 0, SR_TNF = 1u << 1, SR_RNE = 1u << 2, SR_RFF = 1u << 3,
                   SR_BSY = 1u << 4;
// IM / RIS / MIS; ICR clears the two latched ones.
constexpr uint32_t INT_ROR = 1u << 0; // receive overrun
constexpr uint32_t INT_RT = 1u << 1;  // receive time-out
constexpr uint32_t INT_RX = 1u << 2;  // receive FIFO at least half full
constexpr uint32_t INT_TX = 1u << 3;  // transmit FIFO at most half full
constexpr uint32_t CPSR_MASK = 0xFEu; // CPSDVSR, even
} // namespace ssi_reg

class Ssi : public Peripheral, private WaveSource {
public:
    // `signal_prefix` names the port's signals ("SSI3" -> SSI3Clk, SSI3Fss, SSI3Tx, SSI3Rx).
    Ssi(const char *signal_prefix, int irq, Scheduler &sched, Signals &signals, Pins &pins, Nvic &nvic);
    const char *name() const override { return name_.c_str(); }
    uint32_t read(uint32_t offset) override;
    void write(uint32_t offset, uint32_t value) override;
    void reset() override;
    bool peek(uint32_t offset, uint32_t *value) override;
    // The status: the FIFOs and the shifter change only by writes and the shifting's events.
    bool read_is_pure(uint32_t offset) const override;

    static constexpr int kUnits = 4;
    static constexpr size_t kFifoDepth = 8;
    // SSI0-3: registers, NVIC line and clock gate (RCGCSSI bit n).
    static uint32_t base(int unit) { return 0x40008000u + 0x1000u * uint32_t(unit); }
    static int irq(int unit)
    {
        static const int irqs[kUnits] = {7, 34, 57, 58};
        return irqs[unit];
    }
    static ClockGate gate(int unit) { return ClockGate{0x1C, uint32_t(unit)}; }

private:
    void start_frame();
    void clock_edge(int edge);
    void end_frame();
    void put_tx_bit();
    // The frame's state after its first `edges` clock edges, from its start; with `tx`
    // given, the changes of that line too.
    struct FrameState {
        int next_bit, tx_level;
        uint16_t in;
    };
    FrameState frame_after(int edges, Wave *tx) const;
    const Wave &clock_wave(Cycle now);
    bool start_wave();
    void leave_wave() override;
    void release_pads();
    bool busy() const { return shifting_ || !tx_.empty(); }
    uint32_t raw_status() const;
    void update();

    const std::string name_;
    const SignalId clk_, fss_, tx_sig_, rx_sig_;
    const int irq_;
    Scheduler &sched_;
    Signals &signals_;
    Pins &pins_;
    Nvic &nvic_;
    Token token_;

    uint32_t cr0_ = 0, cr1_ = 0, cpsr_ = 0, im_ = 0, latched_ = 0;
    Fifo<uint16_t, kFifoDepth> tx_, rx_;

    // The frame on the wire: its bits, the half-bit time and the clock mode it started with.
    bool shifting_ = false;
    Cycle idle_at_ = 0; // the wire is free for the next frame from here
    uint16_t out_ = 0, in_ = 0;
    int bits_ = 0, next_bit_ = 0;
    Cycle half_ = 0;
    bool spo_ = false, sph_ = false, loopback_ = false;
    int tx_level_ = 0;
    // A frame going out as a wave: where it started, the Rx level it samples (a change of
    // Rx brings the frame back to events), and the pads.
    bool waving_ = false;
    Cycle frame_start_ = 0;
    int frame_rx_ = 0;
    FrameState frame_start_state_{}, frame_end_state_{};
    int wave_pads_ = 0;
    Wave clk_wave_; // the last frame's clock, kept for the next one
    Pin wave_pad_[8];
};

} // namespace sim
