// The Lnk and Ln layers over the handle table, with scripted backends.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "DeviceChange.h"
#include "FakeComm.h"
#include "LibraryState.h"
#include "UsbTmcHeader.h"
#include "busgate.h"

using namespace bgtest;

namespace {

// ResetLibraryState leaves every row free with ErrNotOpen as its last error, so an unopened but
// valid id such as 5 or 127 reports ErrNotOpen. For id 200, LnkGetLastError gives 0, and the
// ErrIllegalId is found through the detail and initialize errors instead.
TEST(LnkState, FreshRowsAreFree) {
    ResetLibraryState();
    EXPECT_EQ(LnkGetLastError(200), 0);
    EXPECT_EQ(LnkGetLastError(5), ErrNotOpen);
    EXPECT_EQ(busgate::State().rows[5].lastError, ErrNotOpen);
    EXPECT_EQ(LnkGetDetailLastError(200), ErrIllegalId);
    EXPECT_EQ(LnkGetInitializeError(), ErrIllegalId);
    EXPECT_EQ(LnkGetLastError(127), ErrNotOpen);
    EXPECT_EQ(LnkGetLastError(-1), ErrIllegalId);  // as unsigned: above 127
}

// Opens a connection for one test and finishes it at scope exit. id stays -1 if the open fails.
// The destructor finishes only a row still in use, so a test that already called LnkFinish is not
// finished twice.
struct OpenId {
    int id = -1;
    OpenId(int wire, const char* address) { EXPECT_EQ(LnkInitialize(wire, address, &id), 0); }
    ~OpenId() {
        if (id >= 0 && busgate::State().rows[id].inUse) LnkFinish(id);
    }
};

// The fake records every timeout set on it: 10000 ms during the open, then the 30000 ms default
// that the row's object keeps afterwards. The object also starts with terminator mode 2 and EOI
// on.
TEST(LnkOpen, StartsWithLfEoiAndThirtySeconds) {
    FakeWire<WireEther> w;
    OpenId c(WireEther, "10.0.0.9,admin,secret");
    ASSERT_EQ(c.id, 0);
    EXPECT_EQ(w.device.timeouts, (std::vector<int>{10000, 30000}));
    cCOMMBASE* obj = busgate::State().rows[c.id].object;
    EXPECT_EQ(obj->m_term, 2);
    EXPECT_EQ(obj->m_eoi, 1);
    EXPECT_EQ(obj->m_timeout, 30000);
    EXPECT_EQ(w.device.openedAddress, "10.0.0.9,admin,secret");
    // The row keeps no password.
    EXPECT_STREQ(busgate::State().rows[c.id].address, "10.0.0.9,admin,");
    EXPECT_EQ(LnkGetLastError(c.id), 0);
}

// The last argument of LnkInitializeEx counts in 100 ms steps, so 7 becomes a 700 ms open wait,
// and a negative value is clamped to 0. The timeouts list is cleared between the opens so that
// front() is the second open's first wait.
TEST(LnkOpen, OpenTimeoutUnitsAndNegative) {
    FakeWire<WireSocketTcp> w;
    int id = -1;
    ASSERT_EQ(LnkInitializeEx(WireSocketTcp, "h,1", &id, 7), 0);
    EXPECT_EQ(w.device.timeouts.front(), 700);
    LnkFinish(id);
    w.device.timeouts.clear();
    ASSERT_EQ(LnkInitializeEx(WireSocketTcp, "h,1", &id, -5), 0);
    EXPECT_EQ(w.device.timeouts.front(), 0);  // never a negative wait
    LnkFinish(id);
}

// Each candidate in the USB chain is tried in turn: WireUsb has no backend, WireUsb2 is created
// and fails to open, and WireUsb3 succeeds. Both created candidates get the leading number 12
// parsed from "12x", and the wire reported afterwards is the one that opened.
TEST(LnkOpen, FallbackChainsRecordTheWireThatOpened) {
    NoBackend none3(WireUsb);
    FakeWire<WireUsb2> w9;
    FakeWire<WireUsb3> w13;
    w9.device.failOpen = ErrNoDevice;
    OpenId c(WireUsb, "12x");
    int wire = 0;
    ASSERT_EQ(LnkGetWireInfo(c.id, &wire), 0);
    EXPECT_EQ(wire, WireUsb3);
    EXPECT_EQ(w9.device.openedWith, 12);
    EXPECT_EQ(w13.device.openedWith, 12);
    EXPECT_EQ(w9.device.destroyed, 1);  // the failed candidate was deleted
}

// With every earlier candidate missing, an open that starts at WireUsbTmc2 lands on WireUsbTmc3,
// which gets the address string unchanged. The block ends so that the row is finished before the
// failure cases run.
TEST(LnkOpen, FallbackFromUsbTmcAndFinalFailure) {
    NoBackend n5(WireUsbTmc), n7(WireUsbTmc2), n10(WireVisa);
    FakeWire<WireUsbTmc3> w12;
    {
        OpenId c(WireUsbTmc2, "414243");
        int wire = 0;
        LnkGetWireInfo(c.id, &wire);
        EXPECT_EQ(wire, WireUsbTmc3);
        EXPECT_EQ(w12.device.openedAddress, "414243");
    }
    // With the only present candidate failing, the open returns 1, sets id to -1 and keeps that
    // candidate's error as the initialize error.
    w12.device.failOpen = ErrNoDevice;
    int id = 99;
    EXPECT_EQ(LnkInitialize(WireUsbTmc, "414243", &id), 1);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(LnkGetInitializeError(), ErrNoDevice);
    // Every candidate missing: the library error.
    NoBackend n12(WireUsbTmc3);
    EXPECT_EQ(LnkInitialize(WireUsbTmc, "41", &id), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrNoLibrary);
}

// Wires 0 and 14 are outside the accepted range, and a null id pointer is refused. Each returns 1
// with ErrParameter, and for wire 0 the id is still overwritten with -1.
TEST(LnkOpen, BadArguments) {
    int id = 5;
    EXPECT_EQ(LnkInitialize(0, "x", &id), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrParameter);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(LnkInitialize(14, "x", &id), 1);
    EXPECT_EQ(LnkInitialize(WireEther, "x", nullptr), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrParameter);
}

// A GPIB open calls SetIFC on the new backend, so its failure fails the open with ErrInterface.
// The Device is static because the factory must be a captureless lambda to convert to
// BackendFactoryFn. The old factory is put back at the end.
TEST(LnkOpen, GpibOpenNeedsInterfaceClear) {
    class NoIfc : public FakeComm {
    public:
        using FakeComm::FakeComm;
        int SetIFC(int) override { return Fail(ErrInterface); }
    };
    static Device dev;
    BackendFactoryFn prev = ReplaceBackendFactory(WireGpib, []() -> cCOMMBASE* { return new NoIfc(&dev); });
    int id = 0;
    EXPECT_EQ(LnkInitialize(WireGpib, "5", &id), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrInterface);
    ReplaceBackendFactory(WireGpib, prev);
}

// The 127 opens take ids 0 through 126 in order, and the 128th fails because 127 is not handed
// out. The destroyed count stays at 127, so the failed open destroyed no backend object.
TEST(LnkTable, Id127IsNeverHandedOut) {
    FakeWire<WireSocketTcp> w;
    std::vector<int> ids;
    for (int i = 0; i < 127; ++i) {
        int id = -1;
        ASSERT_EQ(LnkInitialize(WireSocketTcp, "h,1", &id), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 126);
    int id = 0;
    EXPECT_EQ(LnkInitialize(WireSocketTcp, "h,1", &id), 1);
    EXPECT_NE(LnkGetInitializeError(), 0);
    EXPECT_EQ(id, -1);
    for (int i : ids) EXPECT_EQ(LnkFinish(i), 0);
    EXPECT_EQ(w.device.finishes, 127);
    EXPECT_EQ(w.device.destroyed, 128 - 1);
}

// After LnkFinish the row is free again: the backend is destroyed once, later calls on the id fail
// with ErrNotOpen, and a second finish returns 1. Id 128 is outside the table, so its error goes
// to the initialize error rather than to a row.
TEST(LnkRow, FinishFreesRow) {
    FakeWire<WireSocketTcp> w;
    int id = -1;
    ASSERT_EQ(LnkInitialize(WireSocketTcp, "h,1", &id), 0);
    EXPECT_EQ(LnkFinish(id), 0);
    EXPECT_EQ(w.device.destroyed, 1);
    EXPECT_EQ(LnkSend(id, "X"), 1);
    EXPECT_EQ(LnkGetLastError(id), ErrNotOpen);
    EXPECT_EQ(LnkFinish(id), 1);
    EXPECT_EQ(LnkSend(128, "X"), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrIllegalId);
}

// Each entry passes one bad argument on an open id and must return 1, set ErrParameter and send
// nothing. The ranges seen here are terminator 0..3, EOI and REN 0..1, no negative sizes or
// timeouts, and no zero send lengths.
TEST(LnkRow, ArgumentChecksGiveParameterError) {
    FakeWire<WireSocketTcp> w;
    OpenId c(WireSocketTcp, "h,1");
    const int id = c.id;
    char buf[8] = "xxxxxxx";
    int len = 7, end = 3;
    unsigned char stb = 0;
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"SetTerm 4,0", [&] { return LnkSetTerm(id, 4, 0); }},
        {"SetTerm -1,0", [&] { return LnkSetTerm(id, -1, 0); }},
        {"SetTerm 0,2", [&] { return LnkSetTerm(id, 0, 2); }},
        {"SetRen 2", [&] { return LnkSetRen(id, 2); }},
        {"Send NULL", [&] { return LnkSend(id, nullptr); }},
        {"SendByLength 0", [&] { return LnkSendByLength(id, "a", 0); }},
        {"SendByLength NULL", [&] { return LnkSendByLength(id, nullptr, 3); }},
        {"SendOnly end 2", [&] { return LnkSendOnly(id, "a", 1, 2); }},
        {"SendOnly len -1", [&] { return LnkSendOnly(id, "a", -1, 1); }},
        {"Receive size -1", [&] { return LnkReceive(id, buf, -1, &len); }},
        {"Receive NULL buf", [&] { return LnkReceive(id, nullptr, 8, &len); }},
        {"Receive NULL len", [&] { return LnkReceive(id, buf, 8, nullptr); }},
        {"ReceiveOnly NULL buf", [&] { return LnkReceiveOnly(id, nullptr, 8, &len); }},
        {"ReceiveOnly size -1", [&] { return LnkReceiveOnly(id, buf, -1, &len); }},
        {"BlockHeader NULL", [&] { return LnkReceiveBlockHeader(id, nullptr); }},
        {"BlockData NULL buf", [&] { return LnkReceiveBlockData(id, nullptr, 8, &len, &end); }},
        {"BlockData size -1", [&] { return LnkReceiveBlockData(id, buf, -1, &len, &end); }},
        {"SetTimeout -1", [&] { return LnkSetTimeout(id, -1); }},
        {"StatusByte NULL", [&] { return LnkGetStatusByte(id, nullptr); }},
        {"WaitSRQ NULL", [&] { return LnkWaitSRQ(id, nullptr, 1); }},
        {"WaitSRQ -1", [&] { return LnkWaitSRQ(id, &stb, -1); }},
        {"SetCallback NULL", [&] { return LnkSetCallback(id, nullptr, 0, 0); }},
        {"CheckError NULL text", [&] { return LnkCheckError(id, 1, "m", nullptr); }},
        {"CheckError NULL msg", [&] { return LnkCheckError(id, 1, nullptr, buf); }},
        {"SetCmd NULL", [&] { return LnkSetCmd(id, nullptr); }},
        {"WriteHeader -1", [&] { return LnkWriteHeader(id, -1); }},
        {"SendByLength2 0", [&] { return LnkSendByLength2(id, "a", 1, 0, 0); }},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(LnkSetTerm(id, 2, 1), 0);  // last error back to 0
        // The case name is streamed so that a failure names the call that broke the rule.
        EXPECT_EQ(c.call(), 1) << c.what;
        EXPECT_EQ(LnkGetLastError(id), ErrParameter) << c.what;
    }
    EXPECT_EQ(LnkGetLastError(id), ErrParameter);
    // No case put anything on the wire, even though the id stayed open throughout.
    EXPECT_TRUE(w.device.Sent().empty());

