#include "pins.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace sim {

std::string Pin::name() const
{
    return std::string("P") + char('A' + port) + char('0' + bit);
}

std::optional<Pin> Pin::parse(const std::string &name)
{
    if (name.size() != 3 || std::toupper(static_cast<unsigned char>(name[0])) != 'P')
        return std::nullopt;
    int port = std::toupper(static_cast<unsigned char>(name[1])) - 'A';
    int bit = name[2] - '0';
    if (port < 0 || port >= kPortCount || bit < 0 || bit > 7)
        return std::nullopt;
    return Pin{port, bit};
}

namespace {
// Rings of the default size that logs have let go of, for the next board's logs: their pages
// are in memory already, so a new run's first edges cost no page faults.
// Never destroyed, so a log that outlives static destruction can still hand its ring back.
std::mutex &spare_mutex()
{
    static auto *m = new std::mutex;
    return *m;
}
std::vector<Edge *> &spare_rings()
{
    static auto *v = new std::vector<Edge *>;
    return *v;
}
constexpr size_t kMaxSpareRings = 64;
} // namespace

// The ring is full and may grow, or the capacity changed: move the edges, oldest first, to a
// ring of the size the capacity allows, appending `e` and dropping the oldest edge if that
// leaves one too many (one per push, as the capacity allows).
bool EdgeLog::push_resized(const Edge &e, size_t capacity)
{
    const bool drop = size_ + 1 > capacity;
    const size_t kept = drop ? size_ : size_ + 1;
    const size_t slots = std::max(kept, std::min(capacity, std::max(2 * slots_, kReserve)));
    Edge *fresh = nullptr;
    if (slots == kReserve) {
        std::lock_guard<std::mutex> lock(spare_mutex());
        if (!spare_rings().empty()) {
            fresh = spare_rings().back();
            spare_rings().pop_back();
        }
    }
    if (!fresh && slots)
        fresh = static_cast<Edge *>(::operator new(slots * sizeof(Edge)));
    size_t n = 0;
    for (size_t i = drop ? 1 : 0; i < size_; ++i)
        fresh[n++] = ring(i);
    if (!drop || size_ != 0)
        fresh[n++] = e;
    release();
    buf_ = fresh;
    slots_ = slots;
    head_ = 0;
    size_ = n;
    return drop;
}

// Past the capacity the oldest edge goes, which is the tail's while there is one; the ring
// takes the new edge whatever its size, growing if it must.
bool EdgeLog::push_after_tail(const Edge &e, size_t capacity)
{
    const bool drop = size() >= capacity;
    if (drop) {
        ++tail_first_;
        --tail_count_;
    }
    if (size_ < slots_)
        ring(size_++) = e;
    else
        push_resized(e, ~size_t(0)); // grows, drops nothing
    return drop;
}

void EdgeLog::write_out_tail() const
{
    const size_t n = size();
    Edge *fresh = static_cast<Edge *>(::operator new(n * sizeof(Edge)));
    size_t k = 0;
    tail_.for_each_edge(tail_first_, tail_first_ + tail_count_, [&](Cycle c, int level) {
        fresh[k].cycle = c;
        fresh[k++].level = level;
    });
    for (size_t i = 0; i < size_; ++i)
        fresh[k++] = ring(i);
    release();
    buf_ = fresh;
    slots_ = size_ = n;
    head_ = 0;
    tail_count_ = 0;
}

void EdgeLog::release() const
{
    if (buf_ && slots_ == kReserve) {
        std::lock_guard<std::mutex> lock(spare_mutex());
        if (spare_rings().size() < kMaxSpareRings) {
            spare_rings().push_back(buf_);
            buf_ = nullptr;
        }
    }
    ::operator delete(buf_);
    buf_ = nullptr;
    slots_ = head_ = size_ = 0;
}

Pins::Pins(Scheduler &sched) : sched_(sched) {}

void Pins::configure(Pin p, PinMode mode, const std::string &function, bool drives, bool pull_up,
                     bool pull_down)
{
    if (waved(p))
        end_wave(p);
    State &s = state_[p.index()];
    s.mode = mode;
    s.function = function;
    s.drives = drives;
    s.pull_up = pull_up;
    s.pull_down = pull_down;
    replain(p.index());
    settle(p);
}

void Pins::set_external(Pin p, std::optional<int> level)
{
    if (waved(p))
        end_wave(p);
    external_[p.index()] = level;
    replain(p.index());
    settle(p);
}

std::string Pins::mode_name(Pin p) const
{
    const State &s = state_[p.index()];
    switch (s.mode) {
    case PinMode::Disabled: return "disabled";
    case PinMode::Input: return "input";
    case PinMode::Output: return "output";
    case PinMode::Analog: return "analog";
    case PinMode::Peripheral: break;
    }
    const std::string &f = s.function;
    if (f.rfind("M0PWM", 0) == 0 || f.rfind("M1PWM", 0) == 0)
        return "pwm";
    if (f.rfind("SSI", 0) == 0)
        return "ssi";
    if (f.find("CCP") != std::string::npos)
        return "timer";
    if (f.rfind("U", 0) == 0)
        return "uart";
    if (f.rfind("I2C", 0) == 0)
        return "i2c";
    return f.empty() ? "peripheral" : f;
}

