#include "sysctl.h"

#include <algorithm>
#include <cstdio>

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
// IMC: BORIM, MOFIM, PLLLIM, USBPLLLIM, MOSCPUPIM.
constexpr uint32_t kImcWritable = (1u << 1) | (1u << 3) | (1u << 6) | (1u << 7) | (1u << 8);
// The crystal codes the PLL can lock to: 5 to 25 MHz.
constexpr uint32_t kPllXtalMin = 0x09, kPllXtalMax = 0x1A;

// Where each bit of the legacy packed gate registers lands in the per-module registers:
// legacy register (0-2), its bit, the module register's index from RCGC_BASE, its bit.
struct LegacyBit {
    uint8_t reg, bit, index, module_bit;
};
constexpr LegacyBit kLegacy[] = {
    {0, 3, 0x00 / 4, 0},  {0, 6, 0x14 / 4, 0},  {0, 16, 0x38 / 4, 0}, {0, 17, 0x38 / 4, 1}, // WDT0 HIB ADC0 ADC1
    {0, 20, 0x40 / 4, 0}, {0, 24, 0x34 / 4, 0}, {0, 25, 0x34 / 4, 1}, {0, 28, 0x00 / 4, 1}, // PWM0 CAN0 CAN1 WDT1
    {1, 0, 0x18 / 4, 0},  {1, 1, 0x18 / 4, 1},  {1, 2, 0x18 / 4, 2},                         // UART0-2
    {1, 4, 0x1C / 4, 0},  {1, 5, 0x1C / 4, 1},                                               // SSI0-1
    {1, 8, 0x44 / 4, 0},  {1, 9, 0x44 / 4, 1},                                               // QEI0-1
    {1, 12, 0x20 / 4, 0}, {1, 14, 0x20 / 4, 1},                                              // I2C0-1
    {1, 16, 0x04 / 4, 0}, {1, 17, 0x04 / 4, 1}, {1, 18, 0x04 / 4, 2}, {1, 19, 0x04 / 4, 3}, // Timer 0-3
    {1, 24, 0x3C / 4, 0}, {1, 25, 0x3C / 4, 0},                                              // both comparators
    {2, 0, 0x08 / 4, 0},  {2, 1, 0x08 / 4, 1},  {2, 2, 0x08 / 4, 2},  {2, 3, 0x08 / 4, 3},  // GPIO A-D
    {2, 4, 0x08 / 4, 4},  {2, 5, 0x08 / 4, 5},  {2, 13, 0x0C / 4, 0}, {2, 16, 0x28 / 4, 0}, // GPIO E-F uDMA USB0
};
// RCGC0 also holds the ADC sample-rate limits (MAXADC0SPD, MAXADC1SPD), stored only.
constexpr uint32_t kLegacyExtra[3] = {0x00000F00u, 0, 0};
constexpr uint32_t kLegacyReset = 0x00000040u; // RCGC0, SCGC0, DCGC0: the hibernation module
constexpr uint32_t kHibIndex = 0x14 / 4;

uint32_t legacy_mask(uint32_t reg)
{
    uint32_t m = kLegacyExtra[reg];
    for (const LegacyBit &b : kLegacy)
        if (b.reg == reg)
            m |= 1u << b.bit;
    return m;
}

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
    std::fill(std::begin(scgc_), std::end(scgc_), 0);
    std::fill(std::begin(dcgc_), std::end(dcgc_), 0);
    std::fill(std::begin(legacy_), std::end(legacy_), 0);
    legacy_[0] = legacy_[3] = legacy_[6] = kLegacyReset;
    rcgc_[kHibIndex] = pr_[kHibIndex] = scgc_[kHibIndex] = dcgc_[kHibIndex] = 1;
    pll_token_.bump();
    pll_powered_ = pll_locked_ = false;
    mosc_switched_off_ = false;
    problem_.reset();
    recompute_clock();
    gates_changed();
}

