#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

struct ElfFile {
    int fd = -1;
    Elf *elf = nullptr;
    ~ElfFile()
    {
        if (elf)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

} // namespace

bool ElfImage::load(const std::string &path, std::string *error)
{
    segments_.clear();
    symbols_.clear();
    if (elf_version(EV_CURRENT) == EV_NONE) {
        *error = "libelf is unusable";
        return false;
    }
    ElfFile f;
    f.fd = open(path.c_str(), O_RDONLY);
    if (f.fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    f.elf = elf_begin(f.fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    if (!f.elf || elf_kind(f.elf) != ELF_K_ELF || !gelf_getehdr(f.elf, &eh)) {
        *error = path + " is not an ELF file";
        return false;
    }
    if (eh.e_type == ET_DYN && eh.e_machine != EM_ARM) {
        *error = path + " is a host module: run it with --engine native";
        return false;
    }
    if (eh.e_machine != EM_ARM || gelf_getclass(f.elf) != ELFCLASS32) {
        *error = path + " is not a 32-bit ARM image (it is built for another machine)";
        return false;
    }
    if (eh.e_type != ET_EXEC) {
        *error = path + " is not a linked executable";
        return false;
    }

    size_t nph = 0;
    elf_getphdrnum(f.elf, &nph);
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(f.elf, int(i), &ph) || ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;
        ElfSegment seg{uint32_t(ph.p_paddr), std::vector<uint8_t>(ph.p_filesz)};
        if (pread(f.fd, seg.bytes.data(), ph.p_filesz, off_t(ph.p_offset)) != ssize_t(ph.p_filesz)) {
            *error = path + ": truncated segment";
            return false;
        }
        segments_.push_back(std::move(seg));
    }
    if (segments_.empty()) {
        *error = path + " has nothing to load";
        return false;
    }

    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(f.elf, scn))) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
            continue;
        Elf_Data *data = elf_getdata(scn, nullptr);
        const size_t count = sh.sh_size / sh.sh_entsize;
        for (size_t i = 0; data && i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(data, int(i), &sym))
                continue;
            const char *name = elf_strptr(f.elf, sh.sh_link, sym.st_name);
            const int type = GELF_ST_TYPE(sym.st_info);
            if (!name || !*name || type == STT_SECTION || type == STT_FILE)
                continue;
            const bool fn = type == STT_FUNC;
            const ElfSymbol s{uint32_t(sym.st_value) & (fn ? ~1u : ~0u), uint32_t(sym.st_size), fn};
            // A global wins over a local of the same name.
            if (GELF_ST_BIND(sym.st_info) != STB_LOCAL || !symbols_.count(name))
                symbols_[name] = s;
        }
    }
    return true;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string &name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end())
        return std::nullopt;
    return it->second;
}

std::optional<std::string> ElfImage::function_at(uint32_t addr) const
{
    for (const auto &[name, s] : symbols_)
        if (s.function && s.addr == addr)
            return name;
    return std::nullopt;
}

} // namespace sim