// The pad level: a device's input wins (over the chip's driver too: that is contention),
// then the chip's driver, then the pull resistors. A floating pad (nothing drives it, no
// pull resistor, or only the pull-down) reads low: the model gives it no random or
// remembered level, so runs stay repeatable.
void Pins::settle(Pin p)
{
    const int i = p.index();
    State &s = state_[i];
    const std::optional<int> &ext = external_[i];
    const bool fight = s.drives && ext && *ext != s.driven;
    if (fight != contention_[i].active)
        contention_changed(i, fight);
    const int level = ext ? *ext : s.drives ? s.driven : s.pull_up ? 1 : 0;
    if (level != s.level)
        changed(i, level);
}

void Pins::changed(int i, int level)
{
    state_[i].level = level;
    const Cycle now = sched_.now();
    if (edges_[i].push(now, level, capacity_))
        ++dropped_[i];
    if (const unsigned m = observers_[i].told(level, port_hears(i), waved_ != 0))
        tell(i, level, now, m);
    for (auto &fn : listeners_[i])
        fn(pin_at(i), level, now);
}

void Pins::on_change(Pin p, Listener fn)
{
    if (waved(p))
        end_wave(p);
    listeners_[p.index()].push_back(std::move(fn));
    replain(p.index());
}

void Pins::set_timely(Pin p, bool on)
{
    if (on && waved(p))
        end_wave(p);
    timely_[p.index()] = on;
}

void Pins::drive_wave(Pin p, const Wave &w, WaveSource *source)
{
    const int i = p.index();
    if (waved(p))
        end_wave(p);
    WaveState &ws = wave_[i];
    ws.w = w;
    ws.told = ws.logged = w.origin;
    ws.source = source;
    waved_ |= uint64_t(1) << i;
}

void Pins::catch_up(Pin p)
{
    const int i = p.index();
    if (!waved(p))
        return;
    WaveState &ws = wave_[i];
    const Cycle now = sched_.now();
    if (now <= ws.told)
        return;
    const Cycle from = ws.told;
    ws.told = now;
    if (ws.w.edges_in(from, now) == 0)
        return;
    const PinObserver *deaf = deaf_port(p);
    for (PinObserver *o : observers_[i])
        if (o != deaf)
            o->wave_changes(p, ws.w, from, now);
}

void Pins::log_wave(int i) const
{
    if (!(waved_ >> i & 1))
        return;
    WaveState &ws = wave_[i];
    const Cycle now = sched_.now();
    if (now <= ws.logged)
        return;
    const uint64_t first = ws.w.edges_to(ws.logged);
    const uint64_t end = ws.w.edges_to(now);
    ws.logged = now;
    // A wave whose newest edges fill the whole log replaces it, the older ones counted as
    // dropped, as if each had gone through the ring (which keeps what it holds when its
    // capacity shrinks); it is kept as the wave until the edges are read.
    const uint64_t keep = std::max<uint64_t>(capacity_, edges_[i].size());
    if (end - first >= keep) {
        dropped_[i] += end - first - keep + edges_[i].replace_with_wave(ws.w, end - keep, end);
        return;
    }
    Wave::Steps s(ws.w, first);
    dropped_[i] += edges_[i].push_run(end - first, capacity_, [&](Edge *e) {
        e->cycle = s.cycle();
        e->level = s.level();
        s.next();
    });
}

void Pins::end_wave(Pin p)
{
    const int i = p.index();
    if (!waved(p))
        return;
    catch_up(p);
    log_wave(i);
    WaveState &ws = wave_[i];
    const int level = ws.w.level_at(sched_.now());
    waved_ &= ~(uint64_t(1) << i);
    State &s = state_[i];
    s.driven = s.level = level;
    WaveSource *source = ws.source;
    ws.source = nullptr;
    if (source)
        source->leave_wave();
}

void Pins::contention_changed(int i, bool fight)
{
    Contention &c = contention_[i];
    const Cycle now = sched_.now();
    if (fight) {
        if (c.episodes++ == 0)
            c.first_cycle = now;
        c.since = now;
    } else {
        c.cycles += now - c.since;
    }
    c.active = fight;
}

void Pins::reset()
{
    // The drivers are reset with the chip: their waves just stop.
    waved_ = 0;
    for (WaveState &ws : wave_)
        ws.source = nullptr;
    for (int i = 0; i < kPinCount; ++i) {
        State &s = state_[i];
        s.mode = PinMode::Disabled;
        s.function.clear();
        s.drives = false;
        s.driven = 0;
        s.pull_up = s.pull_down = false;
        replain(i);
        settle(Pin::at(i));
        contention_[i] = Contention{};
        edges_[i].clear();
        dropped_[i] = 0;
    }
}

} // namespace sim
