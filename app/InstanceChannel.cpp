#include "app/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>

namespace {

constexpr char kRaise[] = "raise\n";

// A socket address for the path; a path too long for sun_path becomes an
// abstract name derived from it, so that deep folders still work.
socklen_t MakeAddress(const std::string& path, sockaddr_un* addr, bool* abstract) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.size() < sizeof addr->sun_path) {
        std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
        *abstract = false;
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    std::string name = "Ostrel-" + std::to_string(std::hash<std::string>{}(path));
    std::memcpy(addr->sun_path + 1, name.data(), name.size());
    *abstract = true;
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace

InstanceChannel::~InstanceChannel() { Close(); }

bool InstanceChannel::Listen(const std::string& socketPath) {
    Close();
    sockaddr_un addr;
    bool abstract = false;
    socklen_t len = MakeAddress(socketPath, &addr, &abstract);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Only the first instance gets here (the lock decides), so a socket file
    // left by a crashed run is stale.
    if (!abstract) unlink(socketPath.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    // Only this user may ask this instance anything.
    if (!abstract) chmod(socketPath.c_str(), 0600);
    fd_ = fd;
    path_ = socketPath;
    unlinkOnClose_ = !abstract;
    return true;
}

bool InstanceChannel::PollRaiseRequest() {
    if (fd_ < 0) return false;
    bool raise = false;
    for (;;) {
        int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        // The peer writes its request right after connecting; wait briefly.
        pollfd p{c, POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, 200) > 0) {
            ssize_t n = recv(c, buf, sizeof buf - 1, 0);
            if (n > 0 && std::strncmp(buf, "raise", 5) == 0) raise = true;
        }
        close(c);
    }
    return raise;
}

void InstanceChannel::Close() {
    if (fd_ >= 0) {
        close(fd_);
        if (unlinkOnClose_) unlink(path_.c_str());
    }
    fd_ = -1;
    unlinkOnClose_ = false;
}

bool InstanceChannel::RequestRaise(const std::string& socketPath) {
    sockaddr_un addr;
    bool abstract = false;
    socklen_t len = MakeAddress(socketPath, &addr, &abstract);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
              send(fd, kRaise, sizeof kRaise - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof kRaise - 1);
    close(fd);
    return ok;
}
