#pragma once
// A serial line for tests: socat joins two ptys, reachable through two links
// in a fresh folder. Ending socat pulls the cable.
#include <fcntl.h>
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
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            ::execlp("socat", "socat", left.c_str(), right.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            struct stat st{};
            if (::stat(a_.c_str(), &st) == 0 && ::stat(b_.c_str(), &st) == 0) {
                ok_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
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
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        ::unlink(a_.c_str());
        ::unlink(b_.c_str());
    }

private:
    std::string dir_, a_, b_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace testsupport
