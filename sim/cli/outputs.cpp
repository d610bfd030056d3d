#include "outputs.h"

#include <cerrno>
#include <cstring>

namespace sim::cli {

namespace {
std::string why(const std::string &what, const std::string &path)
{
    return what + " " + path + ": " + std::strerror(errno);
}
} // namespace

bool check_output_path(const std::string &path, std::string *error)
{
    if (path == "-")
        return true;
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        *error = why("cannot write", path);
        return false;
    }
    if (std::fclose(f) != 0) {
        *error = why("cannot write", path);
        return false;
    }
    return true;
}

bool write_output(const std::string &path, const std::string &text, std::string *error)
{
    if (path == "-") {
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || !flush_ok(stdout)) {
            *error = why("writing failed to", "standard output");
            return false;
        }
        return true;
    }
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f) {
        *error = why("cannot write", path);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const int saved = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written)
        errno = saved;
    if (!written || !closed) {
        *error = why("writing failed to", path);
        return false;
    }
    return true;
}

bool flush_ok(std::FILE *stream) { return std::fflush(stream) == 0 && !std::ferror(stream); }

} // namespace sim::cli
