// The package pins of ports A-F: each pin's role, the level on its pad, the inputs that board
// devices put on it, and a recorder of every level change with its cycle.
//
// The chip side (the GPIO blocks) says how a pin is configured and what it drives; the board
// side (keys, the wheel, the LCD, the stepper) reads levels, listens for edges and applies
// external inputs. Devices never see registers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "scheduler.h"
#include "wave.h"

namespace sim {

class GpioPort;

constexpr int kPortCount = 6; // A-F
constexpr int kPinCount = kPortCount * 8;

struct Pin {
    int port = 0; // 0 = A ... 5 = F
    int bit = 0;
    int index() const { return port * 8 + bit; }
    std::string name() const;
    static std::optional<Pin> parse(const std::string &name); // "PD6"
    static Pin at(int index) { return Pin{index / 8, index % 8}; }
    bool operator==(const Pin &o) const { return port == o.port && bit == o.bit; }
};

// How the chip uses a pin.
enum class PinMode {
    Disabled,   // digital function off, not analog: the reset state
    Input,      // GPIO input
    Output,     // GPIO output
    Analog,     // analog input (AMSEL)
    Peripheral, // alternate function; `function` names the signal
};

struct Edge {
    Cycle cycle;
    int level;
};

// One pin's recorded level changes, oldest first, in a ring that grows up to its capacity
// and then overwrites the oldest edge: recording an edge costs no allocation once the ring is
// full, and no edge is moved again. A wave that ran long enough to fill the whole log is kept
// as the wave (its tail) until somebody reads the edges, so it costs nothing to log until then.
class EdgeLog {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = Edge;
        using difference_type = std::ptrdiff_t;
        using pointer = const Edge *;
        using reference = const Edge &;

        const_iterator() = default;
        const_iterator(const EdgeLog *log, size_t i) : log_(log), i_(i) {}
        reference operator*() const { return (*log_)[i_]; }
        pointer operator->() const { return &(*log_)[i_]; }
        reference operator[](difference_type n) const { return (*log_)[size_t(difference_type(i_) + n)]; }
        const_iterator &operator++() { ++i_; return *this; }
        const_iterator operator++(int) { const_iterator t = *this; ++i_; return t; }
        const_iterator &operator--() { --i_; return *this; }
        const_iterator operator--(int) { const_iterator t = *this; --i_; return t; }
        const_iterator &operator+=(difference_type n) { i_ = size_t(difference_type(i_) + n); return *this; }
        const_iterator &operator-=(difference_type n) { return *this += -n; }
        friend const_iterator operator+(const_iterator a, difference_type n) { return a += n; }
        friend const_iterator operator+(difference_type n, const_iterator a) { return a += n; }
        friend const_iterator operator-(const_iterator a, difference_type n) { return a -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a.i_) - difference_type(b.i_);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.i_ == b.i_; }
        friend bool operator!=(const const_iterator &a, const const_iterator &b) { return a.i_ != b.i_; }
        friend bool operator<(const const_iterator &a, const const_iterator &b) { return a.i_ < b.i_; }
        friend bool operator>(const const_iterator &a, const const_iterator &b) { return a.i_ > b.i_; }
        friend bool operator<=(const const_iterator &a, const const_iterator &b) { return a.i_ <= b.i_; }
        friend bool operator>=(const const_iterator &a, const const_iterator &b) { return a.i_ >= b.i_; }

