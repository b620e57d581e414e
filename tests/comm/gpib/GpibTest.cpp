// The GPIB backend against the stand-in driver library (libgpib.so.0 on the
// loader's path): what reached the bus is read from the stand-in's call log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "StandInControl.h"
#include "backends/cGPIBComm.h"

namespace {

using namespace std::chrono;

struct Bus : ::testing::Test {
    Bus() : lib("libgpib.so.0") {
        reset = lib.Get<void (*)()>("gpibsim_Reset");
        add = lib.Get<int (*)(int, int, const char*)>("gpibsim_AddMeter");
        request = lib.Get<int (*)(int, int, int)>("gpibsim_RequestService");
        failNext = lib.Get<void (*)(const char*, int)>("gpibsim_FailNext");
        clearLog = lib.Get<void (*)()>("gpibsim_ClearLog");
    }
    void SetUp() override {
        ASSERT_TRUE(lib.ok() && reset && add) << "stand-in libgpib.so.0 not on the loader's path";
        reset();
        ASSERT_EQ(add(0, 5, "model=3"), 0);
    }
    std::vector<std::string> Log() const { return lib.Lines("gpibsim_CallLog"); }
    int Count(const std::string& prefix) const { return lib.CountLines("gpibsim_CallLog", prefix); }
    bool Logged(const std::string& line) const {
        for (const auto& l : Log())
            if (l == line) return true;
        return false;
    }
    // As the Lnk layer leaves a connection: LF, EOI, 30 s.
    bool Open(cNICOMM2& c, const char* address = "5") {
        return c.Initialize(address) == 0 && c.SetIFC(1) == 0 && c.SetTerm(2, 1) == 0 && c.SetTimeout(30000) == 0;
    }
    testsupport::StandIn lib;
    void (*reset)() = nullptr;
    int (*add)(int, int, const char*) = nullptr;
    int (*request)(int, int, int) = nullptr;
    void (*failNext)(const char*, int) = nullptr;
    void (*clearLog)() = nullptr;
};

long long MsSince(steady_clock::time_point t0) {
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
}

TEST_F(Bus, AddressForms) {
    struct Case {
        const char* text;
        int error;
        const char* find;  // board name looked up, or nullptr
        const char* dev;   // ibdev arguments
    };
    const Case cases[] = {
        {"5", 0, "ibfind(GPIB0)", "ibdev(0,5,0,13,1,3082)"},
        {"1,5", 0, "ibfind(GPIB1)", "ibdev(1,5,0,13,1,3082)"},
        {"2,", 0, "ibfind(GPIB2)", "ibdev(2,2,0,13,1,3082)"},
        {"31", ErrParameter, nullptr, nullptr},
        {"100,1", ErrParameter, nullptr, nullptr},
        {"1,a", ErrParameter, nullptr, nullptr},
        {"1,2,3", ErrParameter, nullptr, nullptr},
        {"0000000005", ErrParameter, nullptr, nullptr},  // not cut to pad 0
        {"5,1", ErrInterface, "ibfind(GPIB5)", nullptr},  // no such board
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clearLog();
        cNICOMM2 g;
        EXPECT_EQ(g.Initialize(c.text), c.error == 0 ? 0 : 1);
        EXPECT_EQ(g.GetLastError(), c.error);
        EXPECT_EQ(g.m_open.load(), c.error == 0 ? 1 : 0);
        if (c.find) {
            EXPECT_TRUE(Logged(c.find));
        } else {
            EXPECT_EQ(Count("ibfind"), 0);
        }
        if (c.dev) {
            EXPECT_TRUE(Logged(c.dev));
        }
        if (c.error == ErrInterface) {
            EXPECT_EQ(g.GetDetailLastError(), 7);
        }
    }
}

TEST(GpibTimeout, CodeTable) {
    const std::pair<int, int> cases[] = {{0, 0},     {1, 5},      {2, 6},        {10, 7},       {11, 8},
                                         {100, 9},   {1000, 11},  {1001, 12},    {10000, 13},   {30000, 14},
                                         {300000, 16}, {1000000, 17}, {2000000, 17}};
    for (auto [ms, code] : cases) EXPECT_EQ(cNICOMM2::TimeoutCode(ms), code) << ms;
}

TEST_F(Bus, EndModesOfSend) {
    cNICOMM2 g;
    ASSERT_TRUE(Open(g));
    EXPECT_EQ(g.Send("*CLS"), 0);
    EXPECT_TRUE(Logged("Send(0,5,*CLS,4,2)"));  // LF appended with EOI
    // CR LF cannot be done here, yet the kind and EOI are kept: EOI with the
    // last byte, no characters added.
    EXPECT_EQ(g.SetTerm(0, 1), 1);
    EXPECT_EQ(g.GetLastError(), ErrNotSupported);
    EXPECT_EQ(g.m_term, 0);
    EXPECT_EQ(g.Send("*CLS"), 0);
    EXPECT_TRUE(Logged("Send(0,5,*CLS,4,1)"));
    ASSERT_EQ(g.SetTerm(3, 0), 0);
    EXPECT_EQ(g.Send("*CLS"), 0);
    EXPECT_TRUE(Logged("Send(0,5,*CLS,4,0)"));
    // No terminator: a read stops only at EOI (or a full buffer).
    ASSERT_EQ(g.DeviceClear(), 0);  // the unended *CLS goes
    ASSERT_EQ(g.SetTimeout(1000), 0);
    ASSERT_EQ(g.SendWithEotMode("*IDN?", 5, 2), 0);
    char buf[64];
    int len = 0;
    EXPECT_EQ(g.Receive(buf, sizeof buf, &len), 0);
    EXPECT_TRUE(Logged("Receive(0,5,64,256)"));
    EXPECT_TRUE(Logged("ibeos(1,0)"));  // the device descriptor, EOS off
}

TEST_F(Bus, RepliesEndAtEoiAndNeverOverflow) {
    cNICOMM2 g;
    ASSERT_TRUE(Open(g));
    char buf[256];
    int len = -1;
    ASSERT_EQ(g.Send("*IDN?"), 0);
    ASSERT_EQ(g.Receive(buf, sizeof buf, &len), 0);
    EXPECT_GT(len, 10);
    EXPECT_EQ(buf[len - 1], '\n');
    EXPECT_EQ(buf[len], 0);
    EXPECT_EQ(g.CheckEnd(), 0);
    EXPECT_TRUE(Logged("Receive(0,5,256,10)"));

    // A reply longer than the buffer fills it exactly: no NUL behind it, and
    // more is to come.
    ASSERT_EQ(g.Send("*IDN?"), 0);
    char small[9];
    std::memset(small, '#', sizeof small);
    ASSERT_EQ(g.Receive(small, 8, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(small[8], '#');
    EXPECT_EQ(g.CheckEnd(), 1);
}

TEST_F(Bus, SilentOrEndlessRepliesFailWithinTheTimeOut) {
    ASSERT_EQ(add(0, 6, "model=3;silent"), 0);
    ASSERT_EQ(add(0, 7, "model=3;noterm"), 0);
    for (const char* address : {"6", "7"}) {
        SCOPED_TRACE(address);
        cNICOMM2 g;
        ASSERT_TRUE(Open(g, address));
        ASSERT_EQ(g.SetTimeout(300), 0);
        ASSERT_EQ(g.Send("*IDN?"), 0);
        char buf[256];
        int len = -7;
        const auto t0 = steady_clock::now();
        EXPECT_EQ(g.Receive(buf, sizeof buf, &len), 1);
        EXPECT_LT(MsSince(t0), 2000);
        EXPECT_EQ(g.GetLastError(), ErrReceive);
        EXPECT_EQ(g.GetDetailLastError(), 6);
        EXPECT_EQ(len, -7);  // not written on failure
        char text[64];
        EXPECT_EQ(g.CheckError(1, "Receive", text, sizeof text), 1);
        EXPECT_STREQ(text, ">>I/O operation aborted! ; Receive");
        // The error text never runs past the caller's buffer.
        char tiny[8];
        g.CheckError(1, "Receive", tiny, sizeof tiny);
        EXPECT_EQ(std::strlen(tiny), 7u);
    }
}

// Another connection's call in between must not change what this one saw.
TEST_F(Bus, EachCallKeepsItsOwnStatus) {
    ASSERT_EQ(add(0, 6, "model=3;silent"), 0);
    cNICOMM2 silent, good;
    ASSERT_TRUE(Open(silent, "6"));
    ASSERT_TRUE(Open(good, "5"));
    ASSERT_EQ(silent.SetTimeout(100), 0);
    char buf[64];
    int len = 0;
    ASSERT_EQ(silent.Receive(buf, sizeof buf, &len), 1);
    std::thread other([&] {
        good.Send("*IDN?");
        good.Receive(buf, sizeof buf, &len);
    });
    other.join();
    char text[64];
    silent.CheckError(1, "x", text, sizeof text);
    EXPECT_STREQ(text, ">>I/O operation aborted! ; x");
    EXPECT_EQ(silent.GetDetailLastError(), 6);
    EXPECT_EQ(good.CheckEnd(), 0);
}

// The service-request thread polls on the caller's connection: the caller's
// own last status (here: the reply ended) must survive it.
TEST_F(Bus, ServiceRequestPollLeavesTheCallersStatus) {
    cNICOMM2 g;
    ASSERT_TRUE(Open(g));
    char buf[128];
    int len = 0;
    ASSERT_EQ(g.Send("*IDN?"), 0);
    ASSERT_EQ(g.Receive(buf, sizeof buf, &len), 0);
    ASSERT_EQ(g.CheckEnd(), 0);
    std::thread srq([&] {
        unsigned char stb = 0;
        g.WaitSRQ(&stb, 50);
    });
    srq.join();
    EXPECT_EQ(g.CheckEnd(), 0);
}

TEST_F(Bus, ServiceRequestWait) {
    ASSERT_EQ(add(0, 9, "model=3"), 0);
    cNICOMM2 g;
    ASSERT_TRUE(Open(g));
    unsigned char stb = 0xFF;
    clearLog();
    // No time: no poll at all.
    EXPECT_EQ(g.WaitSRQ(&stb, 0), 1);
    EXPECT_EQ(g.GetLastError(), ErrTimeout);
    EXPECT_EQ(Count("WaitSRQ"), 0);
    // 25 ms: polls at 0, 10 and 20 ms (a busy machine may be too late for
    // the last one), each with the board's time-out at 10 ms and put back
    // afterwards.
    EXPECT_EQ(g.WaitSRQ(&stb, 25), 1);
    EXPECT_EQ(g.GetLastError(), ErrTimeout);
    const int polls = Count("WaitSRQ");
    EXPECT_GE(polls, 2);
    EXPECT_LE(polls, 3);
    EXPECT_EQ(Count("ibconfig(0,3,7)"), polls);
    EXPECT_EQ(Count("ibconfig(0,3,14)"), polls);

    // Another instrument's request is not ours: keep waiting, do not report it.
    ASSERT_EQ(request(0, 9, 0x01), 0);
    EXPECT_EQ(g.WaitSRQ(&stb, 200), 1);
    EXPECT_EQ(g.GetLastError(), ErrTimeout);

    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(50));
        request(0, 5, 0x04);
    });
    stb = 0;
    EXPECT_EQ(g.WaitSRQ(&stb, 5000), 0);
    EXPECT_EQ(stb, 0x44);
    later.join();
    // The poll took our request back and left 0x04, while instrument 9 still
    // holds SRQ: a status byte without RQS is no request of ours.
    EXPECT_EQ(g.WaitSRQ(&stb, 200), 1);
    EXPECT_EQ(g.GetLastError(), ErrTimeout);

