#include "junit.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

namespace sim::scenario {

namespace {

// Text for an attribute or element: markup escaped, and the control characters XML 1.0
// cannot carry dropped.
std::string xml(const std::string &s)
{
    std::string out;
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += ch;
        }
    }
    return out;
}

// CI systems split a class name at its dots into package and class: the file's path without
// its suffix, folders as packages.
std::string class_name(const std::string &file)
{
    const size_t slash = file.find_last_of('/'), dot = file.find_last_of('.');
    const bool suffix = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    std::string c = suffix ? file.substr(0, dot) : file;
    while (!c.empty() && (c.front() == '/' || c.front() == '.'))
        c.erase(c.begin());
    for (char &ch : c)
        ch = ch == '/' ? '.' : ch == '.' ? '_' : ch;
    return c;
}

std::string seconds(double s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", s);
    return buf;
}

struct Counts {
    size_t tests = 0, failures = 0, errors = 0, skipped = 0;
    double time = 0;
    void add(const RunResult &r)
    {
        ++tests;
        failures += !r.failures.empty() && r.error.empty();
        errors += !r.error.empty();
        skipped += !r.skipped.empty();
        time += r.wall_s;
    }
    // The root element has no count of skipped cases in the common schema.
    std::string attributes(bool with_skipped = true) const
    {
        return "tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(failures) + "\" errors=\"" +
               std::to_string(errors) + "\"" + (with_skipped ? " skipped=\"" + std::to_string(skipped) + "\"" : "") +
               " time=\"" + seconds(time) + "\"";
    }
};

} // namespace

std::string junit_xml(const std::vector<RunResult> &results)
{
    // Suites in the order their files were given.
    std::vector<std::string> files;
    std::map<std::string, std::vector<const RunResult *>> by_file;
    Counts all;
    for (const auto &r : results) {
        const std::string &f = r.scenario->file;
        if (!by_file.count(f))
            files.push_back(f);
        by_file[f].push_back(&r);
        all.add(r);
    }
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o << "<testsuites name=\"vboard test\" " << all.attributes(false) << ">\n";
    for (const auto &f : files) {
        Counts c;
        for (const RunResult *r : by_file[f])
            c.add(*r);
        const Scenario &sc = *by_file[f].front()->scenario;
        o << "  <testsuite name=\"" << xml(sc.name) << "\" file=\"" << xml(f) << "\" " << c.attributes() << ">\n";
        for (const RunResult *r : by_file[f]) {
            o << "    <testcase name=\"" << xml(sc.name) << " [" << engine_name(r->engine) << "]\" classname=\""
              << xml(class_name(f)) << "\" file=\"" << xml(f) << "\" time=\"" << seconds(r->wall_s) << "\">\n";
            if (!r->skipped.empty()) {
                o << "      <skipped message=\"" << xml(r->skipped) << "\"/>\n";
            } else if (!r->error.empty()) {
                o << "      <error message=\"" << xml(r->error) << "\" type=\"error\">" << xml(r->error)
                  << "</error>\n";
            } else if (!r->failures.empty()) {
                std::string all_lines;
                for (const auto &fl : r->failures)
                    all_lines += failure_line(*r, fl) + "\n";
                o << "      <failure message=\"" << xml(failure_line(*r, r->failures.front())) << "\" type=\"expectation\">"
                  << xml(all_lines) << "</failure>\n";
            }
            if (!r->notes.empty() || !r->artifacts.empty()) {
                std::string out;
                for (const auto &n : r->notes)
                    out += "note: " + n + "\n";
                for (const auto &a : r->artifacts)
                    out += "kept: " + a + "\n";
                o << "      <system-out>" << xml(out) << "</system-out>\n";
            }
            o << "    </testcase>\n";
        }
        o << "  </testsuite>\n";
    }
    o << "</testsuites>\n";
    return o.str();
}

bool write_junit(const std::vector<RunResult> &results, const std::string &path, std::string *error)
{
    std::ofstream out(path, std::ios::binary);
    out << junit_xml(results);
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace sim::scenario
