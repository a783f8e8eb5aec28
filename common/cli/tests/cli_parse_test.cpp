// --version of the command lines: "<program> <version>" on stdout, exit 0,
// also where a subcommand would otherwise be required; the version is usable
// as a Debian package version (starts with a digit, no blanks).
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "common/base/version.h"
#include "common/cli/cli_parse.h"

namespace {

struct Result {
    int exitCode = -1;
    std::string out, err;
};

TEST(CliParse, VersionPrintsProgramAndVersionAndEndsWithZero) {
    CLI::App app{"test program", "kv-test"};
    app.require_subcommand(1);
    app.add_subcommand("ports", "list");
    const char* argv[] = {"kv-test", "--version"};
    Result r;
    EXPECT_FALSE(kv::cli::parseOrStop(app, 2, argv, r));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, std::string("kv-test ") + kv::versionText() + "\n");
    EXPECT_EQ(r.err, "");

    const std::string version = kv::versionText();
    ASSERT_FALSE(version.empty());
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(version[0]))) << version;
    EXPECT_EQ(version.find_first_of(" \t-_"), std::string::npos) << version;
}

TEST(CliParse, UsageErrorStillEndsWithTwo) {
    CLI::App app{"test program", "kv-test"};
    app.require_subcommand(1);
    app.add_subcommand("ports", "list");
    const char* argv[] = {"kv-test", "--no-such-option"};
    Result r;
    EXPECT_FALSE(kv::cli::parseOrStop(app, 2, argv, r));
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
