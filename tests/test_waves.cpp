// PWM outputs carried as waves: the same pads, edge logs, status bits, counter values and
// motor speeds as when every edge is an event. Each comparison runs the same script twice,
// once with a listener on the pads (which keeps every edge an event) and once without.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "board/board.h"
#include "board/st7565.h"
#include "core/wave.h"
#include "library_harness.h"

namespace {

using sim::Cycle;
using sim::Pin;
using sim::Wave;

Wave make_wave(Cycle origin, Cycle period, std::vector<std::pair<Cycle, int>> changes)
{
    Wave w;
    w.origin = origin;
    w.period = period;
    for (const auto &[at, level] : changes) {
        w.at[w.count] = at;
        w.level[w.count++] = uint8_t(level);
    }
    return w;
}

// Every question a wave answers, against walking it cycle by cycle.
TEST(Wave, AnswersAsAWalkThroughItsCycles)
{
    const Wave waves[] = {
        make_wave(100, 10, {{3, 1}, {7, 0}}),                 // a pulse inside the period
        make_wave(0, 8, {{4, 0}, {8, 1}}),                    // high at the start, a change at the end
        make_wave(40, 12, {{1, 1}, {6, 0}, {7, 1}, {12, 0}}), // two pulses
        make_wave(17, 20, {{10, 1}, {20, 0}}),                // a square wave
    };
    for (const Wave &w : waves) {
        SCOPED_TRACE("origin " + std::to_string(w.origin) + " period " + std::to_string(w.period));
        int level = w.initial_level();
        uint64_t edges = 0, rises = 0, falls = 0;
        Cycle high = 0;
        std::vector<Cycle> at;
        for (Cycle c = w.origin; c < w.origin + 10 * w.period; ++c) {
            if (c > w.origin) {
                const Cycle r = (c - w.origin - 1) % w.period + 1;
                for (int i = 0; i < w.count; ++i)
                    if (w.at[i] == r && w.level[i] != level) {
                        level = w.level[i];
                        ++edges;
                        (level ? rises : falls)++;
                        at.push_back(c);
                    }
            }
            ASSERT_EQ(w.level_at(c), level) << "at " << c;
            ASSERT_EQ(w.edges_to(c), edges) << "at " << c;
            ASSERT_EQ(w.edges_to(c, 1), rises) << "at " << c;
            ASSERT_EQ(w.edges_to(c, 0), falls) << "at " << c;
            ASSERT_EQ(w.high_to(c), high) << "at " << c;
            high += level; // [c, c + 1) is at the level reached at c
        }
        for (const Cycle start : {w.origin, w.origin + 1, w.origin + w.period + 2}) {
            Wave::Cursor cursor(w, start);
            for (Cycle c = start; c < w.origin + 10 * w.period; c += 1 + c % 3)
                ASSERT_EQ(cursor.level_at(c), w.level_at(c)) << "from " << start << " at " << c;
        }
        for (size_t j = 0; j < at.size(); ++j) {
            ASSERT_EQ(w.edge_cycle(j), at[j]);
            ASSERT_EQ(w.edge_level(j), int(j % 2 == 0 ? !w.initial_level() : w.initial_level()));
        }
        for (const auto &[first, end] : {std::pair<size_t, size_t>{0, at.size()}, {3, at.size() - 2}, {5, 5}}) {
            std::vector<Cycle> walked;
            w.for_each_edge(first, end, [&](Cycle c, int level) {
                ASSERT_EQ(level, w.edge_level(first + walked.size()));
                walked.push_back(c);
            });
            EXPECT_EQ(walked, std::vector<Cycle>(at.begin() + long(first), at.begin() + long(end)));
        }
        EXPECT_EQ(w.edges_in(w.origin + 3, w.origin + 3 * w.period), w.edges_to(w.origin + 3 * w.period) - w.edges_to(w.origin + 3));
        EXPECT_EQ(w.high_in(w.origin + 5, w.origin + 5), 0u);
    }
}

// The motor sums a wave's high time at once where every cycle is the same whole number of
// picoseconds, and edge by edge where it is not: either way as if every edge had come alone.
TEST(WaveMotor, FollowsAWaveAsItFollowsItsEdges)
{
    for (const uint32_t hz : {16000000u, 66666667u}) {
        SCOPED_TRACE("clock " + std::to_string(hz));
        double rps[2], drive[2];
        uint64_t sensor[2];
        for (const bool waved : {false, true}) {
            sim::Board board;
            sim::DcMotor &motor = board.attach_motor();
            sim::Pins &pins = board.chip.pins;
            sim::Scheduler &sched = board.chip.sched;
            board.chip.time.clock_changed(0, hz);
            for (Pin p : {sim::DcMotor::kEnable, sim::DcMotor::kForward, sim::DcMotor::kReverse})
                pins.configure(p, sim::PinMode::Output, "", true, false, false);
            pins.drive(sim::DcMotor::kEnable, 1);
            const Cycle period = 1000, high = 357;
            const Wave w = make_wave(sched.now(), period, {{period - high, 1}, {period, 0}});
            if (waved) {
                ASSERT_TRUE(pins.can_take_wave(sim::DcMotor::kForward));
                pins.drive_wave(sim::DcMotor::kForward, w, nullptr);
            } else {
                // The same edges, each its own event.
                for (uint64_t j = 0; w.edge_cycle(j) < 30 * hz / 1000; ++j)
                    sched.at(w.edge_cycle(j), [&pins, level = w.edge_level(j)] {
                        pins.drive(sim::DcMotor::kForward, level);
                    });
            }
            sched.advance_to(Cycle(25) * hz / 1000); // 25 ms: 25 averaging windows
            rps[waved] = motor.rps();
            drive[waved] = motor.drive();
            sensor[waved] = motor.sensor_edges();
            if (waved)
                EXPECT_TRUE(pins.waved(sim::DcMotor::kForward));
        }
        EXPECT_GT(rps[0], 0.0);
        EXPECT_NEAR(drive[0], 0.357, 0.01);
        EXPECT_EQ(rps[0], rps[1]);
        EXPECT_EQ(drive[0], drive[1]);
        EXPECT_EQ(sensor[0], sensor[1]);
    }
}

constexpr uint32_t PWM0 = 0x40028000, GPIOB = 0x40005000;
const Pin kPads[6] = {{1, 6}, {1, 7}, {1, 4}, {1, 5}, {4, 4}, {4, 5}}; // M0PWM0-5

// What a script of register traffic sees along the way, and edge logs at the end.
struct Seen {
    std::vector<uint64_t> values;
    std::vector<std::vector<std::pair<Cycle, int>>> logs;
    bool waved = false; // a pad carried a wave at some point