    private:
        const EdgeLog *log_ = nullptr;
        size_t i_ = 0;
    };
    using value_type = Edge;
    using iterator = const_iterator;

    EdgeLog() = default;
    EdgeLog(const EdgeLog &) = delete;
    EdgeLog &operator=(const EdgeLog &) = delete;
    ~EdgeLog() { release(); }

    size_t size() const { return size_ + size_t(tail_count_); }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }
    const Edge &operator[](size_t i) const
    {
        if (tail_count_)
            write_out_tail();
        return ring(i);
    }
    const Edge &front() const { return (*this)[0]; }
    const Edge &back() const { return (*this)[size() - 1]; }
    // A copy, for callers that keep the log of one run.
    operator std::deque<Edge>() const { return std::deque<Edge>(begin(), end()); }

    // Appends an edge; past `capacity` edges the oldest one goes. True when one went.
    bool push(Cycle cycle, int level, size_t capacity)
    {
        bool dropped;
        if (push_in_ring(cycle, level, capacity, &dropped))
            return dropped;
        return tail_count_ ? push_after_tail(Edge{cycle, level}, capacity)
                           : push_resized(Edge{cycle, level}, capacity);
    }
    // push() where the ring takes the edge as it is (no tail kept, no growing): true, and
    // *dropped tells whether the oldest edge went; false, with nothing done, otherwise.
    bool push_in_ring(Cycle cycle, int level, size_t capacity, bool *dropped)
    {
        if (tail_count_)
            return false;
        Edge *slot;
        if (size_ < slots_ && slots_ <= capacity) { // room left in the ring
            slot = &ring(size_++);
            *dropped = false;
        } else if (size_ == capacity && slots_ == capacity && capacity != 0) { // full: the oldest goes
            slot = &buf_[head_];
            if (++head_ == capacity)
                head_ = 0;
            *dropped = true;
        } else {
            return false;
        }
        // Field by field: an Edge built on the stack and copied whole would be read back
        // wider than it was written, which stalls the store.
        slot->cycle = cycle;
        slot->level = level;
        return true;
    }
    // Appends n edges made by gen(&edge), oldest first, as n pushes would; returns how many
    // old edges went. One bound check per run of edges instead of one per edge.
    template <class Gen>
    size_t push_run(uint64_t n, size_t capacity, Gen gen)
    {
        size_t dropped = 0;
        while (n) {
            if (tail_count_) {
                Edge e;
                gen(&e);
                dropped += push_after_tail(e, capacity) ? 1 : 0;
                --n;
            } else if (size_ < slots_ && slots_ <= capacity) { // room left: fill it
                for (uint64_t k = std::min<uint64_t>(n, slots_ - size_); k; --k, --n)
                    gen(&ring(size_++));
            } else if (size_ == capacity && slots_ == capacity && capacity != 0) { // full: the oldest go
                dropped += size_t(n);
                for (; n; --n) {
                    gen(&buf_[head_]);
                    if (++head_ == capacity)
                        head_ = 0;
                }
            } else {
                Edge e;
                gen(&e);
                dropped += push_resized(e, capacity) ? 1 : 0;
                --n;
            }
        }
        return dropped;
    }
    // The log becomes changes first..end-1 of `w` (0-based, as Wave::edges_to counts them),
    // as if they had been pushed onto a full log; returns how many edges that drops.
    size_t replace_with_wave(const Wave &w, uint64_t first, uint64_t end)
    {
        const size_t dropped = size();
        head_ = size_ = 0;
        tail_ = w;
        tail_first_ = first;
        tail_count_ = end - first;
        return dropped;
    }
    void clear() { head_ = size_ = 0; tail_count_ = 0; }

private:
    // The ring's i-th edge from the oldest, whatever the tail holds.
    Edge &ring(size_t i) const
    {
        const size_t j = head_ + i;
        return buf_[j < slots_ ? j : j - slots_];
    }
    bool push_resized(const Edge &e, size_t capacity);
    bool push_after_tail(const Edge &e, size_t capacity);
    // Puts the tail's edges into the ring, before the ones pushed after it.
    void write_out_tail() const;
    void release() const;
    static constexpr size_t kReserve = size_t(1) << 16;
    // Reading the edges writes a kept tail out first: hence mutable.
    mutable Edge *buf_ = nullptr; // a ring of slots_ edges, allocated as edges first arrive
    mutable size_t slots_ = 0;
    mutable size_t head_ = 0; // buf_[head_] is the oldest edge kept
    mutable size_t size_ = 0;
    // The oldest edges, when a long wave's are kept as the wave: changes tail_first_.. of
    // tail_, tail_count_ of them, before the ring's.
    mutable Wave tail_;
    mutable uint64_t tail_first_ = 0, tail_count_ = 0;
};

// A pin that the chip drives while a device forces it to the other level (an output and a
// pressed key): how often it happened, when first, and for how many cycles in all.
struct Contention {
    uint64_t episodes = 0;
    Cycle first_cycle = 0;
    Cycle cycles = 0;      // closed episodes; an open one adds now - since
    bool active = false;
    Cycle since = 0;
    Cycle total(Cycle now) const { return cycles + (active ? now - since : 0); }
};

