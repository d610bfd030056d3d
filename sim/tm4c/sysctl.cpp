#include "sysctl.h"

#include <algorithm>

namespace sim {

using namespace sysctl_reg;

namespace {

// Crystal codes 0x06-0x1A of RCC.XTAL in Hz (data-sheet table); 0 = reserved.
constexpr uint32_t kXtalHz[32] = {
    0, 0, 0, 0, 0, 0,
    4000000, 4096000, 4915200, 5000000, 5120000, 6000000, 6144000, 7372800, 8000000, 8192000,
    10000000, 12000000, 12288000, 13560000, 14318180, 16000000, 16384000, 18000000, 20000000,
    24000000, 25000000, 0, 0, 0, 0, 0};

constexpr uint32_t kPioscHz = 16000000;
constexpr uint32_t kLfioscHz = 30000; // nominal; imprecise on silicon
constexpr uint32_t kPllHz = 400000000;

constexpr uint32_t kRccWritable = 0x0FDE2FF1u; // reserved bits keep their reset value
constexpr uint32_t kRcc2Writable = 0xDFC06870u;

} // namespace

SysCtl::SysCtl(Scheduler &sched) : sched_(sched) { reset(); }

void SysCtl::reset()
{
    rcc_ = 0x078E3AD1;
    rcc2_ = 0x07C06810;
    ris_ = imc_ = moscctl_ = 0;
    gpiohbctl_ = 0x00007E00;
    std::fill(std::begin(rcgc_), std::end(rcgc_), 0);
    std::fill(std::begin(pr_), std::end(pr_), 0);
    pll_token_.bump();
    pll_powered_ = pll_locked_ = false;
    recompute_clock();
}

uint32_t SysCtl::osc_hz(uint32_t src) const
{
    switch (src) {
    case 0: return kXtalHz[(rcc_ & RCC_XTAL_MASK) >> RCC_XTAL_SHIFT];
    case 1: return kPioscHz;
    case 2: return kPioscHz / 4;
    case 3: return kLfioscHz;
    case 7: return 32768;
    default: return 0;
    }
}

uint32_t SysCtl::pwm_divider() const
{
    if (!(rcc_ & RCC_USEPWMDIV))
        return 1;
    uint32_t div = (rcc_ & RCC_PWMDIV_MASK) >> RCC_PWMDIV_SHIFT;
    return 2u << std::min<uint32_t>(div, 5);
}

bool SysCtl::ready(const ClockGate &gate) const
{
    uint32_t i = gate.index / 4;
    return i < kGateRegs && (pr_[i] >> gate.bit & 1u);
}

void SysCtl::recompute_clock()
{
    const bool use2 = rcc2_ & RCC2_USERCC2;
    const uint32_t src = use2 ? (rcc2_ & RCC2_OSCSRC2_MASK) >> RCC2_OSCSRC2_SHIFT
                              : (rcc_ & RCC_OSCSRC_MASK) >> RCC_OSCSRC_SHIFT;
    const bool bypass = use2 ? (rcc2_ & RCC2_BYPASS2) : (rcc_ & RCC_BYPASS);
    const uint32_t div = use2 ? (rcc2_ & RCC2_SYSDIV2_MASK) >> RCC2_SYSDIV2_SHIFT
                              : (rcc_ & RCC_SYSDIV_MASK) >> RCC_SYSDIV_SHIFT;
    uint32_t hz;
    if (!bypass) {
        // The PLL's divider is always in use, whatever USESYSDIV says.
        if (use2 && (rcc2_ & RCC2_DIV400))
            hz = kPllHz / (((div << 1) | ((rcc2_ & RCC2_SYSDIV2LSB) ? 1 : 0)) + 1);
        else
            hz = (kPllHz / 2) / (div + 1);
    } else {
        hz = osc_hz(src);
        if (rcc_ & RCC_USESYSDIV)
            hz /= div + 1;
    }
    if (hz != sysclk_hz_) {
        sysclk_hz_ = hz;
        for (auto &fn : clock_listeners_)
            fn(hz);
    }
}

// The PLL runs while its power-down bit is clear; it reports lock a fixed time after
// power-up, and loses lock at once when powered down.
void SysCtl::update_pll_power()
{
    const bool use2 = rcc2_ & RCC2_USERCC2;
    const bool powered = !(use2 ? (rcc2_ & RCC2_PWRDN2) : (rcc_ & RCC_PWRDN));
    if (powered == pll_powered_)
        return;
    pll_powered_ = powered;
    pll_token_.bump();
    if (!powered) {
        pll_locked_ = false;
        return;
    }
    const uint64_t token = pll_token_.current();
    sched_.after(kPllLockCycles, [this, token] {
        if (!pll_token_.valid(token))
            return;
        pll_locked_ = true;
        ris_ |= RIS_PLLLRIS;
    });
}

uint32_t SysCtl::read(uint32_t offset)
{
    if (offset >= RCGC_BASE && offset < RCGC_BASE + 4 * kGateRegs)
        return rcgc_[(offset - RCGC_BASE) / 4];
    if (offset >= PR_BASE && offset < PR_BASE + 4 * kGateRegs)
        return pr_[(offset - PR_BASE) / 4];
    switch (offset) {
    case RIS: return ris_;
    case IMC: return imc_;
    case MISC: return ris_ & imc_;
    case RCC: return rcc_;
    case GPIOHBCTL: return gpiohbctl_;
    case RCC2: return rcc2_;
    case MOSCCTL: return moscctl_;
    case PLLFREQ0: return 0x00000032;
    case PLLFREQ1: return 0x00000001;
    case PLLSTAT: return pll_locked_ ? PLLSTAT_LOCK : 0;
    default: return gap_read(offset);
    }
}

void SysCtl::write(uint32_t offset, uint32_t value)
{
    if (offset >= RCGC_BASE && offset < RCGC_BASE + 4 * kGateRegs) {
        const uint32_t i = (offset - RCGC_BASE) / 4;
        const uint32_t turned_on = value & ~rcgc_[i];
        rcgc_[i] = value;
        // A gate switched off is not ready at once; one switched on becomes ready a few
        // cycles later, and accesses before then fault as on silicon.
        pr_[i] &= value;
        if (turned_on) {
            sched_.after(kReadyDelay, [this, i, turned_on] { pr_[i] |= turned_on & rcgc_[i]; });
        }
        return;
    }
    switch (offset) {
    case IMC: imc_ = value & 0x7F; return;
    case MISC: ris_ &= ~value; return; // write 1 to clear
    case RCC:
        rcc_ = (value & kRccWritable) | (rcc_ & ~kRccWritable);
        update_pll_power();
        recompute_clock();
        return;
    case RCC2:
        rcc2_ = (value & kRcc2Writable) | (rcc2_ & ~kRcc2Writable);
        update_pll_power();
        recompute_clock();
        return;
    case GPIOHBCTL: gpiohbctl_ = value & 0x3F; return;
    case MOSCCTL: moscctl_ = value & 0x7; return;
    default: gap_write(offset, value); return;
    }
}

} // namespace sim
