// Runs a DeviceModel on the far side of a pseudo-terminal pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/base/non_copyable.h"
#include "sim/harness/device_model.h"

namespace kv::port {
class SimPortPublication;
}

namespace kv::sim {

// Faults shared by every device model. Exchange numbers count replies
// (Output::isReply) from 1 in the order the requests arrived.
struct FaultPlan {
    enum class Kind {
        None,
        Drop,      // the reply to exchange `at` is not sent
        Delay,     // the reply to exchange `at` is held back delayMs longer
        Corrupt,   // one byte of the reply to exchange `at` is inverted (byte index corruptIndex, default the byte the device names, clamped to the reply)
        Garbage,   // the reply to exchange `at` is replaced by the device's garbage bytes of the same length
        Silent,    // from exchange `at` on nothing is sent any more
        HangUp,    // at exchange `at` the device hangs up (the master side closes)
        Repeat,    // the reply to exchange `at` goes out again delayMs after it (a late duplicate)
    };
    Kind kind = Kind::None;
    int at = 0;
    int delayMs = 0;
    int corruptIndex = -1;
};

const char* faultKindName(FaultPlan::Kind k);
// "drop@3", "delay@2:2500", "corrupt@1", "garbage@4", "silent@5", "hangup@2",
// "repeat@3:150", "none".
bool parseFaultPlan(const std::string& text, FaultPlan& plan, std::string& error);

struct HarnessOptions {
    bool pace = false;          // write replies at the tool's line rate (10 bit times per byte)
    FaultPlan fault;
    std::string publishName;    // when not empty, publish the port for the port list under this name
    std::string description;    // description shown in the port list
    // Log lines of the harness and the model (mismatched rate, faults applied).
    std::function<void(const std::string&)> log;
};

class Harness : NonCopyable {
public:
    Harness(std::unique_ptr<DeviceModel> model, HarnessOptions options);
    ~Harness();  // stops and releases the pseudo-terminal

    // Creates the pseudo-terminal pair and starts the device thread.
    bool start(std::string* error = nullptr);
    void stop();

    // The path the tool opens ("/dev/pts/N").
    const std::string& toolPath() const { return toolPath_; }
    // The name the port is listed under (publishName, or "publishName-2", ...
    // when another running simulator holds it); empty when not published.
    std::string publishedName() const;

    // Counters for tests and benchmarks.
    int exchanges() const { return exchanges_.load(); }
    int rateMismatches() const { return rateMismatches_.load(); }
    uint64_t bytesIn() const { return bytesIn_.load(); }
    uint64_t bytesOut() const { return bytesOut_.load(); }

    // Access to the model (only while the harness is stopped, or for
    // read-only inspection of atomic state).
    DeviceModel& model() { return *model_; }

private:
    struct Pending;
    struct Line;
    // When the loop must wake next (-1: only for the line or the stop) and
    // whether it waits for room to write.
    struct Turn {
        int64_t wake = -1;
        bool wantOut = false;
    };
    enum class LineEvent { Stop, Idle, Readable };

    void run();
    // Puts the outputs that are due on the line (paced, faults applied).
    Turn sendDue(Line& line, int64_t now);
    LineEvent waitForLine(const Turn& turn, int64_t now);
    // Reads what the tool sent and queues the model's answers.
    void takeRequest(Line& line);
    void queueOutput(Line& line, Output& out, int64_t earliest);
    // The planned fault on the reply of this exchange.
    void applyFault(Pending& p, int exchange, bool& silent);
    void closeLine();
    void log(const std::string& line) const;

    std::unique_ptr<DeviceModel> model_;
    HarnessOptions options_;
    std::string toolPath_;
    int masterFd_ = -1;
    int slaveKeepFd_ = -1;
    int stopFd_ = -1;
    bool started_ = false;
    std::thread thread_;
    std::atomic<int> exchanges_{0};
    std::atomic<int> rateMismatches_{0};
    std::atomic<uint64_t> bytesIn_{0};
    std::atomic<uint64_t> bytesOut_{0};
    std::unique_ptr<kv::port::SimPortPublication> publication_;
};

}  // namespace kv::sim
