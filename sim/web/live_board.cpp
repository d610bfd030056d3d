#include "live_board.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "../core/hex.h"
#include "../engine/emulated/elf_image.h"
#include "../report/lcd_picture.h"
#include "../report/vcd.h"

namespace sim::web {

using nlohmann::json;

namespace {

constexpr uint32_t kSramBase = 0x20000000, kSramEnd = 0x20008000;

bool on_package(Pin p) { return !((p.port == 4 && p.bit > 5) || (p.port == 5 && p.bit > 4)); }

// A file the report writers fill, read back whole and removed.
class ScratchFile {
public:
    explicit ScratchFile(const char *suffix)
    {
        char name[] = "/tmp/vboard-serve-XXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) {
            close(fd);
            path_ = std::string(name) + suffix;
            std::rename(name, path_.c_str());
        }
    }
    ~ScratchFile()
    {
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    const std::string &path() const { return path_; }
    std::string contents() const
    {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string path_;
};

} // namespace

LiveBoard::LiveBoard(LiveOptions options) : options_(std::move(options)), speed_(options_.speed) {}

bool LiveBoard::load_session(std::string *error)
{
    session_ = std::make_unique<Session>(options_.engine);
    session_->lcd_wiring = options_.wiring;
    if (!session_->load(options_.image, error))
        return false;
    session_->board.wheel.set(wheel_);
    session_->board.lcd.on_byte([this](const LcdByte &b, const char *meaning) {
        bus_.push_back(BusByte{b, meaning});
        if (bus_.size() > kMaxBusBytesPerFrame) {
            bus_.erase(bus_.begin(), bus_.begin() + long(bus_.size() - kMaxBusBytesPerFrame));
            ++bus_skipped_;
        }
    });
    keys_.clear();
    for (const Pin &p : session_->image_keys)
        keys_.push_back(p.name());
    sent_edge_.assign(kPinCount, 0);
    bus_.clear();
    last_.clear();
    return true;
}

bool LiveBoard::start(std::string *error)
{
    if (!load_session(error))
        return false;
    // The globals come from the board ELF, whichever engine runs it.
    ElfImage elf;
    std::string ignored;
    if (elf.load(resolve_image(options_.image, EngineKind::Emulated), kBoardMemories, &ignored))
        for (const auto &[name, sym] : elf.symbols())
            if (!sym.function && sym.addr >= kSramBase && sym.addr < kSramEnd && sym.size > 0 &&
                sym.size <= 4)
                globals_[name] = sym.size;
    return true;
}

void LiveBoard::advance(double virtual_s, double budget_s)
{
    using clock = std::chrono::steady_clock;
    const auto start = clock::now();
    const double end = virtual_s < 0 ? -1 : session_->board.chip.seconds() + virtual_s;
    // Stretches short enough to look at the wall clock often, long enough to cost little.
    double chunk = 0.0005;
    for (;;) {
        const double now = session_->board.chip.seconds();
        if (end >= 0 && now >= end)
            break;
        const double target = end < 0 ? now + chunk : std::min(end, now + chunk);
        const auto t0 = clock::now();
        session_->run_to(target);
        const double took = std::chrono::duration<double>(clock::now() - t0).count();
        if (took < 0.002)
            chunk *= 2;
        else if (took > 0.008 && chunk > 1e-6)
            chunk /= 2;
        if (std::chrono::duration<double>(clock::now() - start).count() >= budget_s)
            break;
    }
}

void LiveBoard::tick(double wall_s, double budget_s)
{
    if (paused_)
        return;
    // After a long stall the run does not try to catch up on all of it.
    wall_s = std::min(wall_s, 0.1);
    advance(speed_ == 0 ? -1 : wall_s * speed_, budget_s);
}

std::optional<std::string> LiveBoard::error_reply(const std::string &message, const std::string &text)
{
    std::fprintf(stderr, "vboard serve: refused a message (%s): %.200s\n", message.c_str(), text.c_str());
    return json{{"type", "error"}, {"message", message}}.dump();
}

std::optional<std::string> LiveBoard::handle(const std::string &text)
{
    const json m = json::parse(text, nullptr, false);
    if (m.is_discarded() || !m.is_object())
        return error_reply("not a JSON object", text);
    if (!m.contains("type") || !m["type"].is_string())
        return error_reply("no \"type\"", text);
    const std::string type = m["type"];
    auto number = [&](const char *key) -> std::optional<double> {
        if (!m.contains(key) || !m[key].is_number())
            return std::nullopt;
        const double v = m[key].get<double>();
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };

    if (type == "wheel") {
        const auto v = number("value");
        if (!v || *v < 0 || *v > 4095 || *v != std::floor(*v))
            return error_reply("wheel: \"value\" must be a whole number 0-4095", text);
        wheel_ = uint32_t(*v);
        session_->board.wheel.set(wheel_);
    } else if (type == "key") {
        if (!m.contains("pin") || !m["pin"].is_string() || !m.contains("down") || !m["down"].is_boolean())
            return error_reply("key: needs \"pin\" (a key's pin) and \"down\" (true or false)", text);
        const std::string pin = m["pin"];
        if (std::find(keys_.begin(), keys_.end(), pin) == keys_.end())
            return error_reply("key: " + pin + " is not a key of this board", text);
        if (m["down"].get<bool>())
            session_->board.keys.press(pin);
        else
            session_->board.keys.release(pin);
    } else if (type == "pause") {
        paused_ = true;
    } else if (type == "resume") {
        paused_ = false;
    } else if (type == "step") {
        const auto s = number("seconds");
        if (!s || *s <= 0 || *s > kMaxStepS)
            return error_reply("step: \"seconds\" must be more than 0 and at most 60", text);
        paused_ = true;
        session_->run_for(*s);
    } else if (type == "speed") {
        if (m.contains("value") && m["value"].is_string() && m["value"] == "max") {
            speed_ = 0;
        } else {
            const auto v = number("value");
            if (!v || *v < kMinSpeed || *v > kMaxSpeed)
                return error_reply("speed: \"value\" must be 0.01-1000 or \"max\"", text);
            speed_ = *v;
        }
    } else if (type == "reset") {
        std::string error;
        if (!load_session(&error))
            return error_reply("reset: " + error, text);
    } else if (type == "watch") {
        if (!m.contains("symbols") || !m["symbols"].is_array() || m["symbols"].size() > kMaxWatches)
            return error_reply("watch: \"symbols\" must be a list of at most 32 names", text);
        std::vector<std::string> names;
        for (const auto &s : m["symbols"]) {
            if (!s.is_string() || !globals_.count(s.get<std::string>()))
                return error_reply("watch: " + s.dump() + " is not a global of this image", text);
            names.push_back(s);
        }
        watches_ = names;
        last_.erase("watches");
    } else {
        return error_reply("unknown message type \"" + type + "\"", text);
    }
    return std::nullopt;
}

json LiveBoard::state(bool everything)
{
    Session &s = *session_;
    const Chip &chip = s.board.chip;
    json report = s.report();
    json st;
    st["time"] = json{{"virtual_s", chip.seconds()}, {"cycles", chip.sched.now()},
                      {"clock_hz", chip.sysctl.sysclk_hz()}, {"paused", paused_}, {"speed", speed_},
                      {"wall_s", s.wall_s}};
    if (s.board.lcd.wiring()) {
        const St7565 &lcd = s.board.lcd;
        std::vector<uint8_t> dots(St7565::kWidth * St7565::kHeight / 8);
        for (int y = 0; y < St7565::kHeight; ++y)
            for (int x = 0; x < St7565::kWidth; ++x)
                if (lcd.lit(x, y))
                    dots[size_t(y * St7565::kWidth + x) / 8] |= uint8_t(0x80 >> (x % 8));
        st["lcd"] = json{{"on", lcd.on()}, {"reversed", lcd.reversed()}, {"powered", lcd.powered()},
                         {"dots", hex_bytes(dots.data(), dots.size())}};
    }
    st["pins"] = report["pins"];
    // The PWM table as a logic analyzer shows it, phases against the first pin listed.
    json pwm = json::object();
    const double hz = chip.sysctl.sysclk_hz();
    uint64_t ref_rise = 0, ref_period = 0;
    std::string ref;
    for (auto it = report["pwm"].begin(); it != report["pwm"].end(); ++it) {
        const uint64_t period = it.value()["period_cycles"], high = it.value()["high_cycles"],
                       rise = it.value()["last_rise_cycle"];
        if (ref.empty()) {
            ref = it.key();
            ref_rise = rise;
            ref_period = period;
        }
        const uint64_t phase = ref_period ? (rise + ref_period * 1000 - ref_rise) % ref_period : 0;
        pwm[it.key()] = json{{"period_cycles", period}, {"high_cycles", high},
                             {"duty", period ? double(high) / double(period) : 0.0},
                             {"freq_hz", period ? hz / double(period) : 0.0},
                             {"phase_cycles", phase}, {"phase_ref", ref}};
    }
    st["pwm"] = pwm;
    json status = report;
    for (const char *k : {"pins", "pwm", "lcd", "wall_s", "cycles", "virtual_s", "clock_hz"})
        status.erase(k);
    st["status"] = status;
    json watches = json::object();
    for (const auto &name : watches_) {
        auto v = s.engine->read_global(name);
        const uint32_t size = globals_[name];
        if (v && size < 4)
            *v &= (1u << (8 * size)) - 1;
        watches[name] = v ? json(*v) : json(nullptr);
    }
    st["watches"] = watches;

    // What happened on the pins and the LCD bus since the last frame. A page that has just
    // connected gets the newest edges instead, and the frames after it carry on from where
    // every page stands.
    json edges = json::object();
    for (int i = 0; i < kPinCount; ++i) {
        const Pin p = Pin::at(i);
        if (!on_package(p))
            continue;
        const auto &log = chip.pins.edges(p);
        auto first = everything ? log.begin()
                                : std::upper_bound(log.begin(), log.end(), sent_edge_[i],
                                                   [](Cycle c, const Edge &e) { return c < e.cycle; });
        const size_t n = size_t(std::distance(first, log.end()));
        if (n > kMaxEdgesPerFrame)
            first += long(n - kMaxEdgesPerFrame);
        json list = json::array();
        for (auto e = first; e != log.end(); ++e)
            list.push_back(json::array({chip.time.ps_at(e->cycle) / 1000, e->level}));
        if (!list.empty())
            edges[p.name()] = list;
        if (!everything && !log.empty())
            sent_edge_[i] = log.back().cycle;
    }
    st["edges"] = edges;
    json bus = json::array();
    if (!everything) {
        for (const BusByte &b : bus_)
            bus.push_back(json::array({chip.time.ps_at(b.byte.at) / 1000, b.byte.data ? 1 : 0,
                                       b.byte.value, b.meaning}));
        bus_.clear();
    }
    st["bus"] = bus;
    st["bus_skipped"] = bus_skipped_;
    return st;
}

std::string LiveBoard::hello()
{
    json h = state(true);
    h["type"] = "hello";
    h["image"] = session_->image;
    h["engine"] = engine_name(options_.engine);
    h["keys"] = keys_;
    json globals = json::array();
    for (const auto &[name, size] : globals_)
        globals.push_back(name);
    h["globals"] = globals;
    return h.dump();
}

std::optional<std::string> LiveBoard::frame(bool with_time)
{
    json st = state(false);
    json out = json::object();
    bool changed = false;
    for (const char *section : {"lcd", "pins", "pwm", "status", "watches"}) {
        if (!st.contains(section))
            continue;
        std::string text = st[section].dump();
        if (last_[section] != text) {
            last_[section] = std::move(text);
            out[section] = st[section];
            changed = true;
        }
    }
    if (!st["edges"].empty()) {
        out["edges"] = st["edges"];
        changed = true;
    }
    if (!st["bus"].empty()) {
        out["bus"] = st["bus"];
        changed = true;
    }
    const std::string time = st["time"].dump();
    const bool time_changed = last_["time"] != time;
    if (!changed && !(with_time && time_changed))
        return std::nullopt;
    last_["time"] = time;
    out["time"] = st["time"];
    out["type"] = "frame";
    return out.dump();
}

json LiveBoard::report() const { return session_->report(); }

std::vector<uint8_t> LiveBoard::lcd_png(std::string *error) const
{
    if (!session_->board.lcd.wiring()) {
        *error = "this board has no LCD";
        return {};
    }
    ScratchFile f(".png");
    if (f.path().empty() || !write_lcd_png(session_->board.lcd, f.path(), error))
        return {};
    const std::string bytes = f.contents();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string LiveBoard::vcd(std::string *error) const
{
    ScratchFile f(".vcd");
    if (f.path().empty() || !write_vcd(session_->board.chip, f.path(), error))
        return {};
    return f.contents();
}

} // namespace sim::web
