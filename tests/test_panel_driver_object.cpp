// The PanelDriver object module as another program's link would see it: exactly the driver's
// interface defined, the peripheral library operations left for the linking program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>

namespace {

struct Symbol {
    bool defined;
    int type; // STT_FUNC, STT_OBJECT, ...
    uint64_t size;
};

struct ObjectFile {
    bool relocatable_arm = false;
    std::map<std::string, Symbol> globals; // global and weak symbols, defined or not
};

ObjectFile read_object(const std::string &path)
{
    ObjectFile out;
    elf_version(EV_CURRENT);
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return out;
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    if (elf && gelf_getehdr(elf, &eh)) {
        out.relocatable_arm = eh.e_type == ET_REL && eh.e_machine == EM_ARM;
        Elf_Scn *scn = nullptr;
        while ((scn = elf_nextscn(elf, scn))) {
            GElf_Shdr sh;
            gelf_getshdr(scn, &sh);
            if (sh.sh_type != SHT_SYMTAB)
                continue;
            Elf_Data *d = elf_getdata(scn, nullptr);
            for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                GElf_Sym sym;
                gelf_getsym(d, int(i), &sym);
                const int bind = GELF_ST_BIND(sym.st_info);
                const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
                if ((bind == STB_GLOBAL || bind == STB_WEAK) && name && *name)
                    out.globals[name] = {sym.st_shndx != SHN_UNDEF, GELF_ST_TYPE(sym.st_info), sym.st_size};
            }
        }
    }
    if (elf)
        elf_end(elf);
    close(fd);
    return out;
}

TEST(PanelDriverObject, DefinesTheDriverAndNeedsOnlyTheLibrary)
{
    const ObjectFile obj = read_object(std::string(VBOARD_BIN_DIR) + "/PanelDriver.o");
    ASSERT_TRUE(obj.relocatable_arm) << "build the arm tree first (build/bin/PanelDriver.o)";

    const std::set<std::string> functions = {
        "LCD_ScreenClr", "LCD_Enable", "LCD_Delay2", "LCD_Delay3", "LCD_TransferData", "LCD_TransferCmd",
        "LCD_Init", "LCD_Draw_Char", "LCD_Draw_Chinese", "Init_Key", "scan_key"};
    const std::map<std::string, uint64_t> tables = {{"asc", 1552}, {"CHINESE_MATRIX", 288}};
    const std::set<std::string> library = {
        "SysCtlPeripheralEnable", "SysCtlClockGet", "SysCtlDelay", "GPIOPinTypeGPIOOutput", "GPIOPinWrite",
        "GPIOPinRead", "GPIOPinConfigure", "GPIOPinTypeSSI", "GPIOPadConfigSet", "GPIODirModeSet",
        "SSIConfigSetExpClk", "SSIEnable", "SSIBusy", "SSIDataPut"};

    std::set<std::string> defined, undefined;
    for (const auto &[name, sym] : obj.globals)
        (sym.defined ? defined : undefined).insert(name);

    std::set<std::string> exports = functions;
    for (const auto &[name, size] : tables)
        exports.insert(name);
    EXPECT_EQ(defined, exports);
    EXPECT_EQ(undefined, library);
    for (const std::string &f : functions)
        if (obj.globals.count(f)) {
            EXPECT_EQ(obj.globals.at(f).type, STT_FUNC) << f;
        }
    for (const auto &[name, size] : tables)
        if (obj.globals.count(name)) {
            EXPECT_EQ(obj.globals.at(name).type, STT_OBJECT) << name;
            EXPECT_EQ(obj.globals.at(name).size, size) << name;
        }
}

} // namespace
