// Port enumeration over a made-up sysfs tree, the simulator registry and the
// hot-plug watcher's registry side.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <signal.h>

#include "common/port/port_list.h"
#include "common/port/port_list_internal.h"
#include "common/port/serial_device.h"
#include "common/testing/temp_dir.h"

namespace kv::port {
namespace {

namespace fs = std::filesystem;

using kv::test_support::TempDir;

// Builds sysfs the way the kernel lays it out: class/tty entries are links
// into devices/, "device", "driver" and "subsystem" are relative links.
class FakeSysfs {
public:
    // Keeps only the root; every helper below takes paths relative to it, so one tree can be built
    // under a temporary folder.
    explicit FakeSysfs(const fs::path& root) : root_(root) {}

    // Creating an existing folder again is harmless, and the absolute path is returned so it can
    // be used as a link target.
    fs::path dir(const std::string& rel) {
        fs::create_directories(root_ / rel);
        return root_ / rel;
    }
    // Writes the value plus a newline, the way sysfs attribute files read. The parent folder must
    // already exist (made with dir()), because the stream creates no folders.
    void attr(const std::string& rel, const std::string& value) { std::ofstream(root_ / rel) << value << "\n"; }
    void link(const std::string& from, const std::string& to) {
        const fs::path f = root_ / from;
        fs::create_directories(f.parent_path());
        // The target is made relative to the link's own folder. For example, "class/tty/ttyS1"
        // pointing at <root>/devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1 is stored as
        // "../../devices/pnp0/00:05/00:05:0/00:05:0.0/tty/ttyS1", so the tree resolves wherever
        // the temporary root lies.
        fs::create_directory_symlink(fs::path(to).lexically_relative(f.parent_path()), f);
    }
    // A tty node below deviceDir, listed in class/tty.
    void tty(const std::string& deviceDir, const std::string& name) {
        const std::string node = deviceDir + "/tty/" + name;
        dir(node);
        // The "device" link goes from <deviceDir>/tty/<name> back up to deviceDir, and the
        // class/tty entry points at the node, so both walks (class to device, device to tty) can
        // be followed.
        link(node + "/device", (root_ / deviceDir).string());
        link("class/tty/" + name, (root_ / node).string());
    }
    void driver(const std::string& deviceDir, const std::string& bus, const std::string& name) {
        // The driver folder is created first so the "driver" link resolves; "subsystem" names the
        // bus the device sits on.
        dir("bus/" + bus + "/drivers/" + name);
        link(deviceDir + "/driver", (root_ / ("bus/" + bus + "/drivers/" + name)).string());
        link(deviceDir + "/subsystem", (root_ / ("bus/" + bus)).string());
    }

private:
    fs::path root_;
};

// Five tty entries are built, and only three are expected back: ttyACM0, ttyS1 and ttyUSB0, in
// that order. The 8250 placeholder and the two virtual terminals must not appear.
TEST(ListPorts, FakeSysfsGivesRealPortsWithUsbDetails) {
    TempDir tmp;
    FakeSysfs sys(tmp.path() + "/sys");
    const std::string usb = "devices/pci0000:00/0000:00:14.0/usb1";
    // An FTDI adapter: tty -> usb-serial port -> interface -> USB device.
    sys.dir(usb + "/1-1");
    sys.attr(usb + "/1-1/idVendor", "0403");
    sys.attr(usb + "/1-1/idProduct", "6001");
    sys.attr(usb + "/1-1/manufacturer", "FTDI");
    sys.attr(usb + "/1-1/product", "FT232R USB UART");
    sys.attr(usb + "/1-1/serial", "A10K3XYZ");
    sys.dir(usb + "/1-1/1-1:1.0/ttyUSB0");
    // Both the USB interface and the usb-serial port below it are bound to ftdi_sio, as the kernel
    // shows an FTDI adapter.
    sys.driver(usb + "/1-1/1-1:1.0", "usb", "ftdi_sio");
    sys.driver(usb + "/1-1/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
    sys.tty(usb + "/1-1/1-1:1.0/ttyUSB0", "ttyUSB0");
    // A CDC-ACM board without manufacturer and serial number.
    sys.dir(usb + "/1-2");
    sys.attr(usb + "/1-2/idVendor", "2e8a");
    sys.attr(usb + "/1-2/idProduct", "000a");
    sys.attr(usb + "/1-2/product", "Pico");
    // Here the tty hangs straight off the interface with no usb-serial level between. Only
    // "product" is set, so the expected description is "Pico (2e8a:000a)" with no manufacturer or
    // serial part.
    sys.driver(usb + "/1-2/1-2:1.0", "usb", "cdc_acm");
    sys.tty(usb + "/1-2/1-2:1.0", "ttyACM0");
    // A motherboard UART behind serial-core ctrl/port devices.
    const std::string pnp = "devices/pnp0/00:05";
    sys.driver(pnp, "pnp", "serial");
    sys.driver(pnp + "/00:05:0", "serial-base", "ctrl");
    sys.driver(pnp + "/00:05:0/00:05:0.0", "serial-base", "port");
    // This port has no USB ancestor and no vendor attributes; the expected description is "serial
    // port (serial)", naming the pnp driver.
    sys.tty(pnp + "/00:05:0/00:05:0.0", "ttyS1");
    // An 8250 placeholder without a UART (its node cannot be opened here).
    const std::string s8250 = "devices/platform/serial8250";
    sys.driver(s8250, "platform", "serial8250");
    sys.driver(s8250 + "/serial8250:0", "serial-base", "ctrl");
    sys.driver(s8250 + "/serial8250:0/serial8250:0.3", "serial-base", "port");
    // This is built like ttyS1 but under the serial8250 platform driver, and the test expects it
    // to be left out of the list.
    sys.tty(s8250 + "/serial8250:0/serial8250:0.3", "ttyS3");
    // Virtual terminals have no device link.
    sys.dir("devices/virtual/tty/tty0");
    // These entries have a class/tty link but no "device" link, which is what tells them apart
    // from real ports in this tree.
    sys.link("class/tty/tty0", tmp.path() + "/sys/devices/virtual/tty/tty0");
    sys.dir("devices/virtual/tty/ptmx");
    sys.link("class/tty/ptmx", tmp.path() + "/sys/devices/virtual/tty/ptmx");

    // The /dev folder stays empty, so no node file exists. Expected device paths are still the
    // /dev folder plus the tty name.
    fs::create_directories(tmp.path() + "/dev");
    const auto ports = detail::listPortsFrom(tmp.path() + "/sys", tmp.path() + "/dev", "");
    ASSERT_EQ(ports.size(), 3u);
    const std::string dev = tmp.path() + "/dev/";

    EXPECT_EQ(ports[0].device, dev + "ttyACM0");
    EXPECT_EQ(ports[0].description, "Pico (2e8a:000a)");
    EXPECT_EQ(ports[0].vidPid, "2e8a:000a");

    EXPECT_EQ(ports[1].device, dev + "ttyS1");
    EXPECT_EQ(ports[1].description, "serial port (serial)");
    EXPECT_TRUE(ports[1].vidPid.empty());

    EXPECT_EQ(ports[2].device, dev + "ttyUSB0");
    // The expected form is "product - manufacturer (vid:pid, SN serial)"; ttyACM0 above shows the
    // shape when manufacturer and serial are absent.
    EXPECT_EQ(ports[2].description, "FT232R USB UART - FTDI (0403:6001, SN A10K3XYZ)");
    EXPECT_EQ(ports[2].manufacturer, "FTDI");
    EXPECT_EQ(ports[2].product, "FT232R USB UART");
    EXPECT_EQ(ports[2].serial, "A10K3XYZ");
    for (const auto& p : ports) EXPECT_FALSE(p.simulated);
}

TEST(ListPorts, MissingSysfsGivesAnEmptyList) {
    TempDir tmp;
    // A sysfs root that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(detail::listPortsFrom(tmp.path() + "/nothing", "/dev", "").empty());
}

TEST(PortNames, NaturalOrderAndSanitizing) {
    // Digit runs compare as numbers, so 2 comes before 10; the same holds inside a path (pts/9
    // before pts/10).
    EXPECT_TRUE(detail::naturalLess("ttyUSB2", "ttyUSB10"));
    EXPECT_FALSE(detail::naturalLess("ttyUSB10", "ttyUSB2"));
    EXPECT_TRUE(detail::naturalLess("/dev/pts/9", "/dev/pts/10"));
    // Without digits the letters decide ('A' before 'S'). Equal names are not less, so the
    // ordering stays strict.
    EXPECT_TRUE(detail::naturalLess("ttyACM0", "ttyS0"));
    EXPECT_FALSE(detail::naturalLess("ttyS0", "ttyS0"));

    // Spaces and slashes become '_', and only a leading dot is replaced: "../../etc/passwd"
    // becomes "_" then ".", then "_" for the slash, and so on, giving "_._.._etc_passwd". An empty
    // name becomes "sim".
    const std::pair<const char*, const char*> names[] = {
        {"kv6110", "kv6110"}, {"KV6110 boot", "KV6110_boot"}, {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden", "_hidden"}, {"", "sim"},
    };
    for (const auto& [in, out] : names) EXPECT_EQ(detail::sanitizeName(in), out) << in;
}

// Points the registry at a private folder (the variable the tools follow).
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own runtime folder, so registry entries never leak between tests or
        // into the user's real one.
        ASSERT_EQ(::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1), 0);
        dir = simRegistryDir();
        ASSERT_EQ(dir, runtime.path() + "/kv-sim");
    }
    // Real ports of the machine running the test are filtered out, so counts only see
    // publications.
    static std::vector<PortInfo> simulated() {
        std::vector<PortInfo> out;
        for (auto& p : listPorts()) {
            if (p.simulated) out.push_back(p);
        }
        return out;
    }
    TempDir runtime;
    std::string dir;
};

TEST_F(Registry, FolderIsPrivate) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // Only the permission bits are compared; the folder must be 0700 and owned by the effective
    // user.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(Registry, FolderOwnedBySomeoneElseIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    ASSERT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
    // Once the folder belongs to someone else, the registry is expected to fall back to a per-user
    // folder under /tmp.
    const std::string fallback = simRegistryDir();
    EXPECT_NE(fallback, dir);
    EXPECT_EQ(fallback, "/tmp/kv-sim-" + std::to_string(::geteuid()));
}

