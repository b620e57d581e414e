// The xLnk layer: error mapping, error-queue checks, binary blocks, searches,
// id locks and the service-request handler.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "FakeComm.h"
#include "LibraryState.h"
#include "busgate.h"
#include "xLnkInternal.h"

using namespace bgtest;
using namespace std::chrono_literals;

namespace {

// A small instrument: an error queue read by "STATUS:ERROR?", "*IDN?", and
// queries answered by a table; commands may push device errors.
struct Instrument {
    std::deque<int> errors;
    std::string idn = "KELVARIN,QM640,1,1.00";
    std::map<std::string, std::string> answers;
    std::map<std::string, int> commandErrors;
    // "STATUS:ERROR?" pops the oldest queued error, or answers 0 when the queue is empty. A
    // command listed in commandErrors pushes its number before its answer is looked up, and a
    // message with no answer gets no reply.
    std::vector<std::string> Respond(const std::string& m) {
        if (m == "STATUS:ERROR?") {
            int e = 0;
            if (!errors.empty()) {
                e = errors.front();
                errors.pop_front();
            }
            return {std::to_string(e) + ",\"text\"\n"};
        }
        if (m == "*IDN?") return {idn + "\n"};
        auto ce = commandErrors.find(m);
        if (ce != commandErrors.end()) errors.push_back(ce->second);
        auto a = answers.find(m);
        if (a != answers.end()) return {a->second};
        return {};
    }
};

// Opens an xLnk connection on a raw TCP fake whose replies come from inst. The destructor finishes
// only a row still in use.
struct Conn {
    FakeWire<WireSocketTcp> wire;
    Instrument inst;
    int id = -1;
    Conn() {
        wire.device.responder = [this](const std::string& m) { return inst.Respond(m); };
        EXPECT_EQ(xLnkInitialize(WireSocketTcp, "h,1", &id), 0);
    }
    ~Conn() {
        if (id >= 0 && busgate::State().rows[id].inUse) xLnkFinish(id);
    }
    std::vector<std::string> Sent() { return wire.device.Sent(); }
};

// Each single-bit internal code from 0x1 to 0x10000 maps in order to 10001..10015. 0x80 and 0xFFFF
// come back unchanged, and a result of 3 with error 0 maps to 0.
TEST(XLnkMapping, Table) {
    const int internal[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x100, 0x200,
                            0x400, 0x1000, 0x2000, 0x4000, 0x8000, 0x10000};
    const int mapped[] = {10001, 10002, 10003, 10004, 10005, 10006, 10007, 10008,
                          10009, 10010, 10011, 10012, 10013, 10014, 10015};
    for (size_t i = 0; i < std::size(internal); ++i)
        EXPECT_EQ(busgate::ToExtendedError(internal[i]), mapped[i]);
    EXPECT_EQ(busgate::ToExtendedError(0xFFFF), 0xFFFF);
    EXPECT_EQ(busgate::ToExtendedError(0x80), 0x80);
    EXPECT_EQ(busgate::ResultToExtendedError(3, 0), 0);
}

// LeadingInteger skips leading blanks, keeps the sign, gives 0 when no digits lead and saturates
// at 2147483647. The command-class ranges checked are 100..299, 400..499, 700..899, 912 and
// 1600..1699, each edge is tested on both sides, and -113 does not count.
TEST(XLnkMapping, LeadingNumberAndCommandClass) {
    EXPECT_EQ(busgate::LeadingInteger("113,\"x\""), 113);
    EXPECT_EQ(busgate::LeadingInteger(" -221,\"x\""), -221);
    EXPECT_EQ(busgate::LeadingInteger("abc"), 0);
    EXPECT_EQ(busgate::LeadingInteger("99999999999999999999"), 2147483647);
    for (int n : {100, 299, 400, 499, 700, 899, 912, 1600, 1699}) EXPECT_TRUE(busgate::IsCommandClassError(n)) << n;
    for (int n : {0, 99, 300, 399, 500, 699, 900, 911, 913, 1599, 1700, -113}) EXPECT_FALSE(busgate::IsCommandClassError(n)) << n;
}

// Wires 12 and 0 are outside the xLnk range. A backend failure with ErrConnect maps to
// XLNK_CONNECT, and one with code -1 gives XLNK_SYSTEM, where LnkInitialize returns 1. A good open
// sets 5000 ms first, and a second finish gives XLNK_NOT_OPEN.
TEST(XLnkOpen, WireRangeAndCauses) {
    int id = 0;
    EXPECT_EQ(xLnkInitialize(12, "41", &id), XLNK_PARAMETER);
    EXPECT_EQ(xLnkInitialize(0, "41", &id), XLNK_PARAMETER);
    {
        NoBackend none(WireGpib);
        EXPECT_EQ(xLnkInitialize(WireGpib, "5", &id), XLNK_NO_LIBRARY);
    }
    FakeWire<WireVxi11> w;
    w.device.failOpen = ErrConnect;
    EXPECT_EQ(xLnkInitialize(WireVxi11, "h", &id), XLNK_CONNECT);
    EXPECT_EQ(id, -1);
    w.device.failOpen = -1;  // fails without saying why: never success
    EXPECT_EQ(xLnkInitialize(WireVxi11, "h", &id), XLNK_SYSTEM);
    EXPECT_EQ(LnkInitialize(WireVxi11, "h", &id), 1);
    w.device.failOpen = 0;
    ASSERT_EQ(xLnkInitialize(WireVxi11, "h", &id), 0);
    EXPECT_EQ(w.device.timeouts.front(), 5000);
    EXPECT_EQ(xLnkFinish(id), 0);
    EXPECT_EQ(xLnkFinish(id), XLNK_NOT_OPEN);
    EXPECT_EQ(xLnkInitializeEx(WireVxi11, "h", nullptr, 1), XLNK_PARAMETER);
}

// Ids 128, -1, 200 and 500 lie outside the table. Id 40 is inside but free, so calls give
// XLNK_NOT_OPEN while xLnkGetLastError returns the raw ErrNotOpen. With nothing queued, a receive
// times out.
TEST(XLnkIds, BadIdsFreeRowsAndNullPointers) {
    char buf[8];
    int len = 0;
    EXPECT_EQ(xLnkSend(128, "x"), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkSend(-1, "x"), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkGet(500, "x?", buf, 8, &len), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkGetLastError(200), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkLock(128), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkSend(40, "x"), XLNK_NOT_OPEN);
    EXPECT_EQ(xLnkGetLastError(40), ErrNotOpen);
    EXPECT_EQ(xLnkSet(40, "x"), XLNK_NOT_OPEN);
    EXPECT_EQ(xLnkGetErrorQueue(40), XLNK_NOT_OPEN);
    EXPECT_EQ(xLnkCheckEnd(40), XLNK_NOT_OPEN);
    Conn c;
    EXPECT_EQ(xLnkSend(c.id, nullptr), XLNK_PARAMETER);
    EXPECT_EQ(xLnkReceive(c.id, nullptr, 8, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkReceive(c.id, buf, -1, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSetTerm(c.id, 4, 0), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetWireInfo(c.id, nullptr), XLNK_PARAMETER);
    int wire = 0;
    EXPECT_EQ(xLnkGetWireInfo(c.id, &wire), 0);
    EXPECT_EQ(wire, WireSocketTcp);
    EXPECT_EQ(xLnkReceive(c.id, buf, 8, &len), XLNK_TIMEOUT);
    EXPECT_EQ(xLnkGetLastError(c.id), ErrTimeout);
}

// After a receive that leaves bytes unread, LnkCheckEnd gives 1 while xLnkCheckEnd gives 0 for the
// same row.
TEST(XLnkIds, CheckEndIsZeroAfterGoodReceiveWithMoreData) {
    Conn c;
    c.wire.device.Queue("0123456789");
    char buf[4];
    int len = 0;
    ASSERT_EQ(xLnkReceive(c.id, buf, 4, &len), 0);
    EXPECT_EQ(LnkCheckEnd(c.id), 1);
    EXPECT_EQ(xLnkCheckEnd(c.id), 0);
}

// xLnkSet drains the error queue, sends the command, then reads errors until 0. Here the drain
// reads 0, the first read after BAD gives 113 and the next gives 0, making the four messages. A
// command-class 113 becomes the result.
TEST(XLnkSet, DeviceErrorsAroundTheCommand) {
    Conn c;
    c.inst.commandErrors["BAD"] = 113;
    EXPECT_EQ(xLnkSet(c.id, "BAD"), 113);
    EXPECT_EQ(c.Sent(), (std::vector<std::string>{"STATUS:ERROR?", "BAD", "STATUS:ERROR?", "STATUS:ERROR?"}));
    // An old 113 is taken by the first drain and not reported.
    c.inst.errors = {113};
    EXPECT_EQ(xLnkSet(c.id, "GOOD"), 0);
    // Other numbers go to the queue.
    c.inst.commandErrors["ODD"] = 500;
    // 500 is not command class, so xLnkSet returns 0 and keeps 500 in the id's queue, which
    // xLnkGetErrorQueue hands out before asking the instrument.
    EXPECT_EQ(xLnkSet(c.id, "ODD"), 0);
    EXPECT_EQ(xLnkGetErrorQueue(c.id), 500);
    c.inst.errors = {-350};
    EXPECT_EQ(xLnkGetErrorQueue(c.id), -350);  // queue empty: asks the instrument
    EXPECT_EQ(xLnkGetErrorQueue(c.id), 0);
    EXPECT_EQ(c.Sent().back(), "STATUS:ERROR?");
}

// An instrument that always reports 500 never lets the drain reach 0, so xLnkSet stops with
// XLNK_SYSTEM once kErrorQueueCap entries are held. The queue lives in the shared library state
// and is cleared so that a later Conn on this row starts empty.
TEST(XLnkSet, DrainIsBounded) {
    Conn c;
    c.wire.device.responder = [](const std::string& m) {
        return m == "STATUS:ERROR?" ? std::vector<std::string>{"500\n"} : std::vector<std::string>{};
    };
    EXPECT_EQ(xLnkSet(c.id, "X"), XLNK_SYSTEM);
    EXPECT_EQ(busgate::State().errorQueues[c.id].Count(), static_cast<int>(busgate::kErrorQueueCap));
    busgate::State().errorQueues[c.id].Clear();
}

// The query must end with '?', and every argument check fails before anything is sent.
TEST(XLnkGet, QueriesAndTimeouts) {
    Conn c;
    char buf[64] = {};
    int len = 0;
    EXPECT_EQ(xLnkGet(c.id, "NOQUERY", buf, 64, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGet(c.id, nullptr, buf, 64, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGet(c.id, "A?", nullptr, 64, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGet(c.id, "A?", buf, -1, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetNE(c.id, "A?", buf, 64, nullptr), XLNK_PARAMETER);
    EXPECT_TRUE(c.Sent().empty());
    c.inst.answers["VAL?"] = "1.5\n";
    ASSERT_EQ(xLnkGet(c.id, "VAL?", buf, 64, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "1.5\n");
    // Rejected without an answer: the device's error beats the time-out.
    c.inst.commandErrors["BAD?"] = 113;
    // The query is rejected without an answer, and the error read after it yields 113.
    EXPECT_EQ(xLnkGet(c.id, "BAD?", buf, 64, &len), 113);
    // With no device error, a silent query times out through both forms. The unchecked form still
    // refuses a command without '?'.
    EXPECT_EQ(xLnkGet(c.id, "SILENT?", buf, 64, &len), XLNK_TIMEOUT);
    EXPECT_EQ(xLnkGetNE(c.id, "SILENT?", buf, 64, &len), XLNK_TIMEOUT);
    EXPECT_EQ(xLnkGetNE(c.id, "VAL", buf, 64, &len), XLNK_PARAMETER);
}

// Each reply is a definite-length block: '#', one digit counting the length digits, the length,
// the data and a single closing byte. "#210abcdefghij\n" announces 10 bytes, too many for size 8
// but exactly right for size 10.
TEST(XLnkBinary, Blocks) {
    struct Case {
        const char* reply;
        int size;
        int result;
        int len;
    } cases[] = {
        {"#15hello\n", 64, 0, 5},
        {"#210abcdefghij\n", 8, XLNK_BUFFER_TOO_SMALL, 0},   // longer than the buffer
        {"#210abcdefghij\n", 10, 0, 10},
        {"#0abc\n", 64, XLNK_NOT_BLOCK, 0},                   // indefinite form
        {"1.5\n", 64, XLNK_NOT_BLOCK, 0},
        {"#A5hello\n", 64, XLNK_NOT_BLOCK, 0},
        {"#210abc", 64, XLNK_TIMEOUT, 0},                     // fewer bytes than announced
        {"#15hello", 64, XLNK_TIMEOUT, 0},                    // no byte behind the data
        {"#10\n", 64, 0, 0},
        {"#15hello;#13abc\n", 64, XLNK_RECEIVE, 0},          // the block does not end the message
        {"#15hello\n\n", 64, XLNK_RECEIVE, 0},
    };
    for (const auto& k : cases) {
        Conn c;
        c.wire.device.endWithMessage = true;
        c.inst.answers["DATA?"] = k.reply;
        char buf[64] = {};
        // len starts at 77 so that each expected value shows the call wrote it.
        int len = 77;
        EXPECT_EQ(xLnkGetBinary(c.id, "DATA?", buf, k.size, &len), k.result) << k.reply;
        EXPECT_EQ(len, k.len) << k.reply;
        // rx is cleared so that bytes left by the checked call cannot reach the unchecked one.
        c.wire.device.rx.clear();
        len = 77;
        EXPECT_EQ(xLnkGetBinaryNE(c.id, "DATA?", buf, k.size, &len), k.result) << k.reply;
        EXPECT_EQ(len, k.len) << k.reply;
    }
    Conn c;
    char buf[8];
    int len = 0;
    // "A?B?" is refused along with an empty command, a command without '?' and null pointers, and
    // nothing is sent for any of them.
    EXPECT_EQ(xLnkGetBinary(c.id, "A?B?", buf, 8, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetBinary(c.id, "", buf, 8, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetBinary(c.id, "A", buf, 8, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetBinary(c.id, "A?", nullptr, 8, &len), XLNK_PARAMETER);
    EXPECT_EQ(xLnkGetBinary(c.id, "A?", buf, 8, nullptr), XLNK_PARAMETER);
    EXPECT_TRUE(c.Sent().empty());
}

// xLnkSetBinary sends the drain query, the header, the data and the error query. Twelve data bytes
// need two length digits, so the header is "TRACE:DATA #212". BuildBinaryHeader returns the
// header's length, for example 5 for "X #15" and 13 for "X #9123456789".
TEST(XLnkBinary, CommandHeaderAndPieces) {
    Conn c;
    ASSERT_EQ(xLnkSetBinary(c.id, "TRACE:DATA", "ABCDEFGHIJKL", 12), 0);
    const auto sent = c.Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], "TRACE:DATA #212");
    EXPECT_EQ(sent[2], "ABCDEFGHIJKL");
    EXPECT_EQ(c.wire.device.sentTerm[1], 3);  // header piece: no terminator
    EXPECT_EQ(c.wire.device.sentTerm[2], 2);
    char header[512];
    EXPECT_EQ(busgate::BuildBinaryHeader("X", 5, header, sizeof header), 5);
    EXPECT_STREQ(header, "X #15");
    EXPECT_EQ(busgate::BuildBinaryHeader("X", 123456789, header, sizeof header), 13);
    EXPECT_STREQ(header, "X #9123456789");
}

// A 600-character command, null data, a zero length and a null command are each refused before
// anything is sent, across the three SetBinary forms.
TEST(XLnkBinary, BadCommandSendsNothing) {
    Conn c;
    const std::string longCmd(600, 'C');
    EXPECT_EQ(xLnkSetBinary(c.id, longCmd.c_str(), "AB", 2), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSetBinaryNE(c.id, "X", nullptr, 2), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSetBinaryNES(c.id, "X", "AB", 0), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSetBinary(c.id, nullptr, "AB", 2), XLNK_PARAMETER);
    EXPECT_TRUE(c.Sent().empty());
}

// xLnkSetNES follows the command with "*IDN?" and reads the answer, leaving nothing queued. With
// no responder that query goes unanswered, and the call still returns the command's 0.
TEST(XLnkNes, SettlesWithIdn) {
    Conn c;
    EXPECT_EQ(xLnkSetNES(c.id, "CONF"), 0);
    EXPECT_EQ(c.Sent(), (std::vector<std::string>{"CONF", "*IDN?"}));
    EXPECT_TRUE(c.wire.device.rx.empty());
    c.inst.idn = "";
    c.wire.device.responder = nullptr;  // no answer to *IDN?: still the command's result
    EXPECT_EQ(xLnkSetNES(c.id, "CONF"), 0);
    EXPECT_EQ(xLnkSetNE(c.id, nullptr), XLNK_PARAMETER);
}

// The search opens a fresh object for each found address, sets 50000 ms on it, asks "*IDN?" and
// finishes it, giving three finishes. Only "ours", whose reply names the same maker as
// Instrument's idn, is kept.
TEST(XLnkSearch, KeepsOnlyTheMakersInstruments) {
    FakeWire<WireVxi11> w;
    w.device.found = {"ours", "theirs", "dead"};
    // Each probe opens a fresh object; answer by the address it opened.
    w.device.responder = [&](const std::string& m) -> std::vector<std::string> {
        if (m != "*IDN?") return {};
        if (w.device.openedAddress == "ours") return {"KELVARIN,QM8400,1"};
        if (w.device.openedAddress == "theirs") return {"OTHER,X"};
        return {};
    };
    DeviceListEntry list[4];
    int count = -1;
    ASSERT_EQ(xLnkSearchDevices(WireVxi11, list, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0].address, "ours");
    EXPECT_EQ(w.device.timeouts.front(), 50000);
    EXPECT_EQ(w.device.finishes, 3);
    DeviceListEntryEx ex[4];
    ASSERT_EQ(xLnkSearchDevicesEx(WireVxi11, ex, 4, &count, nullptr), 0);
    ASSERT_EQ(count, 1);
    // The Ex form also fills vendor and product ids for the kept entry.
    EXPECT_EQ(ex[0].idVendor, 0x1F5C);
    EXPECT_EQ(ex[0].idProduct, 1);

    // WireEther has no search and gives XLNK_ILLEGAL_ID. Wire 12, a null list, a size of 0 or a
    // null count give XLNK_PARAMETER.
    EXPECT_EQ(xLnkSearchDevices(WireEther, list, 4, &count, nullptr), XLNK_ILLEGAL_ID);
    EXPECT_EQ(xLnkSearchDevices(12, list, 4, &count, nullptr), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSearchDevices(WireVxi11, nullptr, 4, &count, nullptr), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSearchDevices(WireVxi11, list, 0, &count, nullptr), XLNK_PARAMETER);
    EXPECT_EQ(xLnkSearchDevices(WireVxi11, list, 4, nullptr, nullptr), XLNK_PARAMETER);
}

// The lock is per id and recursive for its owner. The other thread's unlock is ignored, and its
// send stays blocked until both of the owner's unlocks, while the owner itself keeps sending. The
// sleeps give a wrongly unblocked send time to show.
TEST(XLnkLocks, UnlockByAnotherThreadDoesNothing) {
    Conn c;
    ASSERT_EQ(xLnkLock(c.id), 0);
    ASSERT_EQ(xLnkLock(c.id), 0);  // recursive
    std::atomic<bool> sent{false};
    std::thread other([&] {
        EXPECT_EQ(xLnkUnlock(c.id), 0);  // not the owner: ignored
        EXPECT_EQ(xLnkSend(c.id, "X"), 0);
        sent = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(sent);
    EXPECT_EQ(xLnkSend(c.id, "OWNER"), 0);  // the holder goes on
    xLnkUnlock(c.id);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(sent);
    xLnkUnlock(c.id);
    other.join();
    EXPECT_TRUE(sent);
    EXPECT_EQ(xLnkUnlock(c.id), 0);  // unmatched: ignored
}

// Eight threads share one id with 200 queries each, alternating checked and unchecked forms. The
// responder turns "Q<n>?" into "R<n>", and n is unique per thread and query, so a reply handed to
// the wrong query counts as a mismatch. Four more threads open, use and close VXI-11 ids
// meanwhile.
TEST(XLnkThreads, DistinctIdsAndOneSharedId) {
    Conn shared;
    shared.wire.device.responder = [](const std::string& m) -> std::vector<std::string> {
        if (m == "STATUS:ERROR?") return {"0\n"};
        return {"R" + m.substr(1, m.size() - 2)};  // "Q12?" -> "R12"
    };
    std::atomic<int> mismatches{0}, failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string n = std::to_string(t * 1000 + i);
                char buf[32] = {};
                int len = 0;
                const int r = (i % 2) ? xLnkGet(shared.id, ("Q" + n + "?").c_str(), buf, 31, &len)
                                      : xLnkGetNE(shared.id, ("Q" + n + "?").c_str(), buf, 31, &len);
                if (r != 0) ++failures;
                else if (std::string(buf, static_cast<size_t>(len)) != "R" + n) ++mismatches;
            }
        });
    }
    // Meanwhile other threads open, use and close ids of their own.
    FakeWire<WireVxi11> own;
    own.device.responder = [](const std::string& m) { return std::vector<std::string>{m}; };
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int id = -1;
                if (xLnkInitialize(WireVxi11, "h", &id) != 0) {
                    ++failures;
                    continue;
                }
                char buf[8];
                int len = 0;
                if (xLnkSend(id, "E?") != 0 || xLnkReceive(id, buf, 8, &len) != 0) ++failures;
                if (xLnkFinish(id) != 0) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(mismatches, 0);
}

// Posts arrive from the handler thread, so every access to posts goes through mu. WaitFor polls
// every 5 ms, up to 1000 times, and reports whether n posts arrived.
struct Recorder {
    struct Post {
        unsigned msg;
        intptr_t w, l;
    };
    BusgateMessageSink sink{&Recorder::Record, this};
    std::mutex mu;
    std::vector<Post> posts;
    static void Record(void* ctx, unsigned msg, intptr_t w, intptr_t l) {
        auto* r = static_cast<Recorder*>(ctx);
        std::lock_guard<std::mutex> g(r->mu);
        r->posts.push_back({msg, w, l});
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(mu);
        return posts.size();
    }
    bool WaitFor(size_t n) {
        for (int i = 0; i < 1000 && Count() < n; ++i) std::this_thread::sleep_for(5ms);
        return Count() >= n;
    }
};

// A second create while the handler runs returns 0 without a second thread. Each post carries the
// create's message, the status byte in w and 0 in l, and 0xC1 (193) arrives sign-extended as 193 -
// 256 = -63.
TEST(XLnkSrq, PostsStatusBytesAndStopsCleanly) {
    FakeWire<WireVxi11> w;
    int id = -1;
    ASSERT_EQ(xLnkInitialize(WireVxi11, "h", &id), 0);
    Recorder rec;
    ASSERT_EQ(xLnkCreateSRQHandler(id, 0x8001, &rec.sink), 0);
    ASSERT_EQ(xLnkCreateSRQHandler(id, 0x8001, &rec.sink), 0);  // no second thread
    w.device.PostSrq(0x41);
    w.device.PostSrq(0xC1);
    ASSERT_TRUE(rec.WaitFor(2));
    EXPECT_EQ(rec.posts[0].msg, 0x8001u);
    EXPECT_EQ(rec.posts[0].w, 0x41);
    EXPECT_EQ(rec.posts[0].l, 0);
    EXPECT_EQ(rec.posts[1].w, -63);  // sign-extended from 8 bits
    // The delete's abort ends the wait and is held until the thread has acted
    // on that: the thread must already see its stop mark and leave without
    // posting the ended wait as an error.
    const auto done = busgate::State().srqSlots[id].done;
    // done is fetched before the delete. The fake's abort then holds until the thread has set
    // done, or until a third post appears.
    w.device.abortHeldUntil = [&] { return done->load() || rec.Count() > 2; };
    // Waits until the handler thread is inside the fake's wait, so that the delete has to abort
    // it.
    for (int i = 0; i < 2000 && !w.device.inWait; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(w.device.inWait);
    EXPECT_EQ(xLnkDleateSRQHandler(id), 0);
    EXPECT_EQ(rec.Count(), 2u) << "the ended wait was posted as a failure";
    w.device.abortHeldUntil = nullptr;
    // The delete has joined the handler thread.
    EXPECT_FALSE(busgate::State().srqSlots[id].thread.joinable());
    // A new handler after the delete; then a close with it still running.
    ASSERT_EQ(xLnkCreateSRQHandler(id, 0x8002, &rec.sink), 0);
    const size_t before = rec.Count();
    w.device.PostSrq(0x50);
    ASSERT_TRUE(rec.WaitFor(before + 1));
    EXPECT_EQ(rec.posts[before].msg, 0x8002u);
    EXPECT_EQ(xLnkFinish(id), 0);  // joins the thread before the backend goes
    EXPECT_FALSE(busgate::State().srqSlots[id].thread.joinable());
    EXPECT_EQ(w.device.destroyed, 1);
    // The row is closed after the finish, so a delete now gives XLNK_NOT_OPEN.
    EXPECT_EQ(xLnkDleateSRQHandler(id), XLNK_NOT_OPEN);
}

// Raw TCP gives XLNK_NOT_SUPPORTED. A null sink, a sink without a function, or an id that is not
// open are each refused.
TEST(XLnkSrq, RefusedWhereNothingWaitsAndForBadSinks) {
    Conn c;  // raw TCP keeps the base wait, which returns at once
    Recorder rec;
    EXPECT_EQ(xLnkCreateSRQHandler(c.id, 1, &rec.sink), XLNK_NOT_SUPPORTED);
    FakeWire<WireVxi11> w;
    int id = -1;
    ASSERT_EQ(xLnkInitialize(WireVxi11, "h", &id), 0);
    EXPECT_EQ(xLnkCreateSRQHandler(id, 1, nullptr), XLNK_PARAMETER);
    BusgateMessageSink empty{nullptr, nullptr};
    EXPECT_EQ(xLnkCreateSRQHandler(id, 1, &empty), XLNK_PARAMETER);
    EXPECT_EQ(xLnkCreateSRQHandler(77, 1, &rec.sink), XLNK_NOT_OPEN);
    EXPECT_EQ(xLnkFinish(id), 0);
}

class FailingWait : public FakeComm {
public:
    using FakeComm::FakeComm;
    // Every wait fails with ErrSystem and bumps calls, which is atomic because the handler thread
    // increments it while the test reads it.
    int WaitSRQ(unsigned char*, int) override {
        ++calls;
        return Fail(ErrSystem);
    }
    static inline std::atomic<int> calls{0};
};

// Each failed wait is posted with w 0 and l -1. The bound allows one call per 100 ms plus two, so
// 420 ms elapsed allows 6 calls and 12 posts.
TEST(XLnkSrq, FailedWaitsPostTwiceAndArePaced) {
    static Device dev;
    BackendFactoryFn prev =
        ReplaceBackendFactory(WireVxi11, []() -> cCOMMBASE* { return new FailingWait(&dev); });
    int id = -1;
    ASSERT_EQ(xLnkInitialize(WireVxi11, "h", &id), 0);
    FailingWait::calls = 0;
    Recorder rec;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(xLnkCreateSRQHandler(id, 9, &rec.sink), 0);
    ASSERT_TRUE(rec.WaitFor(2));
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(xLnkFinish(id), 0);
    // At most one failed wait per 100 ms, however slow this machine is today;
    // an unpaced loop would make thousands.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start).count();
    const int bound = static_cast<int>(ms / 100) + 2;
    EXPECT_LE(FailingWait::calls, bound) << ms << " ms";
    {
        std::lock_guard<std::mutex> g(rec.mu);
        EXPECT_EQ(rec.posts[0].w, 0);
        EXPECT_EQ(rec.posts[0].l, -1);
        EXPECT_EQ(rec.posts[1].l, -1);
        EXPECT_LE(rec.posts.size(), 2u * static_cast<size_t>(bound));  // not a flood
    }
    ReplaceBackendFactory(WireVxi11, prev);
}

}  // namespace
