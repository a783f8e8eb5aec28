// Serial ports known to the system (sysfs) and those published by running simulators.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base/non_copyable.h"

namespace kv::port {

struct PortInfo {
    std::string device;        // what open() accepts: "/dev/ttyUSB0", "/dev/pts/5"
    std::string description;   // "FT232R USB UART (FTDI) 0403:6001 SN A10K3X" or "simulated KV6110 boot loader"
    std::string manufacturer;  // USB only
    std::string product;       // USB only
    std::string vidPid;        // "0403:6001", USB only
    std::string serial;        // USB only
    bool simulated = false;
};

// Real serial devices (ttyUSB, ttyACM, ttyS with a real UART behind them, ...)
// followed by the simulators' published ports, sorted by device name within each group.
std::vector<PortInfo> listPorts();

// Simulated-port registry: a running simulator publishes its pseudo-terminal here
// so that every tool lists it beside the real ports. The folder is
// $XDG_RUNTIME_DIR/kv-sim, else /tmp/kv-sim-<uid>.
std::string simRegistryDir();

class SimPortPublication : NonCopyable {
public:
    // Publishes device (a pseudo-terminal path) under a short name with a
    // description. Each publication has an entry of its own: when a running
    // simulator holds the name already, the next free of "name-2", "name-3",
    // ... is taken (name() tells which); an entry left by a simulator that is
    // gone is replaced.
    SimPortPublication(const std::string& name, const std::string& device,
                       const std::string& description);
    ~SimPortPublication();  // unpublishes
    const std::string& name() const { return name_; }
    // False when the entry could not be written (no usable registry folder).
    bool published() const { return !entryPath_.empty(); }

private:
    std::string name_;
    std::string device_;
    std::string entryPath_;  // empty when the registry could not be written
};

// Tells listeners "the set of serial ports may have changed" (udev tty
// add/remove and simulator publications; a simulator that ends without
// unpublishing, killed say, is reported removed and its entry deleted). The callback runs on the watcher's own
// thread; stop() or the destructor joins it, so neither may be called from
// inside the callback.
class HotplugWatcher : NonCopyable {
public:
    enum class Change { Added, Removed };
    using Callback = std::function<void(Change change, const std::string& device)>;
    HotplugWatcher();
    ~HotplugWatcher();
    bool start(Callback cb);  // false when neither udev nor the registry can be watched
    void stop();

    // What the watcher waits on, one for each platform (watcher_thread.h).
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::port