    // A driver failure is the cause, at once, not a time-out after many polls.
    failNext("WaitSRQ", 0);
    clearLog();
    const auto t0 = steady_clock::now();
    EXPECT_EQ(g.WaitSRQ(&stb, 10000), 1);
    EXPECT_EQ(g.GetLastError(), ErrSystem);
    EXPECT_LT(MsSince(t0), 1000);
    EXPECT_EQ(Count("WaitSRQ"), 1);
}

// The service-request poll sets the board's time-out to 10 ms; a transfer of
// another caller on that board keeps its own time-out all the same.
TEST_F(Bus, SrqPollLeavesOtherCallersTimeOutAlone) {
    ASSERT_EQ(add(0, 6, "model=3;silent"), 0);
    cNICOMM2 waiting, reading;
    ASSERT_TRUE(Open(waiting, "5"));
    ASSERT_TRUE(Open(reading, "6"));
    ASSERT_EQ(reading.SetTimeout(300), 0);
    std::thread poller([&] {
        unsigned char stb = 0;
        waiting.WaitSRQ(&stb, 2000);
    });
    std::this_thread::sleep_for(milliseconds(30));
    for (int i = 0; i < 3; ++i) {
        char buf[16];
        int len = 0;
        const auto t0 = steady_clock::now();
        EXPECT_EQ(reading.Receive(buf, sizeof buf, &len), 1);
        EXPECT_GE(MsSince(t0), 250) << "round " << i;
    }
    waiting.AbortWaitSRQ();
    poller.join();
}

