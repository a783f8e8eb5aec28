// Terminal ioctls that need the kernel's own termios2 layout.
//
// <asm/termbits.h> and <termios.h> cannot live in one translation unit, so the
// code that speaks termios2 (arbitrary rates through BOTHER) sits in
// tty_ioctl.cpp alone and the rest of the port layer calls these functions.
// Every function returns 0 on success or an errno value.
#pragma once

#include <cstdint>

namespace kv::port::detail {

struct RawLine {
    uint32_t baud = 115200;
    uint8_t dataBits = 8;  // 5..8
    uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
    uint8_t stopBits = 0;  // 0 one, 1 one and a half (sent as two), 2 two
};

// Raw mode, receiver on, modem-control lines ignored, no flow control,
// the given framing and rate. EINVAL for framing values outside the tables.
int applyRawLine(int fd, const RawLine& line);

// Changes only the rate (input and output) of a configured device.
int setLineRate(int fd, uint32_t baud);

// The output rate the device reports now.
int readLineRate(int fd, uint32_t* baud);

// Discards pending input and output (which: 0 input, 1 output, 2 both).
int flushQueues(int fd, int which);

// Asks the UART driver for low-latency receive; ENOTTY/EINVAL where the
// driver has no such setting (pseudo-terminals, most USB adapters accept it).
int requestLowLatency(int fd);

// The UART type the serial core reports (0 = no UART behind the node).
int uartType(int fd, int* type);

}  // namespace kv::port::detail
