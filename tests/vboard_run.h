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
    return r;
}