// A block or device that can take a pin's level changes after the fact. While a pin carries
// a Wave its changes reach the observer when it asks for them (Pins::catch_up) or when the
// wave ends, not one scheduled event at a time; otherwise as they happen.
class PinObserver {
public:
    virtual ~PinObserver() = default;
    // A change as it happens: `when` is now.
    virtual void pin_changed(Pin p, int level, Cycle when) = 0;
    // The changes of `w` in (from, to], told late; `to` is now.
    virtual void wave_changes(Pin p, const Wave &w, Cycle from, Cycle to) = 0;
};

class Pins {
public:
    explicit Pins(Scheduler &sched);

    // Chip side.
    void configure(Pin p, PinMode mode, const std::string &function, bool drives, bool pull_up,
                   bool pull_down);
    void drive(Pin p, int level) { drive_pad(p.index(), level); }
    // drive() by pin index (Pin::index), for the GPIO data path.
    void drive_pad(int i, int level)
    {
        State &s = state_[i];
        const int driven = level ? 1 : 0;
        if (__builtin_expect(!waved_ && plain_[i], 1)) { // the bit-banged lines
            if (s.driven == driven)
                return;
            s.driven = driven;
            if (s.level != driven)
                plain_edge(i, driven);
            return;
        }
        drive_pad_slow(i, driven);
    }
    // drive_pad() for every other pin, or while a pin carries a wave.
    [[gnu::noinline]] void drive_pad_slow(int i, int driven)
    {
        State &s = state_[i];
        if (waved_ >> i & 1)
            end_wave(Pin::at(i));
        if (s.driven == driven)
            return; // every pin is settled after each change, so nothing would move
        s.driven = driven;
        if (s.drives && !external_[i]) { // the chip alone sets the pad: no fight to record
            if (s.level != driven)
                changed(i, driven);
            return;
        }
        settle(Pin::at(i));
    }

    // Board side: a device forces the pad (a key to ground) or lets go of it. A device
    // that forces a pad the chip drives the other way wins (a closed key is a short to
    // ground, stronger than a 2-8 mA pad driver), and the fight is recorded as contention.
    void set_external(Pin p, std::optional<int> level);
    const Contention &contention(Pin p) const { return contention_[p.index()]; }
    // The 12-bit code an ADC conversion of this pin yields. A device may install a source
    // that is asked at every conversion (a noisy wheel); otherwise the last value set holds.
    void set_analog(Pin p, uint32_t code) { analog_[p.index()] = code; }
    void set_analog_source(Pin p, std::function<uint32_t()> fn) { analog_source_[p.index()] = std::move(fn); }
    uint32_t sample_analog(Pin p) const
    {
        const auto &src = analog_source_[p.index()];
        return src ? src() : analog_[p.index()];
    }

    int level(Pin p) const { return level_now(p.index()); }
    PinMode mode(Pin p) const { return state_[p.index()].mode; }
    // The chip drives the pad (an output, or a peripheral's output signal).
    bool chip_drives(Pin p) const { return state_[p.index()].drives; }
    const std::string &function(Pin p) const { return state_[p.index()].function; }
    // Report name of the role: "disabled", "input", "output", "analog", or the peripheral
    // kind ("pwm", "ssi", "timer", ...).
    std::string mode_name(Pin p) const;

    // A listener hears every change as it happens, so a pin that has one takes no wave.
    using Listener = std::function<void(Pin, int level, Cycle when)>;
    void on_change(Pin p, Listener fn);
    void observe(Pin p, PinObserver *o)
    {
        observers_[p.index()].push_back(o, o == port_observer_[p.port]);
        retell(p.index());
    }
    // `o` (observing p) needs only p's changes to some levels as they happen: bit 0 of
    // `levels` for falls, bit 1 for rises. While any pin carries a wave, every change is
    // told all the same: a wave's observer may need other pins' changes to place its own.
    void observe_levels(Pin p, const PinObserver *o, uint8_t levels)
    {
        observers_[p.index()].set_levels(o, levels);
        retell(p.index());
    }

