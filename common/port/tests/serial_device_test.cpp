// SerialDevice failures that need no terminal, and the texts users see.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "common/port/serial_device.h"
#include "common/testing/temp_dir.h"

namespace kv::port {
namespace {

namespace fs = std::filesystem;

using kv::test_support::TempDir;

// Each case opens a path that either does not exist or is no terminal. It checks the typed status,
// that the device stays closed with baud 0, and that the user text names the path exactly as
// given.
TEST(SerialDeviceOpen, FailuresAreTypedAndExplained) {
    TempDir dir;
    const std::string regular = dir.path() + "/firmware.bin";
    // The file has content, so the open finds something real that is not a terminal and must
    // report NotSerial, not NotFound.
    std::ofstream(regular) << "not a terminal";
    struct Case {
        std::string path;
        Status status;
        std::string text;
    };
    // There are three failure kinds: a missing node in the temporary directory, a regular file,
    // and the directory itself, which is no serial port either.
    const Case cases[] = {
        {dir.path() + "/ttyUSB9", Status::NotFound, dir.path() + "/ttyUSB9 does not exist (is the device plugged in?)"},
        {regular, Status::NotSerial, regular + " is not a serial port"},
        {dir.path(), Status::NotSerial, dir.path() + " is not a serial port"},
    };
    for (const auto& c : cases) {
        // All cases share one loop body, so each failing expectation is tagged with its path.
        SCOPED_TRACE(c.path);
        SerialDevice dev;
        const IoResult r = dev.open(c.path, LineSettings{});
        EXPECT_EQ(r.status, c.status);
        EXPECT_FALSE(dev.isOpen());
        EXPECT_EQ(dev.path(), c.path);  // kept although the open failed
        EXPECT_EQ(dev.lastErrorText(), c.text);
        EXPECT_EQ(dev.baud(), 0u);
    }
}

TEST(SerialDeviceOpen, ShortNameIsLookedUpUnderDev) {
    SerialDevice dev;
    // A name with no slash is resolved under /dev before the open. The check relies on no such
    // node existing there.
    EXPECT_EQ(dev.open("ttyKVmissing7", LineSettings{}).status, Status::NotFound);
    EXPECT_EQ(dev.path(), "/dev/ttyKVmissing7");
}

// A default-constructed device was never opened, so each call must return Closed rather than act
// on a descriptor.
TEST(SerialDeviceClosed, EveryOperationReportsClosed) {
    SerialDevice dev;
    uint8_t b[4] = {};
    EXPECT_EQ(dev.read(b, 4, 10, 0).status, Status::Closed);
    EXPECT_EQ(dev.write(b, 4, 10).status, Status::Closed);
    EXPECT_EQ(dev.purge().status, Status::Closed);
    EXPECT_EQ(dev.setDtr(true).status, Status::Closed);
    EXPECT_EQ(dev.setBaud(9600).status, Status::Closed);
    dev.close();  // closing a closed device does nothing
    dev.close();
    EXPECT_FALSE(dev.isOpen());
}

TEST(SerialDeviceText, PermissionAndBusyMessagesTellTheUserWhatToDo) {
    EXPECT_EQ(describeFailure(Status::PermissionDenied, "/dev/ttyUSB0", EACCES),
              "Permission denied opening /dev/ttyUSB0: add your user to the dialout group "
              "(sudo usermod -aG dialout $USER) and log in again");
    EXPECT_EQ(describeFailure(Status::Busy, "/dev/ttyUSB0", EBUSY), "/dev/ttyUSB0 is in use by another program");
    EXPECT_EQ(describeFailure(Status::Error, "/dev/ttyUSB0", EIO), "Error on /dev/ttyUSB0: Input/output error");
    EXPECT_STREQ(statusName(Status::Timeout), "time-out");
    EXPECT_STREQ(statusName(Status::Disconnected), "disconnected");
}

// Absolute and relative paths pass unchanged. A bare name gets the /dev/ prefix whether or not the
// node exists, so "null" becomes "/dev/null".
TEST(ResolvePortPath, NamesAndPaths) {
    EXPECT_EQ(resolvePortPath("/dev/pts/4"), "/dev/pts/4");
    EXPECT_EQ(resolvePortPath("./local/tty"), "./local/tty");
    EXPECT_EQ(resolvePortPath("null"), "/dev/null");
    EXPECT_EQ(resolvePortPath("ttyKVmissing7"), "/dev/ttyKVmissing7");
}

}  // namespace
}  // namespace kv::port
