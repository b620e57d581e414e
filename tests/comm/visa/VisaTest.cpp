// The VISA backend against the stand-in VISA library (libvisa.so on the
// loader's path); the stand-in's call log shows what the library was asked.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "StandInControl.h"
#include "backends/cVISAComm.h"

namespace {

using namespace std::chrono;

constexpr const char* kUsb = "USB0::0x1F5C::0x0123::ab12::INSTR";
constexpr int kWarning = 0x3FFF0084;  // a success with a remark

struct Visa : ::testing::Test {
    Visa() : lib("libvisa.so") {
        reset = lib.Get<void (*)()>("visasim_Reset");
        add = lib.Get<int (*)(const char*, const char*)>("visasim_AddResource");
        statusNext = lib.Get<void (*)(const char*, int)>("visasim_StatusNext");
        request = lib.Get<int (*)(const char*, int)>("visasim_RequestService");
        clearLog = lib.Get<void (*)()>("visasim_ClearLog");
    }
    void SetUp() override {
        ASSERT_TRUE(lib.ok() && reset && add) << "stand-in libvisa.so not on the loader's path";
        reset();
        for (const char* r : {"GPIB0::5::INSTR", kUsb, "ASRL1::INSTR", "TCPIP0::10.0.0.9::inst0::INSTR",
                              "FOO0::1::INSTR", "USB0::0x0957::0x1F5C::other::INSTR"})
            ASSERT_EQ(add(r, "model=3"), 0);
        ASSERT_EQ(add("GPIB0::6::INSTR", "model=3;silent"), 0);
        ASSERT_EQ(add("GPIB0::7::INSTR", "model=3;noterm"), 0);
    }
    std::vector<std::string> Log() const { return lib.Lines("visasim_CallLog"); }
    int Count(const std::string& prefix) const { return lib.CountLines("visasim_CallLog", prefix); }
    // As the Lnk layer leaves a connection.
    bool Open(cNIVISA& c, const char* address) {
        return c.Initialize(address) == 0 && c.SetTerm(2, 1) == 0 && c.SetTimeout(30000) == 0;
    }
    std::string Attr(const cNIVISA& c, const char* attr, int value) const {
        return "viSetAttribute(" + std::to_string(c.m_session) + "," + attr + "," + std::to_string(value) + ")";
    }
    testsupport::StandIn lib;
    void (*reset)() = nullptr;
    int (*add)(const char*, const char*) = nullptr;
    void (*statusNext)(const char*, int) = nullptr;
    int (*request)(const char*, int) = nullptr;
    void (*clearLog)() = nullptr;
};

long long MsSince(steady_clock::time_point t0) {
    return duration_cast<milliseconds>(steady_clock::now() - t0).count();
}

TEST_F(Visa, AddressesAndResourceKinds) {
    const struct {
        const char* address;
        int error;
        int kind;
    } cases[] = {
        {"GPIB0::5::INSTR", 0, 1},
        {"ASRL1::INSTR", 0, 2},  // VISA's name for a serial port
        {kUsb, 0, 7},
        {"TCPIP0::10.0.0.9::inst0::INSTR", 0, 8},
        {"ab12", 0, 7},  // the serial number of a maker USB instrument
        {"AB12", ErrNoDevice, 0},  // matched exactly
        {"1F5C", ErrNoDevice, 0},  // another field of the name is no serial number
        {"other", ErrNoDevice, 0},  // not a maker instrument
        {"FOO0::1::INSTR", ErrConnect, 0},
        {"GPIB0::9::INSTR", ErrNoDevice, 0},
        {"", ErrParameter, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        cNIVISA v;
        EXPECT_EQ(v.Initialize(c.address), c.error == 0 ? 0 : 1);
        EXPECT_EQ(v.GetLastError(), c.error);
        EXPECT_EQ(v.m_kind, c.kind);
        EXPECT_EQ(v.m_open.load(), c.error == 0 ? 1 : 0);
    }
    // The session of a resource of unknown kind is not left open.
    clearLog();
    cNIVISA v;
    v.Initialize("FOO0::1::INSTR");
    EXPECT_EQ(Count("viClose"), 1);
}

TEST_F(Visa, PositiveStatusesAreSuccess) {
    cNIVISA v;
    statusNext("viOpen", 0x3FFF007D);  // the device did not answer to the open
    ASSERT_TRUE(Open(v, "GPIB0::5::INSTR"));
    statusNext("viSetAttribute", kWarning);
    EXPECT_EQ(v.SetTimeout(2000), 0);
    EXPECT_EQ(v.GetDetailLastError(), kWarning);
    statusNext("viWrite", kWarning);
    EXPECT_EQ(v.Send("*IDN?"), 0);
    char buf[128];
    int len = 0;
    EXPECT_EQ(v.Receive(buf, sizeof buf, &len), 0);
    EXPECT_GT(len, 0);
    statusNext("viSetAttribute", static_cast<int>(0xBFFF001D));
    EXPECT_EQ(v.SetTimeout(2000), 1);
    EXPECT_EQ(v.GetLastError(), ErrSystem);
}

TEST_F(Visa, Terminators) {
    cNIVISA gpib, usb;
    ASSERT_TRUE(Open(gpib, "GPIB0::5::INSTR"));
    ASSERT_TRUE(Open(usb, kUsb));
    clearLog();
    EXPECT_EQ(gpib.SetTerm(0, 0), 0);  // CR LF reads like CR
    EXPECT_EQ(Count(Attr(gpib, "0x3FFF0018", 13)), 1);
    EXPECT_EQ(Count(Attr(gpib, "0x3FFF0038", 1)), 1);
    EXPECT_EQ(Count(Attr(gpib, "0x3FFF0016", 0)), 1);
    clearLog();
    EXPECT_EQ(usb.SetTerm(3, 0), 0);  // USB: no termination character, END always
    EXPECT_EQ(Count("viSetAttribute(" + std::to_string(usb.m_session) + ",0x3FFF0018"), 0);
    EXPECT_EQ(Count("viSetAttribute(" + std::to_string(usb.m_session) + ",0x3FFF0038"), 0);
    EXPECT_EQ(Count(Attr(usb, "0x3FFF0016", 1)), 1);
    EXPECT_EQ(gpib.SetTerm(4, 0), 1);
    EXPECT_EQ(gpib.GetLastError(), ErrParameter);
}

TEST_F(Visa, RepliesLongerThanTheBufferAndSilentDevices) {
    cNIVISA v;
    ASSERT_TRUE(Open(v, "GPIB0::5::INSTR"));
    ASSERT_EQ(v.Send("*IDN?"), 0);
    char small[9];
    std::memset(small, '#', sizeof small);
    int len = 0;
    EXPECT_EQ(v.Receive(small, 8, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(v.GetLastError(), ErrBufferTooSmall);
    EXPECT_EQ(small[8], '#');  // nothing written behind the data
    EXPECT_EQ(v.CheckEnd(), 1);
    char rest[128];
    EXPECT_EQ(v.Receive(rest, sizeof rest, &len), 0);
    EXPECT_EQ(rest[len - 1], '\n');
    EXPECT_EQ(v.CheckEnd(), 0);

    for (const char* address : {"GPIB0::6::INSTR", "GPIB0::7::INSTR"}) {
        SCOPED_TRACE(address);
        cNIVISA quiet;
        ASSERT_TRUE(Open(quiet, address));
        ASSERT_EQ(quiet.SetTimeout(300), 0);
        ASSERT_EQ(quiet.Send("*IDN?"), 0);
        char buf[128];
        const auto t0 = steady_clock::now();
        EXPECT_EQ(quiet.Receive(buf, sizeof buf, &len), 1);
        EXPECT_EQ(quiet.GetLastError(), ErrTimeout);
        EXPECT_LT(MsSince(t0), 2000);
        char text[16];  // the description is cut to the caller's size
        EXPECT_EQ(quiet.CheckError(1, "x", text, sizeof text), 0);
        EXPECT_EQ(std::strlen(text), 15u);
    }
}

// With no block pending (as after "#10") there is nothing left to read.
TEST_F(Visa, BlockDataWithNothingPendingEndsAtOnce) {
    cNIVISA v;
    ASSERT_TRUE(Open(v, "GPIB0::5::INSTR"));
    clearLog();
    char buf[16];
    int len = -1, end = 0;
    EXPECT_EQ(v.ReceiveBlockData(buf, sizeof buf, &len, &end), 0);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(Count("viRead"), 0);
}

TEST_F(Visa, ServiceRequestWait) {
    cNIVISA v;
    ASSERT_TRUE(Open(v, "GPIB0::5::INSTR"));
    unsigned char stb = 0xFF;
    clearLog();
    // No time to wait: the status byte at once.
    EXPECT_EQ(v.WaitSRQ(&stb, 0), 0);
    EXPECT_EQ(stb, 0);
    EXPECT_EQ(Count("viWaitOnEvent"), 0);
    EXPECT_EQ(Count("viReadSTB"), 1);
    // 2500 ms in slices of 1000, 1000 and 500.
    clearLog();
    EXPECT_EQ(v.WaitSRQ(&stb, 2500), 1);
    EXPECT_EQ(v.GetLastError(), ErrTimeout);
    const std::string s = std::to_string(v.m_session);
    EXPECT_EQ(Count("viWaitOnEvent(" + s + ",1000)"), 2);
    EXPECT_EQ(Count("viWaitOnEvent(" + s + ",500)"), 1);
    // The timed-out wait left no waiting flag for an abort to "succeed" on.
    EXPECT_EQ(v.AbortWaitSRQ(), 1);
    EXPECT_EQ(v.GetLastError(), ErrNotOpen);

    std::thread later([&] {
        std::this_thread::sleep_for(milliseconds(100));
        request("GPIB0::5::INSTR", 0x10);
    });
    EXPECT_EQ(v.WaitSRQ(&stb, 5000), 0);
    EXPECT_EQ(stb, 0x50);
    later.join();

    // A failed wait is an error, not a service request with status byte 0.
    statusNext("viWaitOnEvent", static_cast<int>(0xBFFF0026));
    EXPECT_EQ(v.WaitSRQ(&stb, 5000), 1);
    EXPECT_EQ(v.GetLastError(), ErrSystem);

    // An abort from another thread ends the wait within one slice.
    std::thread abort([&] {
        std::this_thread::sleep_for(milliseconds(100));
        v.AbortWaitSRQ();
    });
    const auto t0 = steady_clock::now();
    EXPECT_EQ(v.WaitSRQ(&stb, 10000), 0);
    EXPECT_LT(MsSince(t0), 2500);
    abort.join();
}

std::atomic<int> g_calls{0};
std::atomic<int> g_lastStb{-1};
void Callback(int id, int stb, int p1, int p2) {
    if (id == 3 && p1 == 11 && p2 == 22) g_lastStb = stb;
    ++g_calls;
}

TEST_F(Visa, CallbackCanBeSetAgainAfterAReset) {
    cNIVISA v;
    ASSERT_TRUE(Open(v, "GPIB0::5::INSTR"));
    g_calls = 0;
    ASSERT_EQ(v.SetCallback(3, Callback, 11, 22), 0);
    EXPECT_EQ(v.SetCallback(3, Callback, 11, 22), 1);  // one at a time
    ASSERT_EQ(request("GPIB0::5::INSTR", 0x01), 0);
    EXPECT_EQ(g_calls.load(), 1);
    EXPECT_EQ(g_lastStb.load(), 0x41);
    ASSERT_EQ(v.ResetCallback(), 0);
    EXPECT_EQ(v.ResetCallback(), 1);
    EXPECT_EQ(v.GetLastError(), ErrSystem);
    // Set again: the handler is enabled again, and requests reach it.
    ASSERT_EQ(v.SetCallback(3, Callback, 11, 22), 0);
    ASSERT_EQ(request("GPIB0::5::INSTR", 0x02), 0);
    EXPECT_EQ(g_calls.load(), 2);
    EXPECT_EQ(g_lastStb.load(), 0x42);
}

TEST_F(Visa, Search) {
    cNIVISA probe;
    DeviceListEntry list[8];
    int count = 0;
    ASSERT_EQ(probe.SearchDevices(list, 8, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].address, "AB12");
    DeviceListEntryEx ex[8];
    ASSERT_EQ(probe.SearchDevicesEx(ex, 8, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(ex[0].idVendor, 0x1F5C);
    EXPECT_EQ(ex[0].idProduct, 0x0123);
    clearLog();
    ASSERT_EQ(probe.SearchDevices(list, 8, &count, "GPIB?*INSTR"), 0);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(list[2].address, "GPIB0::7::INSTR");
    EXPECT_EQ(Count("viClose"), 1);  // the find list
    ASSERT_EQ(probe.SearchDevices(list, 2, &count, "GPIB?*INSTR"), 0);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(probe.SearchDevices(list, 8, &count, "NONE?*"), 0);
    EXPECT_EQ(count, 0);
}

TEST(VisaUsbName, Parse) {
    cNIVISA::UsbResourceInfo r;
    ASSERT_EQ(cNIVISA::ParseUsbResource("USB0::0x1F5C::0x0123::ab12::INSTR", &r), 0);
    EXPECT_EQ(r.vendor, 0x1F5C);
    EXPECT_EQ(r.product, 0x0123);
    EXPECT_STREQ(r.serial, "ab12");
    EXPECT_EQ(r.interfaceNumber, 0);
    ASSERT_EQ(cNIVISA::ParseUsbResource("USB1::8028::291::S9::2::INSTR", &r), 0);
    EXPECT_EQ(r.board, 1);
    EXPECT_EQ(r.vendor, 8028);
    EXPECT_EQ(r.interfaceNumber, 2);
    const std::string longSerial = "USB0::0x1F5C::0x0123::" + std::string(80, 'S') + "::INSTR";
    ASSERT_EQ(cNIVISA::ParseUsbResource(longSerial.c_str(), &r), 0);
    EXPECT_EQ(std::strlen(r.serial), 63u);  // room for the NUL
    for (const char* bad : {"USB0::0x1F5C", "USB0::0x1F5C::0x0123", "USB0::0x1F5C::0x0123::", "US"})
        EXPECT_EQ(cNIVISA::ParseUsbResource(bad, &r), 1) << bad;
}

// Run with BUSGATE_VISA_LIBRARY naming a file that does not exist.
TEST(VisaNoLibrary, OpenAndSearchSayNoLibrary) {
    cNIVISA v;
    EXPECT_EQ(v.Initialize("GPIB0::5::INSTR"), 1);
    EXPECT_EQ(v.GetLastError(), ErrNoLibrary);
    DeviceListEntry list[2];
    int count = 5;
    EXPECT_EQ(v.SearchDevices(list, 2, &count, nullptr), 1);
    EXPECT_EQ(v.GetLastError(), ErrNoLibrary);
    EXPECT_EQ(count, 0);
}

}  // namespace
