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

    void start()
    {
        out << "#" << options.from_ps << "\n$dumpvars\n";
        for (const Pin &p : pins)
            out << level[p.index()] << vcd_id(p.index()) << "\n";
        out << "$end\n";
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
    t->options = options;
    t->pins = options.pins.empty() ? package_pins() : options.pins;
    t->out << "$version vboard $end\n$timescale 1 ps $end\n$scope module board $end\n";
    for (const Pin &p : t->pins) {
        t->out << "$var wire 1 " << vcd_id(p.index()) << " " << p.name() << " $end\n";
        t->level[p.index()] = chip.pins.level(p);
    }
    t->out << "$upscope $end\n$enddefinitions $end\n";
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
    t.out.close();
    if (!t.out) {
        *error = "writing the trace failed";
        return false;
    }
    return true;
}

VcdWriter::~VcdWriter()
{
    std::string ignored;
    finish(&ignored);
}

} // namespace sim
