/*
 * Turns the kv-sim command-line options into HarnessOptions and keeps a Harness serving until a
 * stop signal arrives. addSharedOptions checks the --fault text while the command line is parsed,
 * but keeps no result, so serveDevice parses it again to fill the plan it passes to the harness.
 * serveDevice blocks SIGINT and SIGTERM, reads them through a signalfd, starts the harness and
 * then sleeps in poll until a signal record can be read. The harness lives in an inner scope, so
 * it is destroyed before the signalfd is closed and the old mask is restored. serveDeviceOrThrow
 * turns a nonzero exit code into a CLI::RuntimeError.
 */
#include "sim/harness/sim_cli.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kv::sim {

void addSharedOptions(CLI::App& sub, SimCliOptions& options) {
    sub.add_option("--fault", options.fault,
                   "inject a fault: drop@K, delay@K:MS, corrupt@K[:INDEX], garbage@K, silent@K, "
                   "hangup@K, repeat@K:MS (K counts replies from 1)")
        ->check(CLI::Validator(
            [](std::string& text) {
                FaultPlan plan;
                std::string error;
                // CLI11 treats an empty string as a pass and any other text as the error message;
                // the plan parsed here is only a scratch value and is discarded.
                return parseFaultPlan(text, plan, error) ? std::string() : error;
            },
            "KIND@K[:MS]"));
    sub.add_flag("--pace", options.pace, "send replies at the line rate the tool has set");
    sub.add_option("--name", options.name, "name under which the port is listed (default: the model)");
    sub.add_flag("--quiet", options.quiet, "no log lines on standard error");
}

// The milliseconds come from dividing tv_nsec by a million, so 123456789 ns prints as ".123" after
// the seconds.
void logLine(const std::string& line) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 ts.tv_nsec / 1000000, line.c_str());
    std::fflush(stderr);
}


int serveDevice(std::unique_ptr<DeviceModel> model, const SimCliOptions& options,
                const std::string& description) {
    HarnessOptions ho;
    ho.pace = options.pace;
    // An empty --fault keeps the default plan of Kind::None; a bad text reports the parser's error
    // and exits with code 1 before any signal handling changes.
    if (!options.fault.empty()) {
        std::string error;
        if (!parseFaultPlan(options.fault, ho.fault, error)) {
            std::fprintf(stderr, "kv-sim: %s\n", error.c_str());
            return 1;
        }
    }
    // Without --name the port is published under the model's own name.
    ho.publishName = options.name.empty() ? model->name() : options.name;
    ho.description = description;
    // Leaving ho.log empty silences the harness; quiet also suppresses the serving and stopping
    // lines logged below.
    if (!options.quiet) ho.log = logLine;

    // Block the stop signals before the device thread starts, so that it
    // inherits the mask and only the signalfd sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
    const int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (sigFd < 0) {
        std::fprintf(stderr, "kv-sim: signalfd: %s\n", std::strerror(errno));
        // The old mask is restored on this early return so the caller's signal state is left
        // unchanged.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        return 1;
    }

    int code = 0;
    {
        Harness harness(std::move(model), std::move(ho));
        std::string error;
        if (!harness.start(&error)) {
            std::fprintf(stderr, "kv-sim: cannot create the pseudo-terminal: %s\n", error.c_str());
            code = 1;
        } else {
            // The port line is flushed at once, so a process reading standard output gets the path
            // before serving begins, while log lines go to standard error.
            std::printf("port: %s\n", harness.toolPath().c_str());
            std::fflush(stdout);
            if (!options.quiet)
                logLine("serving " + harness.model().name() + "; stop with Ctrl+C");
            for (;;) {
                pollfd pfd{sigFd, POLLIN, 0};
                const int rc = poll(&pfd, 1, -1);  // nothing to do until a stop signal
                // An interrupted poll is retried; any other poll error ends serving with code 1.
                if (rc < 0 && errno == EINTR) continue;
                if (rc < 0) {
                    std::fprintf(stderr, "kv-sim: poll: %s\n", std::strerror(errno));
                    code = 1;
                    break;
                }
                signalfd_siginfo info{};
                // Only a full signalfd_siginfo record ends the loop; a short read keeps polling.
                if (read(sigFd, &info, sizeof info) == ssize_t(sizeof info)) {
                    if (!options.quiet)
                        logLine(std::string("stopping on ") + strsignal(int(info.ssi_signo)));
                    break;
                }
            }
            harness.stop();
        }
    }
    close(sigFd);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return code;
}

void serveDeviceOrThrow(std::unique_ptr<DeviceModel> model, const SimCliOptions& options,
                        const std::string& description) {
    const int code = serveDevice(std::move(model), options, description);
    // A failure becomes a CLI::RuntimeError carrying the code; success returns normally.
    if (code != 0) throw CLI::RuntimeError(code);
}

}  // namespace kv::sim