TEST_F(Registry, PublicationIsListedAndResolvedUntilDestroyed) {
    {
        SimPortPublication pub("KV6110 boot", "/dev/null", "simulated KV6110 boot loader");
        ASSERT_TRUE(pub.published());
        // The published name is the sanitized one, as in the sanitizeName cases.
        EXPECT_EQ(pub.name(), "KV6110_boot");
        const auto sims = simulated();
        ASSERT_EQ(sims.size(), 1u);
        EXPECT_EQ(sims[0].device, "/dev/null");
        EXPECT_EQ(sims[0].description, "simulated KV6110 boot loader");
        EXPECT_EQ(resolvePortPath("KV6110_boot"), "/dev/null");
        // Real ports come first.
        const auto all = listPorts();
        EXPECT_TRUE(all.back().simulated);
    }
    EXPECT_TRUE(simulated().empty());
    // After the publication is destroyed, the name no longer resolves through the registry and is
    // expected to map to a plain /dev path.
    EXPECT_EQ(resolvePortPath("KV6110_boot"), "/dev/KV6110_boot");
    EXPECT_TRUE(fs::is_empty(dir));  // no temporary files left behind
}

TEST_F(Registry, StaleEntriesAreSkipped) {
    // The child exits at once and is reaped, so its pid is known to belong to no running process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);  // its pid is now dead
    // There are three stale forms: a dead pid, a live pid whose device does not exist, and an
    // entry without a device line. None of them may be listed.
    std::ofstream(dir + "/dead.port") << "device=/dev/null\ndescription=dead\npid=" << child << "\n";
    std::ofstream(dir + "/gone.port") << "device=/dev/pts/999999\ndescription=gone\npid=" << ::getpid() << "\n";
    std::ofstream(dir + "/broken.port") << "description=no device line\n";
    SimPortPublication live("live", "/dev/zero", "alive");
    const auto sims = simulated();
    ASSERT_EQ(sims.size(), 1u);
    EXPECT_EQ(sims[0].description, "alive");
}

