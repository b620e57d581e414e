/*
 * Starts the simulator named by OSTREL_VXI11SIM as a child, with its stdout piped back. The first
 * line tells whether it is ready and which core port it uses. The destructor sends SIGTERM and
 * reaps the child. When the variable is unset, the pipe fails or no line arrives, Ready() stays
 * false and CorePort() stays 0.
 */
#pragma once
// Starts vxi11sim (path in OSTREL_VXI11SIM) and stops it with the object.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vxitest {

class SimProcess {
public:
    explicit SimProcess(std::vector<std::string> args = {}) {
        const char* path = std::getenv("OSTREL_VXI11SIM");
        if (path == nullptr) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // The child's stdout becomes the pipe's write end before execv; exit code 127 reports
            // an exec that failed.
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            std::vector<char*> argv{const_cast<char*>(path)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path, argv.data());
            _exit(127);
        }
        close(fds[1]);
        FILE* f = fdopen(fds[0], "r");
        char line[256];
        if (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
            ready_ = std::string(line).rfind("vxi11sim ready", 0) == 0;
            unsigned core = 0, abort = 0;
            // The core port is taken only when both numbers parse. The abort value is read but not
            // kept.
            if (std::sscanf(line, "vxi11sim ready core=%u abort=%u", &core, &abort) == 2) corePort_ = core;
        }
        if (f != nullptr) std::fclose(f);
    }
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int st = 0;
            waitpid(pid_, &st, 0);
        }
    }
    bool Ready() const { return ready_; }
    unsigned CorePort() const { return corePort_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    unsigned corePort_ = 0;
};

}  // namespace vxitest
