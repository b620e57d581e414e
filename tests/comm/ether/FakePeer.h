/*
 * Scripted loopback peers for the network tests. TcpPeer binds an ephemeral port, accepts one
 * connection on its own thread, runs the given script on a Conn and closes it; its destructor
 * joins that thread. Conn speaks the block framing (a 4-byte big-endian header whose bit 31 is END
 * and low 31 bits the length) and also raw bytes, lines and trickled writes. ClosedPort holds a
 * bound, non-listening port for connect-failure tests.
 */
#pragma once
// A scripted TCP/UDP peer on loopback (ephemeral port) for the network
// backend tests: one connection, one script, joined on destruction.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "LoopbackPeer.h"

namespace fakepeer {

// True on readable data, and also on hang-up or error, since poll then returns positive too; the
// following recv sees 0 or -1.
inline bool WaitIn(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

struct Conn {
    int fd = -1;

    // Fails on timeout, peer close or error; bytes already read into buf are then lost to the
    // caller.
    bool ReadExact(void* buf, size_t n, int ms = 3000) {
        size_t have = 0;
        while (have < n) {
            if (!WaitIn(fd, ms)) return false;
            ssize_t r = recv(fd, static_cast<char*>(buf) + have, n - have, 0);
            if (r <= 0) return false;
            have += static_cast<size_t>(r);
        }
        return true;
    }
    // One framed block: 4-byte big-endian header, END in bit 31.
    bool ReadBlock(std::string* payload, bool* end, int ms = 3000) {
        unsigned char h[4];
        if (!ReadExact(h, 4, ms)) return false;
        // Example: bytes 80 00 00 05 give v = 0x80000005, so END is set and the payload is 5
        // bytes.
        uint32_t v = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        *end = (v & 0x80000000u) != 0;
        payload->assign(v & 0x7fffffffu, '\0');
        // An empty payload needs no read, so an empty END block succeeds at once.
        return payload->empty() || ReadExact(payload->data(), payload->size(), ms);
    }
    // Blocks up to the END block, joined.
    bool ReadMessage(std::string* msg, int ms = 3000) {
        msg->clear();
        for (;;) {
            std::string piece;
            bool end = false;
            if (!ReadBlock(&piece, &end, ms)) return false;
            *msg += piece;
            if (end) return true;
        }
    }
    // Example: len 4 with end gives bytes 80 00 00 04. A len at or above 2^31 would overwrite the
    // END bit.
    static std::string Header(uint32_t len, bool end) {
        uint32_t v = len | (end ? 0x80000000u : 0);
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    }
    void SendRaw(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            // MSG_NOSIGNAL turns a write to a closed socket into an error return instead of
            // SIGPIPE; any failure ends the send silently.
            ssize_t r = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (r <= 0) return;
            off += static_cast<size_t>(r);
        }
    }
    void SendBlock(const std::string& payload, bool end = true) { SendRaw(Header(uint32_t(payload.size()), end) + payload); }
    // Bytes one at a time with a pause, so they arrive as separate segments.
    void Trickle(const std::string& bytes, int pauseMs = 5) {
        for (char c : bytes) {
            SendRaw(std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
    }
    // Reads everything up to the peer's close (or the time-out).
    std::string Drain(int ms = 2000) {
        std::string all;
        char buf[4096];
        // Stops at the first wait of ms with nothing arriving, or at close or error.
        while (WaitIn(fd, ms)) {
            ssize_t r = recv(fd, buf, sizeof buf, 0);
            if (r <= 0) break;
            all.append(buf, static_cast<size_t>(r));
        }
        return all;
    }
    std::string ReadLine(int ms = 3000) {
        std::string line;
        char c;
        // The newline stays in the returned line; a timeout returns whatever came before it.
        while (ReadExact(&c, 1, ms)) {
            line += c;
            if (c == '\n') break;
        }
        return line;
    }
    void Reset() {
        // Linger on with zero time makes close abort the connection with a reset instead of a
        // normal close.
        linger lg{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        Close();
    }
    void Close() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

class TcpPeer {
public:
    explicit TcpPeer(std::function<void(Conn&)> script) {
        const auto s = testsupport::BindSocket(SOCK_STREAM, 4);
        listen_ = s.fd;
        port_ = s.port;
        thread_ = std::thread([this, script] {
            // Gives up after 5 seconds without a connection, leaving done_ false.
            if (!WaitIn(listen_, 5000)) return;
            Conn c;
            c.fd = accept(listen_, nullptr, nullptr);
            if (c.fd < 0) return;
            int one = 1;
            // Disables Nagle so each small block is sent at once instead of being held for
            // coalescing.
            setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            script(c);
            c.Close();
            // Set only after the script and close finish, so Done reports a completed script.
            done_ = true;
        });
    }
    // Blocks until the script returns or the accept wait times out.
    ~TcpPeer() {
        if (thread_.joinable()) thread_.join();
        close(listen_);
    }
    int Port() const { return port_; }
    std::string Address() const { return testsupport::LoopbackAddress(port_); }
    void Join() {
        if (thread_.joinable()) thread_.join();
    }
    bool Done() const { return done_; }

private:
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// A port on loopback where nothing listens (bound, never listening).
class ClosedPort {
public:
    // Holding the bound socket keeps the port reserved, so connects to it are refused rather than
    // reaching another listener.
    ClosedPort() {
        const auto s = testsupport::BindSocket(SOCK_STREAM);
        fd_ = s.fd;
        port_ = s.port;
    }
    ~ClosedPort() { close(fd_); }
    int Port() const { return port_; }

private:
    int fd_;
    int port_;
};

// Steady clock, so differences are immune to wall-clock changes; only differences are meaningful.
inline int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace fakepeer
