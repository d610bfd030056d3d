// Scenario files in YAML. Every node is checked for its type, its keys and its values as it
// is read, so each mistake is reported where it stands in the file.
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cstdio>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "scenario.h"

namespace sim::scenario {

namespace {

Loc loc_of(const YAML::Node &n, Loc fallback)
{
    const YAML::Mark m = n.Mark();
    if (m.is_null() || m.line < 0)
        return fallback;
    return Loc{m.line + 1, m.column + 1};
}

const char *type_name(const YAML::Node &n)
{
    switch (n.Type()) {
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Map: return "a map";
    case YAML::NodeType::Null: return "nothing";
    default: return "a single value";
    }
}

std::string join(const std::vector<std::string> &names)
{
    std::string s;
    for (const auto &n : names)
        s += (s.empty() ? "" : ", ") + n;
    return s;
}

// A value with its place, as read from the file.
struct Value {
    YAML::Node node;
    Loc loc;
    std::string what; // how messages name it: "'period' of expect-pwm"

    [[noreturn]] void fail(const std::string &message) const { throw FormatError(loc, message); }

    std::string scalar() const
    {
        if (!node.IsScalar())
            fail("wrong type: " + what + " must be a single value, not " + type_name(node));
        return node.Scalar();
    }
};

// A map whose keys are all known: unknown and repeated keys are errors where they stand.
class Map {
public:
    Map(const YAML::Node &node, Loc loc, const std::string &what, std::vector<std::string> known)
        : node_(node), loc_(loc), what_(what), known_(std::move(known))
    {
        if (!node.IsMap())
            throw FormatError(loc, "wrong type: " + what + " must be a map of keys (" + join(known_) +
                                       "), not " + type_name(node));
        std::set<std::string> seen;
        for (auto it = node.begin(); it != node.end(); ++it) {
            const Loc at = loc_of(it->first, loc);
            if (!it->first.IsScalar())
                throw FormatError(at, "wrong type: a key of " + what + " must be a name");
            const std::string key = it->first.Scalar();
            if (std::find(known_.begin(), known_.end(), key) == known_.end())
                throw FormatError(at, "unknown key '" + key + "' in " + what + " (known: " + join(known_) + ")");
            if (!seen.insert(key).second)
                throw FormatError(at, "key '" + key + "' given twice in " + what);
            values_.emplace(key, Value{it->second, loc_of(it->second, at), "'" + key + "' of " + what});
        }
    }

    bool has(const std::string &key) const { return values_.count(key) != 0; }
    std::optional<Value> get(const std::string &key) const
    {
        auto it = values_.find(key);
        if (it == values_.end())
            return std::nullopt;
        return it->second;
    }
    Value need(const std::string &key) const
    {
        auto it = values_.find(key);
        if (it == values_.end())
            fail("missing key '" + key + "' in " + what_);
        return it->second;
    }
    [[noreturn]] void fail(const std::string &message) const { throw FormatError(loc_, message); }
    Loc loc() const { return loc_; }
    const std::string &what() const { return what_; }
    size_t size() const { return values_.size(); }

private:
    YAML::Node node_;
    Loc loc_;
    std::string what_;
    std::vector<std::string> known_;
    std::map<std::string, Value> values_;
};

// "12", "1.5", "250ms", "2%", "1kHz": a number and what follows it.
struct Quantity {
    double number;
    std::string unit;
};

std::optional<Quantity> quantity(const std::string &text)
{
    size_t i = 0;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.' ||
                               (i == 0 && (text[i] == '-' || text[i] == '+'))))
        ++i;
    std::string number = text.substr(0, i), unit = text.substr(i);
    while (!unit.empty() && unit.front() == ' ')
        unit.erase(unit.begin());
    if (number.empty() || number == "-" || number == "+" || number == ".")
        return std::nullopt;
    char *end = nullptr;
    const double v = std::strtod(number.c_str(), &end);
    if (!end || *end != '\0' || !std::isfinite(v))
        return std::nullopt;
    return Quantity{v, unit};
}