    void log_edges(const sim::Pins &pins, Pin p)
    {
        values.push_back(pins.dropped_edges(p));
        std::vector<std::pair<Cycle, int>> log;
        for (const sim::Edge &e : pins.edges(p))
            log.emplace_back(e.cycle, e.level);
        logs.push_back(log);
    }
};

// The script with a listener on its pads (every edge an event) and without (waves).
void expect_same(Seen (*script)(bool watched), size_t min_edges)
{
    const Seen events = script(true), waves = script(false);
    EXPECT_FALSE(events.waved);
    EXPECT_TRUE(waves.waved);
    EXPECT_EQ(events.values, waves.values);
    ASSERT_EQ(events.logs.size(), waves.logs.size());
    for (size_t i = 0; i < events.logs.size(); ++i) {
        EXPECT_GT(events.logs[i].size(), min_edges) << "log " << i;
        EXPECT_EQ(events.logs[i], waves.logs[i]) << "log " << i;
    }
}

Seen run_script(bool watched)
{
    LibraryHarness h;
    Seen seen;
    auto &pins = h.chip.pins;
    pins.set_edge_capacity(64);
    if (watched)
        for (Pin p : kPads)
            pins.on_change(p, [](Pin, int, Cycle) {});
    auto look = [&] {
        seen.values.push_back(h.chip.sched.now());
        for (Pin p : kPads) {
            seen.values.push_back(uint64_t(pins.level(p)));
            seen.waved |= pins.waved(p);
        }
        seen.values.push_back(GPIOIntStatus(GPIOB, false));
        seen.values.push_back(hw_read32(PWM0 + 0x54)); // generator 0's counter
        seen.values.push_back(hw_read32(PWM0 + 0x94)); // generator 1's counter
        seen.values.push_back(hw_read32(PWM0 + 0xD4)); // generator 2's counter
    };
    SysCtlPeripheralEnable(0xF0004000);
    SysCtlPeripheralEnable(0xF0000801);
    GPIOPinConfigure(0x11804); // PB6 M0PWM0
    GPIOPinConfigure(0x11C04); // PB7 M0PWM1
    GPIOPinConfigure(0x11004); // PB4 M0PWM2
    GPIOPinConfigure(0x11404); // PB5 M0PWM3
    GPIOPinTypePWM(GPIOB, 0xF0);
    SysCtlPeripheralEnable(0xF0000804);
    GPIOPinConfigure(0x00041004); // PE4 M0PWM4
    GPIOPinConfigure(0x00041404); // PE5 M0PWM5
    GPIOPinTypePWM(0x40024000, 0x30);
    // The reset sense: falling edges latch the status.
    // Generator 0 counts up and down, a centred pulse on A and on the inverted B.
    PWMGenConfigure(PWM0, 0x40, 2);
    PWMGenPeriodSet(PWM0, 0x40, 1000);
    PWMPulseWidthSet(PWM0, 0x40, 300);
    PWMPulseWidthSet(PWM0, 0x41, 700);
    hw_write32(PWM0 + 0x00C, 0x02); // PWMINVERT: output 1
    // Generator 1 counts down; A inverts at every load, so it repeats every two periods.
    PWMGenConfigure(PWM0, 0x80, 0);
    PWMGenPeriodSet(PWM0, 0x80, 333);
    hw_write32(PWM0 + 0xA0, 1u << 2);           // GENA: invert on load
    hw_write32(PWM0 + 0xA4, (3u << 0) | (2u << 6)); // GENB: high at zero, low at compare A down
    PWMPulseWidthSet(PWM0, 0x82, 100);
    // Generator 2 through the dead band: A' rises 120 clocks late, B' 310.
    PWMGenConfigure(PWM0, 0xC0, 2);
    PWMGenPeriodSet(PWM0, 0xC0, 1000);
    PWMPulseWidthSet(PWM0, 0xC4, 300);
    PWMDeadBandEnable(PWM0, 0xC0, 120, 310);
    PWMOutputState(PWM0, 0x3F, true);
    PWMGenEnable(PWM0, 0x40);
    PWMGenEnable(PWM0, 0x80);
    PWMGenEnable(PWM0, 0xC0);
    for (int i = 0; i < 5; ++i) {
        h.tick(1234 + 97 * Cycle(i));
        look();
    }
    GPIOIntClear(GPIOB, 0xF0);
    h.tick(20000);
    look();
    // Short spans, some with only rising edges in them: only falling ones may latch.
    for (int i = 0; i < 40; ++i) {
        GPIOIntClear(GPIOB, 0xF0);
        h.tick(53);
        seen.values.push_back(GPIOIntStatus(GPIOB, false));
    }
    PWMPulseWidthSet(PWM0, 0x40, 120); // takes effect at the counter's next zero
    h.tick(3001);
    look();
    // Generator 2 looked at in every phase of its period, dead-band delays included; then a
    // pulse shorter than A''s delay, which swallows it.
    for (int i = 0; i < 60; ++i) {
        h.tick(3000 + 37 * Cycle(i));
        look();
    }
    PWMPulseWidthSet(PWM0, 0xC4, 100);
    for (int i = 0; i < 20; ++i) {
        h.tick(2000 + 53 * Cycle(i));
        look();
    }
    SysCtlPWMClockSet(0x00100000 | (1u << 17)); // PWM clock = system clock / 4
    h.tick(50000);
    look();
    GPIOIntClear(GPIOB, 0xF0);
    GPIOIntEnable(GPIOB, 0x10); // PB4's edges now raise the interrupt: they are needed in time
    h.tick(7777);
    look();
    seen.values.push_back(GPIOIntStatus(GPIOB, true));
    seen.values.push_back(h.chip.nvic.any_pending());
    GPIOIntDisable(GPIOB, 0x10);
    PWMOutputState(PWM0, 0x02, false);
    h.tick(100000);
    look();
    pins.set_edge_capacity(40); // the ring keeps what it has, and drops one edge per edge
    PWMSyncTimeBase(PWM0, 0x03);
    h.tick(400000); // long enough to drop edges from the logs: only the newest fit
    look();
    for (Pin p : kPads)
        seen.log_edges(pins, p);
    return seen;
}

TEST(PwmWaves, SeeWhatEveryEdgeAsAnEventWouldHaveShown) { expect_same(run_script, 10); }

constexpr uint32_t SSI3 = 0x4000B000, GPIOD = 0x40007000;
const Pin kClk{3, 0}, kRx{3, 2}, kTx{3, 3};

// An SSI script: the LCD's bytes with their cycles, the receive FIFO, the status and lines
// along the way, and the edge logs of Clk and Tx.
Seen run_ssi_script(bool watched)
{
    LibraryHarness h;
    Seen seen;
    auto &pins = h.chip.pins;
    sim::St7565 lcd(pins);
    lcd.attach(sim::kLcdWiringSsi);
    if (watched)
        for (Pin p : {kClk, kTx})
            pins.on_change(p, [](Pin, int, Cycle) {});
    auto look = [&] {
        seen.values.push_back(h.chip.sched.now());
        seen.values.push_back(lcd.bytes().size());
        seen.values.push_back(lcd.aborted_bytes());
        seen.values.push_back(hw_read32(SSI3 + 0x00C)); // SR
        seen.values.push_back(uint64_t(pins.level(kClk)) << 1 | uint64_t(pins.level(kTx)));
        seen.values.push_back(GPIOIntStatus(GPIOD, false));
        seen.waved |= pins.waved(kClk);
        while (hw_read32(SSI3 + 0x00C) & 0x04) // RNE: what came in on Rx
            seen.values.push_back(hw_read32(SSI3 + 0x008));
    };
    SysCtlPeripheralEnable(0xF0000801); // GPIOB
    SysCtlPeripheralEnable(0xF0000802); // GPIOC
    SysCtlPeripheralEnable(0xF0000804); // GPIOE
    SysCtlPeripheralEnable(0xF0000803); // GPIOD
    SysCtlPeripheralEnable(0xF0001C03); // SSI3
    GPIOPinTypeGPIOOutput(0x40005000, 0x02); // CS on PB1
    GPIOPinTypeGPIOOutput(0x40006000, 0x40); // A0 on PC6
    GPIOPinTypeGPIOOutput(0x40024000, 0x20); // RST on PE5
    GPIOPinWrite(0x40024000, 0x20, 0x20);
    GPIOPinWrite(0x40006000, 0x40, 0x40);
    GPIOPinConfigure(0x00030001); // PD0 SSI3Clk
    GPIOPinConfigure(0x00030801); // PD2 SSI3Rx
    GPIOPinConfigure(0x00030C01); // PD3 SSI3Tx
    GPIOPinTypeSSI(GPIOD, 0x0D);
    SSIConfigSetExpClk(SSI3, 16000000, 0, 0, 400000, 8);
    SSIEnable(SSI3);
    GPIOPinWrite(0x40005000, 0x02, 0); // CS low
    const uint8_t bytes[] = {0xA5, 0x00, 0xFF, 0x3C, 0x81, 0x7E, 0x18, 0xC3};
    for (int i = 0; i < 8; ++i) {
        SSIDataPut(SSI3, bytes[i]);
        h.tick(97 + 131 * Cycle(i)); // now and then in the middle of a frame
        look();
    }
    h.tick(5000);
    look();
    // The Rx line changes in the middle of a frame; then the Tx pad leaves the port.
    SSIDataPut(SSI3, 0x55);
    h.tick(150);
    pins.set_external(kRx, 1);
    h.tick(200);
    look();
    // Rx toggles at every phase of a frame (a half bit is 20 cycles here).
    for (int i = 0; i < 24; ++i) {
        SSIDataPut(SSI3, 0x5Au ^ uint32_t(i));
        h.tick(37 + 7 * Cycle(i) + Cycle(i % 3));
        pins.set_external(kRx, i & 1);
        h.tick(420);
        look();
    }
    SSIDataPut(SSI3, 0x66);
    h.tick(130);
    GPIOPinTypeGPIOOutput(GPIOD, 0x08);
    h.tick(60);
    look();
    GPIOPinTypeSSI(GPIOD, 0x08);
    h.tick(2000);
    // CS goes high in the middle of a byte: the controller throws the partial byte away.
    SSIDataPut(SSI3, 0x99);
    h.tick(170);
    GPIOPinWrite(0x40005000, 0x02, 0x02);
    h.tick(40);
    look();
    GPIOPinWrite(0x40005000, 0x02, 0);
    h.tick(2000);
    // Clock mode 3, 12-bit frames: the controller takes the first eight bits of each.
    SSIDisable(SSI3);
    SSIConfigSetExpClk(SSI3, 16000000, 3, 0, 250000, 12);
    SSIEnable(SSI3);
    for (int i = 0; i < 6; ++i) {
        SSIDataPut(SSI3, 0xABCu + 0x111u * uint32_t(i));
        h.tick(211);
        look();
    }
    h.tick(10000);
    look();
    for (const sim::LcdByte &b : lcd.bytes()) {
        seen.values.push_back(b.at);
        seen.values.push_back(uint64_t(b.data) << 8 | b.value);
    }
    seen.log_edges(pins, kClk);
    seen.log_edges(pins, kTx);
    return seen;
}

TEST(SsiWaves, SeeWhatEveryClockEdgeAsAnEventWouldHaveShown) { expect_same(run_ssi_script, 100); }

} // namespace
