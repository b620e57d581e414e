#pragma once
// A raw test client of the simulated meter's servers: framed blocks of the
// Ethernet protocol or text lines, every read with a deadline.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "LoopbackPeer.h"
#include "sim/EtherFrame.h"

namespace qmsim_test {

// A raw client socket with deadlines.
class Client {
public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = testsupport::LoopbackSockaddr(port);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { ::close(fd_); }
    bool Connected() const { return connected_; }
    bool Send(const std::string& bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    bool SendBlock(const std::string& payload, bool end = true) { return Send(qmsim::EncodeFrame(payload, end)); }
    // Exactly n bytes within the time-out; nullopt on close or time-out.
    std::optional<std::string> Read(size_t n, int timeoutMs = 2000) {
        std::string out;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
            char buf[4096];
            const ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
            if (r <= 0) return std::nullopt;
            out.append(buf, static_cast<size_t>(r));
        }
        return out;
    }
    // One block: its payload, END flag in end.
    std::optional<std::string> ReadBlock(bool* end = nullptr, int timeoutMs = 2000) {
        const auto h = Read(4, timeoutMs);
        if (!h) return std::nullopt;
        const auto* b = reinterpret_cast<const unsigned char*>(h->data());
        const uint32_t v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        if (end) *end = (v & 0x80000000u) != 0;
        return Read(v & 0x7FFFFFFFu, timeoutMs);
    }
    // True when the server closed the connection within the time-out.
    bool ClosedByPeer(int timeoutMs = 2000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char c;
        return ::recv(fd_, &c, 1, 0) <= 0;
    }
    std::optional<std::string> Line(int timeoutMs = 2000) {
        std::string out;
        for (;;) {
            auto c = Read(1, timeoutMs);
            if (!c) return std::nullopt;
            if ((*c)[0] == '\n') return out;
            out += *c;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace qmsim_test
