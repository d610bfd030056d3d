#include "image_tables.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <map>

namespace sim {

namespace {

// Every symbol of one file with its address and size, and the allocated sections that hold
// initial bytes, so each symbol's contents can be found by address.
struct ElfContents {
    struct Symbol {
        uint64_t addr, size;
    };
    struct Section {
        uint64_t addr;
        std::vector<uint8_t> bytes;
    };
    std::map<std::string, Symbol> symbols;
    std::vector<Section> sections;

    explicit ElfContents(const std::string &path)
    {
        if (elf_version(EV_CURRENT) == EV_NONE)
            return;
        const int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            return;
        Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
        if (elf && elf_kind(elf) == ELF_K_ELF)
            read(elf);
        if (elf)
            elf_end(elf);
        close(fd);
    }

    void read(Elf *elf)
    {
        Elf_Scn *scn = nullptr;
        while ((scn = elf_nextscn(elf, scn))) {
            GElf_Shdr sh;
            if (!gelf_getshdr(scn, &sh))
                continue;
            Elf_Data *d = elf_getdata(scn, nullptr);
            if (!d)
                continue;
            if ((sh.sh_type == SHT_SYMTAB || sh.sh_type == SHT_DYNSYM) && sh.sh_entsize) {
                for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                    GElf_Sym sym;
                    if (!gelf_getsym(d, int(i), &sym) || sym.st_shndx == SHN_UNDEF)
                        continue;
                    const char *name = elf_strptr(elf, sh.sh_link, sym.st_name);
                    if (name && *name && GELF_ST_TYPE(sym.st_info) == STT_OBJECT)
                        symbols.emplace(name, Symbol{sym.st_value, sym.st_size});
                }
            } else if ((sh.sh_flags & SHF_ALLOC) && sh.sh_type == SHT_PROGBITS && d->d_buf) {
                const auto *b = static_cast<const uint8_t *>(d->d_buf);
                sections.push_back({sh.sh_addr, std::vector<uint8_t>(b, b + d->d_size)});
            }
        }
    }

    std::vector<uint8_t> bytes(const std::string &name) const
    {
        const auto it = symbols.find(name);
        if (it == symbols.end() || it->second.size == 0)
            return {};
        const Symbol &s = it->second;
        for (const auto &sec : sections)
            if (s.addr >= sec.addr && s.addr + s.size <= sec.addr + sec.bytes.size()) {
                const auto from = sec.bytes.begin() + long(s.addr - sec.addr);
                return {from, from + long(s.size)};
            }
        return {};
    }
};

} // namespace

std::vector<uint8_t> elf_symbol_bytes(const std::string &path, const std::string &symbol)
{
    return ElfContents(path).bytes(symbol);
}

ImageTables read_image_tables(const std::string &path)
{
    const ElfContents elf(path);
    return ImageTables{elf.bytes("asc"), elf.bytes("CHINESE_MATRIX")};
}

} // namespace sim
