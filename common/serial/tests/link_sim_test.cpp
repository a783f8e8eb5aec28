// The serial link against simulated devices on pseudo-terminals.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/serial/connection.h"
#include "common/serial/serial_port.h"
#include "common/serial/transaction.h"
#include "sim/harness/harness.h"
#include "sim/item/item_model.h"

namespace kv::serial {
namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using kv::sim::Harness;
using kv::sim::HarnessOptions;
using kv::sim::ItemModel;

// Wall-clock bounds are hang detectors with room for a loaded machine under
// sanitizers.
constexpr int kHangMs = 5000;

// Elapsed steady-clock milliseconds since t0, truncated; the steady clock keeps wall-clock changes
// out of the timing checks.
int MsSince(Clock::time_point t0) {
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// An item device on a pseudo-terminal and a port opened on it.
struct ItemLink {
    // Borrowed from the harness, which owns the model after the move; valid only while harness
    // lives.
    ItemModel* model = nullptr;
    std::unique_ptr<Harness> harness;
    SerialPort port;

    // A fault text such as "drop@1" goes through parseFaultPlan into the harness options; a
    // constructor cannot ASSERT, so a bad plan, failed start or failed open is reported while the
    // test carries on.
    explicit ItemLink(const std::string& fault = "") {
        HarnessOptions options;
        if (!fault.empty()) {
            std::string error;
            EXPECT_TRUE(kv::sim::parseFaultPlan(fault, options.fault, error)) << error;
        }
        // The device holds item 1 (one byte) and item 24 (four bytes); item 77 used below is not
        // among them.
        auto m = std::make_unique<ItemModel>(ItemModel::ItemMap{{1, {0x01}}, {24, {0, 0, 0xC3, 0x50}}});
        // The raw pointer has to be taken before the unique_ptr is moved into the harness.
        model = m.get();
        harness = std::make_unique<Harness>(std::move(m), std::move(options));
        std::string error;
        EXPECT_TRUE(harness->start(&error)) << error;
        EXPECT_TRUE(port.Open(harness->toolPath()));
    }
};

S_ProtocolFrameDef DeviceTypeQuery() {
    S_ProtocolFrameDef q = MakeRequest(CMD_READ);
    AppendQueryItem(q, 1);
    return q;
}

// A reply item of length 6 is five header bytes plus one data byte; reading item 24 back after the
// write returns the four bytes written, so the model keeps written values.
TEST(Transaction, ReadsAndWritesItems) {
    ItemLink link;
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    EXPECT_EQ(reply.command, CMD_READ);
    ASSERT_EQ(reply.items.size(), 1u);
    EXPECT_EQ(reply.items[0].length, 6);
    EXPECT_EQ(reply.items[0].identifier, 1u);
    EXPECT_EQ(reply.items[0].status, STATUS_ACCEPTED);
    EXPECT_EQ(reply.items[0].data[0], 0x01);
    EXPECT_EQ(reply.endByte, FRAME_TAIL);

    S_ProtocolFrameDef write = MakeRequest(CMD_WRITE);
    const uint8_t value[] = {0x02};
    AppendItem(write, 3, value, 1);
    const uint8_t rate[] = {0x00, 0x01, 0xC2, 0x00};
    AppendItem(write, 24, rate, 4);
    ASSERT_TRUE(RunTransaction(link.port, write, reply));
    ASSERT_EQ(reply.items.size(), 2u);
    EXPECT_EQ(reply.items[0].status, STATUS_ACCEPTED);
    EXPECT_EQ(reply.items[1].identifier, 24u);

    S_ProtocolFrameDef query = MakeRequest(CMD_READ);
    AppendQueryItem(query, 24);
    AppendQueryItem(query, 77);  // unknown to the device
    ASSERT_TRUE(RunTransaction(link.port, query, reply));
    ASSERT_EQ(reply.items.size(), 2u);
    EXPECT_EQ(Bytes(reply.items[0].data.begin(), reply.items[0].data.begin() + 4),
              Bytes(rate, rate + 4));
    EXPECT_NE(reply.items[1].status, STATUS_ACCEPTED);

    // One request per transaction: none of the three needed a resend.
    EXPECT_EQ(link.model->requests(), 3);
    EXPECT_EQ(link.model->requestFrames()[0],
              (Bytes{0xBB, 0x01, 0x00, 0x05, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x55}));
}

// With the first reply dropped, the transaction waits out the full 3000 ms read limit before
// sending again; 2900 leaves slack for timer rounding.
TEST(Transaction, ALostReplyIsAskedForAgain) {
    ItemLink link("drop@1");
    S_ProtocolFrameDef reply;
    const auto t0 = Clock::now();
    ASSERT_TRUE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    EXPECT_GE(MsSince(t0), 2900);  // the first attempt waited out its 3000 ms
    EXPECT_EQ(link.model->requests(), 2);
    EXPECT_EQ(reply.items.size(), 1u);
}

// Three attempts of 3000 ms make about 9000 ms; 8700 allows slack and the upper bound only catches
// a hang. Silence leaves the port open, unlike a hang-up.
TEST(Transaction, ASilentDeviceCostsThreeAttempts) {
    ItemLink link("silent@1");
    S_ProtocolFrameDef reply;
    AppendQueryItem(reply, 5);  // emptied by the transaction
    const auto t0 = Clock::now();
    EXPECT_FALSE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    const int ms = MsSince(t0);
    EXPECT_GE(ms, 8700);
    EXPECT_LT(ms, 9000 + kHangMs);
    EXPECT_EQ(link.model->requests(), 3);
    EXPECT_TRUE(reply.items.empty());
    EXPECT_TRUE(link.port.IsOpen());
}

// Takes every `requestLength` bytes for one request and answers it with fixed
// parts, the later ones after a pause.
class ScriptedModel : public kv::sim::DeviceModel {
public:
    // One part of a scripted answer, sent after delayMs of pause.
    struct Piece {
        Bytes bytes;
        int delayMs;
    };
    ScriptedModel(std::vector<Piece> parts, size_t requestLength)
        : parts_(std::move(parts)), requestLength_(requestLength) {}
    // Received bytes are only counted, never inspected: every requestLength-th byte completes a
    // request and queues all parts for it, with the second Output field true only for each
    // answer's first part.
    void receive(const uint8_t*, size_t count, std::vector<kv::sim::Output>& out) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < count; ++i) {
            // With requestLength 10 the ten-byte device-type query triggers exactly one answer;
            // with 1 every single byte does.
            if (++pending_ < requestLength_) continue;
            pending_ = 0;
            ++requests_;
            bool first = true;
            for (const Piece& p : parts_) {
                out.push_back({p.bytes, first, p.delayMs});
                first = false;
            }
        }
    }
    std::string name() const override { return "scripted"; }
    // Locks because receive updates requests_ under the same mutex while the test reads it.
    int requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    std::vector<Piece> parts_;
    size_t requestLength_;
    size_t pending_ = 0;
    // mutable so that the const requests() can lock it.
    mutable std::mutex mutex_;
    int requests_ = 0;
};

