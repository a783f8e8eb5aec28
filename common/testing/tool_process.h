// Runs a built program as a production line or a script would: its exit
// status, stdout and stderr, with a hang limit and an optional SIGINT.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace kv::test_support {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    long elapsedMs = 0;
};

// Runs program with args in cwd (empty: this process's folder); kills it after
// limitMs (a hang detector). interruptAfterMs >= 0 sends SIGINT that long
// after the start.
inline ToolRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd, int limitMs, int interruptAfterMs = -1) {
    using Clock = std::chrono::steady_clock;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return {};
    std::vector<std::string> argvText{program};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvText) argv.push_back(a.data());
    argv.push_back(nullptr);

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    ToolRun run;
    bool interrupted = false;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        const long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        if (elapsed >= limitMs) {
            kill(pid, SIGKILL);
            break;
        }
        long wait = limitMs - elapsed;
        if (interruptAfterMs >= 0 && !interrupted) {
            if (elapsed >= interruptAfterMs) {
                kill(pid, SIGINT);
                interrupted = true;
            } else {
                wait = std::min<long>(wait, interruptAfterMs - elapsed);
            }
        }
        if (poll(fds, 2, static_cast<int>(wait)) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? run.out : run.err).append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    run.elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

// The whole of a run, for a failed assertion's message.
inline std::string Describe(const ToolRun& r) {
    return "exit " + std::to_string(r.exitCode) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

inline bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace kv::test_support
