#include "transaction.h"

namespace kv::serial {

bool RunTransaction(SerialPort& port, const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy) {
    reply = S_ProtocolFrameDef{};
    if (policy == ClosedPortPolicy::FailAtOnce && !port.IsOpen()) return false;

    uint8_t tx[REQUEST_BUFFER_SIZE];
    const size_t txLength = BuildFrame(request, tx, sizeof tx);
    if (txLength == 0) return false;

    for (int attempt = 0; attempt < TRANSACTION_ATTEMPTS; ++attempt) {
        if (port.Write(tx, txLength)) {
            uint8_t frame[FRAME_BUFFER_SIZE];
            size_t frameLength = 0;
            if (port.FindReplyFrame(frame, frameLength)) {
                ParseFrame(frame, frameLength, reply);
                return true;
            }
        }
        if (port.LastStatus() == kv::port::Status::Disconnected) return false;
    }
    return false;
}

bool RunTransaction(const S_ProtocolFrameDef& request, S_ProtocolFrameDef& reply,
                    ClosedPortPolicy policy) {
    return RunTransaction(SerialPort::Instance(), request, reply, policy);
}

}  // namespace kv::serial
