// The GPIO operations the key images use, run against the chip model: the pulled-up key
// inputs and their polling word, and the port interrupt operations.
#include <gtest/gtest.h>

#include "library_harness.h"
#include "tm4c123_map.h"

namespace {

// The interrupt registers at the data sheet's offsets, in the library's map and the model's.
static_assert(GPIO_O_IS == 0x404 && GPIO_O_IBE == 0x408 && GPIO_O_IEV == 0x40C && GPIO_O_IM == 0x410 &&
              GPIO_O_RIS == 0x414 && GPIO_O_MIS == 0x418 && GPIO_O_ICR == 0x41C);
static_assert(sim::gpio_reg::IS == 0x404 && sim::gpio_reg::IBE == 0x408 && sim::gpio_reg::IEV == 0x40C &&
              sim::gpio_reg::IM == 0x410 && sim::gpio_reg::RIS == 0x414 && sim::gpio_reg::MIS == 0x418 &&
              sim::gpio_reg::ICR == 0x41C);

constexpr uint32_t kPortD = 0x40007000;
const sim::Pin kPD0{3, 0}, kPD6{3, 6};

// The bit-bang images' key set-up, call for call.
void key_set_up()
{
    SysCtlPeripheralEnable(0xf0000803);
    GPIOPadConfigSet(kPortD, 0x41, 1, 10);
    GPIODirModeSet(kPortD, 0x41, 0);
}

struct PollCase {
    bool pd0_down, pd6_down;
    int32_t word;
};
class KeyPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(KeyPoll, OneReadGivesBothKeysWithClearBitsPressed)
{
    const PollCase &c = GetParam();
    LibraryHarness h;
    key_set_up();
    if (c.pd0_down)
        h.chip.pins.set_external(kPD0, 0);
    if (c.pd6_down)
        h.chip.pins.set_external(kPD6, 0);
    EXPECT_EQ(GPIOPinRead(kPortD, 0x41), c.word);
    EXPECT_FALSE(h.fault);
    uint32_t pur = 0, den = 0, dir = 1;
    h.chip.bus.read32(kPortD + GPIO_O_PUR, &pur);
    h.chip.bus.read32(kPortD + GPIO_O_DEN, &den);
    h.chip.bus.read32(kPortD + GPIO_O_DIR, &dir);
    EXPECT_EQ(pur & 0x41, 0x41u);
    EXPECT_EQ(den & 0x41, 0x41u);
    EXPECT_EQ(dir & 0x41, 0u);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPoll,
                         ::testing::Values(PollCase{false, false, 0x41}, PollCase{true, false, 0x40},
                                           PollCase{false, true, 0x01}, PollCase{true, true, 0x00}));

TEST(GpioIntOps, MaskStatusAndClearActOnTheGivenPinsOnly)
{
    LibraryHarness h;
    key_set_up(); // falling edges by default: a press latches
    GPIOIntEnable(kPortD, 0x40);
    GPIOIntEnable(kPortD, 0x01);
    uint32_t im = 0;
    h.chip.bus.read32(kPortD + GPIO_O_IM, &im);
    EXPECT_EQ(im, 0x41u);
    GPIOIntDisable(kPortD, 0x01);
    h.chip.bus.read32(kPortD + GPIO_O_IM, &im);
    EXPECT_EQ(im, 0x40u) << "closing PD0 leaves PD6 open";

    h.chip.pins.set_external(kPD0, 0);
    h.chip.pins.set_external(kPD6, 0);
    EXPECT_EQ(GPIOIntStatus(kPortD, false), 0x41u) << "raw: both pending";
    EXPECT_EQ(GPIOIntStatus(kPortD, true), 0x40u) << "masked: only the open pin";
    GPIOIntClear(kPortD, 0x40);
    EXPECT_EQ(GPIOIntStatus(kPortD, false), 0x01u);
    EXPECT_EQ(GPIOIntStatus(kPortD, true), 0u);
    EXPECT_FALSE(h.fault);
}

} // namespace
