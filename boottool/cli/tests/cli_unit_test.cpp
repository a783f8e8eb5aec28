// The command line's pure pieces: what reaches stdout from the growing status
// text, the trace lines, and the argument checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "boottool/cli/boot_cli_args.h"
#include "boottool/cli/image_info.h"
#include "boottool/cli/status_printer.h"
#include "boottool/engine/boot_texts.h"
#include "boottool/engine/file_selection.h"
#include "common/cli/trace_log.h"

namespace kv::boot::cli {
namespace {
using kv::cli::FormatTraceLine;
using kv::cli::TraceLog;

// Each update() gets the whole status text so far and returns only what stdout still lacks, with
// CRLF turned into LF. Step three extends step two's text by "2: Downloading ............ ", so
// only that piece is printed. "Disconnecting " does not start with the earlier text, so it is
// printed whole; no LF goes before it because the earlier output already ended its line.
TEST(StatusPrinter, PrintsWhatWasAppendedWithLfLineEnds) {
    struct Step {
        const char* text;
        const char* printed;
    };
    // One run of status texts as the engine shows them, and what each adds.
    const Step steps[] = {
        {"Please select the valid config ................... \r\n",
         "Please select the valid config ................... \n"},
        {"Please select the valid config ................... \r\n", ""},  // shown again unchanged
        {"Please select the valid config ................... \r\n2: Downloading ............ ",
         "2: Downloading ............ "},
        // A CR at the end is held back until its LF shows up.
        {"Please select the valid config ................... \r\n2: Downloading ............ Code OK!  \r",
         "Code OK!  "},
        {"Please select the valid config ................... \r\n2: Downloading ............ Code OK!  \r\n",
         "\n"},
        // Replaced, not extended: the new text whole.
        {"Disconnecting ", "Disconnecting "},
        {"Disconnecting \r\nDisconnected ................... \r\n", "\nDisconnected ................... \n"},
    };
    StatusPrinter printer;
    // The streamed status text names the step that printed the wrong piece.
    for (const auto& s : steps) EXPECT_EQ(printer.update(s.text), s.printed) << s.text;
    // The last piece printed ended with LF, so finish() has no open line to end.
    EXPECT_EQ(printer.finish(), "");
}

TEST(StatusPrinter, ReplacedTextStartsOnAFreshLineAndTheLastLineIsEnded) {
    StatusPrinter printer;
    EXPECT_EQ(printer.update("0: Connecting ..............\r\n1: Erasing .................... "),
              "0: Connecting ..............\n1: Erasing .................... ");
    // The earlier text stopped mid-line after "Erasing .... ", so the replacing text is put on a
    // fresh line with a leading LF.
    EXPECT_EQ(printer.update("Disconnecting "), "\nDisconnecting ");
    // finish() ends the open "Disconnecting " line; a second call finds nothing left to end.
    EXPECT_EQ(printer.finish(), "\n");
    EXPECT_EQ(printer.finish(), "");
}

TEST(StatusPrinter, ALoneCrInsideALineIsKept) {
    StatusPrinter printer;
    // Only a CR followed by LF is rewritten; the lone CR after "a" passes through unchanged.
    EXPECT_EQ(printer.update("a\rb\r\n"), "a\rb\n");
}

TEST(TraceLog, FormatsFramesWithTimeDirectionAndHex) {
    const uint8_t identify[] = {0xAA, 0xA1, 0x00, 0x55};
    // The time is padded to seven characters with three decimals (0.153 gives "  0.153", 12.5
    // gives " 12.500"), true prints ">" and false "<", and the bytes are upper-case hex separated
    // by spaces.
    EXPECT_EQ(FormatTraceLine(0.153, true, identify, sizeof identify), "  0.153 > AA A1 00 55\n");
    const uint8_t reply[] = {0xAA, 0x0F};
    EXPECT_EQ(FormatTraceLine(12.5, false, reply, sizeof reply), " 12.500 < AA 0F\n");
}

TEST(TraceLog, RepeatedHandshakesAreCountedNotPrinted) {
    const uint8_t hs[] = {0x7E, 0x7E};
    const uint8_t ack[] = {0xAA, 0xBB};
    TraceLog log;
    EXPECT_EQ(log.frame(0.001, true, hs, 2), "  0.001 > 7E 7E\n");
    // The same bytes in the same direction straight after the printed frame are only counted.
    EXPECT_EQ(log.frame(0.007, true, hs, 2), "");
    EXPECT_EQ(log.frame(0.013, true, hs, 2), "");
    // A different frame first flushes the count, stamped with the time of the last repeat (0.013),
    // and then prints itself.
    EXPECT_EQ(log.frame(0.014, false, ack, 2),
              "  0.013   (the same frame 2 more times)\n  0.014 < AA BB\n");
    // After a reply the same frame is printed again.
    EXPECT_EQ(log.frame(0.020, true, hs, 2), "  0.020 > 7E 7E\n");
    EXPECT_EQ(log.frame(0.026, true, hs, 2), "");
    // finish() flushes the pending count, with "time" in the singular for one repeat.
    EXPECT_EQ(log.finish(), "  0.026   (the same frame 1 more time)\n");
    EXPECT_EQ(log.finish(), "");
}

// KV6110's default rate in test 99 is 115200, its entry at index 1; only KV6110 is refused
// --eeprom in the usage cases below.
const std::vector<ModelRates> kModels = {
    {"KV6110", {"38400", "115200"}, 1, false},
    {"KV611W", {"115200", "512000"}, 0, true},
};

// Puts a program name in front as argv[0], so each test lists only the real arguments.
ParseResult Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "kv-boottool");
    return ParseCommandLine(static_cast<int>(args.size()), args.data(), kModels);
}

