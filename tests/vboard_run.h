// Runs build/bin/vboard as a user would and collects its exit status and both outputs.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

struct Result {
    int status;
    std::string out, err;
};

inline Result vboard(const std::string &args)
{
    // ctest runs cases in parallel: each call gets its own file for standard error.
    std::string err_file = ::testing::TempDir() + "vboard_err_XXXXXX";
    const int fd = mkstemp(err_file.data());
    if (fd >= 0)
        close(fd);
    const std::string cmd = std::string(VBOARD_BIN_DIR) + "/vboard " + args + " 2>" + err_file;
    Result r{};
    FILE *p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        r.out.append(buf.data(), n);
    const int raw = pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (FILE *e = fopen(err_file.c_str(), "r")) {
        while ((n = fread(buf.data(), 1, buf.size(), e)) > 0)
            r.err.append(buf.data(), n);
        fclose(e);
    }
    unlink(err_file.c_str());
    // The address sanitizer's build prints one notice about the native engine's fiber switch
    // (annotated, see native_engine.cpp); it is no output of vboard's. A finding would still
    // fail the run with its own exit code.
    const std::string notice = "WARNING: ASan doesn't fully support makecontext/swapcontext";
    if (const size_t at = r.err.find(notice); at != std::string::npos) {
        const size_t begin = r.err.rfind('\n', at), end = r.err.find('\n', at);
        const size_t from = begin == std::string::npos ? 0 : begin + 1;
        r.err.erase(from, end == std::string::npos ? std::string::npos : end + 1 - from);
    }
    return r;
}
