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

// Whether a reply can be the answer to a request: it carries no items, or at
// least one of its items names an identifier of the request. A reply whose
// items all name other identifiers answers an earlier request.
bool AnswersRequest(const S_ProtocolFrameDef& request, const S_ProtocolFrameDef& reply);

// Builds the request, then up to three attempts, one straight after the
// other: empty the input, write the request, look for a reply frame
// (FindReplyFrame), and on a frame that answers this request parse it into
// reply and succeed. A parsed reply is never retried, whatever its items say.
//
// Late answers: a reply that arrives after its request's time limit must not
// pass for the answer to the next request. Emptying the input before each
// write drops what came before it; a frame that arrives after the write but
// carries another command byte, or items that name none of the request's
// identifiers, answers an earlier request, and the attempt reads on for the
// frame that follows it (at most three reads in an attempt; a read that finds
// nothing ends the attempt).
//
// The reply is emptied first and stays empty on failure. Fails without
// sending when the request cannot be built (longer than 1023 bytes), and at
// once when the device goes away during an attempt: the attempts are there
// for lost replies, not for a vanished device.
bool RunTransaction(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy = ClosedPortPolicy::TryAnyway);

// The same on the process's port.
bool RunTransaction(const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy = ClosedPortPolicy::TryAnyway);

}  // namespace kv::serial