// Seconds per unit of a duration, 0 for no duration unit.
double time_scale(const std::string &unit)
{
    if (unit == "s")
        return 1;
    if (unit == "ms")
        return 1e-3;
    if (unit == "us")
        return 1e-6;
    if (unit == "ns")
        return 1e-9;
    return 0;
}

// Longer than any run a scenario can mean: a day of virtual time.
constexpr double kLongestDuration = 86400;

double duration(const Value &v)
{
    const std::string text = v.scalar();
    const auto q = quantity(text);
    const double scale = q ? time_scale(q->unit) : 0;
    if (!q || scale == 0 || q->number < 0)
        v.fail("bad value: " + v.what + " must be a duration such as 250ms, 2s or 1500us, not '" + text + "'");
    if (q->number * scale > kLongestDuration)
        v.fail("bad value: " + v.what + " is longer than a day of virtual time: '" + text + "'");
    return q->number * scale;
}

double number(const Value &v, double min, double max)
{
    const std::string text = v.scalar();
    const auto q = quantity(text);
    if (!q || !q->unit.empty() || q->number < min || q->number > max) {
        std::ostringstream range;
        range << min << " to " << max;
        v.fail("bad value: " + v.what + " must be a number from " + range.str() + ", not '" + text + "'");
    }
    return q->number;
}

// The motor's speed at full duty: a rate above 0.
double positive(const Value &v)
{
    const double n = number(v, 0, 1e6);
    if (n <= 0)
        v.fail("bad value: " + v.what + " must be more than 0");
    return n;
}

int integer(const Value &v, int min, int max)
{
    const double n = number(v, min, max);
    if (n != std::floor(n))
        v.fail("bad value: " + v.what + " must be a whole number, not '" + v.scalar() + "'");
    return int(n);
}

Pin pin(const Value &v)
{
    const std::string text = v.scalar();
    const auto p = Pin::parse(text);
    if (!p || (p->port == 4 && p->bit > 5) || (p->port == 5 && p->bit > 4))
        v.fail("bad value: " + v.what + " must be a pin of ports A-F such as PB6, not '" + text + "'");
    return *p;
}

int level(const Value &v)
{
    const std::string t = v.scalar();
    if (t == "1" || t == "high")
        return 1;
    if (t == "0" || t == "low")
        return 0;
    v.fail("bad value: " + v.what + " must be 0, 1, low or high, not '" + t + "'");
}

const std::vector<std::string> kModes = {"disabled", "input", "output", "analog", "pwm",
                                         "ssi",      "timer", "uart",   "i2c",    "peripheral"};

Tolerance tolerance(const Value &v, bool time)
{
    const std::string text = v.scalar();
    const auto q = quantity(text);
    Tolerance t;
    t.text = text;
    if (q && q->number >= 0 && q->unit == "%") {
        t.amount = q->number / 100;
        t.relative = true;
        return t;
    }
    if (q && q->number >= 0 && q->unit.empty()) {
        t.amount = q->number;
        return t;
    }
    if (q && q->number >= 0 && time && time_scale(q->unit) != 0) {
        t.amount = q->number * time_scale(q->unit);
        return t;
    }
    v.fail("bad value: " + v.what + " must be a percentage such as 1%, or an amount in the figure's unit" +
           (time ? " (a duration for a figure given as one)" : "") + ", not '" + text + "'");
}

// The unit a figure may be written in.
enum class Unit { Cycles, Percent, Hertz, Plain };