    // Waves: the chip may drive a pad with a repeating level (Wave) in place of its edges
    // one by one while nothing needs them as they happen: no listener, no device forcing the
    // pad, no observer that asked for them in time (set_timely).
    bool can_take_wave(Pin p) const
    {
        const int i = p.index();
        return listeners_[i].empty() && !external_[i] && !timely_[i] && state_[i].drives;
    }
    // From now (w.origin) the pad follows `w`; `source` is told when the wave ends, for
    // whatever reason (the driver's own drive() or end_wave() included).
    void drive_wave(Pin p, const Wave &w, WaveSource *source);
    bool waved(Pin p) const { return waved_ >> p.index() & 1; }
    // The wave p carries (only while waved(p)).
    const Wave &wave_of(Pin p) const { return wave_[p.index()].w; }
    // The level at cycle c, for an observer working through changes it is told late: c at
    // or after the last change of p it has been told of, and not after now.
    int level_at(Pin p, Cycle c) const
    {
        const int i = p.index();
        return (waved_ >> i & 1) ? wave_[i].w.level_at(c) : state_[i].level;
    }
    bool any_waved(int port) const { return (waved_ >> (8 * port) & 0xFF) != 0; }
    // level_at(now) by pin index (Pin::index).
    int level_now(int i) const { return (waved_ >> i & 1) ? wave_[i].w.level_at(sched_.now()) : state_[i].level; }
    // Ends p's wave: its changes up to now are told and logged, and the pad keeps the level
    // it has now.
    void end_wave(Pin p);
    // Tells p's observers the wave's changes up to now; every pin of `port` at once.
    void catch_up(Pin p);
    void catch_up_port(int port)
    {
        for (uint64_t m = waved_ >> (8 * port) & 0xFF; m; m &= m - 1)
            catch_up(Pin{port, __builtin_ctzll(m)});
    }
    // An observer needs p's changes as they happen (an interrupt hangs on them): no wave.
    void set_timely(Pin p, bool on);

    // Level changes, oldest first; only the newest `edge_capacity` are kept per pin.
    const EdgeLog &edges(Pin p) const
    {
        log_wave(p.index());
        return edges_[p.index()];
    }
    size_t dropped_edges(Pin p) const
    {
        log_wave(p.index());
        return dropped_[p.index()];
    }
    void set_edge_capacity(size_t n)
    {
        for (int i = 0; i < kPinCount; ++i)
            log_wave(i); // the edges so far are kept as the old capacity kept them
        capacity_ = n;
    }

    // Chip reset: every pin back to disabled. External inputs stay: they belong to the board.
    void reset();

private:
    struct State {
        PinMode mode = PinMode::Disabled;
        std::string function;
        bool drives = false;
        int driven = 0;
        bool pull_up = false;
        bool pull_down = false;
        int level = 0;
    };
    struct WaveState {
        Wave w;
        Cycle told = 0;   // observers know its changes up to here
        Cycle logged = 0; // the edge log holds them up to here
        WaveSource *source = nullptr;
    };
    void settle(Pin p);
    // The pad's level is now `level`, which it was not: log the edge, tell who listens.
    void changed(int i, int level);
    // The GPIO port of each pin is told a change only where it can do anything there (the
    // port keeps port_hears_ up to date); every other observer always is.
    friend class GpioPort;
    const PinObserver *port_observer_[kPortCount] = {};
    uint8_t port_hears_[kPortCount] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    void set_port_hears(int port, uint8_t pins)
    {
        if (port_hears_[port] == pins)
            return;
        port_hears_[port] = pins;
        for (int bit = 0; bit < 8; ++bit)
            retell(8 * port + bit);
    }
    // Whether a change of pin i can do anything at its GPIO port.
    bool port_hears(int i) const { return port_hears_[i >> 3] >> (i & 7) & 1; }
    // The port of p when a change of p can do nothing there, for an edge and for a wave's.
    const PinObserver *deaf_port(Pin p) const { return port_hears(p.index()) ? nullptr : port_observer_[p.port]; }
    void contention_changed(int index, bool fight);
    // The edge of a plain pin (plain_) while no pin carries a wave: changed() without what
    // such a pin cannot need.
    void plain_edge(int i, int level);
    // Tells the observers in `m` (bit k: observer k) of pin i's change. One observer, the
    // usual case, is a jump to it.
    void tell(int i, int level, Cycle now, unsigned m) const
    {
        if (m & (m - 1))
            return tell_each(i, level, now, m);
        return observers_[i][__builtin_ctz(m)]->pin_changed(pin_at(i), level, now);
    }
    [[gnu::noinline]] void tell_each(int i, int level, Cycle now, unsigned m) const
    {
        for (; m; m &= m - 1)
            observers_[i][__builtin_ctz(m)]->pin_changed(pin_at(i), level, now);
    }
    // Pin::at for an index that is a pin's, without signed division's extra steps.
    static Pin pin_at(int i) { return Pin{int(unsigned(i) >> 3), int(unsigned(i) & 7)}; }
    // told_ and plain_ of pin i, worked out again after what they follow changed.
    void retell(int i)
    {
        for (int level = 0; level < 2; ++level)
            told_[i][level] = uint8_t(observers_[i].told(level, port_hears(i), false));
    }
    void replain(int i) { plain_[i] = state_[i].drives && !external_[i] && listeners_[i].empty(); }
    // Puts the current wave's changes up to now into the edge log (the newest that fit).
    void log_wave(int index) const;

