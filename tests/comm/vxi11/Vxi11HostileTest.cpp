// The VXI-11 wire through the xLnk exports against an instrument that
// misbehaves on purpose: every receive and close ends within its time-out
// (plus the reply margin) with the time-out or receive error. Runs inside a private
// network namespace (the instrument's portmapper sits on port 111).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../HostilePeer.h"
#include "FakeRpc.h"
#include "busgate.h"
#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/vxi11Client.h"

using namespace vxitest;
using hostile::NowMs;

namespace {

// Reply margin of the client; any case that never gets a complete reply is allowed the time-out
// plus this margin.
constexpr int64_t kMarginMs = vxi11Client::kReplyMarginMs;

// Builds a device_read reply body: error word 0, the reason word, the claimed data length, then
// the data padded to a multiple of four. The claimed length need not match the data, which lets
// cases lie about it.
std::vector<uint8_t> ReadReply(uint32_t xid, const std::string& data, int32_t reason, uint32_t claimed) {
    std::vector<uint8_t> body;
    PutWord(body, 0);
    PutWord(body, static_cast<uint32_t>(reason));
    PutWord(body, claimed);
    body.insert(body.end(), data.begin(), data.end());
    // Pad to the next four-byte boundary: "ok\n" (3 bytes) gets (4 - 3) % 4 = 1 zero byte, "abcd"
    // gets (4 - 0) % 4 = 0.
    body.resize(body.size() + (4 - data.size() % 4) % 4);
    return AcceptedReply(xid, body);
}

// A well-formed chunk with reason 0, unlike the 4 that other cases pass with complete data, so the
// client must keep reading for more.
std::vector<uint8_t> Chunk(uint32_t xid, const std::string& data) {
    return Marked(ReadReply(xid, data, 0, static_cast<uint32_t>(data.size())));
}

// A single four-byte word, used to hand-craft record marks that no honest reply would carry.
std::vector<uint8_t> Word(uint32_t w) {
    std::vector<uint8_t> out;
    PutWord(out, w);
    return out;
}

class Vxi11Hostile : public testing::Test {
protected:
    // The fake portmapper listens on port 111, so the test refuses to run outside the private
    // namespace; both fake servers must have started.
    void SetUp() override {
        ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh";
        ASSERT_TRUE(inst.pmap.Ok() && inst.core.Ok());
    }
    // Clears the streamer even when an assertion ended a case early, so it cannot leak into the
    // next test.
    void TearDown() override { inst.core.SetStreamer(nullptr); }
    // Returns -1 when initialization fails, which callers reject with ASSERT_GE; the time-out is
    // set in hostile units so that kTimeoutMs is the bound every check uses.
    int Open() {
        int id = -1;
        EXPECT_EQ(xLnkInitialize(WireVxi11, "127.0.0.1", &id), 0);
        EXPECT_EQ(xLnkSetTimeout(id, hostile::kTimeoutUnits), 0);
        return id;
    }
    FakeInstrument inst;
};

TEST_F(Vxi11Hostile, EveryReceiveEndsWithinItsTimeout) {
    using Override = std::function<std::vector<uint8_t>(const Call&)>;
    // A case either replaces the device_read reply (read) or takes over the socket (stream, which
    // returns true when it has handled the call); boundMs is added to kTimeoutMs.
    struct Case {
        const char* name;
        Override read;                            // the device_read reply
        std::function<bool(const Call&, int)> stream;  // or a stream of its own
        int code;
        int64_t boundMs;  // beyond the time-out
        int size = 100;   // the receive buffer (also tried one byte larger)
    };
    // More than a flood of one-byte chunks fills within the time-out.
    const int kLarge = 400000;
    // Chunk floods get no reply margin: each reply arrives at once, so only the client's own
    // time-out can end the receive.
    const int64_t kChunks = hostile::kSlackMs;
    // Cases where no complete reply ever arrives wait for the RPC reply as well, hence the margin.
    const int64_t kRpc = kMarginMs + hostile::kSlackMs;
    const Case cases[] = {
        {"one byte per 200 ms without END",
         [](const Call& c) {
             std::this_thread::sleep_for(std::chrono::milliseconds(200));
             return Chunk(c.xid, "x");
         },
         nullptr, XLNK_TIMEOUT, kChunks},
        {"chunks without END at once", [](const Call& c) { return Chunk(c.xid, "x"); }, nullptr, XLNK_TIMEOUT,
         kChunks, kLarge},
        {"empty chunks without END", [](const Call& c) { return Chunk(c.xid, ""); }, nullptr, XLNK_TIMEOUT, kChunks},
        {"silence", nullptr, [](const Call& c, int) { return c.proc == rpc::kProcDeviceRead; }, XLNK_TIMEOUT, kRpc},
        {"endless empty fragments", nullptr,
         [](const Call& c, int fd) {
             if (c.proc != rpc::kProcDeviceRead) return false;
             // 65536 zero bytes are 16384 record marks of length 0 with the last-fragment bit
             // clear, so no record ever completes.
             const std::vector<uint8_t> marks(65536, 0);  // empty fragments, none the last
             // The stream outlasts the client's deadline by 2 s, so only the client can end the
             // wait in time.
             const int64_t end = NowMs() + hostile::kTimeoutMs + kMarginMs + 2000;
             while (NowMs() < end)
                 if (send(fd, marks.data(), marks.size(), MSG_NOSIGNAL) < 0) break;
             return true;
         },
         XLNK_TIMEOUT, kRpc},
        {"record longer than sent",
         [](const Call&) {
             // The mark claims a last fragment of 100 bytes, but only 20 follow (24 bytes minus
             // the 4-byte mark), so the client waits until its time-out.
             auto r = Word(0x80000000u | 100);  // within the buffer's cap
             r.resize(24, 0);
             return r;
         },
         nullptr, XLNK_TIMEOUT, kRpc},
        {"record larger than the buffer",
         [](const Call& c) {
             // Claims a 100000-byte record, above the buffer's cap; the client must fail at once
             // with a receive error, hence the slack-only bound.
             auto r = Word(0x80000000u | 100000);
             auto body = ReadReply(c.xid, "abcd", 4, 4);
             r.insert(r.end(), body.begin(), body.end());
             return r;
         },
         nullptr, XLNK_RECEIVE, hostile::kSlackMs},
        {"record of 2 GiB", [](const Call&) { return Word(0xFFFFFFFFu); }, nullptr, XLNK_RECEIVE,
         hostile::kSlackMs},
        {"data length beyond the record",
         [](const Call& c) { return Marked(ReadReply(c.xid, "abcd", 4, 60)); }, nullptr, XLNK_RECEIVE,
         hostile::kSlackMs},
        {"data length of 2 GiB",
         [](const Call& c) { return Marked(ReadReply(c.xid, "abcd", 4, 0x7FFFFFF0u)); }, nullptr, XLNK_RECEIVE,
         hostile::kSlackMs},
        {"reply for another request",
         [](const Call& c) { return Marked(ReadReply(c.xid + 1, "ok\n", 4, 3)); }, nullptr, XLNK_RECEIVE,
         hostile::kSlackMs},
    };
    // Peak memory before the cases; none of the lying lengths may make the client allocate what
    // the peer claims.
    const long rss0 = hostile::PeakRssKb();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int id = Open();
        ASSERT_GE(id, 0);
        {
            std::lock_guard<std::mutex> g(inst.mu);
            // Only device_read is altered; the lock is held because the server thread reads
            // override concurrently.
            inst.override = [read = k.read](const Call& c) -> std::vector<uint8_t> {
                if (c.proc != rpc::kProcDeviceRead || !read) return {};
                return read(c);
            };
        }
        // nullptr for the read cases, so the ordinary server answers.
        inst.core.SetStreamer(k.stream);
        ASSERT_EQ(xLnkSend(id, "MEAS?"), 0);
        for (int size : {k.size, k.size + 1}) {  // direct and ordinary reads
            SCOPED_TRACE(size);
            std::vector<char> buf(static_cast<size_t>(size));
            int len = 0;
            const int64_t t0 = NowMs();
            EXPECT_EQ(xLnkReceive(id, buf.data(), size, &len), k.code);
            // Elapsed time of this receive alone, not of the whole case.
            EXPECT_LE(NowMs() - t0, hostile::kTimeoutMs + k.boundMs);
            // Even on failure the reported length stays within the buffer.
            EXPECT_GE(len, 0);
            EXPECT_LE(len, size);
            if (k.stream) break;  // the stream owns the server until it ends
        }
        inst.core.SetStreamer(nullptr);
        {
            std::lock_guard<std::mutex> g(inst.mu);
            inst.override = nullptr;
        }
        // Closes only after the override and streamer are cleared, so the close goes to a normal
        // server.
        xLnkFinish(id);
    }
    // Memory growth over all cases must stay below the limit.
    EXPECT_LT(hostile::PeakRssKb() - rss0, hostile::kMaxGrowthKb);
}

// A link whose device stopped answering closes within one time-out and the
// reply margin, not one per step of the close.
TEST_F(Vxi11Hostile, FinishOfADeadLinkTakesOneTimeout) {
    const int id = Open();
    ASSERT_GE(id, 0);
    // Claims every call and never answers, so each step of the close would run into its own
    // time-out.
    inst.core.SetStreamer([](const Call&, int) { return true; });
    const int64_t t0 = NowMs();
    xLnkFinish(id);
    // The whole close is bounded by a single time-out plus the margin.
    EXPECT_LE(NowMs() - t0, hostile::kTimeoutMs + kMarginMs + hostile::kSlackMs);
    int wire = 0;
    // The id is released even though the device never confirmed the close.
    EXPECT_EQ(xLnkGetWireInfo(id, &wire), XLNK_NOT_OPEN);
}

}  // namespace
