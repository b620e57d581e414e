// The base class's shared behaviour: block reading, piecewise sends, status
// byte, remote enable, search record and the open test of every default.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "FakeComm.h"

using bgtest::Device;
using bgtest::FakeComm;

namespace {

// Each case gets a fresh device and an opened connection, so queued bytes never leak between
// cases.
struct Opened {
    Device dev;
    FakeComm comm{&dev};
    Opened() { comm.InitializeById(1); }
};

// The header is '#', one digit giving how many length digits follow, then the length. "#512345"
// reads five digits as 12345, and "#9000000001x" reads nine digits as 1, leaving the rest unread.
TEST(BaseBlockHeader, Table) {
    struct Case {
        std::string wire;
        int result, len, error;
    } cases[] = {
        {"#512345", 0, 12345, 0},
        {"#14abcd\n", 0, 4, 0},
        {"#9000000001x", 0, 1, 0},
        {"#9999999999", 0, 999999999, 0},
        {"#0abc\n", 1, -1, ErrNotBlock},     // indefinite form: a failure with a cause
        {"X5123", 1, 0, ErrNotBlock},
        {"#A123", 1, 0, ErrNotBlock},        // bad digit count
        {"#3 12", 1, 0, ErrNotBlock},        // non-digit in the length
        {"#3-12", 1, 0, ErrNotBlock},
        {"#51234", 1, 0, ErrTimeout},        // length digits cut short
        {"#", 1, 0, ErrTimeout},
    };
    for (const auto& c : cases) {
        Opened o;
        o.dev.Queue(c.wire);
        o.comm.SetLastError(0);
        // 77 is a sentinel: each case shows what the header writes into len on success and on
        // failure, 0 or -1.
        int len = 77;
        EXPECT_EQ(o.comm.ReceiveBlockHeader(&len), c.result) << c.wire;
        EXPECT_EQ(len, c.len) << c.wire;
        EXPECT_EQ(o.comm.GetLastError(), c.error) << c.wire;
    }
}

TEST(BaseBlockHeader, NotOpen) {
    Device dev;
    FakeComm comm(&dev);
    int len = 0;
    // Refused before any read because the connection was never opened.
    EXPECT_EQ(comm.ReceiveBlockHeader(&len), 1);
    EXPECT_EQ(comm.GetLastError(), ErrNotOpen);
}

TEST(BaseBlockData, DataThenTerminatorEndsBlock) {
    Opened o;
    o.dev.Queue("#15hello\n");
    int n = 0, len = 0, end = 0;
    ASSERT_EQ(o.comm.ReceiveBlockHeader(&n), 0);
    ASSERT_EQ(n, 5);
    char buf[16] = {};
    ASSERT_EQ(o.comm.ReceiveBlockData(buf, 5, &len, &end), 0);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(len, 5);
    EXPECT_EQ(end, 0);
    // The byte after the announced length is the terminator; reading it sets end.
    ASSERT_EQ(o.comm.ReceiveBlockData(buf, 1, &len, &end), 0);
    EXPECT_EQ(buf[0], '\n');
    EXPECT_EQ(end, 1);
    // Nothing pending any more: ends at once.
    ASSERT_EQ(o.comm.ReceiveBlockData(buf, 1, &len, &end), 0);
    // A further read after the end returns no bytes and still reports the end, rather than
    // waiting.
    EXPECT_EQ(len, 0);
    EXPECT_EQ(end, 1);
}

TEST(BaseBlockData, ZeroLengthBlockReadsTerminator) {
    Opened o;
    o.dev.Queue("#10\n");
    int n = -5, len = 9, end = 0;
    ASSERT_EQ(o.comm.ReceiveBlockHeader(&n), 0);
    EXPECT_EQ(n, 0);
    // A zero length header reads the terminator itself, so the device queue is empty before any
    // data call.
    EXPECT_TRUE(o.dev.rx.empty());  // the terminator was consumed
    char buf[4];
    ASSERT_EQ(o.comm.ReceiveBlockData(buf, 4, &len, &end), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(end, 1);
}

TEST(BaseBlockData, DataMissingIsAnErrorNotSuccess) {
    Opened o;
    o.dev.Queue("#210abc");
    int n = 0, len = 0, end = 0;
    ASSERT_EQ(o.comm.ReceiveBlockHeader(&n), 0);
    char buf[16];
    // The header promised 10 bytes but only 3 arrive, so the read fails with a time-out instead of
    // returning a short block as success.
    EXPECT_EQ(o.comm.ReceiveBlockData(buf, 10, &len, &end), 1);
    EXPECT_EQ(o.comm.GetLastError(), ErrTimeout);
    EXPECT_EQ(end, 0);
}

// A backend that hands out empty pieces must not keep the reader spinning.
class EmptyPieces : public FakeComm {
public:
    using FakeComm::FakeComm;
    // Reports success with no bytes, every time.
    int ReceiveOnly(char*, int, int* len) override {
        *len = 0;
        return 0;
    }
};

TEST(BaseBlockData, EmptyPieceEndsRead) {
    Device dev;
    EmptyPieces comm(&dev);
    comm.InitializeById(1);
    // The block length is set directly so that the data read starts without a header.
    comm.m_blockLength = 5;
    char buf[8];
    int len = 0, end = 0;
    // An empty piece ends the read with ErrReceive instead of retrying for ever; the header read
    // below does the same.
    EXPECT_EQ(comm.ReceiveBlockData(buf, 5, &len, &end), 1);
    EXPECT_EQ(comm.GetLastError(), ErrReceive);
    int n = 0;
    EXPECT_EQ(comm.ReceiveBlockHeader(&n), 1);
    EXPECT_EQ(comm.GetLastError(), ErrReceive);
}

TEST(BaseSendOnly, PieceWithoutTerminatorKeepsSetting) {
    Opened o;
    ASSERT_EQ(o.comm.SetTerm(2, 1), 0);
    ASSERT_EQ(o.comm.SendOnly("AB", 2, 0), 0);
    // A piece sent without its end flag goes out with code 3 rather than the configured 2. m_term
    // and m_eoi are back at 2 and 1 afterwards.
    EXPECT_EQ(o.dev.sentTerm.back(), 3);
    EXPECT_EQ(o.comm.m_term, 2);
    EXPECT_EQ(o.comm.m_eoi, 1);
    // With the end flag, the piece goes out under the configured terminator.
    ASSERT_EQ(o.comm.SendOnly("CD", 2, 1), 0);
    EXPECT_EQ(o.dev.sentTerm.back(), 2);
    EXPECT_EQ(o.dev.Sent(), (std::vector<std::string>{"AB", "CD"}));
}

class FailingSend : public FakeComm {
public:
    using FakeComm::FakeComm;
    int SendByLength(const char*, int) override { return Fail(ErrSend); }
};

TEST(BaseSendOnly, FailedPieceRestoresTerminatorAndReportsSendError) {
    Device dev;
    FailingSend comm(&dev);
    comm.InitializeById(1);
    comm.SetTerm(0, 1);
    // The piece fails, yet the terminator setting 0 and eoi 1 are restored and the send error is
    // kept for GetLastError.
    EXPECT_EQ(comm.SendOnly("AB", 2, 0), 1);
    EXPECT_EQ(comm.GetLastError(), ErrSend);
    EXPECT_EQ(comm.m_term, 0);
    EXPECT_EQ(comm.m_eoi, 1);
}

TEST(BaseStatusByte, Replies) {
    struct Case {
        const char* reply;
        int stb;
    } cases[] = {{"81\n", 81}, {"255", 255}, {"0\n", 0}, {"+16", 16}, {"7", 7}};
    for (const auto& c : cases) {
        Opened o;
        o.dev.responder = [&](const std::string& s) {
            return s == "*STB?" ? std::vector<std::string>{c.reply} : std::vector<std::string>{};
        };
        unsigned char stb = 99;
        ASSERT_EQ(o.comm.GetStatusByte(&stb), 0) << c.reply;
        EXPECT_EQ(stb, c.stb) << c.reply;
    }
}

TEST(BaseStatusByte, NoReplyFails) {
    Opened o;
    unsigned char stb = 5;
    // No reply to "*STB?" means a time-out and a return of 1.
    EXPECT_EQ(o.comm.GetStatusByte(&stb), 1);
    EXPECT_EQ(o.comm.GetLastError(), ErrTimeout);
}

TEST(BaseSetRen, OnlyOneMeansOn) {
    Opened o;
    // Every value succeeds, but only 1 sends "COMM:REM 1"; 0, 2 and -1 all send "COMM:REM 0".
    for (int v : {1, 0, 2, -1}) ASSERT_EQ(o.comm.SetRen(v), 0);
    EXPECT_EQ(o.dev.Sent(),
              (std::vector<std::string>{"COMM:REM 1", "COMM:REM 0", "COMM:REM 0", "COMM:REM 0"}));
}

TEST(BaseDefaults, FieldsAndOpenTest) {
    Device dev;
    cCOMMBASE base;
    EXPECT_EQ(base.m_open, 0);
    EXPECT_EQ(base.m_address, 1);
    EXPECT_EQ(base.m_timeout, 10000);
    EXPECT_EQ(base.m_term, 2);
    EXPECT_EQ(base.m_eoi, 1);
    // Refused before the open, accepted after.
    EXPECT_EQ(base.SetTimeout(500), 1);
    EXPECT_EQ(base.GetLastError(), ErrNotOpen);
    EXPECT_EQ(base.m_timeout, 10000);
    using Op = int (*)(cCOMMBASE&);
    const Op ops[] = {
        [](cCOMMBASE& c) { return c.SetIFC(1); },
        [](cCOMMBASE& c) { return c.DeviceClear(); },
        [](cCOMMBASE& c) { return c.DeviceTrigger(); },
        [](cCOMMBASE& c) { return c.SendByLength("x", 1); },
        [](cCOMMBASE& c) { return c.SendSetup(); },
        [](cCOMMBASE& c) { return c.ReceiveSetup(); },
        [](cCOMMBASE& c) { return c.CheckEnd(); },
        [](cCOMMBASE& c) { return c.SetCmd("x"); },
        [](cCOMMBASE& c) { return c.SetEos(10); },
        [](cCOMMBASE& c) { return c.SetDma(1); },
        [](cCOMMBASE& c) { unsigned char s = 3; return c.WaitSRQ(&s, 10); },
        [](cCOMMBASE& c) { return c.AbortWaitSRQ(); },
        [](cCOMMBASE& c) { return c.ResetCallback(); },
        [](cCOMMBASE& c) { return c.SendTestData("x", 1); },
        [](cCOMMBASE& c) { char b[4]; int n; return c.ReceiveTestData(b, 4, &n); },
        [](cCOMMBASE& c) { return c.InitiateAbortBulkIn(1); },
        [](cCOMMBASE& c) { return c.InitiateAbortBulkOut(1); },
        [](cCOMMBASE& c) { return c.CheckAbortBulkInStatus(); },
        [](cCOMMBASE& c) { return c.CheckAbortBulkOutStatus(); },
        [](cCOMMBASE& c) { return c.GotoLocal(); },
        [](cCOMMBASE& c) { return c.LocalLockout(); },
        [](cCOMMBASE& c) { return c.AbortPipe(1); },
        [](cCOMMBASE& c) { return c.ResetPipe(1); },
        [](cCOMMBASE& c) { return c.CheckUSB(); },
        [](cCOMMBASE& c) { int p = 0; return c.GetPipeNo(0, &p); },
        [](cCOMMBASE& c) { return c.Finish(); },
        [](cCOMMBASE& c) { return c.SetTerm(1, 0); },
        [](cCOMMBASE& c) { return c.SetRen(1); },
    };
    // Each operation gets fresh closed and open objects, so one call's state cannot affect the
    // next. A closed object must refuse with ErrNotOpen; an opened one must accept.
    for (size_t i = 0; i < std::size(ops); ++i) {
        cCOMMBASE closed;
        EXPECT_EQ(ops[i](closed), 1) << i;
        EXPECT_EQ(closed.GetLastError(), ErrNotOpen) << i;
        cCOMMBASE open;
        // Only the leading digits of the address string count: "12abc" gives address 12.
        open.Initialize("12abc");
        EXPECT_EQ(open.m_address, 12);
        EXPECT_EQ(ops[i](open), 0) << i;
    }
}

TEST(BaseDefaults, ReceiveSearchAndCheckError) {
    cCOMMBASE c;
    c.InitializeById(3);
    char buf[8] = "zzz";
    int len = 5;
    // The default Receive succeeds with an empty, zero terminated buffer and a length of 0.
    EXPECT_EQ(c.Receive(buf, 8, &len), 0);
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(len, 0);

    DeviceListEntry list[2];
    int count = 0;
    EXPECT_EQ(c.SearchDevices(list, 2, &count, nullptr), 1);
    EXPECT_EQ(c.GetLastError(), ErrNotSupported);

    char text[6];
    // CheckError returns the code it was given and copies the message cut to fit: 6 bytes hold "a
    // lon" and its terminator.
    EXPECT_EQ(c.CheckError(42, "a long message", text, sizeof text), 42);
    EXPECT_STREQ(text, "a lon");
}

class TwoFound : public cCOMMBASE {
public:
    // Finds three addresses but stops at max, so a list of two gets ADDR1 and ADDR2.
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char*) override {
        *count = 0;
        for (const char* a : {"ADDR1", "ADDR2", "ADDR3"}) {
            if (*count >= max) break;
            std::strcpy(list[(*count)++].address, a);
        }
        return 0;
    }
};

TEST(BaseDefaults, SearchDevicesExCopiesAddressesWithZeroIds) {
    TwoFound c;
    DeviceListEntryEx list[2];
    // Filling with 0x55 first shows that the zero ids are written by SearchDevicesEx, not left
    // over from the memory.
    std::memset(list, 0x55, sizeof list);
    int count = 0;
    // SearchDevicesEx builds on the overridden SearchDevices, copying each address and setting
    // both ids to 0.
    ASSERT_EQ(c.SearchDevicesEx(list, 2, &count, nullptr), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(list[1].address, "ADDR2");
    EXPECT_EQ(list[1].idVendor, 0);
    EXPECT_EQ(list[1].idProduct, 0);
}

}  // namespace

namespace {

// Hands out one byte per piece, each after a pause.
class Trickle : public FakeComm {
public:
    using FakeComm::FakeComm;
    int ReceiveOnly(char* buf, int size, int* len) override {
        // The pause is made before each piece and each piece is capped at one byte, so 20 bytes
        // would take about 1 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return FakeComm::ReceiveOnly(buf, std::min(size, 1), len);
    }
};

TEST(BaseDeadline, PiecesShareOneTimeout) {
    Device dev;
    Trickle comm(&dev);
    comm.InitializeById(1);
    // The deadline for the whole block is 300, shared by all its pieces.
    comm.SetTimeout(300);
    dev.Queue("#220" + std::string(20, 'x') + "\n");
    int n = 0;
    ASSERT_EQ(comm.ReceiveBlockHeader(&n), 0);
    ASSERT_EQ(n, 20);
    char buf[32];
    int len = 0, end = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(comm.ReceiveBlockData(buf, 20, &len, &end), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(comm.GetLastError(), ErrTimeout);
    // A timer restarted for each piece would let all 20 pieces run, about 1000 ms. The 800 ms
    // bound allows for slack while still catching that.
    EXPECT_LT(took, std::chrono::milliseconds(800));  // not 20 x 50 ms
    EXPECT_GT(len, 0);
    EXPECT_EQ(end, 0);
    // Each piece was given only what was left; the setting came back.
    ASSERT_GE(dev.timeouts.size(), 3u);
    // The entry before the last in the device's time-out record is less than the full 300, showing
    // that each piece is given only the time left. m_timeout then holds 300 again.
    EXPECT_LT(dev.timeouts[dev.timeouts.size() - 2], 300);
    EXPECT_EQ(comm.m_timeout, 300);
}

}  // namespace
