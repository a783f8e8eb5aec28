// The channel-status evaluation and the production-log record over any reply
// a status query could bring (arbitrary bytes parsed as a frame).
//
// Properties: the progress stays within 30..100; the channels count as
// finished exactly when no accepted item reports a state below 100; the
// record has one channel line per accepted item at or above 100, a success
// line only for an accepted 100, and always ends with the three empty lines.
#include <cstdint>
#include <string>

#include "common/serial/item_frame.h"
#include "fuzz/fuzz_check.h"
#include "pd/engine/pd_commands.h"
#include "pd/engine/pd_log.h"

using namespace kv::pd;
using namespace kv::serial;

namespace {

size_t Count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size > FRAME_BUFFER_SIZE) return 0;
    S_ProtocolFrameDef reply;
    ParseFrame(bytes, size, reply);

    DownloaderLink downloader;
    const bool finished = EvaluateChannelStatus(reply, downloader);
    const int progress = downloader.progress.load();
    FUZZ_CHECK(progress >= 30 && progress <= 100);

    size_t unfinished = 0, done = 0, succeeded = 0;
    for (const S_ProtocolDataDef& item : reply.items) {
        if (item.status != STATUS_ACCEPTED || ItemDataSize(item) < 1) continue;
        if (item.data[0] < 100) ++unfinished;
        else ++done;
        if (item.data[0] == 100) ++succeeded;
    }
    FUZZ_CHECK(finished == (unfinished == 0));

    RunRecord record;
    record.channelResults = &reply;
    record.firmwareFile = "fw.bin";
    record.workMode = WORK_MODE_ONLINE;
    const std::string text = FormatRunRecord(record, std::tm{});
    FUZZ_CHECK(Count(text, "的下载结果:") == done);
    FUZZ_CHECK(Count(text, "的下载结果:成功") == succeeded);
    FUZZ_CHECK(text.size() >= 6 && text.compare(text.size() - 6, 6, "\r\n\r\n\r\n") == 0);
    return 0;
}