TEST(CommandLine, PortCommandsTakeTheirOptionsBeforeOrAfterTheCommand) {
    auto r = Parse({"-p", "ttyUSB0", "-m", "KV6110", "auto", "--code", "fw.hex", "--dtr"});
    // An exit code of -1 means the command line was accepted and the run goes on; help gives 0 and
    // usage errors give 2.
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Auto);
    EXPECT_EQ(r.options.port, "ttyUSB0");
    EXPECT_EQ(r.options.baud, "115200");  // the model's default
    EXPECT_EQ(r.options.codeFile, "fw.hex");
    EXPECT_TRUE(r.options.dtr);
    // No --connect-timeout given, so the default of 30 seconds applies.
    EXPECT_DOUBLE_EQ(r.options.connectTimeoutS, 30.0);

    // A timeout of 0 is accepted here, while -1 and "soon" are refused in the usage cases.
    r = Parse({"-p", "kv6110", "-m", "KV611W", "-b", "512000", "--connect-timeout", "0", "--trace", "download",
               "--eeprom", "e.hex"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Download);
    EXPECT_EQ(r.options.baud, "512000");
    EXPECT_EQ(r.options.eepromFile, "e.hex");
    EXPECT_TRUE(r.options.trace);
    EXPECT_DOUBLE_EQ(r.options.connectTimeoutS, 0.0);

    // The words after send are kept as given, without being checked as hex here.
    r = Parse({"-p", "p", "-m", "KV6110", "send", "AA", "A1", "00", "55"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Send);
    EXPECT_EQ(r.options.sendWords, (std::vector<std::string>{"AA", "A1", "00", "55"}));
}

// -p repeated: every port, in order; each -p takes one value, so the command
// right after it stays the command.
TEST(CommandLine, RepeatedPortsAndWatchMakeAStationRun) {
    auto r = Parse({"-p", "ttyUSB0", "-m", "KV6110", "connect"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_FALSE(IsStationRun(r.options));

    // A -p after the command still adds to the list. port keeps the first entry, and three ports
    // make a station run.
    r = Parse({"-m", "KV6110", "-p", "ttyUSB0", "-p", "ttyUSB1", "auto", "-p", "ttyUSB2", "--code", "fw.hex"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Auto);
    EXPECT_EQ(r.options.ports, (std::vector<std::string>{"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
    EXPECT_EQ(r.options.port, "ttyUSB0");
    EXPECT_TRUE(IsStationRun(r.options));

    // A single pattern with --watch is also a station run; the pattern is stored as given.
    r = Parse({"-p", "/dev/ttyUSB*", "--watch", "--count", "5", "-m", "KV6110", "connect"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_TRUE(r.options.watch);
    EXPECT_EQ(r.options.count, 5);
    EXPECT_TRUE(IsStationRun(r.options));
}

TEST(CommandLine, ImageHasItsOwnDataFlag) {
    // Under image, --data sets imageData instead of taking a file, so d.hex becomes the image file
    // and dataFile stays empty.
    auto r = Parse({"image", "--data", "--dump", "d.hex"});
    ASSERT_EQ(r.exitCode, -1) << r.err;
    EXPECT_EQ(r.options.command, Command::Image);
    EXPECT_TRUE(r.options.imageData);
    EXPECT_TRUE(r.options.imageDump);
    EXPECT_EQ(r.options.imageFile, "d.hex");
    EXPECT_TRUE(r.options.dataFile.empty());
}

TEST(CommandLine, UsageErrorsExitWithTwoAndSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* says;  // a piece of the message on stderr
    };
    // A says of "" matches any message, because find("") returns 0. Those cases only need exit
    // code 2 and a message that is not empty.
    const Case cases[] = {
        {{}, ""},
        {{"flash"}, ""},
        {{"-m", "KV6110", "auto"}, "-p PORT"},
        {{"-p", "p", "auto"}, "models: KV6110, KV611W"},
        {{"-p", "p", "-m", "KV9999", "auto"}, "unknown model \"KV9999\"; models: KV6110, KV611W"},
        {{"-p", "p", "-m", "KV6110", "-b", "512000", "auto"}, "KV6110 does not offer 512000 baud; rates: 38400, 115200"},
        {{"-p", "p", "-m", "KV6110", "-b", "115200 ", "auto"}, "does not offer"},
        {{"-p", "p", "-m", "KV6110", "--connect-timeout", "-1", "auto"}, ""},
        {{"-p", "p", "-m", "KV6110", "--connect-timeout", "soon", "auto"}, ""},
        {{"-p", "p", "-m", "KV6110", "download", "--data", "d.hex", "--eeprom", "e.hex"}, ""},
        {{"-p", "p", "-m", "KV6110", "download", "--eeprom", "e.hex"}, "KV6110 has no EEPROM image"},
        {{"-p", "p", "-m", "KV6110", "send"}, ""},
        {{"-p", "p", "-m", "KV6110", "script"}, ""},
        {{"image"}, ""},
        {{"image", "f.hex", "--code", "c.hex"}, "port command"},
        {{"--record", "r.jsonl", "models"}, "--record goes with a port command"},
        {{"-p", "p", "-m", "KV6110", "--count", "2", "connect"}, "--count goes with --watch"},
        {{"-p", "p", "-m", "KV6110", "--watch", "--count", "0", "connect"}, ""},
        {{"-p", "p", "-p", "", "-m", "KV6110", "connect"}, "needs the port"},
        {{"--watch", "models"}, "--watch and --count go with a port command"},
    };
    for (const auto& c : cases) {
        const auto r = Parse(c.args);
        std::string joined;
        for (auto* a : c.args) joined += std::string(a) + " ";
        EXPECT_EQ(r.exitCode, 2) << joined;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
}

TEST(CommandLine, HelpExitsWithZero) {
    const auto r = Parse({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    // The usage text goes to out rather than err and names the commands.
    EXPECT_NE(r.out.find("auto"), std::string::npos);
}

// The extension must match exactly: "hex", "HEX", "bin" and "BIN" pass for Code, "Hex" does not,
// Data takes only the hex forms, and a dot in a folder name does not count.
TEST(ImageFiles, TheLoaderFollowsTheCaseSensitiveExtension) {
    struct Case {
        FileButton button;
        const char* path;
        const char* refusal;  // nullptr: the extension is accepted (the missing file is then the loader's to report)
    };
    const Case cases[] = {
        {FileButton::Code, "/nonexistent/fw.hex", nullptr},
        {FileButton::Code, "/nonexistent/fw.HEX", nullptr},
        {FileButton::Code, "/nonexistent/fw.bin", nullptr},
        {FileButton::Code, "/nonexistent/fw.BIN", nullptr},
        {FileButton::Code, "/nonexistent/fw.Hex", text::kSelectHexBin},
        {FileButton::Code, "/nonexistent/fw.txt", text::kSelectHexBin},
        {FileButton::Code, "/nonexistent/build.hex/fw", text::kSelectHexBin},
        {FileButton::Data, "/nonexistent/d.hex", nullptr},
        {FileButton::Data, "/nonexistent/d.HEX", nullptr},
        {FileButton::Data, "/nonexistent/d.bin", text::kSelectHex},
    };
    for (const auto& c : cases) {
        FirmwareImage image;
        const LoadResult r = LoadImageFile(c.button, c.path, image);
        // Every path is under /nonexistent, so even an accepted extension ends in a failed load.
        EXPECT_FALSE(r.ok) << c.path;
        if (c.refusal != nullptr) {
            EXPECT_EQ(r.message, c.refusal) << c.path;
        } else {
            // A load failure on an accepted extension must report something other than the
            // extension refusals.
            EXPECT_NE(r.message, text::kSelectHexBin) << c.path;
            EXPECT_NE(r.message, text::kSelectHex) << c.path;
            EXPECT_FALSE(r.message.empty()) << c.path;
        }
    }
    // Only the text after the last dot of the final path part counts; with no dot the extension is
    // empty.
    EXPECT_EQ(FileExtension("a/b.c/fw.tar.HEX"), "HEX");
    EXPECT_EQ(FileExtension("a/b.c/fw"), "");
}

TEST(ImageFiles, InformationIsTheLogWithoutItsDump) {
    FirmwareImage image;
    // There are 24 bytes, of which the first three are 1, 2 and 3 and the rest are zero.
    const uint8_t bytes[24] = {1, 2, 3};
    ASSERT_TRUE(LoadBinBytes(bytes, sizeof bytes, image).ok);
    const std::string info = ImageInformation(CodeLogText(image));
    // rfind with position 0 tests that the information starts with the Code Information header and
    // the entrance line.
    EXPECT_EQ(info.rfind("---------- Code Information -----------\r\nCode Entrance:      0x00000000 \r\n", 0), 0u)
        << info;
    // The Code Size 0x00000018 is the 24 bytes loaded.
    EXPECT_NE(info.find("Code Size:          0x00000018 \r\n"), std::string::npos) << info;
    // The dump's hex of the leading bytes must be missing from the information.
    EXPECT_EQ(info.find("0102030000"), std::string::npos) << info;
}

}  // namespace
}  // namespace kv::boot::cli
