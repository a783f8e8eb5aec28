#include "transaction.h"

namespace kv::serial {

bool AnswersRequest(const S_ProtocolFrameDef& request, const S_ProtocolFrameDef& reply) {
    if (reply.items.empty() || request.items.empty()) return true;
    for (const S_ProtocolDataDef& answer : reply.items)
        for (const S_ProtocolDataDef& asked : request.items)
            if ((answer.identifier & 0xFFFF) == (asked.identifier & 0xFFFF)) return true;
    return false;
}

bool RunTransaction(ItemLink& link, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy) {
    reply = S_ProtocolFrameDef{};
    if (policy == ClosedPortPolicy::FailAtOnce && !link.IsOpen()) return false;

    uint8_t tx[REQUEST_BUFFER_SIZE];
    const size_t txLength = BuildFrame(request, tx, sizeof tx);
    if (txLength == 0) return false;

    for (int attempt = 0; attempt < TRANSACTION_ATTEMPTS; ++attempt) {
        link.DiscardInput();
        if (link.Write(tx, txLength)) {
            for (int read = 0; read < TRANSACTION_ATTEMPTS; ++read) {
                uint8_t frame[FRAME_BUFFER_SIZE];
                size_t frameLength = 0;
                if (!link.FindReplyFrame(frame, frameLength)) break;
                if (frameLength < 2 || frame[1] != request.command) continue;  // another request's answer
                S_ProtocolFrameDef parsed;
                ParseFrame(frame, frameLength, parsed);
                if (!AnswersRequest(request, parsed)) continue;
                reply = std::move(parsed);
                return true;
            }
        }
        if (link.LastStatus() == kv::port::Status::Disconnected) return false;
    }
    return false;
}

bool RunTransaction(const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy) {
    return RunTransaction(SerialPort::Instance(), request, reply, policy);
}

}  // namespace kv::serial
