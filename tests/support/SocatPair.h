#pragma once
// A serial line for tests: socat joins two ptys, reachable through two links
// in a fresh folder. Ending socat pulls the cable.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace testsupport {

class SocatPair {
public:
    SocatPair() {
        char dir[] = "/tmp/ostrel-pty-XXXXXX";
        if (::mkdtemp(dir) == nullptr) return;
        dir_ = dir;
        a_ = dir_ + "/A";
        b_ = dir_ + "/B";
        const std::string left = "pty,raw,echo=0,link=" + a_;
        const std::string right = "pty,raw,echo=0,link=" + b_;
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Its notices tell when the line is ready; nothing else is shown.
            ::dup2(out[1], 2);
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) ::dup2(null, 1);
            ::execlp("socat", "socat", "-d", "-d", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        notices_ = out[0];
        ok_ = pid_ > 0 && WaitReady();
    }
    ~SocatPair() {
        Stop();
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    SocatPair(const SocatPair&) = delete;
    SocatPair& operator=(const SocatPair&) = delete;

    bool ok() const { return ok_; }
    const std::string& A() const { return a_; }
    const std::string& B() const { return b_; }
    // Ends socat and waits for it (the links go with it).
    void Stop() {
        if (pid_ > 0) {
            // socat hands SIGTERM to its main loop through a socket that its
            // idle select does not watch, so the exit can be left pending:
            // never wait for it without a bound.
            ::kill(pid_, SIGTERM);
            int status = 0;
            bool gone = false;
            for (int i = 0; i < 200 && !gone; ++i) {
                gone = ::waitpid(pid_, &status, WNOHANG) == pid_;
                if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (!gone) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (notices_ >= 0) ::close(notices_);
        notices_ = -1;
        ::unlink(a_.c_str());
        ::unlink(b_.c_str());
    }

private:
    // socat makes each link before it sets that pty raw: the line is ready
    // only when socat says it starts relaying. Bounded by 20 s.
    bool WaitReady() {
        std::string said;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (said.find("starting data transfer loop") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            pollfd p{notices_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char buf[512];
            const ssize_t n = ::read(notices_, buf, sizeof buf);
            if (n <= 0) return false;  // socat ended
            said.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    std::string dir_, a_, b_;
    pid_t pid_ = -1;
    int notices_ = -1;  // socat's stderr, kept open so that it never writes into a closed pipe
    bool ok_ = false;
};

}  // namespace testsupport
