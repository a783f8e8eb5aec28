/*
 * Builds what kv-pd reports about a finished run from its RunReport and a status reply: the
 * failure sentence, the short station line, and the per-channel JSON used in the --json object and
 * the --record line. Each channel's state is looked up through ChannelStateIn, and its outcome is
 * classified through ChannelStateOf. RunSucceeded, ResultName and RunFailureMessage are used
 * together, so the ok flag, the result name and the message in the object and the record come from
 * the same judgement. Offline runs never look at channel states and report an empty channel array.
 */
#include "pd/cli/run_summary.h"

#include <array>
#include <cstdio>

namespace kv::pd::cli {

using kv::cli::Json;

// The checks run in a fixed order and the first one that applies wins: the engine's failure, then
// the log write's failure, then offline (always no message), then the channel verdict. Only a run
// that passed those first checks but whose channels did not pass gets a channel sentence.
std::optional<std::string> RunFailureMessage(const RunReport& report) {
    if (!report.result.ok()) return report.result.message;
    if (!report.logWrite.ok()) return report.logWrite.message;
    if (report.workMode == WORK_MODE_OFFLINE) return std::nullopt;
    const ChannelVerdict verdict = JudgeChannels(report.lastStatus);
    if (verdict.passed()) return std::nullopt;
    std::string failed;
    for (const kv::serial::S_ProtocolDataDef& item : report.lastStatus.items) {
        const std::optional<uint8_t> state = ChannelStateOfItem(item);
        const std::optional<int> slot = StatusSlotOf(item.identifier);
        // Items with no accepted state or no status slot are skipped, as are items that did not
        // fail. Slot 3 prints as "04", because slots count from 0 and the printed numbers count
        // from 1.
        if (!state || !slot || ChannelStateOf(*state).outcome != ChannelOutcome::Failed) continue;
        char number[16];
        std::snprintf(number, sizeof number, "%02d", *slot + 1);
        failed += (failed.empty() ? "" : ", ") + std::string(number);
    }
    if (!failed.empty()) return "failed channels: " + failed;
    // These fallbacks apply only when no channel failed. The order is: none succeeded, then some
    // never reported, and otherwise the remaining channels are still working.
    if (verdict.succeeded == 0) return std::string("no channel succeeded");
    if (verdict.unreported > 0) return std::string("not every channel reported its state");
    return std::string("channels still busy");
}

// The first item for the channel that yields an accepted state wins. Items whose state is not
// accepted are passed over, and the search goes on to later items.
std::optional<uint8_t> ChannelStateIn(const kv::serial::S_ProtocolFrameDef& statusReply, int channel) {
    for (const kv::serial::S_ProtocolDataDef& item : statusReply.items) {
        const std::optional<int> slot = StatusSlotOf(item.identifier);
        if (!slot || *slot != channel - 1) continue;
        if (const std::optional<uint8_t> state = ChannelStateOfItem(item)) return state;
    }
    return std::nullopt;
}

std::string ChannelsSummary(const kv::serial::S_ProtocolFrameDef& statusReply) {
    // Failed, not connected, unfinished (idle or busy), no state: channel numbers.
    std::array<std::string, 4> lists;
    int succeeded = 0;
    for (int channel = 1; channel <= CHANNEL_COUNT; ++channel) {
        // The list defaults to index 3 ("no state") for a channel without an accepted state. The
        // switch overrides it for every other outcome except success.
        size_t list = 3;
        if (const std::optional<uint8_t> state = ChannelStateIn(statusReply, channel)) {
            switch (ChannelStateOf(*state).outcome) {
            // The continue skips the append, so successful channels are only counted and never
            // listed.
            case ChannelOutcome::Success: ++succeeded; continue;
            case ChannelOutcome::Failed: list = 0; break;
            case ChannelOutcome::NotConnected: list = 1; break;
            case ChannelOutcome::Idle:
            case ChannelOutcome::Busy: list = 2; break;
            }
        }
        char number[16];
        std::snprintf(number, sizeof number, "%02d", channel);
        lists[list] += (lists[list].empty() ? "" : ", ") + std::string(number);
    }
    // The sections always print in this fixed order, whatever the order of the channels. For
    // example, channel 3 not connected and channels 4 and 6 failed give "6/8 ok; failed 04, 06;
    // not connected 03".
    static constexpr std::array<const char*, 4> kNames = {"failed", "not connected", "unfinished", "no state"};
    std::string text = std::to_string(succeeded) + "/" + std::to_string(CHANNEL_COUNT) + " ok";
    for (size_t i = 0; i < lists.size(); ++i)
        if (!lists[i].empty()) text += "; " + std::string(kNames[i]) + " " + lists[i];
    return text;
}

Json ChannelsJson(const kv::serial::S_ProtocolFrameDef& statusReply) {
    Json channels = Json::array();
    for (int channel = 1; channel <= CHANNEL_COUNT; ++channel) {
        const std::optional<uint8_t> state = ChannelStateIn(statusReply, channel);
        Json entry = Json::object();
        entry["channel"] = channel;
        // A channel without an accepted state gets a null state and the idle display's text, so
        // the array always has CHANNEL_COUNT entries.
        entry["state"] = state ? Json(static_cast<int>(*state)) : Json();
        entry["text"] = state ? ChannelStateOf(*state).text : IdleDisplay().text;
        channels.push_back(std::move(entry));
    }
    return channels;
}

Json OutcomeJson(bool ok, PdFailure kind, const std::string& message) {
    return kv::cli::JsonOutcome(ok, ok ? "ok" : KindName(kind), ok ? std::string() : message);
}

namespace {

const char* ModeName(const RunReport& report) { return report.workMode == WORK_MODE_OFFLINE ? "offline" : "online"; }

}  // namespace

const char* ResultName(const RunReport& report) {
    // An engine success can still name "channels" here: the engine finished, but RunSucceeded
    // rejected the outcome.
    if (report.result.ok()) return RunSucceeded(report) ? "ok" : "channels";
    return KindName(report.result.failure);
}

Json RunJson(const CliOptions& o, const RunReport& report) {
    Json j = kv::cli::JsonOutcome(RunSucceeded(report), ResultName(report), RunFailureMessage(report).value_or(""));
    j["port"] = o.port;
    j["mode"] = ModeName(report);
    j["firmware"] = o.firmwareFile;
    j["check_value"] = report.checkValueSent ? Json(static_cast<int>(report.checkValue)) : Json();
    // For an offline run the channels field is an empty array, not a list of idle channels.
    j["channels"] = report.workMode == WORK_MODE_OFFLINE ? Json::array() : ChannelsJson(report.lastStatus);
    j["log"] = report.logPath;
    return j;
}

Json RecordJson(const CliOptions& o, const RunReport& report, const std::optional<FileDigest>& digest,
                std::time_t endedAt) {
    const DownloadSettings s = o.settings();
    kv::cli::RecordHead head;
    head.tool = "pd";
    head.port = o.port;
    head.ok = RunSucceeded(report);
    head.result = ResultName(report);
    head.message = RunFailureMessage(report).value_or("");
    head.durationS = std::chrono::duration<double>(report.duration).count();
    head.endedAt = endedAt;
    Json j = kv::cli::RecordStart(head);
    j["mode"] = ModeName(report);
    Json firmware = Json::object();
    firmware["path"] = o.firmwareFile;
    // Without a digest, for example when the firmware could not be read, both size and sha256 are
    // null and the firmware object stays in the record.
    firmware["size"] = digest ? Json(static_cast<long long>(digest->size)) : Json();
    firmware["sha256"] = digest ? Json(digest->sha256) : Json();
    j["firmware"] = std::move(firmware);
    j["check_value"] = report.checkValueSent ? Json(static_cast<int>(report.checkValue)) : Json();
    Json options = Json::object();
    options["encryption"] = s.encryption;
    options["power"] = s.targetPower;
    // When the rolling code is off, the field is present with a null value rather than left out,
    // so every record has the same keys.
    if (s.rollingCode) {
        Json rolling = Json::object();
        rolling["address"] = static_cast<long long>(s.rollingAddress());
        rolling["content"] = static_cast<long long>(s.rollingContent());
        options["rolling_code"] = std::move(rolling);
    } else {
        options["rolling_code"] = Json();
    }
    // The burn count is recorded only for an offline run, and is null otherwise.
    options["max_burn_count"] = s.offline ? Json(static_cast<long long>(s.maxBurnCount())) : Json();
    j["options"] = std::move(options);
    j["channels"] = report.workMode == WORK_MODE_OFFLINE ? Json::array() : ChannelsJson(report.lastStatus);
    return j;
}

}  // namespace kv::pd::cli