uint32_t SysCtl::osc_hz(uint32_t src) const
{
    switch (src) {
    case 0: return kCrystalHz;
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

uint32_t SysCtl::source() const
{
    return (rcc2_ & RCC2_USERCC2) ? (rcc2_ & RCC2_OSCSRC2_MASK) >> RCC2_OSCSRC2_SHIFT
                                  : (rcc_ & RCC_OSCSRC_MASK) >> RCC_OSCSRC_SHIFT;
}

bool SysCtl::pll_crystal_valid() const
{
    const uint32_t code = (rcc_ & RCC_XTAL_MASK) >> RCC_XTAL_SHIFT;
    return code >= kPllXtalMin && code <= kPllXtalMax;
}

void SysCtl::report(std::string what)
{
    if (!problem_)
        problem_ = std::move(what);
}

// A setting silicon cannot run from leaves the clock as it was and is reported.
void SysCtl::recompute_clock()
{
    const bool use2 = rcc2_ & RCC2_USERCC2;
    const uint32_t src = source();
    const bool bypass = use2 ? (rcc2_ & RCC2_BYPASS2) : (rcc_ & RCC_BYPASS);
    const uint32_t div = use2 ? (rcc2_ & RCC2_SYSDIV2_MASK) >> RCC2_SYSDIV2_SHIFT
                              : (rcc_ & RCC_SYSDIV_MASK) >> RCC_SYSDIV_SHIFT;
    char why[128] = "";
    uint64_t hz = 0;
    if (osc_hz(src) == 0) {
        std::snprintf(why, sizeof why, "system clock: RCC2.OSCSRC2 selects the reserved clock source %u", src);
    } else if (src == 0 && mosc_switched_off_) {
        std::snprintf(why, sizeof why, "system clock: taken from the main oscillator, which RCC.MOSCDIS has switched off");
    } else if (!bypass) {
        const uint32_t code = (rcc_ & RCC_XTAL_MASK) >> RCC_XTAL_SHIFT;
        if (!pll_locked_)
            std::snprintf(why, sizeof why, "system clock: the PLL bypass is cleared while the PLL is not locked");
        else if (!pll_crystal_valid())
            std::snprintf(why, sizeof why, "system clock: the PLL runs on RCC.XTAL 0x%02X, a reserved crystal code", code);
        else {
            // The PLL multiplies its input up to 400 MHz as if it were the XTAL frequency.
            const uint64_t pll = uint64_t(kPllHz) * osc_hz(src) / kXtalHz[code];
            // The PLL's divider is always in use, whatever USESYSDIV says.
            if (use2 && (rcc2_ & RCC2_DIV400))
                hz = pll / (((div << 1) | ((rcc2_ & RCC2_SYSDIV2LSB) ? 1 : 0)) + 1);
            else
                hz = (pll / 2) / (div + 1);
        }
    } else {
        hz = osc_hz(src);
        if (rcc_ & RCC_USESYSDIV)
            hz /= div + 1;
    }
    if (why[0] || hz == 0 || hz > UINT32_MAX) {
        report(why[0] ? why : "system clock: the settings give no usable frequency");
        return;
    }
    if (hz != sysclk_hz_) {
        sysclk_hz_ = uint32_t(hz);
        for (auto &fn : clock_listeners_)
            fn(sysclk_hz_);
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
        if (!pll_crystal_valid()) {
            char why[96];
            std::snprintf(why, sizeof why, "system clock: the PLL cannot lock to RCC.XTAL 0x%02X, a reserved crystal code",
                          (rcc_ & RCC_XTAL_MASK) >> RCC_XTAL_SHIFT);
            report(why);
            return;
        }
        if (source() == 0 && mosc_switched_off_)
            return; // no reference: no lock
        pll_locked_ = true;
        ris_ |= RIS_PLLLRIS;
    });
}

uint32_t SysCtl::read(uint32_t offset)
{
    if (offset >= RCGC0 && offset < RCGC0 + 0x30 && (offset & 0xF) < 0xC)
        return legacy_[(offset - RCGC0) / 16 * 3 + (offset & 0xF) / 4];
    if (offset >= RCGC_BASE && offset < RCGC_BASE + 4 * kGateRegs)
        return rcgc_[(offset - RCGC_BASE) / 4];
    if (offset >= SCGC_BASE && offset < SCGC_BASE + 4 * kGateRegs)
        return scgc_[(offset - SCGC_BASE) / 4];
    if (offset >= DCGC_BASE && offset < DCGC_BASE + 4 * kGateRegs)
        return dcgc_[(offset - DCGC_BASE) / 4];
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

// A gate switched off is not ready at once; one switched on becomes ready a few cycles
// later, and accesses before then fault as on silicon.
void SysCtl::write_gate(uint32_t i, uint32_t value)
{
    const uint32_t turned_on = value & ~rcgc_[i];
    rcgc_[i] = value;
    if (pr_[i] & ~value) {
        pr_[i] &= value;
        gates_changed();
    }
    if (turned_on)
        sched_.after(kReadyDelay, [this, i, turned_on] {
            pr_[i] |= turned_on & rcgc_[i];
            gates_changed();
        });
}

// A legacy register reads back as written and writes its modules' bits through to their
// own registers; a write there is not seen in the legacy one.
void SysCtl::write_legacy(uint32_t offset, uint32_t value)
{
    const uint32_t kind = (offset - RCGC0) / 16, reg = (offset & 0xF) / 4; // run, sleep, deep sleep
    value &= legacy_mask(reg);
    legacy_[kind * 3 + reg] = value;
    uint32_t *modules = kind == 0 ? rcgc_ : kind == 1 ? scgc_ : dcgc_;
    uint32_t next[kGateRegs];
    std::copy(modules, modules + kGateRegs, next);
    for (const LegacyBit &b : kLegacy)
        if (b.reg == reg)
            next[b.index] &= ~(1u << b.module_bit);
    for (const LegacyBit &b : kLegacy)
        if (b.reg == reg && (value >> b.bit & 1u))
            next[b.index] |= 1u << b.module_bit;
    for (uint32_t i = 0; i < kGateRegs; ++i) {
        if (next[i] == modules[i])
            continue;
        if (kind == 0)
            write_gate(i, next[i]);
        else
            modules[i] = next[i];
    }
}

void SysCtl::write(uint32_t offset, uint32_t value)
{
    if (offset >= RCGC0 && offset < RCGC0 + 0x30 && (offset & 0xF) < 0xC) {
        write_legacy(offset, value);
        return;
    }
    if (offset >= RCGC_BASE && offset < RCGC_BASE + 4 * kGateRegs) {
        write_gate((offset - RCGC_BASE) / 4, value);
        return;
    }
    if (offset >= SCGC_BASE && offset < SCGC_BASE + 4 * kGateRegs) {
        scgc_[(offset - SCGC_BASE) / 4] = value;
        return;
    }
    if (offset >= DCGC_BASE && offset < DCGC_BASE + 4 * kGateRegs) {
        dcgc_[(offset - DCGC_BASE) / 4] = value;
        return;
    }
    switch (offset) {
    case IMC: imc_ = value & kImcWritable; return;
    case MISC: ris_ &= ~value; return; // write 1 to clear
    case RCC: {
        const bool was_off = rcc_ & RCC_MOSCDIS;
        const uint32_t pwm_div = pwm_divider();
        rcc_ = (value & kRccWritable) | (rcc_ & ~kRccWritable);
        if (pwm_divider() != pwm_div)
            for (auto &fn : pwm_divider_listeners_)
                fn();
        const bool off = rcc_ & RCC_MOSCDIS;
        // The reset value has MOSCDIS set, and set-ups proven on silicon select the main
        // oscillator without clearing it: only switching it off again counts.
        if (was_off && !off) {
            mosc_switched_off_ = false;
            ris_ |= RIS_MOSCPUPRIS;
        } else if (!was_off && off)
            mosc_switched_off_ = true;
        update_pll_power();
        recompute_clock();
        return;
    }
    case RCC2:
        rcc2_ = (value & kRcc2Writable) | (rcc2_ & ~kRcc2Writable);
        update_pll_power();
        recompute_clock();
        return;
    case GPIOHBCTL:
        gpiohbctl_ = value & 0x3F;
        gates_changed();
        return;
    case MOSCCTL: moscctl_ = value & 0x7; return;
    default: gap_write(offset, value); return;
    }
}


// No register of this block changes when read.
bool SysCtl::peek(uint32_t offset, uint32_t *value) { return peek_pure(offset, value); }

} // namespace sim