    // Failing receives still hand back cleared outputs. ReceiveOnly with a null length pointer
    // zero-terminates buf, and ReceiveBlockData with a null end pointer sets len to 0 and empties
    // buf. len starts at 5 and buf holds "abc" so that the clearing shows.
    len = 5;
    EXPECT_EQ(LnkReceiveOnly(id, buf, 8, nullptr), 1);
    EXPECT_EQ(buf[0], 0);
    std::strcpy(buf, "abc");
    EXPECT_EQ(LnkReceiveBlockData(id, buf, 8, &len, nullptr), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], 0);
    // A valid SetTerm clears the row's last error back to 0, and mode 3 is inside the terminator
    // range.
    EXPECT_EQ(LnkSetTerm(id, 3, 1), 0);
    EXPECT_EQ(LnkGetLastError(id), 0);
}

// LnkSetTimeout counts in 100 ms steps and caps the backend value at 1000000000 ms: 25 gives 2500,
// and 20000000 (2000000000 ms) hits the cap. LnkWaitSRQ uses the same steps but caps at 100000000
// ms.
TEST(LnkRow, TimeoutUnits) {
    FakeWire<WireVxi11> w;
    OpenId c(WireVxi11, "host");
    ASSERT_EQ(LnkSetTimeout(c.id, 20000000), 0);
    EXPECT_EQ(w.device.lastTimeout, 1000000000);
    ASSERT_EQ(LnkSetTimeout(c.id, 25), 0);
    EXPECT_EQ(w.device.lastTimeout, 2500);
    unsigned char stb = 0;
    w.device.PostSrq(0x41);
    ASSERT_EQ(LnkWaitSRQ(c.id, &stb, 20000000), 0);
    EXPECT_EQ(w.device.lastWaitMs, 100000000);
    EXPECT_EQ(stb, 0x41);
    ASSERT_EQ(LnkWaitSRQ(c.id, &stb, 1), 1);  // nothing pending: 100 ms, then time-out
    EXPECT_EQ(w.device.lastWaitMs, 100);
    EXPECT_EQ(LnkGetLastError(c.id), ErrTimeout);
}