// A figure: a value, or {value, tolerance}. `step_tol` is the step's own tolerance.
Figure figure(const Value &v, Unit unit, const std::optional<Value> &step_tol)
{
    Value value = v;
    std::optional<Value> tol = step_tol;
    if (v.node.IsMap()) {
        const Map m(v.node, v.loc, v.what, {"value", "tolerance"});
        value = m.need("value");
        tol = m.get("tolerance");
    }
    const std::string text = value.scalar();
    const auto q = quantity(text);
    Figure f;
    f.text = text;
    bool ok = q && q->number >= 0;
    if (ok) {
        f.value = q->number;
        switch (unit) {
        case Unit::Cycles:
            if (q->unit == "cycles" || q->unit.empty())
                break;
            f.time = time_scale(q->unit) != 0;
            f.value *= time_scale(q->unit);
            ok = f.time;
            break;
        case Unit::Percent: ok = q->unit.empty() || q->unit == "%"; break;
        case Unit::Hertz:
            if (q->unit == "kHz")
                f.value *= 1e3;
            else if (q->unit == "MHz")
                f.value *= 1e6;
            else
                ok = q->unit.empty() || q->unit == "Hz";
            break;
        case Unit::Plain: ok = q->unit.empty(); break;
        }
    }
    if (!ok) {
        const char *how = unit == Unit::Cycles  ? "a count of cycles or a duration such as 1ms"
                          : unit == Unit::Percent ? "a percentage such as 25%"
                          : unit == Unit::Hertz   ? "a frequency such as 1000Hz or 2.5kHz"
                                                  : "a number";
        value.fail("bad value: " + value.what + " must be " + how + ", not '" + text + "'");
    }
    if (tol)
        f.tolerance = tolerance(*tol, f.time);
    return f;
}

// Which steps need which devices, and the names conditions and checks go by.
struct CheckNames {
    const char *step;      // expect-... name, or nullptr when it is no expect step
    const char *condition; // wait-until name, or nullptr when it cannot be waited for
    CheckKind kind;
};
constexpr CheckNames kChecks[] = {
    {"expect-pin", "pin", CheckKind::Pin},
    {"expect-pwm", "pwm", CheckKind::Pwm},
    {"expect-phase", "phase", CheckKind::Phase},
    {"expect-lcd", "lcd", CheckKind::LcdText},
    {"expect-glyph", "glyph", CheckKind::Glyph},
    {"take-screenshot", nullptr, CheckKind::Screenshot},
    {"expect-stepper", "stepper", CheckKind::Stepper},
    {"expect-motor", "motor", CheckKind::Motor},
    {"expect-run", nullptr, CheckKind::Run},
    {nullptr, "serial", CheckKind::Serial},
};

class Parser {
public:
    explicit Parser(const std::string &file) : file_(file)
    {
        const size_t slash = file.find_last_of('/');
        dir_ = slash == std::string::npos ? "" : file.substr(0, slash + 1);
    }

    Scenario scenario(const YAML::Node &root)
    {
        if (root.IsNull())
            throw FormatError(Loc{}, "the file is empty: a scenario needs at least 'image' and 'steps'");
        const Map top(root, loc_of(root, Loc{}), "the scenario",
                      {"name", "version", "author", "description", "image", "engines", "wiring", "steps"});
        Scenario s;
        s.file = file_;
        if (auto v = top.get("version"); v && v->scalar() != "1")
            v->fail("bad value: 'version' must be 1, not '" + v->scalar() + "'");
        for (const char *key : {"author", "description"})
            if (auto v = top.get(key))
                v->scalar();
        const Value image = top.need("image");
        s.image = image.scalar();
        s.image_loc = image.loc;
        if (s.image.empty())
            image.fail("bad value: 'image' must name an image or the path of an ELF");
        const bool is_path = s.image.find('/') != std::string::npos || s.image.find('.') != std::string::npos;
        if (is_path && s.image.front() != '/')
            s.image = dir_ + s.image;
        if (auto v = top.get("name"))
            s.name = v->scalar();
        else
            s.name = file_.substr(file_.find_last_of('/') + 1);
        s.engines = engines(top.get("engines"), s.image, is_path, image);
        if (auto v = top.get("wiring"))
            s.wiring = wiring(*v);
        const Value steps = top.need("steps");
        if (!steps.node.IsSequence())
            steps.fail(std::string("wrong type: 'steps' must be a list of steps, not ") + type_name(steps.node));
        if (steps.node.size() == 0)
            steps.fail("bad value: 'steps' is empty: a scenario needs at least one step");
        double earliest = 0; // the least virtual time the steps so far take the run to
        for (const auto &n : steps.node) {
            Step st = step(n, loc_of(n, steps.loc));
            if (st.at_s) {
                if (*st.at_s + 1e-12 < earliest)
                    throw FormatError(at_loc_, "times out of order: this step is due at " + seconds_text(*st.at_s) +
                                                   ", but the steps before it run to " + seconds_text(earliest) +
                                                   " at least");
                earliest = *st.at_s;
            }
            if (st.kind == StepKind::Delay)
                earliest += st.seconds;
            s.steps.push_back(std::move(st));
        }
        return s;
    }

private:
    static std::string seconds_text(double s)
    {
        std::ostringstream o;
        o << s << "s";
        return o.str();
    }

