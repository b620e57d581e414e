// The serial backend on a socat pty pair: the test holds the far end (B) as
// a raw tty and plays the instrument.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "SocatPair.h"
#include "backends/SerialLine.h"
#include "backends/cRS232Comm.h"

namespace {

using namespace std::chrono;
using testsupport::SocatPair;

// The instrument's end of the line, raw 8N1, optionally with XON/XOFF.
struct FarEnd {
    explicit FarEnd(const std::string& path, bool xon = false) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t{};
        ::tcgetattr(fd, &t);
        ::cfmakeraw(&t);
        if (xon) t.c_iflag |= IXON | IXOFF;
        ::tcsetattr(fd, TCSANOW, &t);
    }
    ~FarEnd() {
        if (fd >= 0) ::close(fd);
    }
    void Write(const std::string& s) const { ASSERT_EQ(::write(fd, s.data(), s.size()), ssize_t(s.size())); }
    // What arrived until want bytes are in or ms have passed: socat relays
    // late on a busy machine, so a fixed window would race it.
    std::string Read(size_t want, int ms = 10000) const {
        std::string got;
        const auto end = steady_clock::now() + milliseconds(ms);
        while (got.size() < want && steady_clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) {
                char buf[256];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0) got.append(buf, size_t(n));
            }
        }
        return got;
    }
    int fd = -1;
};

struct Line : ::testing::Test {
    void SetUp() override { ASSERT_TRUE(pair.ok()) << "socat did not start"; }
    // An open port on A at 9600 8N1 with the handshake code given.
    bool Open(cRS232& c, char handshake = '1') {
        const std::string address = pair.A() + ",3,0," + handshake;
        return c.Initialize(address.c_str()) == 0;
    }
    SocatPair pair;
};

// Root of a user namespace has no privilege over ttys; only the machine's
// own root passes an exclusive port by.
bool MachineRoot() {
    if (::geteuid() != 0) return false;
    std::ifstream map("/proc/self/uid_map");
    unsigned long inside = 1, outside = 1, count = 0;
    map >> inside >> outside >> count;
    return inside == 0 && outside == 0 && count == 4294967295UL;
}