struct ScriptedLink {
    ScriptedModel* model = nullptr;
    std::unique_ptr<Harness> harness;
    SerialPort port;

    // requestLength defaults to 1, so the single trigger byte the read tests write is enough to
    // start an answer.
    explicit ScriptedLink(std::vector<ScriptedModel::Piece> parts, size_t requestLength = 1) {
        auto m = std::make_unique<ScriptedModel>(std::move(parts), requestLength);
        model = m.get();
        harness = std::make_unique<Harness>(std::move(m), HarnessOptions{});
        EXPECT_TRUE(harness->start());
        EXPECT_TRUE(port.Open(harness->toolPath()));
    }
};

// BB 01 00 00 55 is complete but only five bytes, below the scan's six-byte minimum, so each of
// three attempts finds nothing and the query goes out three times.
TEST(Transaction, AFiveByteAnswerIsNoReply) {
    ScriptedLink link({{{0xBB, 0x01, 0x00, 0x00, 0x55}, 0}}, 10);
    S_ProtocolFrameDef reply;
    EXPECT_FALSE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    EXPECT_EQ(link.model->requests(), 3);  // sent again after each unrecognised answer
}

// The eleven-byte device-type reply: one item of length 6, identifier 1, status 0, data 01.
const Bytes kReply = {0xBB, 0x01, 0x00, 0x06, 0x00, 0x06, 0x00, 0x01, 0x00, 0x01, 0x55};

