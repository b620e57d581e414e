// The qmsim program: starts, prints its port, serves, stops on a signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "SimClient.h"
#include "TestSupport.h"

// Declared so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace {

// The default program for Program; the vxi11sim tests pass their own path instead.
std::string QmsimPath() { return testsupport::BuildDir() + "/bin/qmsim"; }

// A running qmsim (or another program) with its standard output and error on a pipe.
class Program {
public:
    // Starts path with args as argv[1..] and sends the child's standard output and standard error
    // to the write end of one pipe, so ReadUntil sees both streams mixed in one buffer. Failures
    // are non-fatal EXPECTs, so the object is still built.
    explicit Program(std::vector<std::string> args, const std::string& path = QmsimPath()) {
        int fds[2];
        // O_CLOEXEC keeps the original pipe ends out of the child. The dup2 copies on fds 1 and 2
        // do not carry the flag, so the child's only writer is its stdout and stderr, and the
        // reader sees end of output once the child exits.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        // The path becomes argv[0], so posix_spawn uses it both as the file to run and as the
        // program name.
        args.insert(args.begin(), path);
        std::vector<char*> argv;
        // data() gives writable char* into the strings held in args, which stays alive through the
        // posix_spawn call.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // The parent's write end was closed just above, so read returns 0 once the child side
        // closes, and ReadUntil can stop at end of output.
        out_ = fds[0];
    }
    // Kills and reaps any child that Wait did not reap, so a failed test leaves no server running.
    // pid_ > 0 skips this when the spawn never set a pid.
    ~Program() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    // Output until the text appears (or the time-out / end of output).
    std::string ReadUntil(const std::string& text, int timeoutMs = 5000) {
        // The deadline is fixed once and the remaining time is recomputed on each pass, so all the
        // polls together take at most timeoutMs.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Searches everything gathered so far, including earlier calls, since all_ is never
        // cleared. Text read earlier returns at once, and each call returns the whole output since
        // start.
        while (all_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            // Stops when the deadline has passed, when poll times out (0) or when poll fails (-1).
            // For example, with 5000 ms and a first chunk at 1200 ms, the next poll waits at most
            // about 3800 ms.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            // Zero means end of output and a negative value means a read error; both return what
            // has been gathered.
            if (n <= 0) break;
            all_.append(buf, static_cast<size_t>(n));
        }
        return all_;
    }
    // Exit status, or -1 when it does not end within the time-out.
    int Wait(int timeoutMs = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            // WNOHANG returns at once, so the loop checks about every 10 ms until the deadline.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                reaped_ = true;
                // A normal exit gives its exit code, and death by a signal gives 128 plus the
                // signal number, so SIGKILL (9) yields 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        // reaped_ stays false, so the destructor will still kill and reap the child.
        return -1;
    }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    // Set once waitpid has collected the child, so the destructor never signals a pid that may
    // have been reused.
    bool reaped_ = false;
    std::string all_;
};

// std::stoi reads the leading digits after the key and stops at the line end, so "…port 40123\n"
// yields 40123. It returns -1 when the key is absent.
int PortOf(const std::string& out) {
    const std::string key = "qmsim: listening on port ";
    const auto p = out.find(key);
    return p == std::string::npos ? -1 : std::stoi(out.substr(p + key.size()));
}

}  // namespace

TEST(QmsimProgram, StartsOnAnEphemeralPortServesAndStopsOnSigterm) {
    // Port 0 lets the system pick a free port, and the real number is taken from the banner.
    Program p({"--port", "0", "--model", "QM8400", "--speed", "100", "--load", "ramp:0.5:1:60"});
    const std::string out = p.ReadUntil("busgate address");
    const int port = PortOf(out);
    ASSERT_GT(port, 0) << out;
    EXPECT_NE(out.find("interface Ethernet, address 127.0.0.1, port " + std::to_string(port) + ", user anonymous"),
              std::string::npos)
        << out;

    // Anonymous login: greeting, user name, password prompt, then an empty password.
    qmsim_test::Client c(static_cast<uint16_t>(port));
    ASSERT_TRUE(c.Connected());
    c.ReadBlock();
    c.SendBlock("anonymous");
    c.ReadBlock();
    c.SendBlock("");
    EXPECT_EQ(c.ReadBlock(), "Ctl server is ready.");
    c.SendBlock("*IDN?");
    // The model part of the identity comes from --model QM8400.
    EXPECT_EQ(c.ReadBlock(), "KELVARIN,QM8400,91Q100001,F1.01\n");

    // SIGTERM must end the program with exit code 0 rather than as a signal death, which would
    // give 143.
    ASSERT_EQ(::kill(p.Pid(), SIGTERM), 0);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_NE(p.ReadUntil("stopped").find("qmsim: stopped"), std::string::npos);
}

