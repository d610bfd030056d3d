// A chip driven register by register over its bus, with the data sheet's GPIO addresses
// typed here on their own: for tests that check a peripheral's signals on the package pins.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tm4c/chip.h"

struct ChipBench {
    static constexpr uint32_t kRcgcBase = 0x400FE600, kRcgcGpio = 0x400FE608,
                              kGpioHbCtl = 0x400FE06C;
    static constexpr uint32_t kAfsel = 0x420, kDen = 0x51C, kLock = 0x520, kCr = 0x524,
                              kPctl = 0x52C, kLockKey = 0x4C4F434B;
    static uint32_t apb(int port)
    {
        static const uint32_t bases[6] = {0x40004000, 0x40005000, 0x40006000,
                                          0x40007000, 0x40024000, 0x40025000};
        return bases[port];
    }

    ChipBench() : own_(std::make_unique<sim::Chip>()), chip(*own_) {}
    explicit ChipBench(sim::Chip &c) : chip(c) {} // a chip inside a board

private:
    std::unique_ptr<sim::Chip> own_;

public:
    sim::Chip &chip;

    void w(uint32_t addr, uint32_t v) { EXPECT_TRUE(chip.bus.write32(addr, v)) << std::hex << addr; }
    uint32_t r(uint32_t addr)
    {
        uint32_t v = 0;
        EXPECT_TRUE(chip.bus.read32(addr, &v)) << std::hex << addr;
        return v;
    }
    void run(sim::Cycle n) { chip.sched.advance_to(chip.sched.now() + n); }
    // Sets bit `bit` of the RCGC register at `offset` from RCGCWD and waits until it is ready.
    void enable(uint32_t offset, uint32_t bit)
    {
        w(kRcgcBase + offset, r(kRcgcBase + offset) | 1u << bit);
        run(10);
    }
    // Gives `pin` the function of PCTL digit `digit`, unlocking it first where it is locked.
    void route(sim::Pin pin, uint32_t digit)
    {
        enable(0x08, uint32_t(pin.port));
        const uint32_t base = apb(pin.port), m = 1u << pin.bit;
        w(base + kLock, kLockKey);
        w(base + kCr, r(base + kCr) | m);
        w(base + kAfsel, r(base + kAfsel) | m);
        w(base + kPctl, (r(base + kPctl) & ~(0xFu << 4 * pin.bit)) | digit << 4 * pin.bit);
        w(base + kDen, r(base + kDen) | m);
    }
    // Rising and falling edges recorded on `pin` so far.
    size_t edges(sim::Pin pin) const { return chip.pins.edges(pin).size(); }
};
