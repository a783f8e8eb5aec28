// One request frame out, one reply frame back, three attempts.
#pragma once

#include "common/serial/item_frame.h"
#include "common/serial/item_link.h"

namespace kv::serial {

constexpr int TRANSACTION_ATTEMPTS = 3;

// What a transaction does when the port is not open. The downloader console
// tries anyway (each write fails); the RF tool fails at once, before anything
// is built or sent.
enum class ClosedPortPolicy { TryAnyway, FailAtOnce };

// How long the line must stay quiet after a reply taken on a second or third
// attempt before the transaction ends: the earlier sends' answers, when they
// come at all, come right behind it.
constexpr int LATE_ANSWER_QUIET_MS = 200;

// Builds the request, then up to three attempts, one straight after the
// other: empty the input, write the request, and read within 3000 ms for the
// reply frame. The first frame that is not the request itself is the reply:
// it is parsed into reply and the transaction succeeds at once, whatever its
// command byte, item identifiers or statuses say.
//
// An echo: a half-duplex adapter or an RS-485 converter gives back what was
// written. A frame byte for byte the request just written is that echo; the
// attempt reads on for the reply within what is left of its 3000 ms.
//
// Late answers: a reply that arrives after its attempt's read gave up must not
// pass for the answer to the next request. Emptying the input before each
// write drops what came before it. A reply taken on a second or third attempt
// may be followed by the answers to the earlier sends of the same request:
// after such a reply the transaction reads them off (each read up to
// LATE_ANSWER_QUIET_MS, as many as there were earlier sends) before it ends.
//
// The reply is emptied first and stays empty on failure. Fails without
// sending when the request cannot be built (longer than 1023 bytes), and at
// once when the device goes away during an attempt: the attempts are there
// for lost replies, not for a vanished device.
bool RunTransaction(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy = ClosedPortPolicy::TryAnyway);

}  // namespace kv::serial