// Runs body in a child process without privileges and gives its exit
// status; -1 if it did not exit.
int ExitStatusAsOrdinaryUser(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (MachineRoot() && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(100);
        ::_exit(body());
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Sends a flow-control byte from the far end and waits until the port has
// taken it: the marker behind it is read only after it.
void SendFlowControl(const FarEnd& far, cRS232& port, char control) {
    far.Write(std::string(1, control) + "M");
    char marker = 0;
    int len = 0;
    EXPECT_EQ(port.Receive(&marker, 1, &len), 0);
    EXPECT_EQ(marker, 'M');
}

long long MsSince(steady_clock::time_point t0) {
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
}

TEST(Rs232Address, FormsAndCodes) {
    struct Case {
        const char* text;
        int error;  // after the parse: ErrInterface when the port is missing
    };
    const Case cases[] = {
        {"4097,3,0,1", ErrInterface},           // well formed, no such port
        {" 4097 , 3 , 0 , 1 ", ErrInterface},   // blanks around every field
        {"4097,3,0,1 and more", ErrInterface},  // text after the handshake code is not read
        {"/dev/ostrel-none,7,5,2", ErrInterface},
        {"4097,8,0,1", ErrParameter},  // no baud code 8
        {"4097 3,0,1", ErrParameter},  // missing comma
        {"4097,3,6,1", ErrParameter},
        {"4097,3,0,3", ErrParameter},
        {"4097,3,0", ErrParameter},
        {"", ErrParameter},
        {"99999999999,3,0,1", ErrParameter},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        cRS232 port;
        EXPECT_EQ(port.Initialize(c.text), 1);
        EXPECT_EQ(port.GetLastError(), c.error);
        EXPECT_EQ(port.m_open.load(), 0);
    }
    // Packed settings whose fields point past their tables.
    for (int packed : {3 << 2, 6 << 6, 7 << 6}) {
        cRS232 port;
        EXPECT_EQ(port.InitializeById(packed), 1);
        EXPECT_EQ(port.GetLastError(), ErrParameter) << packed;
    }
}

TEST(Rs232Address, CodesChooseTheLineSettings) {
    struct Case {
        const char* codes;
        int baud, dataBits, parity, stop;
        bool xon, rts;
    };
    const Case cases[] = {
        {",3,0,1", 9600, 8, serialline::kParityNone, serialline::kStopOne, true, false},
        {",0,1,0", 1200, 7, serialline::kParityEven, serialline::kStopOne, false, false},
        {",7,2,2", 115200, 7, serialline::kParityOdd, serialline::kStopOne, false, true},
        {",4,3,0", 19200, 8, serialline::kParityOdd, serialline::kStopOne, false, false},
        {",6,4,0", 57600, 7, serialline::kParityNone, serialline::kStopOneHalf, false, false},
        {",5,5,0", 38400, 8, serialline::kParityNone, serialline::kStopTwo, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes);
        cRS232 port;
        port.Initialize((std::string("/dev/ostrel-none") + c.codes).c_str());
        cRS232::ComSettings s;
        s.baudIndex = uint8_t(port.m_baud);
        s.dataBitsIndex = uint8_t(port.m_dataBits);
        s.parityIndex = uint8_t(port.m_parity);
        s.stopBitsIndex = uint8_t(port.m_stopBits);
        s.xonXoff = port.m_settings.xonXoff;
        s.rtsCts = port.m_settings.rtsCts;
        const serialline::Settings l = cRS232::LineOf(s);
        EXPECT_EQ(l.baud, c.baud);
        EXPECT_EQ(l.dataBits, c.dataBits);
        EXPECT_EQ(l.parity, c.parity);
        EXPECT_EQ(l.stopBits, c.stop);
        EXPECT_EQ(l.xonXoff, c.xon);
        EXPECT_EQ(l.rtsCts, c.rts);
    }
}

// What the kernel gets for each setting, and what this platform refuses.
TEST(SerialLineMap, SettingsToTermios) {
    serialline::Settings s;
    s.baud = 14400;  // only reachable through BOTHER
    s.dataBits = 7;
    s.parity = serialline::kParityMark;
    s.stopBits = serialline::kStopTwo;
    s.xonXoff = true;
    serialline::Image im;
    im.lflag = ICANON | ECHO;
    im.iflag = ICRNL;
    ASSERT_EQ(serialline::Map(s, im), nullptr);
    EXPECT_EQ(im.ospeed, 14400u);
    EXPECT_EQ(im.cflag & CSIZE, unsigned(CS7));
    EXPECT_EQ(im.cflag & (PARENB | PARODD | CMSPAR), unsigned(PARENB | PARODD | CMSPAR));
    EXPECT_TRUE(im.cflag & CSTOPB);
    EXPECT_TRUE(im.cflag & CLOCAL);
    EXPECT_EQ(im.iflag & (IXON | IXOFF | ICRNL), unsigned(IXON | IXOFF));
    EXPECT_EQ(im.lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(im.vmin, 1);

    serialline::Image pty = im;  // a pty keeps 8 bits and drops parity
    pty.cflag = (pty.cflag & ~unsigned(CSIZE | PARENB)) | CS8;
    EXPECT_FALSE(serialline::Took(im, pty));
    serialline::Image rounded = im;
    rounded.ospeed = 14500;
    EXPECT_TRUE(serialline::Took(im, rounded));

    serialline::Settings half;
    half.stopBits = serialline::kStopOneHalf;
    serialline::Settings dtr;
    dtr.dtrDsr = true;
    for (const auto& bad : {half, dtr}) {
        serialline::Image x;
        EXPECT_NE(serialline::Map(bad, x), nullptr);
    }
}

TEST_F(Line, SecondOpenRefusedUntilFinish) {
    cRS232 first, second;
    ASSERT_TRUE(Open(first));
    EXPECT_FALSE(Open(second));
    EXPECT_EQ(second.GetLastError(), ErrInterface);
    EXPECT_EQ(second.GetDetailLastError(), 5);
    EXPECT_EQ(first.Finish(), 0);
    EXPECT_EQ(first.Finish(), 1);  // the handle is gone, nothing is closed twice
    EXPECT_EQ(first.GetLastError(), ErrSystem);
    EXPECT_TRUE(Open(second));
}

TEST_F(Line, PortReopensAfterFinishForAnOrdinaryUser) {
    // socat keeps the far end open, so the pty outlives each close.
    char real[PATH_MAX];
    ASSERT_NE(::realpath(pair.A().c_str(), real), nullptr);
    ASSERT_EQ(::chmod(real, 0666), 0);
    const std::string address = std::string(real) + ",3,0,1";
    const int status = ExitStatusAsOrdinaryUser([&] {
        cRS232 first, second;
        if (first.Initialize(address.c_str()) != 0) return 1;
        if (first.Finish() != 0) return 2;
        if (second.Initialize(address.c_str()) != 0) return 3;
        return 0;
    });
    EXPECT_EQ(status, 0) << "1: first open, 2: finish, 3: reopen refused";
}

TEST_F(Line, SettingsThePtyCannotTakeAreRefused) {
    cRS232 port;
    const std::string sevenEven = pair.A() + ",3,1,0";
    EXPECT_EQ(port.Initialize(sevenEven.c_str()), 1);
    EXPECT_EQ(port.GetLastError(), ErrInterface);
    EXPECT_EQ(port.GetDetailLastError(), 87);
    EXPECT_TRUE(Open(port, '0'));  // and the port is free again
}

TEST_F(Line, TerminatorsOnSend) {
    FarEnd far(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    const struct {
        int term;
        const char* wire;
    } cases[] = {{0, "*IDN?\r\n"}, {1, "*IDN?\r"}, {2, "*IDN?\n"}, {3, "*IDN?"}};
    for (const auto& c : cases) {
        port.SetTerm(c.term, 1);
        ASSERT_EQ(port.Send("*IDN?"), 0);
        EXPECT_EQ(far.Read(std::strlen(c.wire)), c.wire) << c.term;
    }
}

TEST_F(Line, ReceiveEndsAtTheTerminator) {
    FarEnd far(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    char buf[64];
    int len = -1;
    port.SetTerm(0, 1);  // a lone LF does not end a CR LF read
    far.Write("a\nb\r\nrest\n");
    ASSERT_EQ(port.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, size_t(len)), "a\nb\r\n");
    EXPECT_EQ(buf[len], 0);
    port.SetTerm(2, 1);
    ASSERT_EQ(port.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf), "rest\n");

    // Longer than the buffer: the buffer fills, no NUL behind it, the rest
    // stays for the next read.
    far.Write("0123456789\n");
    char small[4] = {'x', 'x', 'x', 'x'};
    ASSERT_EQ(port.Receive(small, 4, &len), 0);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(small, 4), "0123");
    ASSERT_EQ(port.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf), "456789\n");
}

TEST_F(Line, SilenceAndTricklingEndWithinTheTimeOut) {
    FarEnd far(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    ASSERT_EQ(port.SetTimeout(300), 0);
    char buf[64];
    int len = -1;
    // Three bytes and no terminator.
    far.Write("abc");
    auto t0 = steady_clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof buf, &len), 1);
    EXPECT_EQ(port.GetLastError(), ErrReceive);
    EXPECT_EQ(len, 3);
    EXPECT_GE(MsSince(t0), 290);
    EXPECT_LT(MsSince(t0), 2000);

    // A byte every 100 ms never stretches the one time-out of the reply.
    std::thread trickle([&] {
        for (int i = 0; i < 12; ++i) {
            far.Write("x");
            std::this_thread::sleep_for(milliseconds(100));
        }
    });
    t0 = steady_clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof buf, &len), 1);
    // A time-out restarted per byte would run past the trickle's 1.2 s.
    EXPECT_LT(MsSince(t0), 1200);
    EXPECT_LT(len, 12);
    trickle.join();
}

