// Every line reader of the build over one table of lines: each gives the
// line's expected refusal, and all give the same fields, read in place or
// through a copy. Where a JSON library takes what another refuses (or the
// other way round), a line here shows it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/engine/record_line.h"
#include "report/engine/record_report.h"

namespace kv::report {
namespace {

// The record's opening fields without the closing brace, so that kGood, With and the table's lines
// can append more fields to it.
const std::string kHead = "{\"schema\":1,\"tool\":\"boot\",\"time\":\"2026-12-14T09:10:00Z\",\"port\":\"p\",\"ok\":true";
// A complete boot record. Its "code" image supplies the sha256 "aa" that TheFieldsOfARecord checks
// after reading this line over a pd record.
const std::string kGood = kHead + ",\"result\":\"ok\",\"message\":null,\"code\":{\"path\":\"/fw/a.hex\",\"sha256\":\"aa\"}}";

// A record with more fields after the head.
std::string With(const std::string& fields) { return kHead + "," + fields + "}"; }

// A pd record made of the same head with the given fields appended. Its tool is "pd", which is
// what makes "mode" and "channels" matter.
std::string Pd(const std::string& fields) {
    return "{\"schema\":1,\"tool\":\"pd\",\"time\":\"2026-12-14T09:10:00Z\",\"port\":\"p\",\"ok\":true," + fields + "}";
}

// Builds a JSON list of count channel objects, numbered from 1 and each with state 100. For
// example, Channels(2) gives [{"channel":1,"state":100},{"channel":2,"state":100}]. The table
// expects 16 channels to be read and 17 to be refused as too many.
std::string Channels(int count) {
    std::string list;
    for (int i = 1; i <= count; ++i)
        list += (i == 1 ? "" : ",") + std::string("{\"channel\":") + std::to_string(i) + ",\"state\":100}";
    return "[" + list + "]";
}

// Gives depth opening brackets followed by as many closing ones, so Nested(3) is "[[[]]]". Placed
// inside the record's object, the line's nesting is one more than depth: the table accepts 1023
// and refuses 1024.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Everything a reader gives, as one text to compare.
std::string Dump(const RecordFields& f) {
    // Joins every text with "|" and the presence flags as digits. Any field on which two readers
    // differ then shows up as one string mismatch in the failure message.
    std::string out = std::to_string(f.schema) + "|" + f.tool + "|" + f.time + "|" + f.port + "|" + f.message + "|" +
                      f.result + "|" + f.command + "|" + f.mode + "|" + f.sha256 + "|" + f.path + "|" +
                      std::to_string(f.hasSchema) + std::to_string(f.hasTime) + std::to_string(f.hasPort) +
                      std::to_string(f.hasOk) + std::to_string(f.ok) + std::to_string(f.hasMessage) +
                      std::to_string(f.channelsGiven) + "|" + std::to_string(f.channelCount);
    // Only the first channelCount entries are compared. A state is printed only when hasState is
    // set, so whatever a reader leaves in the state of a null channel never counts as a
    // difference.
    for (size_t i = 0; i < f.channelCount; ++i) {
        const RecordFields::Channel& c = f.channels[i];
        out += "|" + std::to_string(c.channel) + "," + std::to_string(c.hasState) + "," +
               (c.hasState ? std::to_string(c.state) : "") + "," + c.text;
    }
    return out;
}

// Each line in the table is read by every reader twice, once in place and once through a copy.
// Both reads must give the line's expected refusal, and on a record all readers must give the same
// fields.
TEST(RecordLine, EveryReaderGivesTheSameFieldsAndRefusals) {
    const struct {
        std::string line;
        // The expected refusal text is compared with EXPECT_STREQ, so nullptr matches only a
        // reader that also returns nullptr.
        const char* why;  // nullptr: a record
    } cases[] = {
        {kGood, nullptr},
        {" \t" + kGood + " \r\t ", nullptr},
        {"{\"sch\\u0065ma\":1,\"tool\":\"rf\",\"time\":\"2026-12-14T09:10:00Z\",\"port\":\"\\u00e9\\ud83d\\ude00\","
         "\"ok\":false,\"message\":\"a\\u0000b\\n\\\"\",\"command\":\"write\"}",
         nullptr},
        // Fields the record does not read may hold any JSON.
        {With("\"steps\":[{\"x\":[1,-0,2.5e-3,1e-400,0e99999,-1.5E+300,18446744073709551615]},null,true,\"\"],\"h\":{}"),
         nullptr},
        {With("\"deep\":" + Nested(1023)), nullptr},
        // A later field of the same name: its value counts, a null leaves a text as it was.
        {With("\"result\":\"chip\",\"result\":null,\"message\":\"m\",\"message\":null,\"port\":\"q\""), nullptr},
        {Pd("\"mode\":\"online\",\"firmware\":{\"path\":null,\"sha256\":\"bb\",\"size\":3},\"channels\":[{\"channel\":1,"
            "\"state\":null,\"text\":\"未下载\"},{\"state\":101,\"text\":\"失败\",\"channel\":-0,\"extra\":[1]}]"),
         nullptr},
        {Pd("\"mode\":\"online\",\"channels\":" + Channels(16)), nullptr},
        {Pd("\"mode\":\"offline\",\"firmware\":null"), nullptr},

        // Not JSON, wherever the fault is.
        {"", "not JSON"},
        {"   ", "not JSON"},
        {"garbage", "not JSON"},
        {kGood.substr(0, 40), "not JSON"},
        {"\xEF\xBB\xBF" + kGood, "not JSON"},
        {With("\"host\":tru"), "not JSON"},
        {With("\"n\":18446744073709551616"), "not JSON"},
        {With("\"n\":-9223372036854775809"), "not JSON"},
        {With("\"n\":123456789012345678901234567890"), "not JSON"},
        {With("\"n\":1e400"), "not JSON"},
        {With("\"n\":01"), "not JSON"},
        {With("\"n\":1."), "not JSON"},
        {With("\"deep\":" + Nested(1024)), "not JSON"},
        {With("\"host\":\"\xff\""), "not JSON"},
        {With("\"host\":\"\xed\xa0\x80\""), "not JSON"},
        {With("\"host\":\"a\x01\""), "not JSON"},
        {With("\"host\":\"\\ud800\""), "not JSON"},
        {With("\"host\":\"\\x\""), "not JSON"},
        {With("\"a\":1,"), "not JSON"},
        {"{\"schema\":\"1\",\"n\":[1,}", "not JSON"},  // a wrong type before the fault: still not JSON
        {"{\f" + kGood.substr(1), "not JSON"},
        {kGood.substr(0, kGood.size() - 1) + std::string(1, '\0') + "}", "not JSON"},

        // One value, then something else.
        {kGood + kGood, "more than one JSON value on the line"},
        {kGood + " x", "more than one JSON value on the line"},
        {kGood + "}", "more than one JSON value on the line"},
        {kGood + std::string(1, '\0'), "more than one JSON value on the line"},
        {"[1] [2]", "more than one JSON value on the line"},
        {"{\"a\":\"}\"} {", "more than one JSON value on the line"},
        {"{\"a\":\"\\\"}\"} 1", "more than one JSON value on the line"},
        {"\xEF\xBB\xBF{} x", "not JSON"},
        {"1 2", "not JSON"},

        {"[1,2]", "not a JSON object"},
        {"1", "not a JSON object"},
        {"\"x\"", "not a JSON object"},
        {"null", "not a JSON object"},

        // Types, the first wrong one in the line's order.
        {"{\"schema\":1.0}", "\"schema\" is not a number"},
        {"{\"schema\":1e0}", "\"schema\" is not a number"},
        {"{\"schema\":9223372036854775808}", "\"schema\" is not a number"},
        {"{\"schema\":\"x\",\"schema\":1}", "\"schema\" is not a number"},
        {"{\"tool\":5,\"schema\":\"x\"}", "\"tool\" is not a text"},
        {"{\"time\":null}", "\"time\" is not a text"},
        {"{\"port\":1}", "\"port\" is not a text"},
        {"{\"ok\":1}", "\"ok\" is not true or false"},
        {"{\"result\":1}", "\"result\" is not a text"},
        {"{\"message\":false}", "\"message\" is neither a text nor null"},
        {"{\"command\":[]}", "\"command\" is not a text"},
        {"{\"mode\":{}}", "\"mode\" is not a text"},
        {"{\"firmware\":\"a.hex\"}", "an image is neither an object nor null"},
        {"{\"code\":{\"path\":1}}", "an image is neither an object nor null"},
        {"{\"code\":{\"sha256\":[\"aa\"]}}", "an image is neither an object nor null"},
        {"{\"channels\":{}}", "\"channels\" is not a list"},
        {"{\"channels\":[1]}", "a channel is not an object"},
        {"{\"channels\":[{\"channel\":\"1\"}]}", "a channel number is not a number"},
        {"{\"channels\":[{\"state\":\"x\"}]}", "a channel state is not a number"},
        {"{\"channels\":[{\"state\":1.5}]}", "a channel state is not a number"},
        {"{\"channels\":[{\"text\":null}]}", "a channel text is not a text"},
        {Pd("\"mode\":\"online\",\"channels\":" + Channels(17)), "too many channels"},
        {Pd("\"channels\":" + Channels(9) + ",\"channels\":" + Channels(8)), "too many channels"},

        // The record's own rules.
        {"{}", "not a record of schema 1"},
        {"{\"schema\":-0}", "not a record of schema 1"},
        {With("\"schema\":2"), "not a record of schema 1"},
        {With("\"tool\":\"scope\""), "\"tool\" is not boot, pd or rf"},
        {With("\"time\":\"yesterday\""), "\"time\" is not an ISO 8601 time"},
        {"{\"schema\":1,\"tool\":\"rf\",\"time\":\"2026-12-14T09:10:00Z\",\"ok\":true}", "\"port\" or \"ok\" is missing"},
        {Pd("\"mode\":\"online\""), "\"channels\" is missing"},
    };
    // One reader of each kind the build registers. The ASSERT keeps the loop from passing with
    // nothing compared.
    std::vector<std::unique_ptr<RecordLineReader>> readers;
    for (const RecordLineReaderKind& kind : RecordLineReaders()) readers.push_back(kind.make());
    ASSERT_FALSE(readers.empty());
    for (const auto& c : cases) {
        // Some lines, such as the Nested(1023) one, are long, so the trace shows at most 300
        // characters of them.
        SCOPED_TRACE(c.line.size() < 300 ? c.line : c.line.substr(0, 300) + "...");
        // padded is the line followed by RecordAggregator::kPadding spaces. Its size is passed as
        // the room for the in-place read, while the copied read gets exactly the line's length.
        std::string padded = c.line;
        padded.append(RecordAggregator::kPadding, ' ');
        std::string first;
        for (size_t i = 0; i < readers.size(); ++i) {
            SCOPED_TRACE(RecordLineReaders()[i].name);
            RecordFields inPlace, copied;
            const char* whyInPlace = ReadRecordLine(*readers[i], c.line, padded.size(), inPlace);
            // padded.substr gives a fresh string equal to the line. With room equal to its length,
            // the reader has to work through a copy.
            const char* whyCopied = ReadRecordLine(*readers[i], padded.substr(0, c.line.size()), c.line.size(), copied);
            EXPECT_STREQ(whyInPlace, c.why);
            EXPECT_STREQ(whyCopied, c.why);
            // A refused line has no fields to compare, only its reason.
            if (c.why != nullptr) continue;
            // Both read paths of one reader must agree, and every reader must match the first
            // reader's dump. A JSON library that takes a value another refuses then fails here or
            // at the refusal checks.
            EXPECT_EQ(Dump(inPlace), Dump(copied));
            if (i == 0) first = Dump(inPlace);
            EXPECT_EQ(Dump(inPlace), first);
        }
    }
}

TEST(RecordLine, TheFieldsOfARecord) {
    for (const RecordLineReaderKind& kind : RecordLineReaders()) {
        SCOPED_TRACE(kind.name);
        const std::unique_ptr<RecordLineReader> reader = kind.make();
        RecordFields f;
        // message and result each appear twice with a later null. The null clears message but
        // leaves result at "r", as the table's duplicate-name case also requires.
        const std::string line =
            Pd("\"mode\":\"online\",\"firmware\":{\"path\":\"/fw/box.bin\",\"sha256\":\"bb\"},\"message\":\"m\","
               "\"message\":null,\"result\":\"r\",\"result\":null,\"channels\":[{\"channel\":1,\"state\":null,"
               "\"text\":\"未下载\"},{\"channel\":2,\"state\":101,\"text\":\"失败\"}]");
        ASSERT_EQ(ReadRecordLine(*reader, line, line.size(), f), nullptr);
        EXPECT_EQ(f.tool, "pd");
        EXPECT_EQ(f.mode, "online");
        EXPECT_EQ(f.path, "/fw/box.bin");
        EXPECT_EQ(f.sha256, "bb");
        // The later "message":null counts, so the record has no message.
        EXPECT_FALSE(f.hasMessage);
        EXPECT_EQ(f.result, "r");
        ASSERT_EQ(f.channelCount, 2u);
        // "state":null reads as a channel without a state, while its text is still kept.
        EXPECT_FALSE(f.channels[0].hasState);
        EXPECT_EQ(f.channels[0].text, "未下载");
        EXPECT_EQ(f.channels[1].channel, 2);
        EXPECT_TRUE(f.channels[1].hasState);
        EXPECT_EQ(f.channels[1].state, 101);
        // The fields of the line before do not stay.
        ASSERT_EQ(ReadRecordLine(*reader, kGood, kGood.size(), f), nullptr);
        // The channels, mode and image of the pd line must be cleared, and sha256 now comes from
        // kGood's "code" image.
        EXPECT_EQ(f.channelCount, 0u);
        EXPECT_EQ(f.mode, "");
        EXPECT_EQ(f.sha256, "aa");
    }
}

}  // namespace
}  // namespace kv::report
