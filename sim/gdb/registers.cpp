#include "registers.h"

#include <unicorn/unicorn.h>

#include <array>

namespace sim::gdb {

namespace {

std::array<RegisterInfo, kRegisterCount> make_table()
{
    static const char *const core[16] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                         "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    static const char *const dnames[16] = {"d0", "d1", "d2",  "d3",  "d4",  "d5",  "d6",  "d7",
                                           "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};
    std::array<RegisterInfo, kRegisterCount> t{};
    for (int i = 0; i < 13; ++i)
        t[size_t(i)] = {core[i], 32, UC_ARM_REG_R0 + i, false};
    t[13] = {core[13], 32, UC_ARM_REG_SP, false};
    t[14] = {core[14], 32, UC_ARM_REG_LR, false};
    t[15] = {core[15], 32, UC_ARM_REG_PC, false};
    t[16] = {"xpsr", 32, UC_ARM_REG_XPSR, false};
    for (int i = 0; i < 16; ++i)
        t[size_t(17 + i)] = {dnames[i], 64, i, true};
    t[33] = {"fpscr", 32, UC_ARM_REG_FPSCR, false};
    t[34] = {"msp", 32, UC_ARM_REG_MSP, false};
    t[35] = {"psp", 32, UC_ARM_REG_PSP, false};
    t[36] = {"primask", 32, UC_ARM_REG_PRIMASK, false};
    t[37] = {"basepri", 32, UC_ARM_REG_BASEPRI, false};
    t[38] = {"faultmask", 32, UC_ARM_REG_FAULTMASK, false};
    t[39] = {"control", 32, UC_ARM_REG_CONTROL, false};
    return t;
}

const std::array<RegisterInfo, kRegisterCount> &table()
{
    static const auto t = make_table();
    return t;
}

std::string reg_xml(int n, const char *extra)
{
    const RegisterInfo &r = table()[size_t(n)];
    return std::string("    <reg name=\"") + r.name + "\" bitsize=\"" + std::to_string(r.bits) + "\" regnum=\"" +
           std::to_string(n) + "\"" + extra + "/>\n";
}

std::string make_description()
{
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
                    "  <architecture>arm</architecture>\n"
                    "  <feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (int i = 0; i < 13; ++i)
        x += reg_xml(i, " type=\"uint32\"");
    x += reg_xml(13, " type=\"data_ptr\"");
    x += reg_xml(14, " type=\"int\"");
    x += reg_xml(15, " type=\"code_ptr\"");
    x += reg_xml(16, " type=\"int\"");
    x += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.vfp\">\n";
    for (int i = 17; i < 33; ++i)
        x += reg_xml(i, " type=\"ieee_double\" group=\"float\"");
    x += reg_xml(33, " type=\"int\" group=\"float\"");
    x += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-system\">\n";
    x += reg_xml(34, " type=\"data_ptr\" group=\"system\"");
    x += reg_xml(35, " type=\"data_ptr\" group=\"system\"");
    x += "  </feature>\n  <feature name=\"org.gnu.gdb.arm.m-special\">\n";
    for (int i = 36; i < 40; ++i)
        x += reg_xml(i, " type=\"int\" group=\"system\"");
    x += "  </feature>\n</target>\n";
    return x;
}

} // namespace

const RegisterInfo &register_info(int n) { return table()[size_t(n)]; }

const std::string &target_description()
{
    static const std::string x = make_description();
    return x;
}

} // namespace sim::gdb