    Scheduler &sched_;
    State state_[kPinCount];
    std::optional<int> external_[kPinCount];
    uint32_t analog_[kPinCount] = {};
    std::function<uint32_t()> analog_source_[kPinCount];
    std::vector<Listener> listeners_[kPinCount];
    // A pin's observers, in the order they came: a few at most (its port, the LCD, the
    // motor), kept in place so an edge walks them without a vector's indirections.
    class Observers {
    public:
        PinObserver *const *begin() const { return at_; }
        PinObserver *const *end() const { return at_ + n_; }
        PinObserver *operator[](int k) const { return at_[k]; }
        // The observers (bit k: observer k) told of a change to `level` as it happens.
        unsigned told(int level, bool port_hears, bool waves) const
        {
            const unsigned m = waves ? (1u << n_) - 1 : heard_[level];
            return port_hears ? m : m & ~port_;
        }
        void push_back(PinObserver *o, bool is_port)
        {
            if (n_ == kMax) {
                std::fprintf(stderr, "vboard: more than %d observers on one pin\n", kMax);
                std::abort(); // a wiring bug of the model
            }
            heard_[0] |= uint8_t(1u << n_);
            heard_[1] |= uint8_t(1u << n_);
            if (is_port)
                port_ |= uint8_t(1u << n_);
            at_[n_++] = o;
        }
        void set_levels(const PinObserver *o, uint8_t levels)
        {
            for (int k = 0; k < n_; ++k) {
                if (at_[k] != o)
                    continue;
                for (int level = 0; level < 2; ++level)
                    heard_[level] = uint8_t((heard_[level] & ~(1u << k)) | ((levels >> level & 1u) << k));
            }
        }

    private:
        static constexpr int kMax = 4;
        PinObserver *at_[kMax] = {};
        uint8_t heard_[2] = {};
        uint8_t port_ = 0; // the pin's GPIO port, told only where it hears (port_hears_)
        int n_ = 0;
    };
    Observers observers_[kPinCount];
    // The observers of pin i told of a change to each level while no pin carries a wave
    // (Observers::told with its port's hearing), and whether only the chip sets its pad and
    // nobody listens to it: what an edge of the bit-banged lines needs, worked out when it
    // changes rather than on every edge.
    uint8_t told_[kPinCount][2] = {};
    bool plain_[kPinCount] = {};
    bool timely_[kPinCount] = {};
    uint64_t waved_ = 0; // bit i: pin i carries wave_[i]
    mutable WaveState wave_[kPinCount];
    Contention contention_[kPinCount];
    mutable EdgeLog edges_[kPinCount];
    mutable size_t dropped_[kPinCount] = {};
    size_t capacity_ = 1u << 16;
};

[[gnu::always_inline]] inline void Pins::plain_edge(int i, int level)
{
    state_[i].level = level;
    const Cycle now = sched_.now();
    bool dropped;
    if (!edges_[i].push_in_ring(now, level, capacity_, &dropped))
        return changed(i, level); // the log grows or keeps a tail
    dropped_[i] += dropped;
    // Calls come last, so that the edge's own path needs no frame.
    if (const unsigned m = told_[i][level])
        return tell(i, level, now, m);
}

} // namespace sim
