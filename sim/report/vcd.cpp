#include "vcd.h"

#include <algorithm>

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

void write_header(std::ostream &out, const std::vector<Pin> &pins)
{
    out << "$version vboard $end\n$timescale 1 ps $end\n$scope module board $end\n";
    for (const Pin &p : pins)
        out << "$var wire 1 " << vcd_id(p.index()) << " " << p.name() << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";
}

void write_initial(std::ostream &out, uint64_t ps, const std::vector<Pin> &pins, const int *level)
{
    out << "#" << ps << "\n$dumpvars\n";
    for (const Pin &p : pins)
        out << level[p.index()] << vcd_id(p.index()) << "\n";
    out << "$end\n";
}

bool closed_cleanly(std::ofstream &out, const std::string &path, std::string *error)
{
    out.close();
    if (!out) {
        *error = "writing " + path + " failed";
        return false;
    }
    return true;
}

} // namespace

std::vector<Pin> package_pins()
{
    std::vector<Pin> pins;
    for (int i = 0; i < kPinCount; ++i)
        if (on_package(Pin::at(i)))
            pins.push_back(Pin::at(i));
    return pins;
}

struct VcdWriter::Trace {
    const Chip *chip = nullptr;
    std::ofstream out;
    VcdOptions options;
    std::vector<Pin> pins;
    int level[kPinCount] = {};
    bool started = false; // the initial values at the window's start are written
    bool closed = false;
    uint64_t last_ps = 0;

    std::string path;

    void start()
    {
        write_initial(out, options.from_ps, pins, level);
        started = true;
        last_ps = options.from_ps;
    }

    void edge(Pin p, int value, Cycle when)
    {
        if (closed)
            return;
        // Time never runs backwards in the dump, even if a device reports late.
        const uint64_t ps = std::max(chip->time.ps_at(when), last_ps);
        if (ps < options.from_ps) {
            level[p.index()] = value;
            return;
        }
        if (ps > options.to_ps)
            return;
        if (!started)
            start();
        if (ps != last_ps) {
            out << "#" << ps << "\n";
            last_ps = ps;
        }
        out << value << vcd_id(p.index()) << "\n";
        level[p.index()] = value;
    }
};

bool VcdWriter::open(Chip &chip, const std::string &path, const VcdOptions &options, std::string *error)
{
    auto t = std::make_shared<Trace>();
    t->out.open(path);
    if (!t->out) {
        *error = "cannot write " + path;
        return false;
    }
    t->chip = &chip;
    t->path = path;
    t->options = options;
    t->pins = options.pins.empty() ? package_pins() : options.pins;
    write_header(t->out, t->pins);
    for (const Pin &p : t->pins)
        t->level[p.index()] = chip.pins.level(p);
    std::weak_ptr<Trace> weak = t;
    for (const Pin &p : t->pins)
        chip.pins.on_change(p, [weak](Pin pin, int level, Cycle when) {
            if (auto trace = weak.lock())
                trace->edge(pin, level, when);
        });
    trace_ = std::move(t);
    return true;
}

bool VcdWriter::finish(std::string *error)
{
    if (!trace_ || trace_->closed)
        return true;
    Trace &t = *trace_;
    const uint64_t end = std::min(t.chip->time.ps_at(t.chip->sched.now()), t.options.to_ps);
    if (!t.started && end >= t.options.from_ps)
        t.start();
    if (t.started && end > t.last_ps)
        t.out << "#" << end << "\n";
    t.closed = true;
    return closed_cleanly(t.out, t.path, error);
}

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
    const std::vector<Pin> pins = package_pins();
    int initial[kPinCount] = {};
    for (const Pin &p : pins)
        if (const size_t lost = chip.pins.dropped_edges(p))
            out << "$comment " << p.name() << ": the oldest " << lost << " edges were not kept $end\n";
    write_header(out, pins);
    for (const Pin &p : pins) {
        const auto &edges = chip.pins.edges(p);
        // Before its first recorded edge a pin held the other level; a quiet pin its own.
        initial[p.index()] = edges.empty() ? chip.pins.level(p) : !edges.front().level;
        for (const Edge &e : edges)
            changes.push_back(Change{e.cycle, p.index(), e.level});
    }
    write_initial(out, 0, pins, initial);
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
    return closed_cleanly(out, path, error);
}

VcdWriter::~VcdWriter()
{
    std::string ignored;
    finish(&ignored);
}

} // namespace sim