TEST_F(Registry, WatcherReportsPublications) {
    // The callback runs on the watcher's thread, so `seen` is only touched under `m`.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<HotplugWatcher::Change, std::string>> seen;
    HotplugWatcher watcher;
    ASSERT_TRUE(watcher.start([&](HotplugWatcher::Change c, const std::string& device) {
        // Real tty and pts events from the host are ignored so that only the publication's events
        // count.
        if (device.rfind("/dev/pts", 0) == 0 || device.rfind("/dev/tty", 0) == 0) return;  // real udev noise
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(c, device);
        cv.notify_all();
    }));
    auto waitFor = [&](size_t n) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
    };
    {
        SimPortPublication pub("watched", "/dev/null", "watched port");
        // The Added event is expected while the publication exists, and the Removed event only
        // after its scope ends.
        ASSERT_TRUE(waitFor(1));
    }
    ASSERT_TRUE(waitFor(2));
    // The watcher is stopped before `seen` is inspected, so no callback can append while the size
    // is checked.
    watcher.stop();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(HotplugWatcher::Change::Added, std::string("/dev/null")));
    EXPECT_EQ(seen[1], std::make_pair(HotplugWatcher::Change::Removed, std::string("/dev/null")));
}

// Every publisher gets its own entry: a second one of the same name is
// listed beside the first as "name-2"; a name whose simulator is gone (its
// number now dead or given to another process) is taken over.
TEST_F(Registry, EachPublisherGetsItsOwnEntry) {
    auto devices = [] {
        std::vector<std::string> out;
        for (const PortInfo& p : simulated()) out.push_back(p.device);
        return out;
    };
    {
        SimPortPublication first("pd", "/dev/null", "box one");
        SimPortPublication second("pd", "/dev/zero", "box two");
        EXPECT_EQ(first.name(), "pd");
        // The second publisher of the same name gets the "-2" suffix, and both entries stay listed
        // and resolvable.
        EXPECT_EQ(second.name(), "pd-2");
        EXPECT_EQ(devices(), (std::vector<std::string>{"/dev/null", "/dev/zero"}));
        EXPECT_EQ(resolvePortPath("pd-2"), "/dev/zero");
    }
    EXPECT_TRUE(fs::is_empty(dir));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // The entry has a dead pid, so "rf" is free to be taken over under its plain name.
    std::ofstream(dir + "/rf.port") << "device=/dev/null\ndescription=dead\npid=" << child << "\n";
    // Our own number, but another start time: a later process that got the number.
    std::ofstream(dir + "/boot.port") << "device=/dev/null\ndescription=old\npid=" << ::getpid()
                                      << "\nstarted=1\n";
    SimPortPublication rf("rf", "/dev/zero", "live rf");
    SimPortPublication boot("boot", "/dev/zero", "live boot");
    EXPECT_EQ(rf.name(), "rf");
    EXPECT_EQ(boot.name(), "boot");
    EXPECT_EQ(devices(), (std::vector<std::string>{"/dev/zero", "/dev/zero"}));
}

