// The record file: appended whole lines from several processes at once, the
// time with its offset; SHA-256 digests. Its failures, /dev/full among them,
// are append_file_test.cpp's.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/cli/record_file.h"
#include "common/cli/sha256.h"
#include "common/cli/tests/appended_lines.h"
#include "common/testing/temp_dir.h"

namespace kv::cli {
namespace {

using kv::cli::test_lines::AppendAll;
using kv::cli::test_lines::ExpectWholeLines;
using kv::test_support::TempDir;

// Two processes append long lines to one file at the same time: every line
// arrives whole, none is lost.
TEST(RecordFile, TwoProcessesAppendingAtOnceNeverTearALine) {
    TempDir dir;
    const std::string path = dir.path() + "/r.jsonl";
    constexpr int kLines = 400;
    // Each child leaves with _exit, so it runs none of the atexit handlers it inherited and never
    // flushes stdio buffers copied from the parent; exit code 3 follows the failure's text on
    // stderr.
    const auto child = [&](char mark) {
        if (auto why = AppendAll(path, mark, kLines)) {
            std::fprintf(stderr, "%c: %s\n", mark, why->c_str());
            _exit(3);
        }
        _exit(0);
    };
    pid_t pids[2];
    for (int k = 0; k < 2; ++k) {
        pids[k] = fork();
        ASSERT_GE(pids[k], 0);
        // Only the child enters child(), which never returns; the parent goes on to fork the
        // second writer, 'b'.
        if (pids[k] == 0) child(k == 0 ? 'a' : 'b');
    }
    for (const pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child that died by a signal or exited with 3 fails here, before the lines are checked.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectWholeLines(TempDir::read(path), kLines);
}

TEST(RecordFile, TheHeadAndItsTime) {
    // setenv alone does not change the zone localtime uses; tzset rereads TZ, and TZ is unset
    // again at the end so later tests get the default zone.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    EXPECT_EQ(RecordTime(1797210902), "2026-12-14T09:15:02+08:00");
    setenv("TZ", "America/St_Johns", 1);  // a half-hour offset west of Greenwich
    tzset();
    // The same instant prints eleven and a half hours apart in the two zones, 8 hours plus 3:30,
    // and the offset keeps its minutes.
    EXPECT_EQ(RecordTime(1797210902), "2026-12-13T21:45:02-03:30");
    unsetenv("TZ");
    tzset();

    RecordHead head;
    head.tool = "boot";
    head.port = "ttyUSB0";
    head.result = "chip";
    head.message = "Verify failed";
    head.durationS = 2.5;
    head.endedAt = 1797210902;
    // RecordStart writes its keys in a fixed order, schema first and duration_s last, which the
    // string of keys below pins.
    const Json j = RecordStart(head);
    std::string keys;
    for (const auto& [key, value] : j.items()) keys += key + " ";
    EXPECT_EQ(keys, "schema tool time host port ok result message duration_s ");
    EXPECT_EQ(j["message"], "Verify failed");
    EXPECT_NE(JsonText(j).find("\"message\":\"Verify failed\",\"duration_s\":2.5}"), std::string::npos) << JsonText(j);
    head.message.clear();
    // An empty message is written as null, not as an empty string.
    EXPECT_TRUE(RecordStart(head)["message"].is_null());
    EXPECT_EQ(FileNameOf("/srv/fw/app.hex"), "app.hex");
    EXPECT_EQ(FileNameOf("app.hex"), "app.hex");
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(Sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), 3),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes plus the padding's 0x80 byte and 8 length bytes make 65, more than one 64-byte
    // block, so the hash runs over two blocks.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";  // crosses a block
    EXPECT_EQ(Sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// The library is set up once however many threads hash first.
TEST(Sha256, FromSeveralThreadsAtOnce) {
    TempDir dir;
    const std::string path = dir.write("fw.bin", std::string(100000, 'a'));
    std::vector<std::optional<FileDigest>> digests(4);
    std::vector<std::thread> threads;
    // Each thread writes only its own slot of digests, so no lock is needed; all four must report
    // the same size and digest.
    for (size_t i = 0; i < digests.size(); ++i) threads.emplace_back([&, i] { digests[i] = DigestFile(path); });
    for (std::thread& t : threads) t.join();
    for (const auto& d : digests) {
        ASSERT_TRUE(d);
        EXPECT_EQ(d->size, 100000u);
        EXPECT_EQ(d->sha256, "6d1cf22d7cc09b085dfc25ee1a1f3ae0265804c607bc2074ad253bcc82fd81ee");
    }
    // A file that cannot be opened gives an empty optional, not a digest.
    EXPECT_FALSE(DigestFile(dir.path() + "/missing.bin"));
}

}  // namespace
}  // namespace kv::cli
