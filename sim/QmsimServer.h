#pragma once
// Serves one simulated meter over TCP: the maker's Ethernet protocol (framed
// blocks, login with user/password, anonymous or CRAM-MD5) or plain text lines
// ending in LF. Each accepted connection has its own thread; Stop() ends and
// joins them all.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "sim/EtherFrame.h"
#include "sim/MeterModel.h"

namespace qmsim {

enum class Protocol { Ether, Tcp };

struct ServerOptions {
    Protocol protocol = Protocol::Ether;
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 0;  // 0: an ephemeral port (see Port())
    // Ethernet login. A user with an empty name is no user: only "anonymous"
    // can log in then. "anonymous" gets in with any password when allowed.
    std::string user;
    std::string password;
    bool allowAnonymous = true;
    bool cramMd5 = false;  // ask named users for a CRAM-MD5 answer
    size_t maxConnections = 16;
    size_t maxLineBytes = 65536;  // plain text lines
    int loginTimeoutMs = 30000;   // a client that stalls in the login is dropped
};

class QmsimServer {
public:
    QmsimServer(std::shared_ptr<MeterModel> model, ServerOptions options);
    ~QmsimServer();  // Stop()
    QmsimServer(const QmsimServer&) = delete;
    QmsimServer& operator=(const QmsimServer&) = delete;

    // Binds and listens; false with a reason in error.
    bool Start(std::string* error = nullptr);
    uint16_t Port() const { return port_; }
    // Closes the listener and every connection and joins their threads.
    void Stop();

    MeterModel& Model() { return *model_; }
    // Connections accepted so far, and those that passed the login.
    int AcceptedCount() const { return accepted_.load(); }
    int LoggedInCount() const { return loggedIn_.load(); }

private:
    struct Conn {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void AcceptLoop();
    void Serve(Conn& c);
    void ServeEther(int fd);
    void ServeLines(int fd);
    bool Login(int fd, FrameDecoder& dec);
    // Waits for the next message; false on close, stop or a broken stream.
    // deadlineMs: steady-clock milliseconds to give up at; 0 waits for ever.
    bool ReadMessage(int fd, FrameDecoder& dec, std::string& msg, int64_t deadlineMs = 0);
    bool WaitReadable(int fd, int64_t deadlineMs = 0);
    void ReapLocked(bool all);

    std::shared_ptr<MeterModel> model_;
    ServerOptions opt_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptThread_;
    std::mutex mu_;
    std::list<Conn> conns_;
    std::atomic<int> accepted_{0}, loggedIn_{0};
};

}  // namespace qmsim