    std::vector<EngineKind> engines(const std::optional<Value> &v, const std::string &image, bool is_path,
                                    const Value &image_value)
    {
        std::vector<EngineKind> out;
        auto add = [&](const Value &e) {
            const std::string t = e.scalar();
            const auto k = parse_engine(t);
            if (!k)
                e.fail("bad value: an engine is native or emulated, not '" + t + "'");
            if (std::find(out.begin(), out.end(), *k) == out.end())
                out.push_back(*k);
        };
        if (!v) {
            // A path runs on the engine that can load it; a name on both.
            if (!is_path)
                return {EngineKind::Native, EngineKind::Emulated};
            if (image.size() > 3 && image.compare(image.size() - 3, 3, ".so") == 0)
                return {EngineKind::Native};
            return {EngineKind::Emulated};
        }
        if (v->node.IsSequence()) {
            size_t i = 0;
            for (const auto &e : v->node)
                add(Value{e, loc_of(e, v->loc), "engine " + std::to_string(++i) + " of 'engines'"});
        } else {
            add(*v);
        }
        if (out.empty())
            v->fail("bad value: 'engines' is empty");
        if (is_path)
            for (EngineKind k : out) {
                const bool so = image.size() > 3 && image.compare(image.size() - 3, 3, ".so") == 0;
                if ((k == EngineKind::Native) != so)
                    image_value.fail(std::string("bad value: the ") + engine_name(k) + " engine runs " +
                                     (k == EngineKind::Native ? "a host module (.so)" : "an ELF built for the board") +
                                     ", not '" + image_value.scalar() + "'; name the engines that can load it");
            }
        return out;
    }

    Wiring wiring(const Value &v)
    {
        const Map m(v.node, v.loc, "'wiring'",
                    {"lcd", "wheel-noise", "bounce", "motor-rps", "motor-tau", "stepper", "motor"});
        Wiring w;
        for (const char *key : {"lcd", "wheel-noise", "bounce", "motor-rps", "motor-tau", "stepper", "motor"})
            if (auto x = m.get(key))
                w.given.emplace_back(key, x->loc);
        if (auto x = m.get("lcd")) {
            w.lcd = x->scalar();
            if (w.lcd != "ssi" && w.lcd != "bitbang" && w.lcd != "none")
                x->fail("bad value: 'lcd' of 'wiring' is ssi, bitbang or none, not '" + w.lcd + "'");
        }
        if (auto x = m.get("wheel-noise"))
            w.wheel_noise = unsigned(integer(*x, 0, 4095));
        if (auto x = m.get("bounce"))
            w.bounce_s = duration(*x);
        if (auto x = m.get("motor-rps"))
            w.motor_rps = positive(*x);
        if (auto x = m.get("motor-tau"))
            w.motor_tau_s = duration(*x);
        for (const char *key : {"stepper", "motor"})
            if (auto x = m.get(key)) {
                const std::string t = x->scalar();
                if (t != "true" && t != "false")
                    x->fail("bad value: '" + std::string(key) + "' of 'wiring' is true or false, not '" + t + "'");
                (std::string(key) == "stepper" ? w.stepper : w.motor) = t == "true";
            }
        return w;
    }