// The device sends the four header bytes at once and the other seven after the pause: 100 ms is
// under the 200 ms quiet gap, so one read gets all 11 bytes; 400 ms ends the first read at 4 and a
// second read gets the 7.
TEST(SerialPortRead, EndsAfter200MsOfQuiet) {
    const Bytes head(kReply.begin(), kReply.begin() + 4);
    const Bytes tail(kReply.begin() + 4, kReply.end());
    struct Case {
        int pauseMs;
        size_t firstRead;
    };
    for (const Case c : {Case{100, kReply.size()}, Case{400, head.size()}}) {
        SCOPED_TRACE(c.pauseMs);
        ScriptedLink link({{head, 0}, {tail, c.pauseMs}});
        const uint8_t trigger = 0x00;
        ASSERT_TRUE(link.port.Write(&trigger, 1));
        uint8_t buffer[READ_BUFFER_SIZE];
        const auto t0 = Clock::now();
        ASSERT_EQ(link.port.Read(buffer, 3000), c.firstRead);
        const int ms = MsSince(t0);
        EXPECT_GE(ms, 190);  // a read ends only once the line has been quiet
        EXPECT_LT(ms, c.pauseMs + kHangMs);
        if (c.firstRead < kReply.size()) {
            EXPECT_EQ(link.port.Read(buffer, 3000), tail.size());
        }
    }
}

// FindReplyFrame looks inside a single read, so the reply split by the 400 ms pause is not found.
TEST(SerialPortRead, FindsTheReplyFrameOnlyWhenItArrivesInOneRead) {
    const Bytes head(kReply.begin(), kReply.begin() + 4);
    const Bytes tail(kReply.begin() + 4, kReply.end());
    for (const int pauseMs : {100, 400}) {
        SCOPED_TRACE(pauseMs);
        ScriptedLink link({{head, 0}, {tail, pauseMs}});
        const uint8_t trigger = 0x00;
        ASSERT_TRUE(link.port.Write(&trigger, 1));
        uint8_t frame[FRAME_BUFFER_SIZE];
        size_t length = 0;
        const bool found = link.port.FindReplyFrame(frame, length);
        EXPECT_EQ(found, pauseMs < 200);
        if (found) {
            EXPECT_EQ(Bytes(frame, frame + length), kReply);
        }
    }
}

// As in the scan rules, the later of two frames arriving in one burst is taken as the reply.
TEST(SerialPortRead, TwoFramesInOneBurstGiveTheSecond) {
    const Bytes first = {0xBB, 0x02, 0x00, 0x01, 0x07, 0x55};
    Bytes burst = first;
    burst.insert(burst.end(), kReply.begin(), kReply.end());
    ScriptedLink link({{burst, 0}});
    const uint8_t trigger = 0x00;
    ASSERT_TRUE(link.port.Write(&trigger, 1));
    uint8_t frame[FRAME_BUFFER_SIZE];
    size_t length = 0;
    ASSERT_TRUE(link.port.FindReplyFrame(frame, length));
    EXPECT_EQ(Bytes(frame, frame + length), kReply);
}

// An empty script never answers and nothing is written; FindReplyFrame returns after its 3000 ms
// limit with status Timeout.
TEST(SerialPortRead, ASilentLineTimesOutAfter3000Ms) {
    ScriptedLink link({});
    uint8_t frame[FRAME_BUFFER_SIZE];
    size_t length = 0;
    const auto t0 = Clock::now();
    EXPECT_FALSE(link.port.FindReplyFrame(frame, length));
    const int ms = MsSince(t0);
    EXPECT_GE(ms, 2900);
    EXPECT_LT(ms, 3000 + kHangMs);
    EXPECT_EQ(link.port.LastStatus(), kv::port::Status::Timeout);
}

// With hangup@2 the first transaction succeeds and the second request meets a hang-up: no retries,
// the port closes but keeps its name, and the model saw both requests.
TEST(Transaction, AHangUpEndsItAtOnceAndClosesThePort) {
    ItemLink link("hangup@2");
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    const auto t0 = Clock::now();
    EXPECT_FALSE(RunTransaction(link.port, DeviceTypeQuery(), reply));
    EXPECT_LT(MsSince(t0), kHangMs);  // not the 3 × 3000 ms of a silent device
    EXPECT_EQ(link.port.LastStatus(), kv::port::Status::Disconnected);
    EXPECT_FALSE(link.port.IsOpen());
    EXPECT_EQ(link.port.PortName(), link.harness->toolPath());
    EXPECT_EQ(link.model->requests(), 2);
    link.port.Close();  // harmless after the link closed it
    EXPECT_FALSE(link.port.IsOpen());
}

