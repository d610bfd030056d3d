// The region runner against the emulator: hand-assembled stretches of pure code run by the
// runner and by the emulator to the same address give the same registers, flags and SRAM,
// and the runner charges what the block hook charges for the blocks the emulator ran (their
// cycles and the refill of each taken branch). Every image run with the runner on and off
// giving the same report and traces is in test_loop_runner.cpp.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <map>
#include <vector>

#include "engine/emulated/pure_region.h"
#include "engine/emulated/thumb.h"

namespace {

constexpr uint32_t kFlash = 0x0, kFlashSize = 0x10000, kRam = 0x20000000, kRamSize = 0x1000, kSp = kRam + 0x800;
constexpr uint32_t kCode = 0x1000;

struct RegionCase {
    const char *name;
    std::vector<uint16_t> code; // at kCode
    uint32_t exit;              // where the stretch must end
    unsigned blocks;            // that many blocks run
    std::vector<std::pair<int, uint32_t>> regs;
    uint32_t nzcv;
    uint16_t inputs; // the registers read before written
    std::vector<std::pair<uint32_t, uint32_t>> beyond = {}; // blocks past the exit the emulator would translate
};

// What the block hook would see: the emulator's blocks, in order, up to `exit`.
struct Reference {
    std::map<uint32_t, uint32_t> sizes;
    std::vector<std::pair<uint32_t, uint32_t>> order;
};

class Host : public sim::thumb::RegionHost {
public:
    Host(const std::vector<uint8_t> &flash, const Reference &ref, const uint32_t *regs, uint32_t nzcv)
        : flash_(flash), ref_(ref), regs_(regs), nzcv_(nzcv)
    {
    }
    bool block(uint32_t addr, sim::thumb::RegionBlock *out) override
    {
        const auto it = ref_.sizes.find(addr);
        if (it == ref_.sizes.end())
            return false;
        const sim::thumb::Block b = sim::thumb::scan(&flash_[addr], it->second);
        *out = {it->second, b.cycles, b.first_wide, b.lowers_sp};
        return true;
    }
    uint32_t core_reg(unsigned n) override { return regs_[n]; }
    uint32_t nzcv() override { return nzcv_; }

private:
    const std::vector<uint8_t> &flash_;
    const Reference &ref_;
    const uint32_t *regs_;
    uint32_t nzcv_;
};

// The cycles the block hook charges from the first block's start to the start of `exit`,
// that block's refill left out.
uint64_t hook_cycles(const std::vector<uint8_t> &flash, const Reference &ref, uint32_t exit)
{
    uint64_t cycles = 0;
    for (size_t i = 0; i < ref.order.size(); ++i) {
        const auto [addr, size] = ref.order[i];
        const sim::thumb::Block b = sim::thumb::scan(&flash[addr], size);
        cycles += b.cycles;
        const uint32_t next = i + 1 < ref.order.size() ? ref.order[i + 1].first : exit;
        if (i + 1 < ref.order.size() && b.flow != sim::thumb::Flow::Straight &&
            (b.flow == sim::thumb::Flow::Jump || next != addr + size))
            cycles += sim::thumb::refill_cycles(next, sim::thumb::scan(&flash[next], ref.order[i + 1].second).first_wide);
    }
    return cycles;
}

class PureRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(PureRegion, MatchesTheEmulator)
{
    const RegionCase &c = GetParam();
    std::vector<uint8_t> flash(kFlashSize, 0xFF), ram(kRamSize, 0);
    std::memcpy(&flash[kCode], c.code.data(), c.code.size() * 2);
    for (size_t i = 0; i < ram.size(); ++i)
        ram[i] = uint8_t(i * 7 + 3); // stale stack contents
    uint32_t regs[15] = {};
    for (auto [r, v] : c.regs)
        regs[r] = v;
    regs[13] = kSp;
    regs[14] = 0xFFFFFFFF;

