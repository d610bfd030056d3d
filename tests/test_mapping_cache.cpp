// The emulator's answers about which memory is mapped are kept between accesses: a change of
// the mappings must be seen at the next access, whatever was asked before it.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>

namespace {

constexpr uint64_t kCode = 0x1000, kData = 0x8000;
// ldr r1, [r0]; str r1, [r0, #4]
constexpr uint16_t kLoadStore[2] = {0x6801, 0x6041};

struct Device {
    uint32_t value = 0x5A5A1234;
    uint32_t written = 0;
    int reads = 0, writes = 0;
};

uint64_t device_read(uc_engine *, uint64_t, unsigned, void *user)
{
    auto *d = static_cast<Device *>(user);
    ++d->reads;
    return d->value;
}

void device_write(uc_engine *, uint64_t, unsigned, uint64_t value, void *user)
{
    auto *d = static_cast<Device *>(user);
    ++d->writes;
    d->written = uint32_t(value);
}

class MappingChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc_), UC_ERR_OK);
        ASSERT_EQ(uc_mem_map(uc_, kCode, 0x1000, UC_PROT_READ | UC_PROT_EXEC), UC_ERR_OK);
        ASSERT_EQ(uc_mem_write(uc_, kCode, kLoadStore, sizeof kLoadStore), UC_ERR_OK);
    }
    void TearDown() override { uc_close(uc_); }

    uc_err run()
    {
        uint32_t r0 = uint32_t(kData);
        uc_reg_write(uc_, UC_ARM_REG_R0, &r0);
        return uc_emu_start(uc_, kCode | 1, kCode + sizeof kLoadStore, 0, 0);
    }

    uc_engine *uc_ = nullptr;
};

// Register-space accesses ask about the mapping every time: unmapped, then a device, then
// unmapped again, then read-only memory, each seen at once.
TEST_F(MappingChanges, EachChangeIsSeenAtTheNextAccess)
{
    EXPECT_EQ(run(), UC_ERR_READ_UNMAPPED);

    Device dev;
    ASSERT_EQ(uc_mmio_map(uc_, kData, 0x1000, device_read, &dev, device_write, &dev), UC_ERR_OK);
    ASSERT_EQ(run(), UC_ERR_OK);
    EXPECT_EQ(dev.reads, 1);
    EXPECT_EQ(dev.writes, 1);
    EXPECT_EQ(dev.written, dev.value);

    ASSERT_EQ(uc_mem_unmap(uc_, kData, 0x1000), UC_ERR_OK);
    EXPECT_EQ(run(), UC_ERR_READ_UNMAPPED);
    EXPECT_EQ(dev.reads, 1);

    ASSERT_EQ(uc_mem_map(uc_, kData, 0x1000, UC_PROT_READ), UC_ERR_OK);
    EXPECT_EQ(run(), UC_ERR_WRITE_PROT);
    ASSERT_EQ(uc_mem_protect(uc_, kData, 0x1000, UC_PROT_READ | UC_PROT_WRITE), UC_ERR_OK);
    const uint32_t word = 0xCAFE0042;
    ASSERT_EQ(uc_mem_write(uc_, kData, &word, 4), UC_ERR_OK);
    ASSERT_EQ(run(), UC_ERR_OK);
    uint32_t copy = 0;
    uc_mem_read(uc_, kData + 4, &copy, 4);
    EXPECT_EQ(copy, word);
}

// A device mapped where another was answers from then on.
TEST_F(MappingChanges, ARemappedDeviceAnswersItself)
{
    Device first, second;
    second.value = 0x0BADF00D;
    ASSERT_EQ(uc_mmio_map(uc_, kData, 0x1000, device_read, &first, device_write, &first), UC_ERR_OK);
    ASSERT_EQ(run(), UC_ERR_OK);
    ASSERT_EQ(uc_mem_unmap(uc_, kData, 0x1000), UC_ERR_OK);
    ASSERT_EQ(uc_mmio_map(uc_, kData, 0x1000, device_read, &second, device_write, &second), UC_ERR_OK);
    ASSERT_EQ(run(), UC_ERR_OK);
    EXPECT_EQ(first.reads, 1);
    EXPECT_EQ(second.reads, 1);
    EXPECT_EQ(second.written, second.value);
}

// A second emulator, opened where a closed one was, starts from its own mappings.
TEST_F(MappingChanges, AReopenedEmulatorStartsAfresh)
{
    Device dev;
    ASSERT_EQ(uc_mmio_map(uc_, kData, 0x1000, device_read, &dev, device_write, &dev), UC_ERR_OK);
    ASSERT_EQ(run(), UC_ERR_OK);
    uc_close(uc_);
    SetUp();
    EXPECT_EQ(run(), UC_ERR_READ_UNMAPPED);
    EXPECT_EQ(dev.reads, 1);
}

} // namespace
