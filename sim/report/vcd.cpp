#include "vcd.h"

#include <algorithm>
#include <fstream>
#include <vector>

namespace sim {

namespace {

bool on_package(Pin p) { return !((p.port == 4 && p.bit > 5) || (p.port == 5 && p.bit > 4)); }

// Short identifiers from printable characters; '$' is left out, since readers take a word
// that starts with it for a keyword.
std::string vcd_id(int n)
{
    static const char kChars[] = "!\"%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                 "[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";
    constexpr int kCount = sizeof kChars - 1;
    std::string id;
    do {
        id += kChars[n % kCount];
        n /= kCount;
    } while (n);
    return id;
}

} // namespace

bool write_vcd(const Chip &chip, const std::string &path, std::string *error)
{
    std::ofstream out(path);
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    struct Change {
        Cycle cycle;
        int pin;
        int level;
    };
    std::vector<Change> changes;
    std::vector<int> initial(kPinCount, 0);
    out << "$version vboard $end\n$timescale 1 ps $end\n$scope module board $end\n";
    for (int i = 0; i < kPinCount; ++i) {
        const Pin p = Pin::at(i);
        if (!on_package(p))
            continue;
        out << "$var wire 1 " << vcd_id(i) << " " << p.name() << " $end\n";
        const auto &edges = chip.pins.edges(p);
        // Before its first recorded edge a pin held the other level; a quiet pin its own.
        initial[i] = edges.empty() ? chip.pins.level(p) : !edges.front().level;
        for (const Edge &e : edges)
            changes.push_back(Change{e.cycle, i, e.level});
        if (const size_t lost = chip.pins.dropped_edges(p))
            out << "$comment " << p.name() << ": the oldest " << lost << " edges were not kept $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (int i = 0; i < kPinCount; ++i)
        if (on_package(Pin::at(i)))
            out << initial[i] << vcd_id(i) << "\n";
    out << "$end\n";
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change &a, const Change &b) { return a.cycle < b.cycle; });
    uint64_t last_ps = 0;
    for (const Change &c : changes) {
        const uint64_t ps = chip.time.ps_at(c.cycle);
        if (ps != last_ps) {
            out << "#" << ps << "\n";
            last_ps = ps;
        }
        out << c.level << vcd_id(c.pin) << "\n";
    }
    out << "#" << chip.time.ps_at(chip.sched.now()) << "\n";
    if (!out) {
        *error = "writing " + path + " failed";
        return false;
    }
    return true;
}

} // namespace sim
