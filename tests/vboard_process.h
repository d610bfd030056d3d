// vboard as a child process: its exit status, what it printed, and the most memory it held.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

struct Child {
    int status = -1;      // exit code, or -1 when killed by a signal
    std::string out, err; // standard output and error
    long max_rss_kb = 0;
};

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs vboard with `args`; with `interrupt_after_s` > 0, sends it SIGINT that long after the
// start, as Ctrl-C on a terminal would.
inline Child run_vboard(const std::vector<std::string> &args, double interrupt_after_s = 0)
{
    const std::string base = ::testing::TempDir() + "vboard_child_" + std::to_string(getpid()) + "_" +
                             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::string out_path = base + ".out", err_path = base + ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        const std::string exe = std::string(VBOARD_BIN_DIR) + "/vboard";
        std::vector<char *> argv{const_cast<char *>(exe.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    if (interrupt_after_s > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(interrupt_after_s));
        kill(pid, SIGINT);
    }
    int raw = 0;
    rusage usage{};
    wait4(pid, &raw, 0, &usage);
    Child c;
    c.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    c.max_rss_kb = usage.ru_maxrss;
    c.out = slurp(out_path);
    c.err = slurp(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return c;
}