TEST_F(Line, FailingPollEndsTheRead) {
    FarEnd far(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    ASSERT_EQ(port.SetTimeout(300), 0);
    // With no descriptors allowed, poll fails with EINVAL while the read
    // itself still finds nothing.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    char buf[16];
    int len = -1;
    const int r = port.Receive(buf, sizeof buf, &len);
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(port.GetLastError(), ErrReceive);
    EXPECT_EQ(len, 0);
}

TEST_F(Line, XoffHoldsTheSendOnlyUntilTheTimeOut) {
    FarEnd far(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    SendFlowControl(far, port, '\x13');  // XOFF
    ASSERT_EQ(port.SetTimeout(300), 0);
    std::string big(8192, 'x');
    const auto t0 = steady_clock::now();
    EXPECT_EQ(port.SendByLength(big.data(), int(big.size())), 1);
    EXPECT_EQ(port.GetLastError(), ErrSend);
    EXPECT_GE(MsSince(t0), 250);
    EXPECT_LT(MsSince(t0), 2000);
    ASSERT_EQ(port.SetTimeout(5000), 0);
    SendFlowControl(far, port, '\x11');  // XON: the line works again
    EXPECT_EQ(port.Send("OK"), 0);
    EXPECT_EQ(far.Read(3), "OK\n");  // nothing of the held message
}

TEST_F(Line, PulledCableEndsTheReadAtOnce) {
    auto* far = new FarEnd(pair.B());
    cRS232 port;
    ASSERT_TRUE(Open(port));
    ASSERT_EQ(port.SetTimeout(5000), 0);
    std::thread pull([&] {
        std::this_thread::sleep_for(milliseconds(200));
        pair.Stop();
    });
    char buf[16];
    int len = -1;
    const auto t0 = steady_clock::now();
    EXPECT_EQ(port.Receive(buf, sizeof buf, &len), 1);
    EXPECT_EQ(port.GetLastError(), ErrReceive);
    EXPECT_LT(MsSince(t0), 3000);
    pull.join();
    EXPECT_EQ(port.Send("X"), 1);
    EXPECT_EQ(port.GetLastError(), ErrSend);
    delete far;
}

TEST_F(Line, SearchLimits) {
    cRS232 probe;
    DeviceListEntry list[4];
    int count = -1;
    EXPECT_EQ(probe.SearchDevices(list, 4, &count, "0"), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(probe.SearchDevices(list, 0, &count, nullptr), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(probe.SearchDevices(nullptr, 4, &count, nullptr), 1);
    EXPECT_EQ(probe.GetLastError(), ErrParameter);
}

}  // namespace
