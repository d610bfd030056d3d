// vboard list, list --peripherals and --version: what the build can run and what the model
// covers, as the user sees it.
#include <gtest/gtest.h>

#include <sstream>

#include "vboard_process.h"

namespace {

std::string line_of(const std::string &text, const std::string &start)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(start, 0) == 0)
            return line;
    return "";
}

TEST(VboardList, EveryRealImageWithItsClockInputsAndOutputs)
{
    const Child c = run_vboard({"list"});
    ASSERT_EQ(c.status, 0) << c.err;
    const struct {
        const char *image;
        std::vector<const char *> shows;
    } cases[] = {
        {"skewbank ", {"16 MHz", "wheel (PE0)", "PWM PB4 PB5 PB6 PB7 PC4 PC5 PE4 PE5"}},
        {"stridedrive ", {"wheel (PE0)", "stepper"}},
        {"screentour ", {"20 MHz", "LCD (bitbang)"}},
        {"knobview ", {"keys PD0 PD6", "wheel (PE0)", "LCD (bitbang)"}},
        {"brushdrive ", {"motor sensor (PB2)", "PWM PB4, ", "LCD (ssi)", "DC motor"}},
    };
    for (const auto &k : cases) {
        const std::string line = line_of(c.out, k.image);
        ASSERT_FALSE(line.empty()) << k.image << "\n" << c.out;
        for (const char *s : k.shows)
            EXPECT_NE(line.find(s), std::string::npos) << line;
    }
    EXPECT_EQ(c.out.find("probe"), std::string::npos) << "test images are not listed\n" << c.out;
}

TEST(VboardList, PeripheralsFromTheModelAndTheGapsBeside)
{
    const Child c = run_vboard({"list", "--peripherals"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(line_of(c.out, "PWM0 ").find("0x40028000-0x40028FFF  RCGCPWM (0x640) bit 0"), std::string::npos) << c.out;
    EXPECT_NE(line_of(c.out, "SSI3 ").find("RCGCSSI (0x61C) bit 3"), std::string::npos) << c.out;
    EXPECT_FALSE(line_of(c.out, "SYSCTL ").empty());
    const size_t gaps = c.out.find("Not modelled");
    ASSERT_NE(gaps, std::string::npos);
    EXPECT_NE(c.out.find("I2C0", gaps), std::string::npos);
    EXPECT_EQ(c.out.find("PWM0", gaps), std::string::npos) << "a modelled block is no gap";
    EXPECT_EQ(c.out.find("UART0", gaps), std::string::npos) << "a modelled block is no gap";
}

TEST(VboardVersion, NamesItsOwnAndTheEmulatorsVersion)
{
    const Child c = run_vboard({"--version"});
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out.rfind("vboard ", 0), 0u) << c.out;
    EXPECT_NE(c.out.find("\nUnicorn 2."), std::string::npos) << c.out;
}

} // namespace
