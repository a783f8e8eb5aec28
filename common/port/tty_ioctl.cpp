// termios2 and serial-core ioctls; deliberately free of <termios.h>.
#include "common/port/tty_ioctl.h"

#include <asm/termbits.h>
#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>

namespace kv::port::detail {
namespace {

// The index is dataBits - 5, so 8 data bits reads kSizeBits[3], which is CS8.
constexpr tcflag_t kSizeBits[4] = {CS5, CS6, CS7, CS8};  // index dataBits - 5

struct ParityBits {
    tcflag_t set;
};
// The index is RawLine::parity. Mark and space both add CMSPAR: with PARODD the parity bit is
// stuck at 1 (mark), without it stuck at 0 (space).
constexpr ParityBits kParityBits[5] = {
    {0},                         // none
    {PARENB | PARODD},           // odd
    {PARENB},                    // even
    {PARENB | PARODD | CMSPAR},  // mark
    {PARENB | CMSPAR},           // space
};

// The index is stopBits. Both 1 (one and a half) and 2 set CSTOPB, because termios has no
// one-and-a-half setting.
constexpr tcflag_t kStopBits[3] = {0, CSTOPB, CSTOPB};

// Converts an ioctl return to this file's convention: 0 on success, otherwise the errno the call
// left.
int ioctlErrno(int rc) { return rc == 0 ? 0 : errno; }

// Clears the output rate code and, shifted by IBSHIFT, the input one, then selects BOTHER for
// both. The kernel then uses the numeric c_ispeed and c_ospeed, such as 250000, instead of a table
// rate.
void putRate(struct termios2& t, uint32_t baud) {
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = baud;
    t.c_ospeed = baud;
}

}  // namespace

int applyRawLine(int fd, const RawLine& line) {
    // The framing is validated before any ioctl so the table indexes below stay in range.
    if (line.dataBits < 5 || line.dataBits > 8 || line.parity > 4 || line.stopBits > 2 || line.baud == 0) {
        return EINVAL;
    }
    // Read-modify-write: any flag not cleared below keeps the value the driver reported.
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;

    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                   INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CREAD | CLOCAL | kSizeBits[line.dataBits - 5] | kParityBits[line.parity].set |
                 kStopBits[line.stopBits];
    // With VMIN 1 and VTIME 0, a blocking read returns as soon as one byte has arrived.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    putRate(t, line.baud);
    return ioctlErrno(ioctl(fd, TCSETS2, &t));
}

int setLineRate(int fd, uint32_t baud) {
    if (baud == 0) return EINVAL;
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    putRate(t, baud);
    return ioctlErrno(ioctl(fd, TCSETS2, &t));
}

int readLineRate(int fd, uint32_t* baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    *baud = t.c_ospeed;
    return 0;
}

int flushQueues(int fd, int which) {
    // Maps which = 0, 1, 2 to input, output and both queues.
    static constexpr int kQueue[3] = {TCIFLUSH, TCOFLUSH, TCIOFLUSH};
    if (which < 0 || which > 2) return EINVAL;
    return ioctlErrno(ioctl(fd, TCFLSH, kQueue[which]));
}

int requestLowLatency(int fd) {
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return errno;
    // When the flag is already set, it returns success without a second ioctl.
    if (ss.flags & ASYNC_LOW_LATENCY) return 0;
    ss.flags |= ASYNC_LOW_LATENCY;
    return ioctlErrno(ioctl(fd, TIOCSSERIAL, &ss));
}

int uartType(int fd, int* type) {
    struct serial_struct ss {};
    if (ioctl(fd, TIOCGSERIAL, &ss) != 0) return errno;
    *type = ss.type;
    return 0;
}

}  // namespace kv::port::detail