    uc_engine *uc;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), UC_ERR_OK);
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4);
    uc_mem_map(uc, kFlash, kFlashSize, UC_PROT_ALL);
    uc_mem_map(uc, kRam, kRamSize, UC_PROT_ALL);
    uc_mem_map(uc, 0x40000000, 0x10000, UC_PROT_ALL); // a register page, for the emulator only
    uc_mem_write(uc, kFlash, flash.data(), flash.size());
    uc_mem_write(uc, kRam, ram.data(), ram.size());
    static constexpr int kRegs[15] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                      UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                      UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
    for (int r = 0; r < 15; ++r)
        uc_reg_write(uc, kRegs[r], &regs[r]);
    uint32_t apsr;
    uc_reg_read(uc, UC_ARM_REG_APSR, &apsr);
    apsr = (apsr & 0x0FFFFFFFu) | c.nzcv;
    uc_reg_write(uc, UC_ARM_REG_APSR, &apsr);
    Reference ref;
    struct Ctx {
        Reference *ref;
        uint32_t exit;
    } ctx{&ref, c.exit};
    auto on_block = [](uc_engine *, uint64_t addr, uint32_t size, void *user) {
        auto *x = static_cast<Ctx *>(user);
        if (addr == x->exit)
            return;
        x->ref->sizes[uint32_t(addr)] = size;
        x->ref->order.push_back({uint32_t(addr), size});
    };
    uc_hook h;
    uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(+on_block), &ctx, 1, 0);
    ASSERT_EQ(uc_emu_start(uc, kCode | 1, c.exit, 0, 0), UC_ERR_OK);
    ASSERT_EQ(ref.order.size(), c.blocks);
    for (auto [addr, size] : c.beyond)
        ref.sizes[addr] = size;

    Host host(flash, ref, regs, c.nzcv);
    sim::thumb::RegionRunner runner({flash.data(), kFlash, kFlashSize, ram.data(), kRam, kRamSize});
    sim::thumb::RegionRun run;
    runner.run(kCode, host, uint64_t(1) << 40, 100000, 1, &run);
    EXPECT_EQ(run.blocks, c.blocks);
    EXPECT_EQ(run.next, c.exit);
    EXPECT_EQ(run.cycles, hook_cycles(flash, ref, c.exit));
    EXPECT_EQ(run.in_regs, c.inputs);
    for (int r = 0; r < 15; ++r) {
        uint32_t v;
        uc_reg_read(uc, kRegs[r], &v);
        EXPECT_EQ((run.out_regs >> r & 1u) ? run.out_value[r] : regs[r], v) << "r" << r;
    }
    uc_reg_read(uc, UC_ARM_REG_APSR, &apsr);
    EXPECT_EQ(((c.nzcv & ~run.out_flags) | run.out_nzcv) >> 28, (apsr & 0xF0000000u) >> 28);
    std::vector<uint8_t> theirs(kRamSize);
    uc_mem_read(uc, kRam, theirs.data(), theirs.size());
    EXPECT_TRUE(theirs == ram) << "SRAM";
    uc_close(uc);
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, PureRegion,
    ::testing::Values(
        // movs r0,#2; bl f; (exit) ... f: two volatile counters on the stack, nested, as the
        // LCD driver's delay: SP is the only input, the counters' slots are written first.
        RegionCase{"nested_volatile_delay",
                   {0x2002, 0xF000, 0xF805, 0x2107, 0xE7FE, 0xBF00, 0xBF00, 0xBF00,
                    0xB082, 0x2200, 0x9200, 0x9B00, 0x4298, 0xD90F, 0x9201, 0x9B01, 0x2B09, 0xD805, 0x9B01, 0x3301,
                    0x9301, 0x9B01, 0x2B09, 0xD9F9, 0x9B00, 0x3301, 0x9300, 0x9B00, 0x4298, 0xD8EF, 0xB002, 0x4770},
                   kCode + 6,
                   27,
                   {},
                   0x20000000,
                   1u << 13},
        // bl f; (exit) ... f: push; movw/movt; and.w and add.w with a shifted register; lsls
        // then adcs (the carry from the shift); a stack slot; strb.w with writeback; cbz;
        // pop to PC.
        RegionCase{"call_with_wide_ops",
                   {0xF000, 0xF806, 0xE7FE, 0xBF00, 0xBF00, 0xBF00, 0xBF00, 0xBF00,
                    0xB530, 0xF241, 0x2434, 0xF6CA, 0x34CD, 0xF404, 0x457F, 0xEB05, 0x05D4, 0x012B, 0x4163, 0xB082,
                    0x9301, 0x9A01, 0xA800, 0xF800, 0x2F01, 0x7801, 0xB101, 0x2255, 0xB002, 0xBD30},
                   kCode + 4,
                   3,
                   {{4, 0x11}, {5, 0x22}},
                   0x90000000,
                   (1u << 4) | (1u << 5) | (1u << 13)},
        // Three blocks of sums, then a store to the register space: the stretch stops before
        // the block that makes it.
        RegionCase{"stops_before_a_register_store",
                   {0x2001, 0x2102, 0xE000, 0xBF00, 0x3001, 0xE000, 0xBF00, 0x3101, 0xE000, 0xBF00, 0x4A01, 0x6010,
                    0xE7FE, 0xBF00, 0x4000, 0x4000},
                   kCode + 0x14,
                   3,
                   {},
                   0,
                   0,
                   {{kCode + 0x14, 6}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
