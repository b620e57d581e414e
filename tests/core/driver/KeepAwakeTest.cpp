// The keep-awake layer: without a system bus, with a bus but no login
// manager, and against a stand-in login manager on a private bus that hands
// out the inhibitor descriptor.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/KeepAwake.h"

namespace {

// A private message bus (dbus-daemon with the session configuration),
// offered to the code under test as the system bus.
class PrivateBus {
public:
    // Forks a dbus-daemon whose stdout is a pipe and reads the address it prints; if pipe, fork,
    // exec or the read fails, address_ stays empty, and the tests treat that as "skip".
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        // In the child, stdout becomes the pipe's write end and stderr goes to /dev/null; if exec
        // fails, _exit(127) closes the pipe, so the parent's read sees end of file instead of
        // waiting.
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 2);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent must drop its copy of the write end, or read would never return 0 after the
        // child exits and the loop would run until the poll timeout.
        close(out[1]);
        pollfd p{out[0], POLLIN, 0};
        char buf[512];
        // Reads until a newline arrives, poll sees 5 s without data, or the pipe closes, so a
        // daemon that never prints cannot hang the test.
        while (address_.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            address_.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        // The trailing newline is stripped so the text can go straight into
        // DBUS_SYSTEM_BUS_ADDRESS.
        if (!address_.empty() && address_.back() == '\n') address_.pop_back();
    }
    ~PrivateBus() {
        // pid_ stays -1 when pipe or fork failed, so no unrelated process is signalled; waitpid
        // reaps the daemon so no zombie is left.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// Just enough of sd-bus to serve the login manager's Inhibit call.
struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;
using BusOpen = int (*)(sd_bus**);
using BusRequestName = int (*)(sd_bus*, const char*, uint64_t);
using MessageHandler = int (*)(sd_bus_message*, void*, void*);
using BusAddObject = int (*)(sd_bus*, sd_bus_slot**, const char*, MessageHandler, void*);
using BusProcess = int (*)(sd_bus*, sd_bus_message**);
using BusWait = int (*)(sd_bus*, uint64_t);
using BusUnref = sd_bus* (*)(sd_bus*);
using MessageRead = int (*)(sd_bus_message*, const char*, ...);
using ReplyReturn = int (*)(sd_bus_message*, const char*, ...);
using MessageMember = const char* (*)(sd_bus_message*);

// Loads libsystemd at run time, claims the login manager's bus name on whatever
// DBUS_SYSTEM_BUS_ADDRESS points to, and answers Inhibit on a background thread. Ready() is true
// only if every symbol resolved and every setup call succeeded, so it must be built after the
// variable is set.
class FakeLogin {
public:
    FakeLogin() {
        lib_ = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        open_ = reinterpret_cast<BusOpen>(dlsym(lib_, "sd_bus_open_system"));
        requestName_ = reinterpret_cast<BusRequestName>(dlsym(lib_, "sd_bus_request_name"));
        addObject_ = reinterpret_cast<BusAddObject>(dlsym(lib_, "sd_bus_add_object"));
        process_ = reinterpret_cast<BusProcess>(dlsym(lib_, "sd_bus_process"));
        wait_ = reinterpret_cast<BusWait>(dlsym(lib_, "sd_bus_wait"));
        unref_ = reinterpret_cast<BusUnref>(dlsym(lib_, "sd_bus_flush_close_unref"));
        read_ = reinterpret_cast<MessageRead>(dlsym(lib_, "sd_bus_message_read"));
        reply_ = reinterpret_cast<ReplyReturn>(dlsym(lib_, "sd_bus_reply_method_return"));
        member_ = reinterpret_cast<MessageMember>(dlsym(lib_, "sd_bus_message_get_member"));
        if (!open_ || !requestName_ || !addObject_ || !process_ || !wait_ || !unref_ || !read_ || !reply_ ||
            !member_)
            return;
        if (open_(&bus_) < 0) return;
        if (requestName_(bus_, "org.freedesktop.login1", 0) < 0) return;
        if (addObject_(bus_, nullptr, "/org/freedesktop/login1", &FakeLogin::OnCall, this) < 0) return;
        ready_ = true;
        // sd_bus_process returns a positive value when it handled something, so the loop goes
        // straight back for more; otherwise it waits at most 50000 µs, so stop_ is checked at
        // least every 50 ms.
        thread_ = std::thread([this] {
            while (!stop_) {
                if (process_(bus_, nullptr) > 0) continue;
                wait_(bus_, 50000);
            }
        });
    }
    // The thread is joined before the bus is released, so it never touches a freed bus; dlclose
    // comes last because every stored function pointer lives in that library.
    ~FakeLogin() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (bus_) unref_(bus_);
        if (readEnd_ >= 0) close(readEnd_);
        if (lib_) dlclose(lib_);
    }
    bool Ready() const { return ready_; }
    // The read end of the pipe whose write end went out as the inhibitor.
    int ReadEnd() const { return readEnd_.load(); }
    std::string what, who, mode;

private:
    // Answers only Inhibit; returning 0 for other members leaves them unhandled. Records what, who
    // and mode (why is read but not kept), then replies with the write end of a new pipe as a unix
    // descriptor and closes the local copy, so the read end sees end of file once the receiver
    // closes its copy.
    static int OnCall(sd_bus_message* m, void* self, void*) {
        auto* f = static_cast<FakeLogin*>(self);
        if (std::string(f->member_(m)) != "Inhibit") return 0;
        const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
        if (f->read_(m, "ssss", &what, &who, &why, &mode) < 0) return -22;
        f->what = what;
        f->who = who;
        f->mode = mode;
        int p[2];
        if (pipe(p) != 0) return -5;
        // readEnd_ is atomic because it is written on the bus thread and read on the test thread.
        f->readEnd_ = p[0];
        const int r = f->reply_(m, "h", p[1]);
        close(p[1]);
        return r < 0 ? r : 1;
    }

    void* lib_ = nullptr;
    BusOpen open_ = nullptr;
    BusRequestName requestName_ = nullptr;
    BusAddObject addObject_ = nullptr;
    BusProcess process_ = nullptr;
    BusWait wait_ = nullptr;
    BusUnref unref_ = nullptr;
    MessageRead read_ = nullptr;
    ReplyReturn reply_ = nullptr;
    MessageMember member_ = nullptr;
    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> readEnd_{-1};
    std::thread thread_;
};

// True when the inhibitor's other end has been closed everywhere.
bool Released(int readEnd) {
    // Waits up to 2 s for the read end to become readable; only a read that returns 0 (end of
    // file) counts as released, while a timeout or a byte of data yields false.
    pollfd p{readEnd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char c;
    return read(readEnd, &c, 1) == 0;
}

TEST(KeepAwake, WithoutASystemBusNothingIsHeld) {
    // Points the system bus at a socket path that does not exist, so every connection attempt
    // fails.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/ostrel-test-bus", 1);
    platform::KeepAwake k;
    EXPECT_FALSE(k.Hold("test"));
    EXPECT_FALSE(k.Hold("test"));  // not retried until released
    EXPECT_FALSE(k.IsHeld());
    // Two Releases in a row must be harmless, and after a release Hold tries again and fails
    // again.
    k.Release();
    k.Release();
    EXPECT_FALSE(k.Hold("test"));
}

// The bus exists but nobody owns the login manager's name: Hold must fail, and within 10 s rather
// than waiting out a long call timeout.
TEST(KeepAwake, BusWithoutLoginManager) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    platform::KeepAwake k;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(k.Hold("test"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST(KeepAwake, InhibitorIsTakenOnceAndGivenBack) {
    PrivateBus bus;
    if (bus.Address().empty()) GTEST_SKIP() << "no dbus-daemon";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.Address().c_str(), 1);
    FakeLogin login;
    if (!login.Ready()) GTEST_SKIP() << "sd-bus not usable here";
    {
        platform::KeepAwake k;
        ASSERT_TRUE(k.Hold("Measurement running"));
        EXPECT_TRUE(k.IsHeld());
        EXPECT_EQ(login.what, "sleep");
        EXPECT_EQ(login.who, "Ostrel");
        EXPECT_EQ(login.mode, "block");
        // The read end of the pipe handed out by the first Inhibit; it stays the same only while
        // no new request has been made.
        const int first = login.ReadEnd();
        ASSERT_GE(first, 0);
        EXPECT_TRUE(k.Hold("again"));
        EXPECT_EQ(login.ReadEnd(), first);  // no second request
        pollfd p{first, POLLIN, 0};
        // A poll result of 0 within 100 ms means neither data nor end of file, so the write end is
        // still open in the holder.
        EXPECT_EQ(poll(&p, 1, 100), 0);  // still held
        k.Release();
        EXPECT_FALSE(k.IsHeld());
        EXPECT_TRUE(Released(first));
        // Held again after a release; the destructor lets it go.
        ASSERT_TRUE(k.Hold("next run"));
    }
    // ReadEnd now belongs to the pipe from the "next run" hold, which only the destructor of k can
    // have closed.
    EXPECT_TRUE(Released(login.ReadEnd()));
}

}  // namespace
