/*
 * Sends one request frame over an ItemLink and returns the first frame that is not an echo of it,
 * repeating the write-and-read up to TRANSACTION_ATTEMPTS times. Each attempt empties the input,
 * writes, then reads frames against its own deadline, working out the time left again after every
 * echo.
 */
#include "common/serial/transaction.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "common/base/deadline.h"

namespace kv::serial {

using Clock = kv::SteadyClock;
using kv::MsUntil;

bool RunTransaction(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy) {
    // Emptied before any early return, and parsing happens only on the path that returns true, so
    // a false result always leaves reply empty.
    reply = S_ProtocolFrameDef{};
    if (policy == ClosedPortPolicy::FailAtOnce && !link.IsOpen()) return false;

    uint8_t tx[REQUEST_BUFFER_SIZE];
    const size_t txLength = BuildFrame(request, tx, sizeof tx);
    if (txLength == 0) return false;

    uint8_t frame[FRAME_BUFFER_SIZE];
    for (int attempt = 0; attempt < TRANSACTION_ATTEMPTS; ++attempt) {
        link.DiscardInput();
        if (link.Write(tx, txLength)) {
            const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(REPLY_LIMIT_MS);
            int left = REPLY_LIMIT_MS;
            size_t frameLength = 0;
            while (link.FindReplyFrame(frame, frameLength, left)) {
                // An echo must match the written frame in length and in every byte; a frame of the
                // same length that differs anywhere is taken as the reply.
                const bool echo = frameLength == txLength && std::memcmp(frame, tx, txLength) == 0;
                if (!echo) {
                    ParseFrame(frame, frameLength, reply);
                    // The earlier sends' answers, if they come, are read off here.
                    for (int earlier = 0; earlier < attempt; ++earlier)
                        if (!link.FindReplyFrame(frame, frameLength, LATE_ANSWER_QUIET_MS)) break;
                    return true;
                }
                left = MsUntil(limit);
                if (left == 0) break;
            }
        }
        // Checked after every attempt, including one whose write failed, so a disconnected device
        // ends the transaction instead of being tried again.
        if (link.LastStatus() == kv::port::Status::Disconnected) return false;
    }
    return false;
}

}  // namespace kv::serial
