// The registers the server shows GDB, in the order of its 'g' packet and with the numbers
// its 'p'/'P' packets use, and the target description that names them: the M-profile core
// registers, the FPv4-SP unit as d0-d15 (GDB shows s0-s31 over them) with FPSCR, the two
// stack pointers and the special registers.
#pragma once

#include <cstdint>
#include <string>

namespace sim::gdb {

struct RegisterInfo {
    const char *name;
    int bits;     // 32, or 64 for a d register
    int uc_reg;   // the emulator's register; for d registers, the number n of dn
    bool dreg;
};

constexpr int kRegisterCount = 40;
const RegisterInfo &register_info(int n);

// The XML GDB asks for as target.xml.
const std::string &target_description();

} // namespace sim::gdb
