// Kept apart from <termios.h>: the kernel's termios2 header clashes with it.
#include "backends/SerialLine.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <errno.h>

#include <cstdlib>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace serialline {

// Checks every refusal before changing anything, so on a refusal image is left as it was.
// Otherwise it clears input translation, output processing, echo, canonical mode and signals, then
// sets the framing, flow control and speed, keeping all other flags.
const char* Map(const Settings& s, Image& im) {
    if (s.dataBits != 7 && s.dataBits != 8) return "data bits other than 7 or 8";
    if (s.stopBits == kStopOneHalf) return "1.5 stop bits";
    if (s.stopBits != kStopOne && s.stopBits != kStopTwo) return "unknown stop bits";
    if (s.parity < kParityNone || s.parity > kParitySpace) return "unknown parity";
    if (s.dtrDsr) return "DTR/DSR handshake";
    if (s.baud <= 0) return "baud rate";

    im.iflag &= ~static_cast<uint32_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                                       IXANY | INPCK);
    im.oflag &= ~static_cast<uint32_t>(OPOST);
    im.lflag &= ~static_cast<uint32_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CBAUD is cleared for output and, shifted by IBSHIFT, for input, and BOTHER is set for both,
    // so ispeed and ospeed carry the rate as a plain number such as 250000.
    im.cflag &= ~static_cast<uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    im.cflag |= CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    im.cflag |= s.dataBits == 7 ? CS7 : CS8;
    switch (s.parity) {
    case kParityEven: im.cflag |= PARENB; break;
    case kParityOdd: im.cflag |= PARENB | PARODD; break;
    // With CMSPAR the parity bit is fixed: PARODD makes it mark (1), and without PARODD it is
    // space (0).
    case kParityMark: im.cflag |= PARENB | PARODD | CMSPAR; break;
    case kParitySpace: im.cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (s.stopBits == kStopTwo) im.cflag |= CSTOPB;
    if (s.rtsCts) im.cflag |= CRTSCTS;
    if (s.xonXoff) im.iflag |= IXON | IXOFF;
    im.ispeed = im.ospeed = static_cast<uint32_t>(s.baud);
    im.vstart = 0x11;
    im.vstop = 0x13;
    // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN, so 0 means hang-up.
    im.vmin = 1;
    im.vtime = 0;
    return nullptr;
}

// Only framing, hardware and software flow control and the output speed are compared. Example:
// 115200 asked and 115384 reported gives 184 × 100 = 18400 ≤ 345600, so it is taken; 119000 (3800
// off) is not.
bool Took(const Image& asked, const Image& got) {
    constexpr uint32_t kC = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    constexpr uint32_t kI = IXON | IXOFF;
    if ((asked.cflag & kC) != (got.cflag & kC) || (asked.iflag & kI) != (got.iflag & kI)) return false;
    // Drivers round to what their divisor gives; more than 3 % off is another rate.
    const long want = asked.ospeed, have = got.ospeed;
    return std::labs(have - want) * 100 <= want * 3;
}

namespace {
void ToImage(const termios2& t, Image& im) {
    im.iflag = t.c_iflag;
    im.oflag = t.c_oflag;
    im.cflag = t.c_cflag;
    im.lflag = t.c_lflag;
    im.ispeed = t.c_ispeed;
    im.ospeed = t.c_ospeed;
    im.vstart = t.c_cc[VSTART];
    im.vstop = t.c_cc[VSTOP];
    im.vmin = t.c_cc[VMIN];
    im.vtime = t.c_cc[VTIME];
}
void FromImage(const Image& im, termios2& t) {
    t.c_iflag = im.iflag;
    t.c_oflag = im.oflag;
    t.c_cflag = im.cflag;
    t.c_lflag = im.lflag;
    t.c_ispeed = im.ispeed;
    t.c_ospeed = im.ospeed;
    t.c_cc[VSTART] = im.vstart;
    t.c_cc[VSTOP] = im.vstop;
    t.c_cc[VMIN] = im.vmin;
    t.c_cc[VTIME] = im.vtime;
}
}  // namespace

// The port's current settings are the base, so flags Map does not touch stay as they were. A
// refused mapping returns before any write; a read-back mismatch returns EINVAL after the new
// settings have already been written.
int Apply(int fd, const Settings& s, const char** why) {
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    Image asked;
    ToImage(t, asked);
    if (const char* refused = Map(s, asked)) {
        if (why) *why = refused;
        return EINVAL;
    }
    FromImage(asked, t);
    if (ioctl(fd, TCSETS2, &t) != 0) return errno;
    termios2 back{};
    if (ioctl(fd, TCGETS2, &back) != 0) return errno;
    Image got;
    ToImage(back, got);
    if (!Took(asked, got)) {
        if (why) *why = "settings the port does not take";
        return EINVAL;
    }
    return 0;
}

void Purge(int fd) { ioctl(fd, TCFLSH, TCIOFLUSH); }

// A failed ioctl also gives 0, the same as an empty queue.
int OutputQueued(int fd) {
    int n = 0;
    if (ioctl(fd, TIOCOUTQ, &n) != 0) return 0;
    return n;
}

int SetExclusive(int fd) { return ioctl(fd, TIOCEXCL) == 0 ? 0 : errno; }

void ClearExclusive(int fd) { ioctl(fd, TIOCNXCL); }

}  // namespace serialline