TEST(QmsimProgram, SigintStopsThePlainTcpServer) {
    Program p({"--port", "0", "--protocol", "tcp"});
    // "lines end in LF" is the start-up text awaited for the tcp protocol.
    ASSERT_GT(PortOf(p.ReadUntil("lines end in LF")), 0);
    ::kill(p.Pid(), SIGINT);
    EXPECT_EQ(p.Wait(), 0);
}

TEST(QmsimProgram, HelpDocumentsEveryOption) {
    Program p({"--help"});
    // Waits for the exit before reading. If the help were larger than the pipe buffer, the child
    // would block on write and Wait would return -1.
    EXPECT_EQ(p.Wait(), 0);
    const std::string help = p.ReadUntil("SIGTERM");
    // The list also holds the fault syntax text "error@SECONDS:CODE", not only option names.
    for (const char* opt : {"--port", "--bind", "--protocol", "--user", "--password", "--no-anonymous", "--cram-md5",
                            "--model", "--options", "--idn", "--serial", "--elements", "--speed", "--rate", "--load",
                            "--profile", "--fault", "--help", "error@SECONDS:CODE"})
        EXPECT_NE(help.find(opt), std::string::npos) << opt;
}

TEST(QmsimProgram, BadArgumentsAreRefused) {
    testsupport::TempDir dir;
    // A profile with an unknown load kind; its error must name the file.
    testsupport::WriteFile(dir.File("bad.profile"), "load = wobble:1\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Each case pairs the arguments with a fragment the error must contain. The directory given as
    // a profile must also be refused as unreadable, and "--stepped" belongs to vxi11sim, not
    // qmsim.
    const std::vector<Case> cases = {
        {{"--port", "70000"}, "bad port"},
        {{"--model", "QM1"}, "unknown model"},
        {{"--speed", "0"}, "speed must be"},
        {{"--load", "constant"}, "bad load"},
        {{"--fault", "meltdown@3"}, "unknown fault"},
        {{"--fault", "error:846@30"}, "error@SECONDS:CODE"},
        {{"--protocol", "udp"}, "protocol must be"},
        {{"--port"}, "option --port needs a value"},
        {{"--frobnicate", "1"}, "unknown option --frobnicate"},
        {{"--stepped"}, "unknown option --stepped"},
        {{"stray"}, "unknown argument stray"},
        {{"--profile", dir.File("missing")}, "cannot read profile"},
        {{"--profile", dir.Path()}, "cannot read profile"},
        {{"--profile", dir.File("bad.profile")}, "bad.profile"},
        {{"--rate", "fast"}, "bad rate"},
    };
    for (const auto& c : cases) {
        Program p(c.args);
        // Usage errors give exit status 2, unlike the 1 for a failed bind below.
        EXPECT_EQ(p.Wait(), 2) << c.args[0];
        // The process has already exited, so reading also stops at end of output if "--help" never
        // appears.
        const std::string out = p.ReadUntil("--help");
        EXPECT_NE(out.find("qmsim: "), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args[0] << ": " << out;
    }
}

TEST(QmsimProgram, PortInUseFailsClearly) {
    Program first({"--port", "0", "--protocol", "tcp"});
    const int port = PortOf(first.ReadUntil("lines end in LF"));
    ASSERT_GT(port, 0);
    // The first server still holds the port, so the second must fail at runtime with exit status
    // 1.
    Program second({"--port", std::to_string(port)});
    EXPECT_EQ(second.Wait(), 1);
    EXPECT_NE(second.ReadUntil("bind").find("cannot bind port"), std::string::npos);
}

// vxi11sim refuses a number it cannot read instead of taking it as 0.
TEST(Vxi11SimProgram, BadNumbersAreRefused) {
    const std::string bin = testsupport::BuildDir() + "/bin/vxi11sim";
    const std::vector<std::vector<std::string>> cases = {
        {"--max-recv", "abc"}, {"--max-recv", "0"}, {"--port", "70000"}, {"--port", "12x"},
        {"--speed", "x"},      {"--speed", "0"},
    };
    for (const auto& args : cases) {
        // "--no-register" is passed in every case, so only the numeric option differs between
        // runs.
        Program p({"--no-register", args[0], args[1]}, bin);
        EXPECT_EQ(p.Wait(), 2) << args[0] << " " << args[1];
        // Only output up to the first newline chunk is searched, so the error must come early.
        EXPECT_NE(p.ReadUntil("\n").find("vxi11sim: bad value for " + args[0]), std::string::npos) << args[1];
    }
}

TEST(Vxi11SimProgram, HelpDocumentsEveryOptionAndThePortmapper) {
    Program p({"--help"}, testsupport::BuildDir() + "/bin/vxi11sim");
    EXPECT_EQ(p.Wait(), 0);
    const std::string help = p.ReadUntil("SIGTERM");
    for (const char* text : {"--model", "--idn", "--max-recv", "--port", "--speed", "--stepped", "--no-register",
                             "--fault", "--help", "rpcbind"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}
