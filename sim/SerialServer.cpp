/*
 * Serves one simulated meter over a serial device. Start opens the device raw and non-blocking at
 * the chosen baud rate and starts one thread, which reads LF-ended lines, hands each to
 * MeterModel::Process and writes the reply with an LF. With paced set, receiving and sending are
 * held to the time the bytes need on the line at 10 bits per byte. Stop() writes an eventfd that
 * every poll in the thread watches, then joins the thread and closes both descriptors. gone_
 * records that the link ended for a reason other than Stop().
 */
#include "sim/SerialServer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace qmsim {

namespace {

using Clock = std::chrono::steady_clock;

// Only these rates are mapped; any other returns 0, which Start reports as an unsupported baud
// rate.
speed_t SpeedOf(int baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
    }
}

}  // namespace

SerialServer::SerialServer(std::shared_ptr<MeterModel> model, SerialOptions options)
    : model_(std::move(model)), opt_(std::move(options)) {}

SerialServer::~SerialServer() { Stop(); }

int64_t SerialServer::LineMicros(size_t n) const {
    // Each byte counts as ten bits; for example, 12 bytes at 9600 baud take 12·10·1000000/9600 =
    // 12500 µs. Unpaced, every time is 0 and the waits that use it return at once.
    return opt_.paced ? static_cast<int64_t>(n) * 10 * 1000000 / opt_.baud : 0;
}

bool SerialServer::Start(std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    };
    const speed_t speed = SpeedOf(opt_.baud);
    if (speed == 0) return fail("unsupported baud rate " + std::to_string(opt_.baud));
    // Non-blocking mode makes read and write return EAGAIN instead of blocking. The thread then
    // waits in poll, where Stop() can wake it.
    fd_ = ::open(opt_.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return fail("cannot open " + opt_.path);
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) return fail(opt_.path + " is not a serial line");
    ::cfmakeraw(&t);
    // CLOCAL ignores the modem control lines and CREAD enables the receiver; cfmakeraw has turned
    // off line editing and echo.
    t.c_cflag |= CLOCAL | CREAD;
    if (opt_.xonXoff) t.c_iflag |= IXON | IXOFF;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetspeed(&t, speed);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) return fail("cannot set up " + opt_.path);
    ::tcflush(fd_, TCIOFLUSH);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return fail("eventfd");
    stopping_ = false;
    gone_ = false;
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void SerialServer::Stop() {
    // Before Start, or after a first Stop(), there is no thread or descriptor, so only the flag is
    // set.
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) {
        }
    }
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    fd_ = wakeFd_ = -1;
}

bool SerialServer::WriteReply(const std::string& text) {
    const auto start = Clock::now();
    size_t sent = 0;
    while (sent < text.size()) {
        // Bytes that have fully crossed the line by now, a few at a time;
        // the schedule is absolute, so late wake-ups do not add up.
        size_t due = text.size();
        if (opt_.paced) {
            const int64_t us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
            // At 9600 baud, 5000 µs after the start 5000·9600/10/1000000 = 4 bytes are due. With 4
            // already sent, the loop sleeps until byte 5 falls due at 5208 µs.
            due = std::min(text.size(), static_cast<size_t>(us * opt_.baud / 10 / 1000000));
            if (due <= sent) {
                std::this_thread::sleep_until(start + std::chrono::microseconds(LineMicros(sent + 1)));
                continue;
            }
        }
        const ssize_t n = ::write(fd_, text.data() + sent, due - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // Nothing was written (EAGAIN or 0), so this waits until the device takes more or Stop()
        // wakes the poll.
        pollfd p[2] = {{fd_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0 && errno != EINTR) return false;
        if (stopping_) return false;
    }
    return true;
}

bool SerialServer::WriteTrickled(const std::string& text) {
    for (char c : text) {
        // Each byte also goes through WriteReply, so pacing still applies to it.
        if (!WriteReply(std::string(1, c))) return false;
        // Waits out the gap, but wakes at once on Stop().
        pollfd p{wakeFd_, POLLIN, 0};
        if (::poll(&p, 1, kTrickleGapMs) < 0 && errno != EINTR) return false;
        if (stopping_) return false;
    }
    return true;
}

void SerialServer::Serve() {
    std::string pending;
    // This is when the first byte of the buffered message arrived; each line's completion time is
    // counted from it.
    Clock::time_point firstByte{};
    char buf[4096];
    for (;;) {
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            // The message is complete when its last byte has crossed the line.
            std::this_thread::sleep_until(firstByte + std::chrono::microseconds(LineMicros(nl + 1)));
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // The next buffered line is timed from now, after this line's wait.
            firstByte = Clock::now();
            const Response r = model_->Process(line);
            if (r.kind == Response::Kind::Drop) {
                gone_ = true;
                return;
            }
            if (r.kind == Response::Kind::Reply &&
                !(r.trickle ? WriteTrickled(r.text + "\n") : WriteReply(r.text + "\n"))) {
                // A failed write counts as a lost link only when Stop() did not cause it.
                gone_ = !stopping_;
                return;
            }
        }
        // Unlike the TCP server, this drops an over-long unterminated tail and keeps the line
        // open.
        if (pending.size() > opt_.maxLineBytes) pending.clear();  // no line end in sight: garbage
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            gone_ = true;
            return;
        }
        // A stop is noticed after any wake; unread bytes are left on the device.
        if (stopping_) return;
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        // EAGAIN after a wake sends the loop back to poll instead of ending the link.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero bytes means end of file on the device, so the link is marked gone.
        if (n <= 0) {
            gone_ = true;
            return;
        }
        // firstByte is taken only when nothing was pending, so a message arriving over several
        // reads is timed from its first part.
        if (pending.empty()) firstByte = Clock::now();
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qmsim