// A port never opened: TryAnyway hands the ten-byte query to it once per attempt, three times,
// while FailAtOnce hands it nothing; both return quickly with status Closed.
TEST(Transaction, ClosedPortPolicies) {
    struct Case {
        ClosedPortPolicy policy;
        int writes;  // requests handed to the closed port
    };
    for (const Case c : {Case{ClosedPortPolicy::TryAnyway, 3}, Case{ClosedPortPolicy::FailAtOnce, 0}}) {
        SerialPort port;
        std::vector<std::string> sent;
        ObservedLink observed(port, [&](FrameDirection d, const uint8_t* bytes, size_t count) {
            if (d == FrameDirection::Sent) sent.emplace_back(bytes, bytes + count);
        });
        S_ProtocolFrameDef reply;
        const auto t0 = Clock::now();
        EXPECT_FALSE(RunTransaction(observed, DeviceTypeQuery(), reply, c.policy));
        EXPECT_LT(MsSince(t0), kHangMs);
        ASSERT_EQ(int(sent.size()), c.writes);
        for (const std::string& frame : sent)
            EXPECT_EQ(frame, std::string("\xBB\x01\x00\x05\x00\x05\x00\x01\xFF\x55", 10));
        EXPECT_EQ(port.LastStatus(), kv::port::Status::Closed);
    }
}

// 1014 data bytes give a 1019-byte payload and a 1024-byte frame, one over the 1023-byte ceiling;
// BuildFrame refuses it, so the device receives no byte at all.
TEST(Transaction, RefusesARequestTooLongToBuildWithoutSending) {
    ItemLink link;
    S_ProtocolFrameDef big = MakeRequest(CMD_FILE_DATA);
    const Bytes block(1014, 0x11);  // a 1024-byte frame
    AppendItem(big, 1, block.data(), block.size());
    S_ProtocolFrameDef reply;
    EXPECT_FALSE(RunTransaction(link.port, big, reply));
    EXPECT_EQ(link.harness->bytesIn(), 0u);
}

// A second open of the same device fails with Busy, a failed open still records the name asked
// for, and a closed port can be opened again.
TEST(SerialPortOpen, IsExclusiveAndKeepsTheName) {
    ItemLink link;
    SerialPort second;
    EXPECT_FALSE(second.Open(link.harness->toolPath()));
    EXPECT_EQ(second.LastStatus(), kv::port::Status::Busy);
    EXPECT_FALSE(second.IsOpen());
    S_ProtocolFrameDef reply;
    EXPECT_TRUE(RunTransaction(link.port, DeviceTypeQuery(), reply));  // the first is unharmed

    SerialPort missing;
    EXPECT_FALSE(missing.Open("COM3"));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_EQ(missing.PortName(), "COM3");

    // Closed and opened again, the port works as before.
    link.port.Close();
    ASSERT_TRUE(link.port.Open(link.harness->toolPath()));
    EXPECT_TRUE(RunTransaction(link.port, DeviceTypeQuery(), reply));
}

// The pid in the published name keeps concurrent runs from colliding; 0xFF means the list could
// not be read, otherwise it is the count appended after "first".
TEST(ListSerialPorts, IncludesAPublishedSimulator) {
    HarnessOptions options;
    options.publishName = "serial-link-test-" + std::to_string(getpid());
    Harness harness(std::make_unique<ItemModel>(), options);
    ASSERT_TRUE(harness.start());
    std::vector<std::string> list = {"first"};
    const uint8_t added = ListSerialPorts(list);
    ASSERT_NE(added, 0xFF);
    EXPECT_EQ(list.size(), 1u + added);
    EXPECT_EQ(list.front(), "first");
    EXPECT_NE(std::find(list.begin(), list.end(), harness.toolPath()), list.end());
}