// GPIB refuses the local-control calls with ErrIllegalId. It refuses the pipe-number, USB check
// and tag calls with ErrNotSupported, while SetIFC accepts even -3.
TEST(LnkRow, WireRulesOnGpib) {
    FakeWire<WireGpib> w;
    OpenId c(WireGpib, "5");
    int pipe = 0;
    EXPECT_EQ(LnkGotoLocal(c.id), 1);
    EXPECT_EQ(LnkGetLastError(c.id), ErrIllegalId);
    EXPECT_EQ(LnkLocalLockout(c.id), 1);
    EXPECT_EQ(LnkGetPipeNo(c.id, 0, &pipe), 1);
    EXPECT_EQ(LnkGetLastError(c.id), ErrNotSupported);
    EXPECT_EQ(LnkAbortPipe(c.id, 1), 1);
    EXPECT_EQ(LnkGetLastError(c.id), 0);
    EXPECT_EQ(LnkResetPipe(c.id, 1), 1);
    EXPECT_EQ(LnkGetLastError(c.id), 0);
    EXPECT_EQ(LnkCheckUSB(c.id), 1);
    EXPECT_EQ(LnkGetLastError(c.id), ErrNotSupported);
    unsigned char tag = 0;
    EXPECT_EQ(LnkGetTagNo(c.id, &tag), 1);
    EXPECT_EQ(LnkGetLastError(c.id), ErrNotSupported);
    EXPECT_EQ(LnkSetIFC(c.id, -3), 0);
}

