// Reads symbols and initialised bytes out of a board ELF, so tests can check what will be
// flashed without running it.
#pragma once

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

class ElfReader {
public:
    explicit ElfReader(const std::string &path)
    {
        elf_version(EV_CURRENT);
        fd_ = open(path.c_str(), O_RDONLY);
        if (fd_ < 0)
            return;
        elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        if (!elf_)
            return;
        Elf_Scn *scn = nullptr;
        while ((scn = elf_nextscn(elf_, scn))) {
            GElf_Shdr sh;
            gelf_getshdr(scn, &sh);
            if (sh.sh_type == SHT_SYMTAB) {
                Elf_Data *d = elf_getdata(scn, nullptr);
                for (size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                    GElf_Sym sym;
                    gelf_getsym(d, int(i), &sym);
                    const char *name = elf_strptr(elf_, sh.sh_link, sym.st_name);
                    if (name && *name)
                        symbols_[name] = {uint32_t(sym.st_value), uint32_t(sym.st_size)};
                }
            } else if ((sh.sh_flags & SHF_ALLOC) && sh.sh_type == SHT_PROGBITS) {
                Elf_Data *d = elf_getdata(scn, nullptr);
                sections_.push_back({uint32_t(sh.sh_addr), std::vector<uint8_t>(
                    static_cast<uint8_t *>(d->d_buf), static_cast<uint8_t *>(d->d_buf) + d->d_size)});
            }
        }
    }
    ~ElfReader()
    {
        if (elf_)
            elf_end(elf_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return elf_ != nullptr && !symbols_.empty(); }

    struct Symbol {
        uint32_t addr, size;
    };
    std::optional<Symbol> symbol(const std::string &name) const
    {
        auto it = symbols_.find(name);
        if (it == symbols_.end())
            return std::nullopt;
        return it->second;
    }
    // The symbol's initial bytes (its link-time contents, by section address).
    std::vector<uint8_t> bytes(const std::string &name) const
    {
        auto s = symbol(name);
        if (!s)
            return {};
        for (const auto &sec : sections_)
            if (s->addr >= sec.addr && s->addr + s->size <= sec.addr + sec.data.size())
                return {sec.data.begin() + (s->addr - sec.addr), sec.data.begin() + (s->addr - sec.addr + s->size)};
        return {};
    }
    std::vector<uint32_t> words(const std::string &name) const
    {
        const auto b = bytes(name);
        std::vector<uint32_t> w(b.size() / 4);
        for (size_t i = 0; i < w.size(); ++i)
            w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | uint32_t(b[4 * i + 3]) << 24;
        return w;
    }

private:
    struct Section {
        uint32_t addr;
        std::vector<uint8_t> data;
    };
    int fd_ = -1;
    Elf *elf_ = nullptr;
    std::map<std::string, Symbol> symbols_;
    std::vector<Section> sections_;
};
