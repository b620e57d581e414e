#pragma once
// Sockets for test peers on this machine. They bind to a port the system
// picks, so that test programs running side by side never collide.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// host:port as a socket address (127.0.0.1 unless told otherwise).
inline sockaddr_in LoopbackSockaddr(int port = 0, uint32_t host = INADDR_LOOPBACK) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// "127.0.0.1,<port>", the address text of the network wires.
inline std::string LoopbackAddress(int port) { return "127.0.0.1," + std::to_string(port); }

struct BoundSocket {
    int fd = -1;  // -1 when a step failed
    int port = 0;
};

// A socket of the given type (close-on-exec) bound to host:port, port 0
// meaning one the system picks; listening with backlog when it is above 0.
// reuseAddress lets a restarted peer take its fixed port back at once.
inline BoundSocket BindSocket(int type, int backlog = 0, uint32_t host = INADDR_LOOPBACK, int port = 0,
                              bool reuseAddress = false) {
    BoundSocket s;
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return s;
    if (reuseAddress) {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    sockaddr_in a = LoopbackSockaddr(port, host);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (backlog > 0 && listen(fd, backlog) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(fd);
        return s;
    }
    s.fd = fd;
    s.port = ntohs(a.sin_port);
    return s;
}

// A TCP peer on 127.0.0.1 that serves every connection it accepts on a
// thread of its own; serve owns the fd and closes it. Destruction stops the
// accepting and waits until every connection has been served.
class LoopbackServer {
public:
    explicit LoopbackServer(std::function<void(int fd)> serve, int backlog = 16) : serve_(std::move(serve)) {
        const BoundSocket s = BindSocket(SOCK_STREAM, backlog);
        listen_ = s.fd;
        port_ = s.port;
        if (listen_ >= 0) acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~LoopbackServer() {
        if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        for (auto& t : workers_) t.join();  // the acceptor has ended: no more are added
        if (listen_ >= 0) close(listen_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;
    int Port() const { return port_; }
    std::string Address() const { return LoopbackAddress(port_); }

private:
    void AcceptLoop() {
        for (;;) {
            const int fd = accept(listen_, nullptr, nullptr);
            if (fd < 0) return;
            workers_.emplace_back([this, fd] { serve_(fd); });
        }
    }

    std::function<void(int)> serve_;
    int listen_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> workers_;
};

}  // namespace testsupport
