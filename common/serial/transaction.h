// One request frame out, one reply frame back, three attempts.
#pragma once

#include "item_frame.h"
#include "item_link.h"
#include "serial_port.h"

namespace kv::serial {

constexpr int TRANSACTION_ATTEMPTS = 3;

// What a transaction does when the port is not open. The downloader console
// tries anyway (each write fails); the RF tool fails at once, before anything
// is built or sent.
enum class ClosedPortPolicy { TryAnyway, FailAtOnce };

// Builds the request, then up to three attempts, one straight after the
// other: empty the input, write the request, look for a reply frame
// (FindReplyFrame), and on a frame that carries the request's command byte
// parse it into reply and succeed. A parsed reply is never retried, whatever
// its items say. A frame with another command byte answers something else
// and ends the attempt like a missing reply. Emptying the input first keeps a
// reply that arrived after an earlier request's time limit from being taken
// for this request's answer. The reply is emptied first and stays empty on
// failure. Fails without sending when the request cannot be built (longer
// than 1023 bytes), and at once when the device goes away during an attempt:
// the attempts are there for lost replies, not for a vanished device.
bool RunTransaction(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy = ClosedPortPolicy::TryAnyway);

// The same on the process's port.
bool RunTransaction(const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy = ClosedPortPolicy::TryAnyway);

}  // namespace kv::serial
