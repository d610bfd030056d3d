// Model tests that want a PLL clock set it the way firmware must: the PLL powered in bypass
// and locked before an RCC word without BYPASS selects it.
#pragma once

#include "core/scheduler.h"
#include "tm4c/sysctl.h"

inline void lock_pll_for(sim::SysCtl &sysctl, sim::Scheduler &sched, uint32_t rcc)
{
    sysctl.write(sim::sysctl_reg::RCC, rcc | sim::sysctl_reg::RCC_BYPASS);
    sched.advance_to(sched.now() + sim::SysCtl::kPllLockCycles);
}