TEST_F(Bus, FinishAndDestructorTakeTheDeviceOffline) {
    {
        cNICOMM2 g;
        ASSERT_TRUE(Open(g));
        clearLog();
        EXPECT_EQ(g.Finish(), 0);
    }
    EXPECT_EQ(Count("ibonl"), 1);  // not again from the destructor
    {
        cNICOMM2 g;
        ASSERT_TRUE(Open(g));
        clearLog();
    }
    EXPECT_EQ(Count("ibonl"), 1);
    cNICOMM2 closed;
    EXPECT_EQ(closed.Send("x"), 1);
    EXPECT_EQ(closed.GetLastError(), ErrNotOpen);
    EXPECT_EQ(closed.SetTimeout(1000), 1);
}

TEST_F(Bus, DriverFailuresKeepTheirCause) {
    cNICOMM2 g;
    ASSERT_TRUE(Open(g));
    const struct {
        const char* routine;
        int (*call)(cNICOMM2&);
        int error;
    } cases[] = {
        {"Send", [](cNICOMM2& c) { return c.Send("x"); }, ErrSend},
        {"ibtmo", [](cNICOMM2& c) { return c.SetTimeout(1000); }, ErrSystem},
        {"DevClear", [](cNICOMM2& c) { return c.DeviceClear(); }, ErrSystem},
        {"ReadStatusByte", [](cNICOMM2& c) { unsigned char s; return c.GetStatusByte(&s); }, ErrSystem},
        {"ibonl", [](cNICOMM2& c) { return c.Finish(); }, ErrSystem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.routine);
        failNext(c.routine, 14);
        EXPECT_EQ(c.call(g), 1);
        EXPECT_EQ(g.GetLastError(), c.error);
        EXPECT_EQ(g.GetDetailLastError(), 14);
    }
    EXPECT_EQ(g.Send("*CLS"), 0);  // usable after every failure
}

// Run with BUSGATE_GPIB_LIBRARY naming a file that does not exist.
TEST(GpibNoLibrary, OpenFailsWithInterfaceError) {
    cNICOMM2 g;
    EXPECT_EQ(g.Initialize("5"), 1);
    EXPECT_EQ(g.GetLastError(), ErrInterface);
    EXPECT_EQ(g.GetDetailLastError(), 0);
}

}  // namespace