// A simulator killed without unpublishing: the watcher reports its port gone
// and deletes its entry, so that no window keeps listing it.
TEST_F(Registry, WatcherRemovesTheEntryOfAKilledSimulator) {
    // The pipe lets the parent wait until the child has really published and reports whether that
    // worked, '1' or '0'.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        SimPortPublication pub("killed", "/dev/null", "killed one");
        const char c = pub.published() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        // The child blocks here until SIGKILL, so the publication's destructor never runs and its
        // entry stays behind.
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(c, '1');
    ASSERT_TRUE(fs::exists(dir + "/killed.port"));

    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<HotplugWatcher::Change, std::string>> seen;
    HotplugWatcher watcher;
    // The watcher starts before the kill, so it sees the entry disappear.
    ASSERT_TRUE(watcher.start([&](HotplugWatcher::Change change, const std::string& device) {
        if (device != "/dev/null") return;  // real udev noise
        std::lock_guard<std::mutex> lock(m);
        seen.emplace_back(change, device);
        cv.notify_all();
    }));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Reaping the child removes the process entirely, so its pid no longer names a process when
    // the watcher checks it.
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    {
        std::unique_lock<std::mutex> lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !seen.empty(); }));
        EXPECT_EQ(seen[0], std::make_pair(HotplugWatcher::Change::Removed, std::string("/dev/null")));
    }
    watcher.stop();
    EXPECT_FALSE(fs::exists(dir + "/killed.port"));
    EXPECT_TRUE(simulated().empty());
    // Exactly one event is expected: Removed, and no duplicate from deleting the file.
    EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace kv::port