// Ten queued bytes read into a buffer of 4 give different results by wire. VXI-11 returns 1 with
// ErrBufferTooSmall but still fills len and the first four bytes. Raw TCP returns 0, and
// LnkCheckEnd then gives 1.
TEST(LnkRow, ReceiveReportsMoreDataOnMessageWires) {
    FakeWire<WireVxi11> w8;
    FakeWire<WireSocketTcp> w11;
    OpenId a(WireVxi11, "h");
    OpenId b(WireSocketTcp, "h,1");
    char buf[8] = {};
    int len = 0;
    w8.device.Queue("0123456789");
    EXPECT_EQ(LnkReceive(a.id, buf, 4, &len), 1);
    EXPECT_EQ(LnkGetLastError(a.id), ErrBufferTooSmall);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    w11.device.Queue("0123456789");
    EXPECT_EQ(LnkReceive(b.id, buf, 4, &len), 0);
    EXPECT_EQ(LnkCheckEnd(b.id), 1);
    EXPECT_EQ(LnkGetLastError(b.id), 0);
    w11.device.failReceive = ErrReceive;
    // len starts at 9 so that the failing receive is seen resetting it to 0.
    len = 9;
    EXPECT_EQ(LnkReceive(b.id, buf, 4, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(LnkGetLastError(b.id), ErrReceive);
}

// LnkCheckError returns the code it was given and copies at most 1023 characters plus a terminator
// into text. text holds 2100 'Z' bytes, so the untouched byte at 1024 shows nothing was written
// past the terminator. A short message is copied whole.
TEST(LnkRow, CheckErrorCopiesTerminatedText) {
    FakeWire<WireSocketTcp> w;
    OpenId c(WireSocketTcp, "h,1");
    std::string longMsg(2000, 'm');
    std::vector<char> text(2100, 'Z');
    EXPECT_EQ(LnkCheckError(c.id, 17, longMsg.c_str(), text.data()), 17);
    EXPECT_EQ(std::strlen(text.data()), 1023u);
    EXPECT_EQ(text[1024], 'Z');
    char small[8];
    EXPECT_EQ(LnkCheckError(c.id, 0, "abc", small), 0);
    EXPECT_STREQ(small, "abc");
}

// GPIB has no device search (ErrNotSupported), and wire 0 gives ErrSystem. Null list or count
// pointers give ErrParameter. Each failure returns 1 and reports through the initialize error.
TEST(LnkSearch, WiresAndChecks) {
    DeviceListEntry list[4];
    int count = 0;
    EXPECT_EQ(LnkSearchDevices(WireGpib, list, 4, &count, nullptr), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrNotSupported);
    EXPECT_EQ(LnkSearchDevices(0, list, 4, &count, nullptr), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrSystem);
    EXPECT_EQ(LnkSearchDevices(WireVxi11, nullptr, 4, &count, nullptr), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrParameter);
    EXPECT_EQ(LnkSearchDevices(WireVxi11, list, 4, nullptr, nullptr), 1);
}

// Three found addresses go into a list of 2: count is capped at the list size, entries keep the
// backend's order, and the option string reaches the backend unchanged. A backend search failure
// returns 1 with that backend's error.
TEST(LnkSearch, PassesOptionAndCapsCount) {
    FakeWire<WireVxi11> w;
    w.device.found = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
    DeviceListEntry list[2];
    int count = 0;
    ASSERT_EQ(LnkSearchDevices(WireVxi11, list, 2, &count, "127.255.255.255"), 0);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(list[1].address, "192.0.2.2");
    EXPECT_EQ(w.device.searchOption, "127.255.255.255");
    w.device.searchFail = ErrSend;
    EXPECT_EQ(LnkSearchDevices(WireVxi11, list, 2, &count, nullptr), 1);
    EXPECT_EQ(LnkGetInitializeError(), ErrSend);
}

// WireUsbTmc2 joins the WireUsbTmc2, WireVisa and WireUsbTmc3 searches in that order and stops at
// the list size, giving A1, V1, V2, W1 with W2 dropped. list[2] is V2 in the hex form, and the
// WireUsbTmc3 entry brings its own idVendor.
TEST(LnkSearch, UsbTmcWireJoinsThreeSearches) {
    FakeWire<WireUsbTmc2> w7;
    FakeWire<WireVisa> w10;
    FakeWire<WireUsbTmc3> w12;
    w7.device.found = {"A1"};
    w10.device.found = {"V1", "V2"};
    w12.device.found = {"W1", "W2"};
    DeviceListEntryEx list[4];
    int count = 0;
    ASSERT_EQ(LnkSearchDevicesEx(WireUsbTmc2, list, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 4);
    EXPECT_STREQ(list[0].address, "A1");
    // VISA lists serial numbers as they are: in the joined list they take
    // the wire's form, hex-encoded.
    EXPECT_STREQ(list[2].address, "5632");
    EXPECT_STREQ(list[3].address, "W1");
    EXPECT_EQ(list[3].idVendor, 0x1F5C);
    // The first search failing alone sets the cause but the others still count.
    w7.device.searchFail = ErrNoDevice;
    ASSERT_EQ(LnkSearchDevicesEx(WireUsbTmc2, list, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(LnkGetInitializeError(), ErrNoDevice);
    // Wire 5 searches with the wire-7 backend only.
    ASSERT_EQ(LnkSearchDevicesEx(WireUsbTmc, list, 4, &count, nullptr), 1);
    w7.device.searchFail = 0;
    // With that failure cleared, only A1 is counted.
    ASSERT_EQ(LnkSearchDevicesEx(WireUsbTmc, list, 4, &count, nullptr), 0);
    EXPECT_EQ(count, 1);
}

// Wire-7 backend with raw message access.
class RawTmc : public FakeComm, public cUSBTMCRawAccess {
public:
    explicit RawTmc(Device* d) : FakeComm(d) {}
    uint8_t CurrentTag() override { return tag; }
    // Uses the library's own NextUsbTmcTag, so the test sees the library's step from 255 to 1.
    void AdvanceTag() override { tag = busgate::NextUsbTmcTag(tag); }
    // Records each transfer, unless failWrite holds a code, which is returned without recording
    // anything.
    int WriteBulkOut(const unsigned char* data, int len) override {
        if (failWrite) return failWrite;
        written.emplace_back(data, data + len);
        return 0;
    }
    // Answers every read with up to three bytes of "abc", clipped to size, and reports end as eom
    // so that a test can make the message look unfinished.
    int ReadDevDepMsgIn(char* buf, int size, int* len, int* end) override {
        const int n = std::min(size, 3);
        std::memcpy(buf, "abc", static_cast<size_t>(n));
        *len = n;
        *end = eom;
        return 0;
    }
    // These are static so that the test can set and read them on an object the factory creates.
    // Each test using them must reset them first, and the tag starts at 255 to show the wrap.
    static inline uint8_t tag = 255;
    static inline int failWrite = 0;
    static inline int eom = 1;
    static inline std::vector<std::vector<unsigned char>> written;
};

// The tag moves 255, 1, 2, 3 as headers and transfers succeed, and each step is checked through
// LnkGetTagNo or the bytes that reach WriteBulkOut.
TEST(LnkUsbTmcExtras, HeaderTagAndTransfers) {
    static Device dev;
    RawTmc::tag = 255;
    RawTmc::failWrite = 0;
    RawTmc::eom = 1;
    RawTmc::written.clear();
    BackendFactoryFn prev =
        ReplaceBackendFactory(WireUsbTmc2, []() -> cCOMMBASE* { return new RawTmc(&dev); });
    {
        OpenId c(WireUsbTmc2, "41");
        unsigned char tag = 0;
        ASSERT_EQ(LnkGetTagNo(c.id, &tag), 0);
        EXPECT_EQ(tag, 255);
        // The 12-byte request carries message id 2, tag 255, its complement 0, and 0x1234
        // little-endian as the transfer size.
        ASSERT_EQ(LnkWriteHeader(c.id, 0x1234), 0);
        const std::vector<unsigned char> request = {2, 255, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(RawTmc::written.back(), request);
        ASSERT_EQ(LnkGetTagNo(c.id, &tag), 0);
        EXPECT_EQ(tag, 1);  // 255 is followed by 1

        // With end 1 the attributes byte is 1 and a '\n' follows the five bytes, so the transfer
        // size is 6. The 12 + 6 bytes are zero-padded to 20, and tag 1 travels with its complement
        // 0xFE.
        ASSERT_EQ(LnkSendByLength2(c.id, "HELLOxxxx", 5, 5, 1), 0);
        const std::vector<unsigned char> out = {1, 1, 0xFE, 0, 6, 0, 0, 0, 1, 0, 0, 0,
                                                'H', 'E', 'L', 'L', 'O', '\n', 0, 0};
        EXPECT_EQ(RawTmc::written.back(), out);
        // Only copyLen bytes are read from the caller; the rest is zero.
        ASSERT_EQ(LnkSendByLength2(c.id, "AB", 2, 5, 0), 0);
        // Here the transfer size is 5 with attributes 0 and no '\n'. The 12 + 5 bytes also pad to
        // 20, and the tag is now 2.
        const std::vector<unsigned char> out2 = {1, 2, 0xFD, 0, 5, 0, 0, 0, 0, 0, 0, 0,
                                                 'A', 'B', 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(RawTmc::written.back(), out2);

        // An ErrTimeout from the write comes back as the row's last error.
        RawTmc::failWrite = ErrTimeout;
        EXPECT_EQ(LnkWriteHeader(c.id, 4), 1);
        EXPECT_EQ(LnkGetLastError(c.id), ErrTimeout);
        EXPECT_EQ(LnkGetTagNo(c.id, &tag), 0);
        EXPECT_EQ(tag, 3);  // a failed header leaves the tag alone
        // Here the write's code 0x7777 is reported to the caller as ErrSend.
        RawTmc::failWrite = 0x7777;
        EXPECT_EQ(LnkSendByLength2(c.id, "AB", 2, 2, 0), 1);
        EXPECT_EQ(LnkGetLastError(c.id), ErrSend);
        RawTmc::failWrite = 0;

        char buf[8];
        int len = 0, end = 0;
        // The message is read straight from the backend. With eom set it gives the three bytes and
        // end 1. With eom cleared it still fills len but fails with ErrBufferTooSmall. A null end
        // pointer is a parameter error.
        EXPECT_EQ(LnkReceiveWithoutWriteHeader(c.id, buf, 8, &len, &end), 0);
        EXPECT_EQ(len, 3);
        EXPECT_EQ(end, 1);
        RawTmc::eom = 0;
        EXPECT_EQ(LnkReceiveWithoutWriteHeader(c.id, buf, 8, &len, &end), 1);
        EXPECT_EQ(LnkGetLastError(c.id), ErrBufferTooSmall);
        EXPECT_EQ(len, 3);
        EXPECT_EQ(LnkReceiveWithoutWriteHeader(c.id, buf, 8, &len, nullptr), 1);
        EXPECT_EQ(LnkGetLastError(c.id), ErrParameter);
    }
    // Restores the factory so that later WireUsbTmc2 tests get the usual fake.
    ReplaceBackendFactory(WireUsbTmc2, prev);
}

// Each case encodes a header and decodes the 12 bytes back. Byte 2 is the bitwise complement of
// the tag in byte 1, for example 7 and 0xF8. The transfer size sits little-endian in bytes 4..7,
// so 0x01020304 becomes 4, 3, 2, 1, followed by attributes and the terminator character.
TEST(LnkUsbTmcExtras, HeaderCodec) {
    struct Case {
        UsbTmcHeader h;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {{2, 7, 0xF8, 0, 100, 0, 0, {0, 0}}, {2, 7, 0xF8, 0, 100, 0, 0, 0, 0, 0, 0, 0}},
        {{1, 1, 0xFE, 0, 0x01020304, 1, 0, {0, 0}}, {1, 1, 0xFE, 0, 4, 3, 2, 1, 1, 0, 0, 0}},
        {{2, 0x80, 0x7F, 0, 0xFFFFFFFF, 2, '\n', {0, 0}}, {2, 0x80, 0x7F, 0, 255, 255, 255, 255, 2, '\n', 0, 0}},
    };
    for (const auto& c : cases) {
        unsigned char out[12];
        busgate::EncodeUsbTmcHeader(c.h, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 12), c.bytes);
        UsbTmcHeader back;
        ASSERT_TRUE(busgate::DecodeUsbTmcHeader(c.bytes.data(), 12, &back));
        EXPECT_EQ(back.transferSize, c.h.transferSize);
        EXPECT_EQ(back.attributes, c.h.attributes);
        EXPECT_EQ(back.termChar, c.h.termChar);
    }
    // Decoding fails when byte 2 is not the tag's complement (here 7 next to 7) and when fewer
    // than 12 bytes are given.
    const unsigned char badTag[12] = {2, 7, 7, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    UsbTmcHeader h;
    EXPECT_FALSE(busgate::DecodeUsbTmcHeader(badTag, 12, &h));
    EXPECT_FALSE(busgate::DecodeUsbTmcHeader(badTag, 11, &h));
}

// Each round trip gives the encoder exactly 2n+1 bytes and the decoder n/2+1, the smallest sizes
// that hold the result and its terminator. The encoder writes upper-case hex, so "\xC9" becomes
// "C9", and the empty string stays empty.
TEST(LnkSerialNumber, Codec) {
    struct Case {
        const char* serial;
        const char* hex;
    } cases[] = {{"abc", "616263"}, {"", ""}, {"\xC9", "C9"}, {"Z9 ", "5A3920"}};
    for (const auto& c : cases) {
        char out[32] = "junk";
        ASSERT_EQ(LnkEncodeSerialNumber(out, static_cast<int>(2 * std::strlen(c.serial) + 1), c.serial), 0);
        EXPECT_STREQ(out, c.hex);
        char back[32] = "junk";
        ASSERT_EQ(LnkDecodeSerialNumber(back, static_cast<int>(std::strlen(c.hex) / 2 + 1), c.hex), 0);
        EXPECT_STREQ(back, c.serial);
    }
    // Six bytes cannot hold the six hex digits of "abc" plus the terminator, so the call fails and
    // leaves out as it was; seven bytes are enough.
    char out[16] = "keep";
    EXPECT_EQ(LnkEncodeSerialNumber(out, 6, "abc"), ErrBufferTooSmall);
    EXPECT_STREQ(out, "keep");  // nothing written on failure
    EXPECT_EQ(LnkEncodeSerialNumber(out, 7, "abc"), 0);
    EXPECT_EQ(LnkEncodeSerialNumber(nullptr, 7, "abc"), ErrParameter);
    EXPECT_EQ(LnkEncodeSerialNumber(out, 7, nullptr), ErrParameter);
    // A negative size fails with ErrBufferTooSmall even for an empty serial.
    EXPECT_EQ(LnkEncodeSerialNumber(out, -1, ""), ErrBufferTooSmall);
    // A trailing odd digit is dropped, so "61626" gives "ab", and lower-case hex is accepted. A
    // size of 2 cannot hold "ab" plus its terminator.
    EXPECT_EQ(LnkDecodeSerialNumber(out, 16, "61626"), 0);
    EXPECT_STREQ(out, "ab");
    EXPECT_EQ(LnkDecodeSerialNumber(out, 16, "6162c9"), 0);
    EXPECT_STREQ(out, "ab\xC9");
    EXPECT_EQ(LnkDecodeSerialNumber(out, 2, "6162"), ErrBufferTooSmall);
    EXPECT_EQ(LnkDecodeSerialNumber(nullptr, 2, "61"), ErrParameter);
    // The Ln form of the encoder gives the same result.
    EXPECT_EQ(LnEncodeSerialNumber(out, 16, "A"), 0);
    EXPECT_STREQ(out, "41");
}

// For these two calls the Ln names resolve to the same addresses as their Lnk twins. The rest of
// the test drives an open, a ping-pong exchange and a finish through Ln names, with the same 10000
// ms open wait as Lnk.
TEST(LnEntryPoints, SameBehaviourAndSharedNames) {
    EXPECT_EQ(reinterpret_cast<void*>(&LnGetLastError), reinterpret_cast<void*>(&LnkGetLastError));
    EXPECT_EQ(reinterpret_cast<void*>(&LnCheckUSB), reinterpret_cast<void*>(&LnkCheckUSB));
    FakeWire<WireSocketTcp> w;
    int id = -1;
    ASSERT_EQ(LnInitialize(WireSocketTcp, "h,1", &id), 0);
    EXPECT_EQ(w.device.timeouts.front(), 10000);
    w.device.responder = [](const std::string&) { return std::vector<std::string>{"pong"}; };
    ASSERT_EQ(LnSend(id, "ping"), 0);
    char buf[8];
    int len = 0;
    ASSERT_EQ(LnReceive(id, buf, 8, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "pong");
    EXPECT_EQ(LnReceive(id, buf, 8, nullptr), 1);
    EXPECT_EQ(LnGetLastError(id), ErrParameter);
    EXPECT_EQ(LnInitialize(WireSocketTcp, "h,1", nullptr), 1);
    EXPECT_EQ(LnFinish(id), 0);
    EXPECT_EQ(LnGetLastError(id), ErrNotOpen);
    // The copy-out forms hand back their outputs after a failure as well.
    len = 9;
    EXPECT_EQ(LnReceiveOnly(id, buf, 8, &len), 1);
    EXPECT_EQ(len, 0);
    int end = 7;
    len = 9;
    // Even for id 200, outside the table, len and end come back as 0.
    EXPECT_EQ(LnReceiveBlockData(200, buf, 8, &len, &end), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(end, 0);
    len = 9;
    // A closed id also gets len set to 0, and a null pointer fails as well.
    EXPECT_EQ(LnReceiveBlockHeader(id, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(LnReceiveBlockHeader(id, nullptr), 1);
}

// The LibraryState is built with make_unique so that the global State() is not touched. Destroying
// it finishes the backends of three of the five in-use rows and deletes all five.
TEST(LnkUnload, FinishesSomeWiresAndDeletesAll) {
    Device dev;
    {
        auto st = std::make_unique<busgate::LibraryState>();
        const int wires[] = {WireRs232, WireUsb, WireUsbTmc, WireEther, WireVxi11};
        for (int i = 0; i < 5; ++i) {
            auto* c = new FakeComm(&dev);
            c->InitializeById(1);
            st->rows[i].wire = wires[i];
            st->rows[i].object = c;
            st->rows[i].inUse = 1;
        }
    }
    EXPECT_EQ(dev.finishes, 3);
    EXPECT_EQ(dev.destroyed, 5);
}

}  // namespace


namespace {

// Records each post as (message, w, l). The sink holds Record with this as context, so the
// recorder must outlive any notification aimed at it.
struct ChangeRecorder {
    BusgateMessageSink sink{&ChangeRecorder::Record, this};
    std::vector<std::array<intptr_t, 3>> posts;
    static void Record(void* ctx, unsigned msg, intptr_t w, intptr_t l) {
        static_cast<ChangeRecorder*>(ctx)->posts.push_back({static_cast<intptr_t>(msg), w, l});
    }
};

// Stopping with nothing running gives ErrSystem, and a second start while one runs returns 1 and
// keeps the first sink. A forward reaches that sink as message 0x1400 with both values unchanged.
// After the stop, forwards are dropped, a start with another sink succeeds, and a null sink gets
// ErrParameter.
TEST(LnkDeviceChange, StartStopAndForwarding) {
    ChangeRecorder first, second;
    EXPECT_EQ(LnkDeviceChangeNotify(&first.sink, 0), ErrSystem);  // nothing running
    ASSERT_EQ(LnkDeviceChangeNotify(&first.sink, 1), 0);
    EXPECT_EQ(LnkDeviceChangeNotify(&second.sink, 1), 1);  // keeps the first target, at once
    busgate::ForwardDeviceChange(0x8000, 1234);
    ASSERT_EQ(first.posts.size(), 1u);
    EXPECT_EQ(first.posts[0], (std::array<intptr_t, 3>{0x1400, 0x8000, 1234}));
    EXPECT_TRUE(second.posts.empty());
    EXPECT_EQ(LnkDeviceChangeNotify(&first.sink, 0), 0);
    busgate::ForwardDeviceChange(0x8004, 1);
    EXPECT_EQ(first.posts.size(), 1u);
    ASSERT_EQ(LnkDeviceChangeNotify(&second.sink, 1), 0);
    EXPECT_EQ(LnkDeviceChangeNotify(&second.sink, 0), 0);
    EXPECT_EQ(LnkDeviceChangeNotify(nullptr, 1), ErrParameter);
}

// LnkCheckGUID gives 0 for this header with device type 5 and this class GUID. Changing the type
// or a single GUID byte, or passing null, gives 1.
TEST(LnkDeviceChange, CheckGuid) {
    BusgateDeviceInterfaceHeader h{};
    h.size = 32;
    h.deviceType = 5;
    h.classGuid = {0x5D1B8A24, 0x93E7, 0x4C06, {0xA1, 0xF8, 0xD2, 0x6B, 0x0E, 0x97, 0xC4, 0x35}};
    EXPECT_EQ(LnkCheckGUID(&h), 0);
    h.deviceType = 2;
    EXPECT_EQ(LnkCheckGUID(&h), 1);
    h.deviceType = 5;
    h.classGuid.data4[7] = 0x36;
    EXPECT_EQ(LnkCheckGUID(&h), 1);
    EXPECT_EQ(LnkCheckGUID(nullptr), 1);
}

}  // namespace

namespace {

// The USB id is the run of leading decimal digits, and 0 when there is none or the address is
// null: "007" gives 7 and "5,6" gives 5. Each case opens and finishes its own connection.
TEST(LnkAddress, UsbIdsAreLeadingNumbers) {
    FakeWire<WireUsb> w;
    struct Case {
        const char* address;
        int id;
    } cases[] = {{"12x", 12}, {"", 0}, {"abc", 0}, {"007", 7}, {"5,6", 5}, {nullptr, 0}};
    for (const auto& c : cases) {
        OpenId o(WireUsb, c.address);
        EXPECT_EQ(w.device.openedWith, c.id) << (c.address ? c.address : "NULL");
    }
}

// For WireEther, the text after the last comma is dropped once the address has three or more
// fields, so the password never reaches the row; a two-field address is kept whole. Raw TCP
// addresses are kept as given but cut to 100 characters.
TEST(LnkAddress, RowCopyKeepsNoPassword) {
    FakeWire<WireEther> w4;
    FakeWire<WireSocketTcp> w11;
    struct Case {
        int wire;
        std::string address, kept;
    } cases[] = {
        {WireEther, "10.1.1.1,user,pw", "10.1.1.1,user,"},
        {WireEther, "10.1.1.1,10001,user,pw", "10.1.1.1,10001,user,"},
        {WireEther, "10.1.1.1,user", "10.1.1.1,user"},
        {WireEther, "10.1.1.1", "10.1.1.1"},
        {WireSocketTcp, "host,5025", "host,5025"},
        {WireSocketTcp, std::string(150, 'a'), std::string(100, 'a')},
    };
    for (const auto& c : cases) {
        OpenId o(c.wire, c.address.c_str());
        EXPECT_EQ(busgate::State().rows[o.id].address, c.kept) << c.address;
    }
}

}  // namespace

namespace {

// Wire-7 backend that records its test-data writes.
class TestDataTmc : public FakeComm {
public:
    using FakeComm::FakeComm;
    // Records the pointer and length exactly as received and fails with ErrNotOpen unless m_open
    // is 1, so the test can see what the library forwards.
    int SendTestData(const char* data, int len) override {
        if (m_open != 1) return Fail(ErrNotOpen);
        sent.push_back({data, len});
        return 0;
    }
    static inline std::vector<std::pair<const char*, int>> sent;
};

// Lengths of -3, 0 and 2 all reach the backend unchanged with the caller's pointer, while a null
// data pointer is refused with ErrParameter.
TEST(LnkTestData, NegativeLengthReachesTheBackend) {
    static Device dev;
    TestDataTmc::sent.clear();
    BackendFactoryFn prev =
        ReplaceBackendFactory(WireUsbTmc2, []() -> cCOMMBASE* { return new TestDataTmc(&dev); });
    {
        OpenId c(WireUsbTmc2, "41");
        const char raw[] = "RAW";
        // A length below 1 asks for -len raw bytes without a header.
        EXPECT_EQ(LnkSendTestData(c.id, raw, -3), 0);
        EXPECT_EQ(LnkSendTestData(c.id, raw, 0), 0);
        EXPECT_EQ(LnkSendTestData(c.id, raw, 2), 0);
        EXPECT_EQ(TestDataTmc::sent,
                  (std::vector<std::pair<const char*, int>>{{raw, -3}, {raw, 0}, {raw, 2}}));
        EXPECT_EQ(LnkSendTestData(c.id, nullptr, 2), 1);
        EXPECT_EQ(LnkGetLastError(c.id), ErrParameter);
    }
    ReplaceBackendFactory(WireUsbTmc2, prev);
}

// An open whose backend fails with a result of its own passes that result on.
class OpenFailsWithTwo : public FakeComm {
public:
    using FakeComm::FakeComm;
    // Fails the open with ErrConnect and a result of 2 rather than 0 or 1.
    int Initialize(const char*) override {
        SetLastError(ErrConnect);
        return 2;
    }
};

// LnkInitialize passes the backend's 2 through and still sets id to -1, while the xLnk form maps
// the ErrConnect behind it to XLNK_CONNECT.
TEST(LnkOpen, FinalFailurePassesTheBackendsResultOn) {
    static Device dev;
    BackendFactoryFn prev =
        ReplaceBackendFactory(WireVxi11, []() -> cCOMMBASE* { return new OpenFailsWithTwo(&dev); });
    int id = 0;
    EXPECT_EQ(LnkInitialize(WireVxi11, "h", &id), 2);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(LnkGetInitializeError(), ErrConnect);
    EXPECT_EQ(xLnkInitialize(WireVxi11, "h", &id), XLNK_CONNECT);
    ReplaceBackendFactory(WireVxi11, prev);
}

}  // namespace

namespace {

// After a stop has returned, the caller may free its sink: a forward that was
// under way must have ended by then.
TEST(LnkDeviceChange, StopWaitsForAForwardUnderWay) {
    // Post marks entry, sleeps 200 ms, then marks exit. The flags are atomic because Post runs on
    // the source thread.
    struct Slow {
        std::atomic<bool> entered{false}, left{false};
        static void Post(void* ctx, unsigned, intptr_t, intptr_t) {
            auto* s = static_cast<Slow*>(ctx);
            s->entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            s->left = true;
        }
    } slow;
    BusgateMessageSink sink{&Slow::Post, &slow};
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);
    std::thread source([] { busgate::ForwardDeviceChange(0x8000, 1); });
    // Polls for up to about 5 s until the forward has entered the sink, so that the stop is issued
    // mid-forward.
    for (int i = 0; i < 5000 && !slow.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(slow.entered);
    // The stop blocks until the running forward has returned, which is why left is already true
    // when the stop comes back.
    EXPECT_EQ(LnkDeviceChangeNotify(&sink, 0), 0);
    EXPECT_TRUE(slow.left);
    source.join();
}

// A caller that stops the notification from inside a forwarded event is not
// left waiting for itself.
TEST(LnkDeviceChange, StopFromInsideAForward) {
    // Stops with a null sink from inside Post; the stop must return 0 without waiting on the very
    // forward that is calling it.
    struct Stopper {
        int result = -1;
        static void Post(void* ctx, unsigned, intptr_t, intptr_t) {
            static_cast<Stopper*>(ctx)->result = LnkDeviceChangeNotify(nullptr, 0);
        }
    } stopper;
    BusgateMessageSink sink{&Stopper::Post, &stopper};
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);
    busgate::ForwardDeviceChange(0x8000, 1);
    EXPECT_EQ(stopper.result, 0);
    ASSERT_EQ(LnkDeviceChangeNotify(&sink, 1), 0);  // and it starts again
    EXPECT_EQ(LnkDeviceChangeNotify(&sink, 0), 0);
}

}  // namespace
