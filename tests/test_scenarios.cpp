// Scenario files: malformed ones rejected at their line and column, failures reported on one
// line each, waits that stop at the event they wait for, and the JUnit and artifact outputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engines.h"
#include "scenario/run.h"
#include "scenario/scenario.h"
#include "vboard_run.h"

namespace {

namespace sc = sim::scenario;

std::string source_dir() { return VBOARD_SOURCE_DIR; }

// A folder of the test's own, for scenario files and what runs leave.
std::string test_dir()
{
    const std::string dir = ::testing::TempDir() + "scenarios_" +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(dir);
    return dir;
}

std::string write_file(const std::string &name, const std::string &text)
{
    const std::string path = test_dir() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

std::string read(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Malformed {
    const char *name;
    const char *text;
    int line, column;
    const char *says;
};

void PrintTo(const Malformed &m, std::ostream *os) { *os << m.name; }

class MalformedFile : public ::testing::TestWithParam<Malformed> {};

// Each mistake is reported where it stands, with what is wrong.
TEST_P(MalformedFile, IsRejectedAtItsPlace)
{
    const Malformed &m = GetParam();
    try {
        const sc::Scenario s = sc::parse(m.text, "t.yaml");
        FAIL() << "accepted";
    } catch (const sc::FormatError &e) {
        EXPECT_EQ(e.loc.line, m.line) << e.what();
        EXPECT_EQ(e.loc.column, m.column) << e.what();
        EXPECT_NE(std::string(e.what()).find(m.says), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    ::testing::Values(
        Malformed{"empty_file", "", 1, 1, "the file is empty"},
        Malformed{"only_a_comment", "# nothing yet\n", 1, 1, "the file is empty"},
        Malformed{"not_yaml", "image: skewbank\nsteps: [delay: 1s\n", 3, 1, "not valid YAML"},
        Malformed{"top_level_list", "- delay: 1s\n", 1, 1, "wrong type: the scenario must be a map"},
        Malformed{"unknown_top_key", "image: skewbank\nengine: native\nsteps:\n  - delay: 1s\n", 2, 1,
                  "unknown key 'engine'"},
        Malformed{"missing_image", "steps:\n  - delay: 1s\n", 1, 1, "missing key 'image'"},
        Malformed{"missing_steps", "image: skewbank\n", 1, 1, "missing key 'steps'"},
        Malformed{"steps_not_a_list", "image: skewbank\nsteps: 5\n", 2, 8, "wrong type: 'steps' must be a list"},
        Malformed{"no_steps", "image: skewbank\nsteps: []\n", 2, 8, "'steps' is empty"},
        Malformed{"unknown_step", "image: skewbank\nsteps:\n  - delya: 1s\n", 3, 5, "unknown step 'delya'"},
        Malformed{"line_break_in_a_key", "image: skewbank\nsteps:\n  - \"de\\nlay\": 1s\n", 3, 5,
                  "unknown step 'de\\x0Alay'"},
        Malformed{"two_kinds_in_a_step", "image: skewbank\nsteps:\n  - delay: 1s\n    wheel: 3\n", 4, 5,
                  "names both 'delay' and 'wheel'"},
        Malformed{"bad_duration", "image: skewbank\nsteps:\n  - delay: 5\n", 3, 12, "must be a duration"},
        Malformed{"motor_at_zero", "image: brushdrive\nsteps:\n  - motor-rps: 0\n", 3, 16, "must be more than 0"},
        Malformed{"wheel_out_of_range", "image: skewbank\nsteps:\n  - wheel: 4096\n", 3, 12, "from 0 to 4095"},
        Malformed{"wrong_type_for_a_pin", "image: skewbank\nsteps:\n  - expect-pin: {pin: [PB6], value: 1}\n", 3,
                  23, "wrong type: 'pin' of 'expect-pin' must be a single value"},
        Malformed{"bad_pin", "image: skewbank\nsteps:\n  - expect-pin: {pin: PE7, value: 1}\n", 3, 23,
                  "must be a pin"},
        Malformed{"unknown_key_in_a_step", "image: skewbank\nsteps:\n  - expect-pwm: {pin: PB6, perod: 100}\n", 3,
                  28, "unknown key 'perod' in 'expect-pwm'"},
        Malformed{"missing_key_in_a_step", "image: skewbank\nsteps:\n  - expect-pwm: {period: 100}\n", 3, 17,
                  "missing key 'pin'"},
        Malformed{"duplicate_key", "image: skewbank\nsteps:\n  - expect-pin: {pin: PB6, pin: PB7, value: 1}\n", 3,
                  28, "given twice"},
        Malformed{"unknown_condition",
                  "image: skewbank\nsteps:\n  - wait-until:\n      pwn: {pin: PB6, period: 1}\n      timeout: 1s\n", 4,
                  7, "unknown condition 'pwn'"},
        Malformed{"wait_without_timeout", "image: skewbank\nsteps:\n  - wait-until:\n      pin: {pin: PB6, value: 1}\n",
                  4, 7, "missing key 'timeout'"},
        Malformed{"times_out_of_order",
                  "image: skewbank\nsteps:\n  - at: 1s\n    wheel: 5\n  - delay: 500ms\n  - at: 1200ms\n    wheel: 6\n",
                  6, 5, "times out of order"},
        Malformed{"absolute_tolerance_for_two_figures",
                  "image: skewbank\nsteps:\n  - expect-pwm: {pin: PB6, period: 1, high: 1, tolerance: 3}\n", 3, 59,
                  "must be a percentage"},
        Malformed{"bad_duty", "image: skewbank\nsteps:\n  - expect-pwm: {pin: PB6, duty: 25ms}\n", 3, 34,
                  "must be a percentage such as 25%"},
        Malformed{"bad_engine", "image: skewbank\nengines: [native, fpga]\nsteps:\n  - delay: 1s\n", 2, 19,
                  "an engine is native or emulated"},
        Malformed{"elf_on_the_native_engine", "image: fw.elf\nengines: native\nsteps:\n  - delay: 1s\n", 1, 8,
                  "the native engine runs a host module"},
        Malformed{"lcd_text_row_out_of_range", "image: screentour\nsteps:\n  - expect-lcd: {row: 4, text: A}\n", 3,
                  23, "from 0 to 3"}),
    [](const auto &info) { return std::string(info.param.name); });

// Damaged files of every kind are a located FormatError, never another exception or a
// crash: the scenarios in the tree, cut, spliced and sprinkled with YAML's own syntax.
TEST(MalformedFiles, DamageIsAlwaysAFormatError)
{
    std::vector<std::string> files;
    for (const char *name : {"skewbank", "screentour", "knobview", "stridedrive"})
        files.push_back(read(source_dir() + "/scenarios/" + name + ".yaml"));
    ASSERT_GT(files[0].size(), 500u);
    const char *bits[] = {"{", "}", "[", "]", ":", "\n", "- ", "&a ", "*a", "!!int ", "\"", "'", "#", "1e999",
                          "-5", "~", "\t", "at: 1s\n    ", "? ", ",", "|\n", "\xff", "\x00", "99999999999999999999"};
    uint64_t rng = 12345;
    auto next = [&](uint64_t n) {
        rng = rng * 6364136223846793005u + 1442695040888963407u;
        return size_t((rng >> 33) % n);
    };
    int accepted = 0, errors = 0;
    for (int i = 0; i < 400; ++i) {
        std::string text = files[next(files.size())];
        for (int k = 0, edits = 1 + int(next(6)); k < edits; ++k) {
            const size_t at = next(text.size());
            switch (next(3)) {
            case 0: text.insert(at, bits[next(std::size(bits))]); break;
            case 1: text.erase(at, 1 + next(12)); break;
            default: text.insert(at, text.substr(next(text.size()), next(40))); break;
            }
        }
        try {
            sc::validate(sc::parse(text, source_dir() + "/scenarios/x.yaml"), sim::EngineKind::Native);
            ++accepted;
        } catch (const sc::FormatError &e) {
            EXPECT_GE(e.loc.line, 1);
            EXPECT_GE(e.loc.column, 1);
            EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << "one line: " << e.what();
            ++errors;
        }
    }
    // Some damage leaves a valid file (a comment cut short), most does not.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(errors, 200);
}

// What only the image can tell: its build, its devices, its tables.
TEST(ScenarioValidation, RejectsStepsTheBoardCannotTake)
{
    struct Case {
        const char *text;
        int line;
        const char *says;
    };
    const Case cases[] = {
        {"image: nosuchimage\nsteps:\n  - delay: 1s\n", 1, "no native build of 'nosuchimage'"},
        {"image: skewbank\nsteps:\n  - expect-lcd: {row: 0, text: A}\n", 3, "has none; wire one"},
        {"image: skewbank\nsteps:\n  - expect-stepper: {rate: 10}\n", 3, "looks at the stepper"},
        {"image: screentour\nsteps:\n  - expect-glyph: {row: 3, column: 0, index: 6}\n", 3,
         "glyph 6 is not in"},
        {"image: knobview\nsteps:\n  - press: PB6\n", 3, "PB6 has no key"},
    };
    for (const Case &c : cases) {
        const sc::Scenario s = sc::parse(c.text, "t.yaml");
        try {
            sc::validate(s, sim::EngineKind::Native);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const sc::FormatError &e) {
            EXPECT_EQ(e.loc.line, c.line) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// A step for a device this board does not have is a located error, never a pass.
TEST(ScenarioValidation, StepsForDevicesTheBoardLacksAreErrors)
{
    for (const char *step : {"sensor-rps: 10", "motor-rps: 50", "expect-motor: {rps: 3}",
                             "wait-until: {motor: {rps: 3}, timeout: 1s}"}) {
        const sc::Scenario s = sc::parse(std::string("image: skewbank\nsteps:\n  - ") + step + "\n", "t.yaml");
        try {
            sc::validate(s, sim::EngineKind::Native);
            ADD_FAILURE() << "accepted: " << step;
        } catch (const sc::FormatError &e) {
            EXPECT_EQ(e.loc.line, 3) << step;
            EXPECT_NE(std::string(e.what()).find("needs the DC motor, and the board for skewbank has none"),
                      std::string::npos)
                << e.what();
        }
    }
}

class ScenarioRun : public ::testing::TestWithParam<sim::EngineKind> {};

sc::RunResult run_text(const std::string &text, sim::EngineKind kind, const sc::Scenario **keep = nullptr)
{
    static std::vector<std::unique_ptr<sc::Scenario>> scenarios; // results point at them
    scenarios.push_back(std::make_unique<sc::Scenario>(sc::parse(text, "t.yaml")));
    sc::validate(*scenarios.back(), kind);
    if (keep)
        *keep = scenarios.back().get();
    return sc::run(*scenarios.back(), kind, sc::RunOptions{});
}

// A wait ends at the change it waits for: the next check sees the new level, on both edges
// and on another pin, although the firmware spends the time inside a long delay.
TEST_P(ScenarioRun, WaitsStopAtTheEdgeTheyWaitFor)
{
    const auto r = run_text(R"(image: skewbank
steps:
  - delay: 100ms
  - wait-pin: {pin: PB6, value: 1, timeout: 5ms}
  - expect-pin: {pin: PB6, value: 1}
  - wait-pin: {pin: PB6, value: 0, timeout: 5ms}
  - expect-pin: {pin: PB6, value: 0}
  - wait-pin: {pin: PB7, value: 1, timeout: 5ms}
  - expect-pin: {pin: PB7, value: 1}
  - expect-pin: {pin: PB6, value: 0}
)",
                            GetParam());
    EXPECT_TRUE(r.passed()) << (r.failures.empty() ? r.error : r.failures.front().message);
    // Wheel 0: a 1 ms period, so the three waits end within one period of the delay.
    EXPECT_GT(r.virtual_s, 0.1);
    EXPECT_LT(r.virtual_s, 0.1011);
}

// A condition that never comes true fails at its timeout, exactly, and ends the scenario.
TEST_P(ScenarioRun, AWaitThatTimesOutFailsAtItsTimeoutAndStopsTheScenario)
{
    const sc::Scenario *s = nullptr;
    const auto r = run_text(R"(image: skewbank
steps:
  - wait-until:
      pwm: {pin: PB6, period: 16001}
      timeout: 2s
  - expect-pin: {pin: PB0, value: 1}
)",
                            GetParam(), &s);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_DOUBLE_EQ(r.failures[0].virtual_s, 2.0);
    EXPECT_EQ(sc::failure_line(r, r.failures[0]),
              std::string("t.yaml:3: wait-until PB6: timed out after 2 s: expected period 16001 cycles, got 16000 "
                          "cycles (at 2.000000 s virtual, ") +
                  sim::engine_name(GetParam()) + ")");
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_EQ(r.notes[0], "the steps after line 3 were not run");
}

// Every check that does not hold is one failure, with what was expected and what was found;
// the checks after a failed expectation still run.
TEST_P(ScenarioRun, EachWrongExpectationIsOneFailure)
{
    const auto r = run_text(R"(image: stridedrive
steps:
  - delay: 1s
  - expect-pwm: {pin: PB6, period: 43000, high: 10920, duty: 30%, frequency: 71.53Hz, tolerance: 0.1%}
  - expect-phase: {pin: PC4, after: PB6, degrees: 180, tolerance: 1}
  - expect-stepper: {order: [PB4, PC4, PB6, PE4]}
  - expect-stepper: {order: [PC4, PE4, PB4, PB6], rate: 286.1, tolerance: 0.1}
  - expect-run: {fault: FaultISR, model-gaps: 0}
  - wait-pin: {pin: PB6, value: 1, timeout: 50ms}
  - wait-pin: {pin: PB6, value: 0, timeout: 50ms}
  - at: 1s
    wheel: 1
)",
                            GetParam());
    // Each line as far as it does not depend on the engine's own few cycles.
    const std::vector<std::string> expected = {
        "t.yaml:4: expect-pwm PB6: expected period 43000 cycles \u00b10.1%, got 43688 cycles (at 1.000",
        "t.yaml:4: expect-pwm PB6: expected duty 30% \u00b10.1%, got 24.99542% (at 1.000",
        "t.yaml:5: expect-phase PC4 after PB6: expected degrees 180 \u00b11, got 90.",
        "t.yaml:6: expect-stepper stepper: expected coil order PB4 -> PC4 -> PB6 -> PE4, got PB4 -> PB6 -> PC4 -> PE4 (at 1.000",
        "t.yaml:8: expect-run run: expected fault FaultISR, got fault none (at 1.000",
        "t.yaml:12: wheel: due at 1 s, but the steps before it ran to 1",
    };
    ASSERT_EQ(r.failures.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(sc::failure_line(r, r.failures[i]).rfind(expected[i], 0), 0u) << sc::failure_line(r, r.failures[i]);
}

// An image that breaks: the failure says where the firmware stopped.
TEST_P(ScenarioRun, AFaultIsNamedInEveryFailure)
{
    const auto r = run_text(R"(image: gated_probe
steps:
  - delay: 10ms
  - expect-run: {fault: none}
)",
                            GetParam());
    ASSERT_EQ(r.failures.size(), 1u);
    // The emulated engine adds the fault status registers the firmware's handler would read.
    EXPECT_EQ(r.failures[0].message.rfind("expected fault none, got fault FaultISR; the firmware stopped in FaultISR "
                                          "(bus fault: write of 0x40005400 (clock gated)",
                                          0),
              0u)
        << r.failures[0].message;
}

// Serial text: each wait looks at what UART0 sent after the text the wait before it saw, and
// input reaches the firmware, which answers in upper case.
TEST_P(ScenarioRun, SerialWaitsTakeTheTextInTurn)
{
    const auto r = run_text(R"(image: uart_probe
steps:
  - wait-serial: "hello from uart0\n"
  - write-serial: "abc"
  - wait-serial: {text: ABC, timeout: 10ms}
  - write-serial: "hi\n"
  - wait-serial: {text: "ABC", timeout: 10ms}
)",
                            GetParam());
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].loc.line, 7);
    EXPECT_EQ(r.failures[0].message, "timed out after 10 ms: expected serial text \"ABC\", got \"HI\\n\"");
}

INSTANTIATE_TEST_SUITE_P(Engines, ScenarioRun, ::testing::ValuesIn(all_engines()), engine_label);

// The command line: exit codes, one line per failure, the JUnit file and the artifacts.
TEST(VboardTest, AWrongValueFailsWithOneLocatedLine)
{
    std::string text = read(source_dir() + "/scenarios/skewbank.yaml");
    const std::string good = "{pin: PB6, period: 16000, high: 3840, frequency: 1kHz}";
    const size_t at = text.find(good);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, good.size(), "{pin: PB6, period: 16000, high: 3841, frequency: 1kHz}");
    const int line = int(std::count(text.begin(), text.begin() + long(at), '\n')) + 1;
    const std::string path = write_file("skewbank.yaml", text);
    const std::string dir = path.substr(0, path.find_last_of('/'));

    const Result r = vboard("test --engine native --junit " + dir + "/junit.xml --artifacts " + dir + "/kept " + path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string failure = path + ":" + std::to_string(line) +
                                ": expect-pwm PB6: expected high time 3841 cycles, got 3840 cycles (at ";
    EXPECT_NE(r.out.find(failure), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" s virtual, native)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 passed, 1 failed"), std::string::npos) << r.out;

    for (const char *ext : {".json", ".vcd"})
        EXPECT_TRUE(std::filesystem::exists(dir + "/kept/skewbank-native" + ext)) << ext;
    EXPECT_FALSE(std::filesystem::exists(dir + "/kept/skewbank-native.png")) << "skewbank has no LCD";

    // A JUnit parser reads the file (Debian's python3-junitparser, under Debian's own Python):
    // one suite, one case, failed with the failure's line.
    const std::string check =
        "/usr/bin/python3 -c \"import sys; from junitparser import JUnitXml, Failure; "
        "x = JUnitXml.fromfile(sys.argv[1]); suites = list(x); cases = list(suites[0]); "
        "assert len(suites) == 1 and suites[0].tests == 1 and suites[0].failures == 1, suites; "
        "assert cases[0].classname.endswith('skewbank') and cases[0].name.endswith('[native]'), cases[0].name; "
        "r = cases[0].result; assert len(r) == 1 and isinstance(r[0], Failure), r; "
        "assert 'expected high time 3841 cycles, got 3840 cycles' in r[0].message, r[0].message\" " +
        dir + "/junit.xml";
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST(VboardTest, MalformedFilesExitTwoBeforeAnyRun)
{
    const std::string empty = write_file("empty.yaml", "");
    const std::string bad = write_file("bad.yaml", "image: skewbank\nsteps:\n  - wait-until: {pwn: 1, timeout: 1s}\n");
    const std::string good = source_dir() + "/scenarios/skewbank.yaml";
    const Result r = vboard("test " + good + " " + empty + " " + bad);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "") << "nothing ran";
    EXPECT_EQ(r.err, empty + ":1:1: the file is empty: a scenario needs at least 'image' and 'steps'\n" + bad +
                         ":3:18: unknown condition 'pwn' in 'wait-until' (known: pin, pwm, phase, lcd, glyph, "
                         "stepper, motor, serial, and timeout)\n");

    const Result missing =
        vboard("test " + write_file("motor.yaml", "image: skewbank\nwiring: {motor-tau: 1s}\nsteps:\n  - delay: 1s\n"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("motor.yaml:2:21: 'motor-tau' sets the DC motor, and this board has none"),
              std::string::npos)
        << missing.err;
}

// A screenshot compared with one of another moment fails with where the pictures differ, and
// the failed run keeps the picture it saw.
TEST(VboardTest, ScreenshotsCompareDotByDot)
{
    const std::string dir = test_dir();
    ASSERT_EQ(vboard("run screentour --engine native --for 2ms --lcd " + dir + "/early.png").status, 0);
    const std::string path = write_file("shot.yaml", "image: screentour\nsteps:\n"
                                                     "  - delay: 2ms\n"
                                                     "  - take-screenshot: {compare-with: early.png}\n"
                                                     "  - delay: 300ms\n"
                                                     "  - take-screenshot: {compare-with: early.png, save-to: " +
                                                         dir + "/late.png}\n");
    const Result r = vboard("test --artifacts " + dir + "/kept " + path);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find(path + ":4:"), std::string::npos) << "the same moment matches: " << r.out;
    for (const char *engine : {"native", "emulated"}) {
        EXPECT_NE(r.out.find(path + ":6: take-screenshot lcd: expected the picture in " + dir +
                             "/early.png, got "),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(std::filesystem::exists(dir + "/kept/shot-" + engine + ".png")) << engine;
    }
    EXPECT_TRUE(std::filesystem::exists(dir + "/late.png"));
}

} // namespace
