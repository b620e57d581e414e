/*
 * Drives a serial port as a message connection. Initialize reads text of the form
 * "port,baud,format,handshake", where the port may be a number or a device path, and
 * InitializeById reads packed bit fields. Both reduce the address to table codes in the members,
 * and OpenAndApply then opens the port exclusively, purges it and applies the settings through
 * serialline. SendByLength adds the terminator chosen by SetTerm and writes under the write
 * time-out until the output queue is empty. Receive reads byte by byte until the terminator, a
 * full buffer or the read deadline. Failures store a Windows-style number as the detail error, and
 * SearchDevices lists the ports it can open.
 */
#include "backends/cRS232Comm.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "backends/BackendFactory.h"
#include "net/SocketUtil.h"

using sockutil::Deadline;

cCOMMBASE* CreateRs232Comm() { return new cRS232(); }

namespace {

// Data bits, stop-bit row and parity row of each format code '0'..'5'.
struct FormatCode { uint8_t dataBits, stopBits, parity; };
// The index is the format code, so '3' gives the row {1, 0, 2}: data-bits row 1, stop-bit row 0,
// parity row 2.
constexpr FormatCode kFormats[] = {{1, 0, 0}, {0, 0, 1}, {0, 0, 2}, {1, 0, 2}, {0, 1, 0}, {1, 2, 0}};
// Baud-table rows of the baud codes '0'..'7'.
constexpr uint8_t kBaudCodes[] = {3, 4, 5, 6, 8, 9, 11, 12};

constexpr int kWinFileNotFound = 2;
constexpr int kWinAccessDenied = 5;
constexpr int kWinInvalidHandle = 6;
constexpr int kWinInvalidParameter = 87;
constexpr int kWinIoDevice = 1117;
constexpr int kWinTimeout = 1460;

// The Windows error numbers that callers of the detail error know.
int WindowsError(int err) {
    // Any errno not listed passes through unchanged, so the detail can also hold a raw errno.
    switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV: return kWinFileNotFound;
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return kWinAccessDenied;
    case EBADF: return kWinInvalidHandle;
    case EINVAL:
    case ENOTTY: return kWinInvalidParameter;
    case EIO: return kWinIoDevice;
    case ETIMEDOUT: return kWinTimeout;
    default: return err;
    }
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// Opens a port for I/O, exclusively: the lock keeps out every other
// connection of ours, TIOCEXCL every other program. -1 with errno set.
int OpenExclusive(const std::string& path, int flags) {
    // O_NONBLOCK makes reads and writes return EAGAIN instead of blocking; Receive and WriteAll
    // then wait with poll under their own deadlines.
    const int fd = ::open(path.c_str(), flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // LOCK_NB fails at once on a held lock instead of waiting, and the failure is reported as
    // EBUSY, which maps to detail 5.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        errno = EBUSY;
        return -1;
    }
    return fd;
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

cRS232::~cRS232() { ClosePort(); }

void cRS232::ClosePort() {
    // Safe to call twice: after the first call m_fd is -1.
    if (m_fd < 0) return;
    serialline::ClearExclusive(m_fd);
    ::close(m_fd);
    m_fd = -1;
}

// index is zero-based: port number 1 becomes /dev/ttyS0.
std::string cRS232::PortPath(int index) { return "/dev/ttyS" + std::to_string(index); }

serialline::Settings cRS232::LineOf(const ComSettings& s) {
    serialline::Settings l;
    // A baud row of 20 or more gives baud 0; data-bits row 0 gives 7, row 1 gives 8, and any other
    // row gives 0.
    l.baud = s.baudIndex < 20 ? kBaudRates[s.baudIndex] : 0;
    l.dataBits = s.dataBitsIndex == 0 ? 7 : s.dataBitsIndex == 1 ? 8 : 0;
    l.parity = s.parityIndex;
    l.stopBits = s.stopBitsIndex;
    l.xonXoff = s.xonXoff != 0;
    l.dtrDsr = s.dtrDsr != 0;
    l.rtsCts = s.rtsCts != 0;
    return l;
}

int cRS232::Failure(int code, int err) {
    m_detail = WindowsError(err);
    return Fail(code);
}

int cRS232::Initialize(const char* address) {
    if (address == nullptr) return Fail(ErrParameter);
    const char* p = SkipBlanks(address);
    m_path.clear();
    // A device path ends at the first comma, with trailing blanks trimmed, so "/dev/ttyUSB0
    // ,3,1,0" keeps "/dev/ttyUSB0".
    if (*p == '/') {
        const char* end = p;
        while (*end && *end != ',') ++end;
        while (end > p && (end[-1] == ' ' || end[-1] == '\t')) --end;
        m_path.assign(p, end);
        p = end;
    } else {
        long number = 0;
        for (; *p >= '0' && *p <= '9'; ++p) {
            number = number * 10 + (*p - '0');
            // Stopping below 214748364 keeps number*10 within int32_t.
            if (number >= 214748364) return Fail(ErrParameter);
        }
        m_port = static_cast<int32_t>(number) - 1;
    }
    // Each field must be a comma, then one character from the table, and its position in the table
    // is the code; ",5" against "01234567" gives 5.
    auto code = [&](const char* table, int rows) -> int {
        p = SkipBlanks(p);
        if (*p != ',') return -1;
        p = SkipBlanks(p + 1);
        const char* hit = *p ? std::strchr(table, *p) : nullptr;
        if (hit == nullptr || hit - table >= rows) return -1;
        ++p;
        return static_cast<int>(hit - table);
    };
    const int baud = code("01234567", 8);
    if (baud < 0) return Fail(ErrParameter);
    const int format = code("012345", 6);
    if (format < 0) return Fail(ErrParameter);
    const int handshake = code("012", 3);
    if (handshake < 0) return Fail(ErrParameter);
    // A baud code selects a row of the baud table: '4' gives row 8.
    m_baud = kBaudCodes[baud];
    m_dataBits = kFormats[format].dataBits;
    m_stopBits = kFormats[format].stopBits;
    m_parity = kFormats[format].parity;
    m_settings.xonXoff = handshake == 1;
    // The text form never turns on DTR/DSR handshake.
    m_settings.dtrDsr = 0;
    m_settings.rtsCts = handshake == 2;
    m_charDelay = 0;
    return OpenAndApply();
}

// Fields of the packed value: bits 0-1 port, 2-3 data bits, 4-5 stop bits, 6-8 parity, 10-13
// handshake, 14-17 baud, and 18 and up the pause after each byte in ms. For example, 1 | (2 << 2)
// | (10 << 14) = 163849 gives port 1, data 2 and baud 10.
int cRS232::InitializeById(int packed) {
    const uint32_t v = static_cast<uint32_t>(packed);
    m_address = packed;
    m_path.clear();
    auto field = [&](int shift, uint32_t mask) { return static_cast<int>((v >> shift) & mask); };
    const int port = field(0, 3), data = field(2, 3), stop = field(4, 3), parity = field(6, 7);
    const int handshake = field(10, 15), baud = field(14, 15);
    if (StoreCodes(port, data, stop, parity, baud, handshake) != 0) return 1;
    m_charDelay = static_cast<int32_t>(v >> 18);
    return OpenAndApply();
}

int cRS232::StoreCodes(int port, int data, int stop, int parity, int baud, int handshake) {
    // A code that points past its table is a bad address, not a setting.
    if (port < 0 || port > 3 || data < 0 || data > 2 || stop < 0 || stop > 3 || parity < 0 || parity > 5 ||
        baud < 0 || baud > 20)
        return Fail(ErrParameter);
    // A zero field keeps the current setting, and any other value is the code plus one; data 2
    // sets m_dataBits to 1.
    if (port) m_port = port - 1;
    if (data) m_dataBits = data - 1;
    if (stop) m_stopBits = stop - 1;
    if (parity) m_parity = parity - 1;
    if (baud) m_baud = baud - 1;
    // Handshake 2 selects XON/XOFF, 3 DTR/DSR, 4 RTS/CTS; any other nonzero code clears all three.
    if (handshake) {
        m_settings.xonXoff = handshake == 2;
        m_settings.dtrDsr = handshake == 3;
        m_settings.rtsCts = handshake == 4;
    }
    return 0;
}

// The member codes are copied into m_settings first, because LineOf works only from m_settings.
int cRS232::ApplyComSettings() {
    m_settings.baudIndex = static_cast<uint8_t>(m_baud);
    m_settings.dataBitsIndex = static_cast<uint8_t>(m_dataBits);
    m_settings.parityIndex = static_cast<uint8_t>(m_parity);
    m_settings.stopBitsIndex = static_cast<uint8_t>(m_stopBits);
    const int err = serialline::Apply(m_fd, LineOf(m_settings), nullptr);
    return err == 0 ? 0 : Failure(ErrInterface, err);
}

int cRS232::OpenAndApply() {
    if (m_fd >= 0) return Fail(ErrAlreadyOpen);
    // An explicit device path takes the place of the numbered port.
    const std::string path = m_path.empty() ? PortPath(m_port) : m_path;
    m_fd = OpenExclusive(path, O_RDWR);
    if (m_fd < 0) return Failure(ErrInterface, errno);
    int err = serialline::SetExclusive(m_fd);
    if (err == 0) {
        serialline::Purge(m_fd);
        // Each open resets the time-outs to 5000 ms for reads and 2000 ms for writes; SetTimeout
        // has no effect before the open.
        m_readTimeout = 5000;
        m_writeTimeout = 2000;
        if (ApplyComSettings() == 0) {
            m_detail = 0;
            m_open = 1;
            SetLastError(0);
            return 0;
        }
        // err becomes -1 so that the return below yields 1 and keeps the detail ApplyComSettings
        // stored; a positive err from SetExclusive is mapped there instead.
        err = -1;  // ApplyComSettings has set the cause
    }
    ClosePort();
    return err > 0 ? Failure(ErrInterface, err) : 1;
}

int cRS232::SetCommParameters(int port, int dataBits, int stopBits, int parity, int baud, int handshake) {
    if (OpenTest() != 0) return 1;
    if (StoreCodes(port, dataBits, stopBits, parity, baud, handshake) != 0) return 1;
    if (ApplyComSettings() != 0) return 1;
    return SetLastError(0);
}

int cRS232::WriteAll(const char* data, int len) {
    // One deadline covers the whole message, including the wait for the queue to drain.
    const Deadline dl(m_writeTimeout);
    int done = 0;
    while (done < len) {
        // With a pause after each byte, each byte is its own write.
        const int chunk = m_charDelay > 0 ? 1 : len - done;
        const ssize_t n = ::write(m_fd, data + done, static_cast<size_t>(chunk));
        if (n > 0) {
            done += static_cast<int>(n);
            if (m_charDelay > 0) SleepMs(m_charDelay);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes also falls through to the wait.
        if (n < 0 && errno != EAGAIN) return Failure(ErrSend, errno);
        // Output held (XOFF, CTS) or the queue is full: wait for room, never
        // past the write time-out.
        const sockutil::IoResult w = sockutil::WaitFd(m_fd, POLLOUT, dl);
        if (w.io == sockutil::Io::Timeout) {
            // On time-out the bytes not yet sent are discarded.
            serialline::Purge(m_fd);
            return Failure(ErrSend, ETIMEDOUT);
        }
        if (!w.ok()) return Failure(ErrSend, EIO);
    }
    // The message has left only when the queue is empty.
    while (serialline::OutputQueued(m_fd) > 0) {
        if (dl.Expired()) {
            serialline::Purge(m_fd);
            return Failure(ErrSend, ETIMEDOUT);
        }
        // The queue is checked every 2 ms at most, or sooner when less time remains.
        SleepMs(std::min(2, dl.RemainingMs()));
    }
    return 0;
}

int cRS232::SendByLength(const char* data, int len) {
    if (OpenTest() != 0) return 1;
    if (len < 0 || (data == nullptr && len > 0)) return Fail(ErrParameter);
    // m_term 0 adds CR LF, 1 CR, 2 LF and 3 nothing; any other value also adds nothing, which
    // matches how Receive looks for the end.
    static constexpr const char* kTerms[] = {"\r\n", "\r", "\n", ""};
    const char* term = m_term >= 0 && m_term <= 3 ? kTerms[m_term] : "";
    // The terminator is joined to the data so both go out under one deadline; a null data pointer
    // with length 0 sends only the terminator.
    std::string out(data ? data : "", static_cast<size_t>(len));
    out += term;
    if (WriteAll(out.data(), static_cast<int>(out.size())) != 0) return 1;
    return SetLastError(0);
}

int cRS232::Send(const char* msg) {
    if (OpenTest() != 0) return 1;
    if (msg == nullptr) return Fail(ErrParameter);
    return SendByLength(msg, static_cast<int>(std::strlen(msg)));
}

int cRS232::Receive(char* buf, int size, int* len) {
    if (OpenTest() != 0) return 1;
    if (buf == nullptr || len == nullptr || size < 0) return Fail(ErrParameter);
    *len = 0;
    if (size == 0) return SetLastError(0);
    // One deadline for the whole reply: a trickling device cannot stretch it.
    const Deadline dl(m_readTimeout);
    int n = 0;
    bool hungUp = false;
    while (n < size) {
        char c = 0;
        // Reading one byte at a time leaves bytes after the terminator in the port for the next
        // call.
        const ssize_t r = ::read(m_fd, &c, 1);
        if (r == 1) {
            buf[n++] = c;
            // Mode 0 ends only on a CR directly followed by LF; with mode 3 or any other value no
            // byte ends the read, so it runs until the buffer is full or the deadline passes.
            const bool end = (m_term == 1 && c == '\r') || (m_term == 2 && c == '\n') ||
                             (m_term == 0 && c == '\n' && n >= 2 && buf[n - 2] == '\r');
            if (end) break;
            continue;
        }
        if (r < 0 && errno == EINTR) continue;
        // 0 bytes or EIO: the other end of the line has gone.
        if (r == 0 || errno != EAGAIN || hungUp) {
            *len = n;
            return Failure(ErrReceive, r == 0 ? EIO : errno);
        }
        // Waits at most for the time left on the deadline.
        pollfd p{m_fd, POLLIN, 0};
        const int w = ::poll(&p, 1, dl.RemainingMs());
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            *len = n;
            return Failure(ErrReceive, errno);
        }
        if (w == 0) {
            *len = n;
            return Failure(ErrReceive, ETIMEDOUT);
        }
        // A hang-up with no data to read lets one more read try, and if that read finds nothing
        // the call fails instead of polling again.
        hungUp = (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (p.revents & POLLIN) == 0;
    }
    *len = n;
    // The terminator byte is added only when there is room for it.
    if (n < size) buf[n] = 0;
    return SetLastError(0);
}

int cRS232::ReceiveSetup() { return OpenTest() != 0 ? 1 : SetLastError(0); }

int cRS232::GetDetailLastError() { return m_detail; }

int cRS232::CheckError(int status, const char* msg, char* text, int size) {
    if (status == 0) return 0;
    if (text != nullptr && size > 0) std::snprintf(text, static_cast<size_t>(size), ">>Error! %s", msg ? msg : "");
    return status;
}

// Works even before the open; the second argument is ignored.
int cRS232::SetTerm(int eos, int) {
    m_term = eos;
    return SetLastError(0);
}

int cRS232::SetTimeout(int ms) {
    // Before the open there is no port to give the time-out to.
    if (m_fd >= 0) SetPortTimeouts(ms, ms);
    return SetLastError(0);
}

int cRS232::SetPortTimeouts(int readMs, int writeMs) {
    if (m_fd >= 0) {
        // A negative time-out becomes 0.
        m_readTimeout = std::max(readMs, 0);
        m_writeTimeout = std::max(writeMs, 0);
        // Reads made of several pieces share this one time-out.
        m_timeout = m_readTimeout;
    }
    return SetLastError(0);
}

int cRS232::Finish() {
    if (OpenTest() != 0) return 1;
    if (m_fd < 0) return Failure(ErrSystem, EBADF);
    // Pending input and output are discarded before the port closes.
    serialline::Purge(m_fd);
    ClosePort();
    return SetLastError(0);
}

int cRS232::SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) {
    if (count == nullptr || (list == nullptr && max > 0)) return Fail(ErrParameter);
    *count = 0;
    // No room: nothing to list, and no port is opened for nothing.
    if (max <= 0) return SetLastError(0);
    // By default ports 1 to 256 are probed; a numeric option sets the count, capped at 4096, and
    // also skips the USB scan, while non-numeric text gives 0 ports.
    long ports = 256;
    const bool numbered = option != nullptr && *option != '\0';
    if (numbered) ports = std::strtol(option, nullptr, 10);
    std::vector<std::string> found;
    for (long n = 1; n <= ports && n <= 4096; ++n) found.push_back(std::to_string(n));
    // USB adapters have no COM number here: their device paths follow.
    if (!numbered) {
        std::vector<std::string> usb;
        if (DIR* d = ::opendir("/dev")) {
            while (dirent* e = ::readdir(d)) {
                if (std::strncmp(e->d_name, "ttyUSB", 6) == 0 || std::strncmp(e->d_name, "ttyACM", 6) == 0)
                    usb.push_back(std::string("/dev/") + e->d_name);
            }
            ::closedir(d);
        }
        std::sort(usb.begin(), usb.end());
        found.insert(found.end(), usb.begin(), usb.end());
    }
    for (const std::string& name : found) {
        // Numbered entries map to /dev/ttyS(n-1), so "1" probes /dev/ttyS0.
        const std::string path = name[0] == '/' ? name : PortPath(std::stoi(name) - 1);
        // A port counts as present only if it can be opened and locked right now, so a port
        // another connection holds is left out.
        const int fd = OpenExclusive(path, O_RDONLY);
        if (fd < 0) continue;
        ::close(fd);
        // The list never exceeds max entries, and the loop stops at the first port that opens
        // after the list is full.
        if (*count >= max) break;
        // Each entry is the port number as text or the full device path.
        std::snprintf(list[*count].address, sizeof list[*count].address, "%s", name.c_str());
        ++*count;
    }
    return SetLastError(0);
}
