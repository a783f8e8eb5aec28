#include "transaction.h"

namespace kv::serial {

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
            uint8_t frame[FRAME_BUFFER_SIZE];
            size_t frameLength = 0;
            if (link.FindReplyFrame(frame, frameLength) && frameLength > 1 && frame[1] == request.command) {
                ParseFrame(frame, frameLength, reply);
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
