// Reads the bytes an LCD controller's serial interface would take from the pins: while CS is
// low, SI is shifted in on each rising SCL edge, most significant bit first, and A0 at the
// eighth edge says command (0) or display data (1). CS high restarts the bit count.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

#include "core/pins.h"

struct LcdWiring {
    sim::Pin cs, a0, scl, si, rst;
};
// CS PB1 and RST PE5 in both transports; A0 PC6, SCL PD0 (SSI3Clk), SI PD3 (SSI3Tx) over SSI;
// A0 PD1, SCL PC6, SI PC7 when bit-banged.
inline LcdWiring ssi_wiring() { return {{1, 1}, {2, 6}, {3, 0}, {3, 3}, {4, 5}}; }
inline LcdWiring bitbang_wiring() { return {{1, 1}, {3, 1}, {2, 6}, {2, 7}, {4, 5}}; }

struct LcdByte {
    uint8_t value;
    bool data;               // A0 high at the last bit
    sim::Cycle first, last;  // rising edges of its first and last bit
    bool a0_steady;          // A0 did not change between the first and the last bit
    bool operator==(const LcdByte &o) const { return value == o.value && data == o.data; }
};

class LcdBusDecoder {
public:
    LcdBusDecoder(sim::Pins &pins, LcdWiring w) : s_(std::make_shared<State>(pins, w))
    {
        // The listeners share the state, so they stay valid whatever is destroyed first.
        auto s = s_;
        pins.on_change(w.scl, [s](sim::Pin, int level, sim::Cycle when) {
            if (level)
                s->rising(when);
        });
        pins.on_change(w.cs, [s](sim::Pin, int level, sim::Cycle) {
            if (level) {
                ++s->cs_rises;
                s->bits = 0;
            }
        });
    }

    const std::vector<LcdByte> &bytes() const { return s_->bytes; }
    int cs_rises() const { return s_->cs_rises; }
    // Rising clock edges while CS was high: bits the controller ignores.
    int deselected_clocks() const { return s_->deselected; }

private:
    struct State {
        State(sim::Pins &p, LcdWiring wiring) : pins(p), w(wiring) {}
        sim::Pins &pins;
        LcdWiring w;
        std::vector<LcdByte> bytes;
        int cs_rises = 0, deselected = 0, bits = 0;
        uint8_t value = 0;
        int a0_first = 0;
        sim::Cycle first = 0;

        void rising(sim::Cycle when)
        {
            if (pins.level(w.cs)) {
                ++deselected;
                return;
            }
            if (bits == 0) {
                first = when;
                a0_first = pins.level(w.a0);
            }
            value = uint8_t(value << 1 | pins.level(w.si));
            if (++bits == 8) {
                const int a0 = pins.level(w.a0);
                bytes.push_back({value, a0 != 0, first, when, a0 == a0_first});
                bits = 0;
                value = 0;
            }
        }
    };
    std::shared_ptr<State> s_;
};

inline std::ostream &operator<<(std::ostream &os, const LcdByte &b)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s 0x%02X", b.data ? "data" : "cmd", b.value);
    return os << buf;
}

// Byte-stream builders for expectations.
using LcdBytes = std::vector<LcdByte>;
inline LcdByte lcd_cmd(uint8_t v) { return {v, false, 0, 0, true}; }
inline LcdByte lcd_data(uint8_t v) { return {v, true, 0, 0, true}; }

inline LcdBytes lcd_cmds(std::initializer_list<uint8_t> v)
{
    LcdBytes out;
    for (uint8_t b : v)
        out.push_back(lcd_cmd(b));
    return out;
}
inline LcdBytes lcd_data_run(const std::vector<uint8_t> &v)
{
    LcdBytes out;
    for (uint8_t b : v)
        out.push_back(lcd_data(b));
    return out;
}
inline void lcd_append(LcdBytes &to, const LcdBytes &more) { to.insert(to.end(), more.begin(), more.end()); }

// Page, then column high and low halves.
inline LcdBytes lcd_address(unsigned page, unsigned col)
{
    return lcd_cmds({uint8_t(0xB0 + page), uint8_t(0x10 + (col >> 4)), uint8_t(col & 0xF)});
}

// One drawing call's traffic: the upper half into page 2 * row, the lower into 2 * row + 1,
// both from column `col`.
inline LcdBytes lcd_cell(unsigned row, unsigned col, const std::vector<uint8_t> &upper,
                         const std::vector<uint8_t> &lower)
{
    LcdBytes out = lcd_address(2 * row, col);
    lcd_append(out, lcd_data_run(upper));
    lcd_append(out, lcd_address(2 * row + 1, col));
    lcd_append(out, lcd_data_run(lower));
    return out;
}

// The controller set-up after the reset pulse, up to the display polarity.
inline LcdBytes lcd_set_up()
{
    return lcd_cmds({0xE2, 0x2C, 0x2E, 0x2F, 0x23, 0x81, 0x28, 0xA2, 0xC8, 0xA0});
}

// A full clear: pages 0-8, each from column 0, 132 zero bytes each.
inline LcdBytes lcd_clear()
{
    LcdBytes out;
    for (unsigned p = 0; p < 9; ++p) {
        lcd_append(out, lcd_address(p, 0));
        lcd_append(out, lcd_data_run(std::vector<uint8_t>(132, 0)));
    }
    return out;
}

// Column bytes of an 8x8 row-layout block: bit i of column j is pixel j (bit 7 - j) of row i.
inline std::vector<uint8_t> lcd_transpose(const uint8_t *rows)
{
    std::vector<uint8_t> cols(8, 0);
    for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i)
            cols[j] |= uint8_t(((rows[i] >> (7 - j)) & 1) << i);
    return cols;
}

// Splits a stream where two bytes are more than `gap` cycles apart.
inline std::vector<LcdBytes> lcd_bursts(const LcdBytes &all, sim::Cycle gap)
{
    std::vector<LcdBytes> out;
    for (size_t i = 0; i < all.size(); ++i) {
        if (i == 0 || all[i].first - all[i - 1].last > gap)
            out.emplace_back();
        out.back().push_back(all[i]);
    }
    return out;
}