    Step step(const YAML::Node &n, Loc loc)
    {
        if (!n.IsMap())
            throw FormatError(loc, std::string("wrong type: a step must be a map such as 'delay: 100ms', not ") +
                                       type_name(n));
        // One key names the step; 'at' may give the time it is due.
        std::optional<Value> at, body;
        std::string name;
        for (auto it = n.begin(); it != n.end(); ++it) {
            const Loc kloc = loc_of(it->first, loc);
            if (!it->first.IsScalar())
                throw FormatError(kloc, "wrong type: a step's key must be a name");
            const std::string key = it->first.Scalar();
            Value v{it->second, loc_of(it->second, kloc), "'" + key + "'"};
            if (key == "at") {
                if (at)
                    throw FormatError(kloc, "key 'at' given twice in a step");
                at = v;
                at_loc_ = kloc;
                continue;
            }
            if (body)
                throw FormatError(kloc, "a step has one kind, but this one names both '" + name + "' and '" + key + "'");
            if (!known_step(key))
                throw FormatError(kloc, "unknown step '" + key + "' (known: " + join(step_names()) + ")");
            name = key;
            body = v;
            step_loc_ = kloc;
        }
        if (!body)
            throw FormatError(loc, "missing key: a step needs a kind such as 'delay' or 'expect-pin'");
        Step s;
        s.name = name;
        s.loc = step_loc_;
        if (at)
            s.at_s = duration(*at);
        fill(s, *body);
        return s;
    }

