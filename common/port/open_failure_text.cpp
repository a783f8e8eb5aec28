/*
 * Builds an open-failure message: a heading naming the port, then describeFailure's reason on a
 * new line unless status is Ok.
 */
#include "open_failure_text.h"

namespace kv::port {

std::string OpenFailureText(const std::string& portName, Status status, int sysErrno) {
    std::string text = "打开串口失败[" + portName + "]!";
    if (status != Status::Ok) text += "\n" + describeFailure(status, portName, sysErrno);
    return text;
}

}  // namespace kv::port
