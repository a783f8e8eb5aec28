// The Windows port primitive without a port: names, typed failures, texts.
// The exchanges themselves run in scripts/test-windows against the simulators.
#include <gtest/gtest.h>

#include <windows.h>

#include "common/port/serial_device.h"

namespace kv::port {
namespace {

// Lower case and a trailing colon are normalised to the upper-case COM form, so "com12" becomes
// "COM12" and "COM3:" becomes "COM3". Device paths, a COM prefix with no number, and the empty
// string pass through untouched.
TEST(Win32PortName, ComNamesAndDevicePaths) {
    struct Case {
        const char* given;
        const char* resolved;
    };
    for (const Case& c : {Case{"COM5", "COM5"}, Case{"com12", "COM12"}, Case{"COM3:", "COM3"},
                          Case{"\\\\.\\COM12", "\\\\.\\COM12"}, Case{"COMX", "COMX"}, Case{"", ""}}) {
        EXPECT_EQ(resolvePortPath(c.given), c.resolved) << c.given;
    }
}

// Only the start of the text is checked, with rfind at position 0, because the rest may be system
// wording.
TEST(Win32PortOpen, FailuresAreTypedAndNameThePort) {
    SerialDevice dev;
    // The port number is high enough that the port will be absent on a test machine.
    const IoResult missing = dev.open("COM219", LineSettings{});
    EXPECT_EQ(missing.status, Status::NotFound);
    EXPECT_EQ(dev.path(), "COM219");
    EXPECT_EQ(dev.lastErrorText().rfind("COM219 does not exist", 0), 0u) << dev.lastErrorText();
    EXPECT_FALSE(dev.isOpen());
    EXPECT_EQ(dev.baud(), 0u);

    // A device that opens but has no line settings.
    const IoResult notSerial = dev.open("\\\\.\\NUL", LineSettings{});
    // On failure the status name is streamed, so the log shows which type came back instead.
    EXPECT_EQ(notSerial.status, Status::NotSerial) << statusName(notSerial.status);
    EXPECT_FALSE(dev.isOpen());
}

// Besides the calls the POSIX test covers, readAtLeast and purgeInput must also report Closed on a
// never-opened device. Two closes in a row must leave it closed.
TEST(Win32PortClosed, EveryOperationReportsClosed) {
    SerialDevice dev;
    uint8_t b[4] = {};
    EXPECT_EQ(dev.read(b, 4, 10, 0).status, Status::Closed);
    EXPECT_EQ(dev.readAtLeast(b, 1, 4, 10, 5).status, Status::Closed);
    EXPECT_EQ(dev.write(b, 4, 10).status, Status::Closed);
    EXPECT_EQ(dev.purge().status, Status::Closed);
    EXPECT_EQ(dev.purgeInput().status, Status::Closed);
    EXPECT_EQ(dev.setDtr(true).status, Status::Closed);
    EXPECT_EQ(dev.setBaud(9600).status, Status::Closed);
    dev.close();
    dev.close();
    EXPECT_FALSE(dev.isOpen());
}

// Busy keeps the suite's own wording. Other errors carry the system's text after a fixed prefix,
// so only the prefix and that something follows it are checked.
TEST(Win32PortText, SystemWordingForOtherErrors) {
    EXPECT_EQ(describeFailure(Status::Busy, "COM5", ERROR_ACCESS_DENIED), "COM5 is in use by another program");
    const std::string other = describeFailure(Status::Error, "COM5", ERROR_GEN_FAILURE);
    EXPECT_EQ(other.rfind("Error on COM5: ", 0), 0u) << other;
    EXPECT_GT(other.size(), std::string("Error on COM5: ").size());
}

}  // namespace
}  // namespace kv::port