    static std::vector<std::string> step_names()
    {
        std::vector<std::string> names = {"delay",       "wait",       "set-control", "wheel",
                                          "press",       "sensor-rps", "motor-rps",   "write-serial",
                                          "wait-serial", "wait-until", "wait-pin"};
        for (const auto &c : kChecks)
            if (c.step)
                names.push_back(c.step);
        return names;
    }
    static bool known_step(const std::string &name)
    {
        const auto names = step_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    void fill(Step &s, Value body)
    {
        const std::string &n = s.name;
        body.what = "'" + n + "'";
        if (n == "delay" || n == "wait") {
            s.kind = StepKind::Delay;
            s.seconds = duration(body);
        } else if (n == "wheel") {
            s.kind = StepKind::Wheel;
            s.value = integer(body, 0, 4095);
        } else if (n == "press") {
            s.kind = StepKind::Press;
            s.seconds = 0.1;
            if (body.node.IsMap()) {
                const Map m(body.node, body.loc, "'press'", {"key", "for"});
                s.key = pin(m.need("key"));
                if (auto d = m.get("for"))
                    s.seconds = duration(*d);
            } else {
                s.key = pin(body);
            }
        } else if (n == "sensor-rps") {
            s.kind = StepKind::SensorRps;
            s.value = number(body, 0, 1e6);
        } else if (n == "motor-rps") {
            s.kind = StepKind::MotorRps;
            s.value = positive(body);
        } else if (n == "set-control") {
            set_control(s, body);
        } else if (n == "write-serial") {
            s.kind = StepKind::WriteSerial;
            s.text = body.scalar();
        } else if (n == "wait-serial") {
            s.kind = StepKind::WaitUntil;
            s.check.kind = CheckKind::Serial;
            s.seconds = 5; // as long as a person would wait for a line
            if (body.node.IsMap()) {
                const Map m(body.node, body.loc, "'wait-serial'", {"text", "timeout"});
                s.check.text = m.need("text").scalar();
                if (auto t = m.get("timeout"))
                    s.seconds = duration(*t);
            } else {
                s.check.text = body.scalar();
            }
            s.check.summary = "UART0";
        } else if (n == "wait-until") {
            s.kind = StepKind::WaitUntil;
            if (!body.node.IsMap())
                body.fail(std::string("wrong type: 'wait-until' must be a map with one condition and a timeout, not ") +
                          type_name(body.node));
            std::optional<Value> cond;
            std::string cond_name;
            std::optional<Value> timeout;
            for (auto it = body.node.begin(); it != body.node.end(); ++it) {
                const Loc kloc = loc_of(it->first, body.loc);
                const std::string key = it->first.IsScalar() ? it->first.Scalar() : "";
                Value v{it->second, loc_of(it->second, kloc), "'" + key + "' of 'wait-until'"};
                if (key == "timeout") {
                    timeout = v;
                    continue;
                }
                const CheckNames *named = condition(key);
                if (!named)
                    throw FormatError(kloc, "unknown condition '" + key + "' in 'wait-until' (known: " +
                                                join(condition_names()) + ", and timeout)");
                if (cond)
                    throw FormatError(kloc, "'wait-until' waits for one condition, but names both '" + cond_name +
                                                "' and '" + key + "'");
                cond = v;
                cond_name = key;
                s.check.kind = named->kind;
            }
            if (!cond)
                body.fail("missing key: 'wait-until' needs a condition (" + join(condition_names()) + ")");
            if (!timeout)
                body.fail("missing key 'timeout' in 'wait-until'");
            s.seconds = duration(*timeout);
            check(s.check, *cond, "'" + cond_name + "' of 'wait-until'", false);
        } else if (n == "wait-pin") {
            s.kind = StepKind::WaitUntil;
            s.check.kind = CheckKind::Pin;
            check(s.check, body, "'wait-pin'", true);
            s.seconds = timeout_;
        } else {
            s.kind = StepKind::Expect;
            for (const auto &c : kChecks)
                if (c.step && n == c.step)
                    s.check.kind = c.kind;
            check(s.check, body, "'" + n + "'", false);
        }
    }

    static const CheckNames *condition(const std::string &name)
    {
        for (const auto &c : kChecks)
            if (c.condition && name == c.condition)
                return &c;
        return nullptr;
    }
    static std::vector<std::string> condition_names()
    {
        std::vector<std::string> names;
        for (const auto &c : kChecks)
            if (c.condition)
                names.push_back(c.condition);
        return names;
    }

    void set_control(Step &s, const Value &body)
    {
        const Map m(body.node, body.loc, "'set-control'", {"part-id", "control", "value"});
        const Value part = m.need("part-id");
        const std::string id = part.scalar();
        const Value value = m.need("value");
        auto control = [&](const char *expected) {
            if (auto c = m.get("control"); c && c->scalar() != expected)
                c->fail("bad value: the control of " + id + " is '" + expected + "', not '" + c->scalar() + "'");
        };
        if (id == "wheel") {
            control("position");
            s.kind = StepKind::Wheel;
            s.value = integer(value, 0, 4095);
        } else if (id == "sensor") {
            control("rps");
            s.kind = StepKind::SensorRps;
            s.value = number(value, 0, 1e6);
        } else if (id == "motor") {
            control("rps");
            s.kind = StepKind::MotorRps;
            s.value = positive(value);
        } else if (Pin::parse(id)) {
            control("pressed");
            s.kind = StepKind::Key;
            s.key = pin(part);
            s.pressed = level(value) == 1;
        } else {
            part.fail("bad value: 'part-id' is wheel, sensor, motor or a key's pin such as PD6, not '" + id + "'");
        }
    }

    // The body of an expect step or a wait condition. `wait_pin` also takes the timeout.
    void check(Check &c, const Value &body, const std::string &what, bool wait_pin)
    {
        switch (c.kind) {
        case CheckKind::Pin: {
            std::vector<std::string> keys = {"pin", "value", "mode"};
            if (wait_pin)
                keys.push_back("timeout");
            const Map m(body.node, body.loc, what, keys);
            c.pin = pin(m.need("pin"));
            c.summary = c.pin.name();
            if (auto v = m.get("value"))
                c.level = level(*v);
            if (auto v = m.get("mode")) {
                c.mode = v->scalar();
                if (std::find(kModes.begin(), kModes.end(), c.mode) == kModes.end())
                    v->fail("bad value: " + v->what + " is one of " + join(kModes) + ", not '" + c.mode + "'");
            }
            if (!c.level && c.mode.empty())
                m.fail("missing key: " + what + " needs 'value' or 'mode'");
            if (wait_pin)
                timeout_ = duration(m.need("timeout"));
            break;
        }
        case CheckKind::Pwm: {
            const Map m(body.node, body.loc, what, {"pin", "period", "high", "duty", "frequency", "tolerance"});
            c.pin = pin(m.need("pin"));
            c.summary = c.pin.name();
            const auto tol = step_tolerance(m, {"period", "high", "duty", "frequency"});
            if (auto v = m.get("period"))
                c.period = figure(*v, Unit::Cycles, tol);
            if (auto v = m.get("high"))
                c.high = figure(*v, Unit::Cycles, tol);
            if (auto v = m.get("duty"))
                c.duty = figure(*v, Unit::Percent, tol);
            if (auto v = m.get("frequency"))
                c.frequency = figure(*v, Unit::Hertz, tol);
            if (!c.period && !c.high && !c.duty && !c.frequency)
                m.fail("missing key: " + what + " needs at least one of period, high, duty, frequency");
            break;
        }
        case CheckKind::Phase: {
            const Map m(body.node, body.loc, what, {"pin", "after", "lag", "degrees", "tolerance"});
            c.pin = pin(m.need("pin"));
            c.ref = pin(m.need("after"));
            c.summary = c.pin.name() + " after " + c.ref.name();
            const auto tol = step_tolerance(m, {"lag", "degrees"});
            if (auto v = m.get("lag"))
                c.lag = figure(*v, Unit::Cycles, tol);
            if (auto v = m.get("degrees"))
                c.degrees = figure(*v, Unit::Plain, tol);
            if (!c.lag && !c.degrees)
                m.fail("missing key: " + what + " needs 'lag' or 'degrees'");
            break;
        }
        case CheckKind::LcdText: {
            const Map m(body.node, body.loc, what, {"row", "column", "text", "contains"});
            c.row = integer(m.need("row"), 0, 3);
            c.summary = "row " + std::to_string(c.row);
            if (auto v = m.get("column")) {
                c.column = integer(*v, 0, 131);
                c.summary += " column " + std::to_string(*c.column);
            }
            const auto text = m.get("text"), contains = m.get("contains");
            if (text && contains)
                m.fail("bad value: " + what + " takes 'text' or 'contains', not both");
            if (!text && !contains)
                m.fail("missing key 'text' in " + what);
            c.contains = contains.has_value();
            c.text = (text ? *text : *contains).scalar();
            if (c.contains && c.text.empty())
                contains->fail("bad value: " + contains->what + " needs some text to look for");
            break;
        }
        case CheckKind::Glyph: {
            const Map m(body.node, body.loc, what, {"row", "column", "index"});
            c.row = integer(m.need("row"), 0, 3);
            c.column = integer(m.need("column"), 0, 116);
            c.index = integer(m.need("index"), 0, 255);
            c.summary = "row " + std::to_string(c.row) + " column " + std::to_string(*c.column);
            break;
        }
        case CheckKind::Screenshot: {
            const Map m(body.node, body.loc, what, {"part-id", "compare-with", "save-to"});
            if (auto v = m.get("part-id"); v && v->scalar() != "lcd")
                v->fail("bad value: the board's only display is 'lcd', not '" + v->scalar() + "'");
            if (auto v = m.get("compare-with")) {
                c.compare_with = v->scalar();
                if (!c.compare_with.empty() && c.compare_with.front() != '/')
                    c.compare_with = dir_ + c.compare_with;
                if (!std::ifstream(c.compare_with))
                    v->fail("bad value: cannot read the picture " + c.compare_with);
            }
            if (auto v = m.get("save-to"))
                c.save_to = v->scalar();
            if (c.compare_with.empty() && c.save_to.empty())
                m.fail("missing key: " + what + " needs 'compare-with' or 'save-to'");
            c.summary = "lcd";
            break;
        }
        case CheckKind::Stepper: {
            const Map m(body.node, body.loc, what, {"order", "rate", "tolerance"});
            if (auto v = m.get("order")) {
                if (!v->node.IsSequence() || v->node.size() == 0)
                    v->fail(std::string("wrong type: ") + v->what + " must be a list of pins such as [PB4, PB5], not " +
                            type_name(v->node));
                size_t i = 0;
                for (const auto &p : v->node)
                    c.order.push_back(pin(Value{p, loc_of(p, v->loc), "pin " + std::to_string(++i) + " of 'order'"}));
            }
            if (auto v = m.get("rate"))
                c.rate = figure(*v, Unit::Plain, step_tolerance(m, {"rate"}));
            if (c.order.empty() && !c.rate)
                m.fail("missing key: " + what + " needs 'order' or 'rate'");
            c.summary = "stepper";
            break;
        }
        case CheckKind::Motor: {
            const Map m(body.node, body.loc, what, {"rps", "tolerance"});
            c.rps = figure(m.need("rps"), Unit::Plain, step_tolerance(m, {"rps"}));
            c.summary = "motor";
            break;
        }
        case CheckKind::Run: {
            const Map m(body.node, body.loc, what, {"fault", "stack-peak-below", "model-gaps"});
            if (auto v = m.get("fault"))
                c.fault = v->scalar();
            if (auto v = m.get("stack-peak-below"))
                c.stack_below = number(*v, 1, 1e9);
            if (auto v = m.get("model-gaps"))
                c.gaps_at_most = number(*v, 0, 1e9);
            if (!c.fault && !c.stack_below && !c.gaps_at_most)
                m.fail("missing key: " + what + " needs at least one of fault, stack-peak-below, model-gaps");
            c.summary = "run";
            break;
        }
        case CheckKind::Serial: {
            c.text = body.scalar();
            c.summary = "UART0";
            break;
        }
        }
    }

    // The step's 'tolerance', which an absolute amount may only give for a single figure.
    static std::optional<Value> step_tolerance(const Map &m, const std::vector<std::string> &figures)
    {
        auto t = m.get("tolerance");
        if (!t)
            return t;
        size_t named = 0;
        for (const auto &f : figures)
            named += m.has(f);
        const std::string text = t->scalar();
        if (named > 1 && (text.empty() || text.back() != '%'))
            t->fail("bad value: a tolerance for several figures must be a percentage such as 1%; give an amount "
                    "per figure as {value: ..., tolerance: ...}");
        return t;
    }

    std::string file_, dir_;
    Loc at_loc_, step_loc_;
    double timeout_ = 0;
};

} // namespace

std::string one_line(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out;
}

Scenario parse(const std::string &text, const std::string &file)
{
    YAML::Node root;
    try {
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        const Loc at = e.mark.is_null() ? Loc{} : Loc{e.mark.line + 1, e.mark.column + 1};
        throw FormatError(at, "not valid YAML: " + e.msg);
    }
    try {
        return Parser(file).scenario(root);
    } catch (const YAML::Exception &e) {
        const Loc at = e.mark.is_null() ? Loc{} : Loc{e.mark.line + 1, e.mark.column + 1};
        throw FormatError(at, e.msg);
    }
}

Scenario load(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw FormatError(Loc{}, "cannot read the file");
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file);
}

} // namespace sim::scenario
