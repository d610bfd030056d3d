// The vector table of every board image, read from the ELF that gets flashed.
#include <gtest/gtest.h>

#include <set>

#include "elf_reader.h"

namespace {

const std::string kBin = VBOARD_BIN_DIR;

class VectorTable : public ::testing::TestWithParam<std::string> {};

TEST_P(VectorTable, HasTheFixedLayout)
{
    ElfReader elf(kBin + "/" + GetParam() + ".elf");
    ASSERT_TRUE(elf.ok()) << "build the arm tree first";
    const auto table = elf.symbol("g_pfnVectors");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->addr, 0u) << "the table must sit at flash address 0";
    const auto v = elf.words("g_pfnVectors");
    ASSERT_EQ(v.size(), 155u);

    auto addr_of = [&](const char *name) {
        auto s = elf.symbol(name);
        EXPECT_TRUE(s) << name;
        return s ? s->addr | 1u : 0u; // handlers carry the Thumb bit
    };
    EXPECT_EQ(v[0], elf.symbol("__STACK_TOP")->addr);
    EXPECT_EQ(v[0] % 8, 0u);
    EXPECT_EQ(v[1], addr_of("ResetISR"));
    EXPECT_EQ(v[2], addr_of("NmiSR"));
    EXPECT_EQ(v[3], addr_of("FaultISR"));

    const std::set<int> reserved = {7, 8, 9, 10, 13, 80, 81, 82, 83, 131};
    const uint32_t def = addr_of("IntDefaultHandler");
    int zeros = 0;
    for (int i = 4; i < 155; ++i) {
        const bool is_reserved = reserved.count(i) || (i >= 88 && i <= 107);
        if (is_reserved) {
            EXPECT_EQ(v[i], 0u) << "entry " << i;
            ++zeros;
            continue;
        }
        uint32_t expected = def;
        if (i == 19 && GetParam() == "knobview")
            expected = addr_of("IntGPIOd");
        if (i == 51 && GetParam() == "brushdrive")
            expected = addr_of("Timer3AIntHandler");
        EXPECT_EQ(v[i], expected) << "entry " << i;
    }
    EXPECT_EQ(zeros, 30);
}

INSTANTIATE_TEST_SUITE_P(Images, VectorTable, ::testing::Values("skewbank", "stridedrive", "screentour", "pulsebench", "knobview", "brushdrive"));

TEST(StackBlock, Is512BytesAtTheEndOfTheImagesRam)
{
    ElfReader elf(kBin + "/skewbank.elf");
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.symbol("__STACK_TOP")->addr - elf.symbol("__STACK_BOTTOM")->addr, 512u);
}

} // namespace
