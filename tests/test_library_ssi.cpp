// The library's SSI operations against the model: the register values for a bit rate, and
// the waits of SSIDataPut and SSIBusy on the real FIFO.
#include <gtest/gtest.h>

#include "library_harness.h"

namespace {

constexpr uint32_t SSI3 = 0x4000B000;
constexpr uint32_t CR0 = SSI3 + 0x000, CR1 = SSI3 + 0x004, CPSR = SSI3 + 0x010;

uint32_t reg(LibraryHarness &h, uint32_t addr)
{
    uint32_t v = 0;
    EXPECT_TRUE(h.chip.bus.read32(addr, &v));
    return v;
}

struct Config {
    uint32_t clock, protocol, bitrate, width;
    uint32_t cpsdvsr, scr;
    uint32_t mode_bits; // SPH bit 7, SPO bit 6
};

class SsiConfig : public ::testing::TestWithParam<Config> {};

TEST_P(SsiConfig, PicksTheSmallestPrescalerThatReachesTheRate)
{
    const Config c = GetParam();
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0001C03);
    SSIConfigSetExpClk(SSI3, c.clock, c.protocol, 0, c.bitrate, c.width);
    EXPECT_EQ(reg(h, CPSR), c.cpsdvsr);
    EXPECT_EQ(reg(h, CR0), c.scr << 8 | c.mode_bits | (c.width - 1));
    EXPECT_EQ(reg(h, CR1), 0u) << "master, and left disabled";
    EXPECT_FALSE(h.fault);
    EXPECT_EQ(h.chip.gaps.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SsiConfig,
    ::testing::Values(Config{12500000, 0, 50000, 8, 2, 124, 0},      // the display: 250 clocks a bit
                      Config{20000000, 0, 50000, 8, 2, 199, 0},      // 400 clocks a bit
                      Config{80000000, 0, 50000, 8, 8, 199, 0},      // 1600: needs a prescaler of 8
                      Config{16000000, 0, 4000000, 8, 2, 1, 0},      // 16 MHz / (2 * 2)
                      Config{16000000, 0, 16000000, 8, 2, 0, 0},     // too fast: clock / 2
                      Config{20000000, 3, 50000, 16, 2, 199, 0xC0},  // mode 3, 16-bit frames
                      Config{20000000, 1, 50000, 4, 2, 199, 0x80})); // mode 1: second edge

TEST(SsiTransmit, DataPutWaitsForRoomAndBusyCoversTheLastFrame)
{
    LibraryHarness h;
    SysCtlPeripheralEnable(0xF0001C03);
    SSIConfigSetExpClk(SSI3, 12500000, 0, 0, 50000, 8);
    SSIEnable(SSI3);
    EXPECT_EQ(reg(h, CR1), 2u);
    EXPECT_FALSE(SSIBusy(SSI3));

    // The first frame goes straight to the shifter: eight more fit in the FIFO, and the
    // tenth has to wait for the first to leave (2000 cycles at 250 a bit).
    const sim::Cycle start = h.chip.sched.now();
    for (uint32_t i = 0; i < 9; ++i)
        SSIDataPut(SSI3, i);
    EXPECT_LT(h.chip.sched.now() - start, 2000u);
    EXPECT_EQ(SSIDataPutNonBlocking(SSI3, 0xEE), 0) << "FIFO full";
    SSIDataPut(SSI3, 9);
    EXPECT_GE(h.chip.sched.now() - start, 2000u);
    EXPECT_TRUE(SSIBusy(SSI3));
    while (SSIBusy(SSI3)) {
    }
    // Ten frames of 2000 cycles with half a bit between them.
    EXPECT_GE(h.chip.sched.now() - start, 10 * 2000u + 9 * 125);
    EXPECT_EQ(SSIDataPutNonBlocking(SSI3, 0x55), 1);
    SSIDisable(SSI3);
    EXPECT_EQ(reg(h, CR1), 0u);
    EXPECT_FALSE(h.fault);
}

} // namespace
