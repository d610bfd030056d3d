#include "elf_image.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace sim {

namespace {

std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llX", (unsigned long long)v);
    return buf;
}

struct Mapping {
    void *data = MAP_FAILED;
    size_t size = 0;
    ~Mapping()
    {
        if (data != MAP_FAILED)
            munmap(data, size);
    }
};

bool inside(const std::vector<MemoryRegion> &memories, uint64_t addr, uint64_t size)
{
    for (const MemoryRegion &m : memories)
        if (addr >= m.base && addr + size <= uint64_t(m.base) + m.size)
            return true;
    return false;
}

} // namespace

bool ElfImage::load(const std::string &path, const std::vector<MemoryRegion> &memories, std::string *error)
{
    segments_.clear();
    symbols_.clear();
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    const bool stat_ok = fstat(fd, &st) == 0;
    if (!stat_ok || !S_ISREG(st.st_mode)) {
        close(fd);
        *error = path + " is not a regular file";
        return false;
    }
    Mapping map;
    map.size = size_t(st.st_size);
    if (map.size > 0) // private and writable: libelf may convert in place, the file never changes
        map.data = mmap(nullptr, map.size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map.size > 0 && map.data == MAP_FAILED) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return parse(map.size ? static_cast<const uint8_t *>(map.data) : nullptr, map.size, memories, path, error);
}

bool ElfImage::parse(const uint8_t *data, size_t size, const std::vector<MemoryRegion> &memories,
                     const std::string &name, std::string *error)
{
    segments_.clear();
    symbols_.clear();
    if (elf_version(EV_CURRENT) == EV_NONE) {
        *error = "libelf is unusable";
        return false;
    }
    if (size < EI_NIDENT || std::memcmp(data, ELFMAG, SELFMAG) != 0) {
        *error = name + " is not an ELF file";
        return false;
    }
    if (data[EI_DATA] != ELFDATA2LSB) {
        *error = name + " is not a little-endian image (the board's core runs little-endian code)";
        return false;
    }
    // libelf reads the buffer in place; it only asks for a writable pointer.
    std::unique_ptr<Elf, int (*)(Elf *)> elf(elf_memory(const_cast<char *>(reinterpret_cast<const char *>(data)), size),
                                             &elf_end);
    GElf_Ehdr eh;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &eh)) {
        *error = name + " is not an ELF file";
        return false;
    }
    if (eh.e_type == ET_DYN && eh.e_machine != EM_ARM) {
        *error = name + " is a host module: run it with --engine native";
        return false;
    }
    if (eh.e_machine != EM_ARM || gelf_getclass(elf.get()) != ELFCLASS32) {
        *error = name + " is not a 32-bit ARM image (it is built for another machine)";
        return false;
    }
    if (eh.e_type != ET_EXEC) {
        *error = name + " is not a linked executable";
        return false;
    }

    size_t nph = 0;
    if (elf_getphdrnum(elf.get(), &nph) != 0) {
        *error = name + ": the program header table is damaged";
        return false;
    }
    // Every segment is checked before any is copied: a damaged header costs nothing.
    std::vector<GElf_Phdr> loads;
    for (size_t i = 0; i < nph; ++i) {
        GElf_Phdr ph;
        if (!gelf_getphdr(elf.get(), int(i), &ph)) {
            *error = name + ": the program header table is damaged";
            return false;
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0)
            continue;
        if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) {
            *error = name + ": a segment of " + std::to_string(ph.p_filesz) + " bytes at offset " +
                     std::to_string(ph.p_offset) + " runs past the end of the file (" + std::to_string(size) +
                     " bytes)";
            return false;
        }
        if (!inside(memories, ph.p_paddr, ph.p_filesz)) {
            *error = name + ": a segment of " + std::to_string(ph.p_filesz) + " bytes at " + hex(ph.p_paddr) +
                     " lies outside flash and SRAM";
            return false;
        }
        loads.push_back(ph);
    }
    if (loads.empty()) {
        *error = name + " has nothing to load";
        return false;
    }
    for (const GElf_Phdr &ph : loads)
        segments_.push_back(ElfSegment{uint32_t(ph.p_paddr), std::vector<uint8_t>(data + ph.p_offset,
                                                                                  data + ph.p_offset + ph.p_filesz)});

    Elf_Scn *scn = nullptr;
    while ((scn = elf_nextscn(elf.get(), scn))) {
        GElf_Shdr sh;
        if (!gelf_getshdr(scn, &sh) || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
            continue;
        Elf_Data *syms = elf_getdata(scn, nullptr);
        // The count comes from the bytes libelf really read, not from the header's claim.
        const size_t count = syms ? syms->d_size / sh.sh_entsize : 0;
        for (size_t i = 0; i < count; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(syms, int(i), &sym))
                continue;
            const char *sname = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
            const int type = GELF_ST_TYPE(sym.st_info);
            if (!sname || !*sname || type == STT_SECTION || type == STT_FILE)
                continue;
            const bool fn = type == STT_FUNC;
            const ElfSymbol s{uint32_t(sym.st_value) & (fn ? ~1u : ~0u), uint32_t(sym.st_size), fn};
            // A global wins over a local of the same name.
            if (GELF_ST_BIND(sym.st_info) != STB_LOCAL || !symbols_.count(sname))
                symbols_[sname] = s;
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
