// qmsim on a serial line: answers on one end of a socat pty pair, keeps the
// line's pace, and ends by itself when the line goes away.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "SocatPair.h"
#include "TestSupport.h"

extern char** environ;

namespace {

using namespace std::chrono;

std::string ReadLine(int fd, int ms) {
    std::string got;
    const auto end = steady_clock::now() + milliseconds(ms);
    while (got.find('\n') == std::string::npos && steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, size_t(n));
    }
    return got;
}

pid_t SpawnQmsim(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int OpenRaw(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fd;
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Asks until qmsim answers: bytes sent before it opened its end may be lost,
// and a loaded machine may take a while to start it.
bool WaitForAnswer(int fd) {
    for (const auto end = steady_clock::now() + seconds(20); steady_clock::now() < end;) {
        if (::write(fd, "*IDN?\n", 6) != 6) return false;
        if (ReadLine(fd, 1000).find('\n') != std::string::npos) return true;
    }
    return false;
}

TEST(QmsimTty, AStallingMeterTricklesItsReplyOverTheLine) {
    testsupport::SocatPair pair;
    ASSERT_TRUE(pair.ok());
    const pid_t pid = SpawnQmsim({testsupport::BuildDir() + "/bin/qmsim", "--tty", pair.B(), "--model",
                                  "QM2900", "--fault", "trickle@0"});
    ASSERT_GT(pid, 0);
    const int fd = OpenRaw(pair.A());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitForAnswer(fd)) << "qmsim never answered";
    // Faults fire on the integration clock: start it, then ask until the
    // replies stop arriving whole (a loaded machine may take a while).
    ASSERT_EQ(::write(fd, ":INTEG:START\n", 13), 13);
    std::string got;
    long long ms = 0;
    for (const auto end = steady_clock::now() + seconds(20); steady_clock::now() < end;) {
        ASSERT_EQ(::write(fd, "*IDN?\n", 6), 6);
        const auto t0 = steady_clock::now();
        got = ReadLine(fd, 2000);
        ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
        if (got.find('\n') == std::string::npos) break;
    }
    // One byte per 200 ms at the most, so no whole reply within 2 s.
    EXPECT_EQ(got.find('\n'), std::string::npos) << got;
    EXPECT_LE(long(got.size()), ms / 200 + 1) << got;
    EXPECT_FALSE(got.empty());
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::close(fd);
}

TEST(QmsimTty, AnswersAtTheLinesPaceAndEndsWithTheLine) {
    testsupport::SocatPair pair;
    ASSERT_TRUE(pair.ok());
    const pid_t pid = SpawnQmsim(
        {testsupport::BuildDir() + "/bin/qmsim", "--tty", pair.B(), "--model", "QM2900", "--baud", "1200"});
    ASSERT_GT(pid, 0);
    const int fd = OpenRaw(pair.A());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitForAnswer(fd)) << "qmsim never answered";
    const auto t0 = steady_clock::now();
    ASSERT_EQ(::write(fd, "*IDN?\n", 6), 6);
    const std::string reply = ReadLine(fd, 5000);
    const auto ms = duration_cast<milliseconds>(steady_clock::now() - t0).count();
    EXPECT_NE(reply.find("531101"), std::string::npos) << reply;
    // 1200 baud: 120 bytes a second, for the query and the reply.
    EXPECT_GE(ms, (6 + long(reply.size())) * 1000 / 120 - 5);

    pair.Stop();
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 400 && done == 0; ++i) {  // 20 s: a loaded machine is slow to notice
        done = ::waitpid(pid, &status, WNOHANG);
        if (done == 0) std::this_thread::sleep_for(milliseconds(50));
    }
    if (done == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    EXPECT_EQ(done, pid) << "qmsim did not end with the line";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(fd);
}

}  // namespace