// The connection's open result: the headline with the name as given, the
// reason naming the device tried, and the kind the user can act on.
TEST(ConnectionOpen, SaysWhyInTheWindowsWords) {
    // text() is the headline, a newline, then the reason; the headline quotes the name exactly as
    // passed to Open.
    ItemLink link;
    Connection busy;
    const OpenResult inUse = busy.Open(link.harness->toolPath());
    EXPECT_FALSE(inUse.ok());
    EXPECT_EQ(inUse.failure, OpenFailure::Busy);
    EXPECT_EQ(inUse.text(), "打开串口失败[" + link.harness->toolPath() + "]!\n" + link.harness->toolPath() +
                                " is in use by another program");
    EXPECT_FALSE(busy.IsOpen());

    // An entry of the port list opens its device; the headline keeps the entry.
    const std::string entry = "/dev/kv-no-such-port #USB Serial";
    // From a list entry with a " #" description, the path before it is what gets opened and kept
    // as PortName, while the headline quotes the whole entry.
    Connection missing;
    const OpenResult gone = missing.Open(entry);
    EXPECT_EQ(gone.failure, OpenFailure::Missing);
    EXPECT_EQ(gone.headline, "打开串口失败[" + entry + "]!");
    EXPECT_EQ(gone.reason, "/dev/kv-no-such-port does not exist (is the device plugged in?)");
    EXPECT_EQ(missing.PortName(), "/dev/kv-no-such-port");

    const struct {
        kv::port::Status status;
        OpenFailure failure;
        const char* reason;
    } cases[] = {
        {kv::port::Status::Busy, OpenFailure::Busy, "/dev/ttyUSB0 is in use by another program"},
        {kv::port::Status::PermissionDenied, OpenFailure::Permission, "dialout group"},
        {kv::port::Status::NotFound, OpenFailure::Missing, "/dev/ttyUSB0 does not exist"},
        {kv::port::Status::NotSerial, OpenFailure::NotSerial, "/dev/ttyUSB0 is not a serial port"},
        {kv::port::Status::Error, OpenFailure::Other, "Error on /dev/ttyUSB0"},
    };
    // Each port status maps to a failure kind and a reason holding the device path or, for
    // permission, the dialout group; reasons match by substring and only the headline prefix of
    // text() is pinned.
    for (const auto& c : cases) {
        const OpenResult r = DescribeOpenFailure("/dev/ttyUSB0", c.status);
        EXPECT_EQ(r.failure, c.failure);
        EXPECT_EQ(r.text().rfind("打开串口失败[/dev/ttyUSB0]!\n", 0), 0u) << r.text();
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
    }
    // Ok describes no failure at all.
    EXPECT_TRUE(DescribeOpenFailure("/dev/ttyS1", kv::port::Status::Ok).ok());
}

// A device that hangs up is a disconnect the connection keeps until the next
// open; a silent one is not.
TEST(ConnectionOpen, NoticesAHangUpNotATimeOut) {
    // Builds a started harness whose device holds only item 1, with an optional fault plan.
    auto harnessOf = [](const std::string& fault) {
        HarnessOptions options;
        std::string error;
        if (!fault.empty()) {
            EXPECT_TRUE(kv::sim::parseFaultPlan(fault, options.fault, error)) << error;
        }
        auto h = std::make_unique<Harness>(std::make_unique<ItemModel>(ItemModel::ItemMap{{1, {0x01}}}),
                                           std::move(options));
        EXPECT_TRUE(h->start(&error)) << error;
        return h;
    };
    auto hanging = harnessOf("hangup@2");
    Connection c;
    ASSERT_TRUE(c.Open(hanging->toolPath()).ok());
    S_ProtocolFrameDef reply;
    ASSERT_TRUE(RunTransaction(c, DeviceTypeQuery(), reply));
    EXPECT_FALSE(c.HungUp());
    // The second request meets the hang-up: HungUp turns true and the connection closes itself.
    EXPECT_FALSE(RunTransaction(c, DeviceTypeQuery(), reply));
    EXPECT_TRUE(c.HungUp());
    EXPECT_FALSE(c.IsOpen());
    EXPECT_FALSE(RunTransaction(c, DeviceTypeQuery(), reply));  // closed now: still a hang-up
    EXPECT_TRUE(c.HungUp());

    auto quiet = harnessOf("");
    // Opening again clears the hang-up flag.
    ASSERT_TRUE(c.Open(quiet->toolPath()).ok());
    EXPECT_FALSE(c.HungUp());
    uint8_t frame[FRAME_BUFFER_SIZE];
    size_t length = 0;
    // A 300 ms read with nothing asked ends as Timeout, which counts as no hang-up and leaves the
    // connection open.
    EXPECT_FALSE(c.FindReplyFrame(frame, length, 300));  // nothing asked, nothing comes
    EXPECT_EQ(c.LastStatus(), kv::port::Status::Timeout);
    EXPECT_FALSE(c.HungUp());
    EXPECT_TRUE(c.IsOpen());
}

}  // namespace
}  // namespace kv::serial
