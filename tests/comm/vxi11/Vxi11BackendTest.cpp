// The wire 8 backend against a scripted instrument (portmapper on port 111
// and a core channel), run inside a private network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "FakeRpc.h"
#include "LoopbackPeer.h"
#include "backends/cVXI11Comm.h"
#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/Xdr.h"
#include "comm/rpc/vxi11Client.h"

using namespace vxitest;
using namespace std::chrono_literals;

namespace {

class Vxi11Backend : public testing::Test {
protected:
    void SetUp() override {
        // The fixture binds the fixed port 111, so these tests refuse to run outside the
        // namespaced runner that sets OSTREL_NETNS.
        ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh";
        ASSERT_TRUE(inst.pmap.Ok() && inst.core.Ok());
        Open(comm);
    }
    void Open(cVXI11Comm& c, int timeoutMs = 2000) {
        // The timeout is set before Initialize, which opens the link.
        c.SetTimeout(timeoutMs);
        ASSERT_EQ(c.Initialize("127.0.0.1"), 0) << std::hex << c.GetLastError();
    }
    std::vector<Call> Writes() { return inst.core.CallsOf(rpc::kProcDeviceWrite); }
    std::vector<Call> Reads() { return inst.core.CallsOf(rpc::kProcDeviceRead); }

    FakeInstrument inst;
    cVXI11Comm comm;
};

// The portmapper gets one call with program 100000 and procedure 3, with parameters core program
// 395183, version 1 and protocol 6. create_link follows it, and the link id 7 from FakeInstrument
// is kept.
TEST_F(Vxi11Backend, OpenAsksThePortmapperAndLinksToInst0) {
    auto q = inst.pmap.Calls();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].prog, 100000u);
    EXPECT_EQ(q[0].proc, 3u);
    EXPECT_EQ(q[0].Word(0), 395183u);
    EXPECT_EQ(q[0].Word(1), 1u);
    EXPECT_EQ(q[0].Word(2), 6u);
    auto links = inst.core.CallsOf(rpc::kProcCreateLink);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].Word(0), 0xC0A80001u);
    EXPECT_EQ(links[0].Word(1), 0u);  // lockDevice
    EXPECT_EQ(links[0].Word(2), 0u);  // lock_timeout after SetTimeout
    EXPECT_EQ(links[0].Opaque(3), "inst0");
    EXPECT_EQ(comm.LinkId(), 7);
    // A second Initialize on an open object fails instead of opening another link.
    EXPECT_EQ(comm.Initialize("127.0.0.1"), 1);
    EXPECT_EQ(comm.GetLastError(), ErrAlreadyOpen);
}

TEST_F(Vxi11Backend, OpenFailsWithoutServerOrWithLinkError) {
    inst.override = [](const Call& c) -> std::vector<uint8_t> {
        if (c.proc != rpc::kProcCreateLink) return {};
        std::vector<uint8_t> body;
        for (uint32_t w : {3u, 0u, 0u, 0u}) PutWord(body, w);  // device not accessible
        return Marked(AcceptedReply(c.xid, body));
    };
    // The fixture's own link was made before the override. This new object's create_link gets
    // error 3 and must end up unlinked.
    cVXI11Comm refused;
    refused.SetTimeout(1000);
    EXPECT_EQ(refused.Initialize("127.0.0.1"), 1);
    EXPECT_EQ(refused.GetLastError(), ErrConnect);
    EXPECT_EQ(refused.LinkId(), -1);

    // The portmapper now answers port 0, which must also make opening fail.
    inst.pmap.SetHandler([](const Call& c) {
        std::vector<uint8_t> body;
        PutWord(body, 0);  // program not registered
        return Marked(AcceptedReply(c.xid, body));
    });
    cVXI11Comm a;
    a.SetTimeout(1000);
    EXPECT_EQ(a.Initialize("127.0.0.1"), 1);
    EXPECT_EQ(a.GetLastError(), ErrConnect);
    cVXI11Comm b;
    EXPECT_EQ(b.Initialize("not a host"), 1);
    EXPECT_EQ(b.GetLastError(), ErrConnect);
}

TEST_F(Vxi11Backend, WritesAreChunkedAtMaxRecvSizeWithEndOnTheLastOnly) {
    struct Case {
        int len;
        int eoi;
        std::vector<size_t> sizes;
        std::vector<bool> ends;
    };
    // With maxRecvSize 64, 129 bytes go out as 64, 64 and 1, and only the last chunk carries END
    // (flag 0x8) when m_eoi is set. With m_eoi 0, no chunk carries it.
    const std::vector<Case> cases = {
        {64, 1, {64}, {true}},
        {129, 1, {64, 64, 1}, {false, false, true}},
        {65, 0, {64, 1}, {false, false}},
        {1, 1, {1}, {true}},
    };
    for (const Case& c : cases) {
        inst.core.ClearCalls();
        comm.m_eoi = c.eoi;
        std::string msg(static_cast<size_t>(c.len), 'x');
        ASSERT_EQ(comm.SendByLength(msg.data(), c.len), 0) << c.len;
        auto w = Writes();
        ASSERT_EQ(w.size(), c.sizes.size()) << c.len;
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].Opaque(4).size(), c.sizes[i]);
            EXPECT_EQ((w[i].Word(3) & 0x8) != 0, c.ends[i]) << c.len << " chunk " << i;
            EXPECT_EQ(w[i].Word(3) & 0x1, 1u);  // waitlock with a non-zero time-out
        }
    }
}

TEST_F(Vxi11Backend, BlockHeaderGoesOutWithoutEndAndTheDataEndsTheMessage) {
    ASSERT_EQ(comm.SendBlockHeader(12345), 0);
    ASSERT_EQ(comm.SendBlockData("abc", 3, 1), 0);
    auto w = Writes();
    ASSERT_EQ(w.size(), 2u);
    // The header is "#", then the digit count 5, then 12345.
    EXPECT_EQ(w[0].Opaque(4), "#512345");
    EXPECT_EQ(w[0].Word(3) & 0x8, 0u);
    EXPECT_EQ(w[1].Opaque(4), "abc");
    EXPECT_EQ(w[1].Word(3) & 0x8, 0x8u);
    EXPECT_EQ(comm.m_term, 2);  // the piece left the terminator settings as they were
    EXPECT_EQ(comm.m_eoi, 1);
    // Zero, a negative count and one too large to send are all parameter errors.
    for (int bad : {0, -1, 1000000000}) {
        EXPECT_EQ(comm.SendBlockHeader(bad), 1) << bad;
        EXPECT_EQ(comm.GetLastError(), ErrParameter);
    }
}

TEST_F(Vxi11Backend, RefusedOrStalledWritesFailInsteadOfLooping) {
    inst.writeError = 5;
    EXPECT_EQ(comm.Send("*RST"), 1);
    EXPECT_EQ(comm.GetLastError(), ErrSend);
    inst.writeError = 0;
    // Each of the three false write reports must end as a send error instead of a retry that never
    // ends.
    inst.writeReportsZero = true;
    EXPECT_EQ(comm.Send("*RST"), 1);
    EXPECT_EQ(comm.GetLastError(), ErrSend);
    inst.writeReportsZero = false;
    inst.writeReportsMore = true;  // would advance past the data
    EXPECT_EQ(comm.Send("*RST"), 1);
    EXPECT_EQ(comm.GetLastError(), ErrSend);
    inst.writeReportsMore = false;
    EXPECT_EQ(comm.SendByLength("x", 0), 1);
    EXPECT_EQ(comm.GetLastError(), ErrParameter);

    inst.writeReportsZero = false;
    {
        std::lock_guard<std::mutex> g(inst.mu);
        inst.maxRecvSize = 0;
    }
    // A new link is needed because maxRecvSize is only read from the create_link reply.
    cVXI11Comm zero;
    Open(zero);
    EXPECT_EQ(zero.Send("*RST"), 1);
    EXPECT_EQ(zero.GetLastError(), ErrSend);
}

TEST_F(Vxi11Backend, BufferSizeChoosesDirectOrOrdinaryReads) {
    char buf[101];
    int len = 0;
    for (int size : {100, 101}) {
        inst.core.ClearCalls();
        inst.output = "12345\n";
        ASSERT_EQ(comm.Receive(buf, size, &len), 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "12345\n");
        auto r = Reads();
        ASSERT_EQ(r.size(), 1u);
        // Each size is requested whole in a single device_read, whose word 5 carries the
        // terminator character.
        EXPECT_EQ(r[0].Word(1), static_cast<uint32_t>(size));
        EXPECT_EQ(r[0].Word(5), static_cast<uint32_t>('\n'));
        EXPECT_EQ(r[0].Word(4) & 0x80, 0u);  // termchrset never set
        EXPECT_EQ(comm.CheckEnd(), 0);
    }
}

TEST_F(Vxi11Backend, ReadContinuesUntilEndNotOnRequestCount) {
    char buf[64];
    int len = 0;
    // Reason 1 on the first two steps means the request was met without END, so reading goes on
    // until reason 4.
    inst.reads = {{"abcd", 1, 0}, {"efgh", 1, 0}, {"\n", 4, 0}};
    ASSERT_EQ(comm.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "abcdefgh\n");
    EXPECT_EQ(comm.CheckEnd(), 0);
    EXPECT_EQ(Reads().size(), 3u);

    // A message exactly as long as the buffer ends with END.
    inst.output = "12345678";
    ASSERT_EQ(comm.Receive(buf, 8, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(comm.CheckEnd(), 0);

    // A full buffer without END leaves the rest for the next read.
    inst.output = "123456789\n";
    ASSERT_EQ(comm.Receive(buf, 8, &len), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(comm.CheckEnd(), 1);
    ASSERT_EQ(comm.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "9\n");
    EXPECT_EQ(comm.CheckEnd(), 0);
}

// Each further chunk is asked for with what is left of the time-out; once
// it has passed, the receive ends with a time-out even though chunks keep
// coming, and what arrived stays counted.
TEST_F(Vxi11Backend, ChunkTimeoutsShrinkAndTheReceiveEndsAtTheTimeout) {
    comm.SetTimeout(300);
    // The override only sleeps and returns nothing, so the normal scripted reply still follows the
    // delay.
    inst.override = [](const Call& c) -> std::vector<uint8_t> {
        if (c.proc != rpc::kProcDeviceRead) return {};
        std::this_thread::sleep_for(120ms);
        return {};
    };
    inst.reads = {{"a", 1, 0}, {"b", 1, 0}, {"c", 1, 0}, {"d", 1, 0}, {"\n", 4, 0}};
    char buf[64];
    int len = 0;
    ASSERT_EQ(comm.Receive(buf, sizeof buf, &len), 1);
    EXPECT_EQ(comm.GetLastError(), ErrTimeout);
    EXPECT_EQ(comm.CheckEnd(), 1);
    auto r = Reads();
    ASSERT_GE(r.size(), 3u);
    ASSERT_LE(r.size(), 4u);
    EXPECT_EQ(len, static_cast<int>(r.size()));
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), std::string("abcd").substr(0, r.size()));
    // Word 2 is the timeout of each read. The first asks for the full 300, and each later one asks
    // for less but never 0.
    EXPECT_EQ(r[0].Word(2), 300u);
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_LT(r[i].Word(2), r[i - 1].Word(2)) << i;
        EXPECT_GE(r[i].Word(2), 1u) << i;
    }
}

TEST_F(Vxi11Backend, ReadRequestsFollowTheSpaceLeft) {
    struct Case {
        int size;
        std::vector<FakeInstrument::ReadStep> steps;
        std::vector<uint32_t> requests;
        std::string message;
    };
    // The expected requests start with the buffer size. Each later one is the space left rounded
    // down to a multiple of 4, or the remainder when under 4. 100 bytes with 5 read leaves 95, so
    // 92 is asked; 12 leaves 7, giving 4, then 3.
    const std::vector<Case> cases = {
        {100, {{"abcde", 1, 0}, {"\n", 4, 0}}, {100, 92}, "abcde\n"},
        {12, {{"abcde", 1, 0}, {"fghi", 1, 0}, {"\n", 4, 0}}, {12, 4, 3}, "abcdefghi\n"},
        {101, {{"a", 1, 0}, {"\n", 4, 0}}, {101, 100}, "a\n"},
        // A reply that fills a request of no multiple of 4 is padded past it.
        {101, {{std::string(101, 'x'), 4, 0}}, {101}, std::string(101, 'x')},
        {7, {{"abcdefg", 4, 0}}, {7}, "abcdefg"},
    };
    for (const Case& c : cases) {
        inst.core.ClearCalls();
        inst.reads = c.steps;
        char buf[128];
        int len = 0;
        ASSERT_EQ(comm.Receive(buf, c.size, &len), 0) << c.size << std::hex << " error " << comm.GetLastError();
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), c.message) << c.size;
        std::vector<uint32_t> requests;
        for (const Call& r : Reads()) requests.push_back(r.Word(1));
        EXPECT_EQ(requests, c.requests) << c.size;
    }
}

TEST_F(Vxi11Backend, HostileOrBrokenReadRepliesAreErrorsNotOverflows) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>(const Call&)> reply;
        int error;
    };
    // claimed is the length word and actual the number of bytes really sent, so the two can
    // differ.
    auto readBody = [](uint32_t error, uint32_t reason, uint32_t claimed, size_t actual) {
        std::vector<uint8_t> b;
        PutWord(b, error);
        PutWord(b, reason);
        PutWord(b, claimed);
        b.insert(b.end(), actual, uint8_t('Z'));
        return b;
    };
    // A mark with every bit set claims a final fragment of 2^31-1 bytes that never comes.
    const std::vector<Case> cases = {
        {"length over request",
         [&](const Call& c) { return Marked(AcceptedReply(c.xid, readBody(0, 4, 48, 48))); }, ErrReceive},
        {"length beyond record",
         [&](const Call& c) { return Marked(AcceptedReply(c.xid, readBody(0, 4, 16, 4))); }, ErrReceive},
        {"huge mark",
         [&](const Call&) {
             std::vector<uint8_t> b;
             PutWord(b, 0xFFFFFFFFu);
             return b;
         },
         ErrReceive},
        {"other xid",
         [&](const Call& c) { return Marked(AcceptedReply(c.xid + 5, readBody(0, 4, 4, 4))); }, ErrReceive},
        {"device timeout", [&](const Call& c) { return Marked(AcceptedReply(c.xid, readBody(15, 0, 0, 0))); },
         ErrTimeout},
        {"device io error", [&](const Call& c) { return Marked(AcceptedReply(c.xid, readBody(17, 0, 0, 0))); },
         ErrReceive},
    };
    for (bool direct : {true, false}) {
        for (const Case& c : cases) {
            inst.override = [&](const Call& call) -> std::vector<uint8_t> {
                return call.proc == rpc::kProcDeviceRead ? c.reply(call) : std::vector<uint8_t>{};
            };
            std::vector<char> buf(64, 'G');
            // 32 and 31 take the direct and the ordinary read path. Bytes 32 and beyond must still
            // hold 'G' afterwards, so nothing was written past the buffer.
            const int size = direct ? 32 : 31;
            int len = -1;
            EXPECT_EQ(comm.Receive(buf.data(), size, &len), 1) << c.name;
            EXPECT_EQ(comm.GetLastError(), c.error) << c.name << (direct ? " direct" : " ordinary");
            for (size_t i = 32; i < buf.size(); ++i) ASSERT_EQ(buf[i], 'G') << c.name;
        }
    }
    // The link is still usable afterwards.
    inst.override = nullptr;
    inst.output = "ok\n";
    char buf[16];
    int len = 0;
    ASSERT_EQ(comm.Receive(buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "ok\n");
}

TEST_F(Vxi11Backend, RepliesInSeveralFragmentsAreJoined) {
    // The reply is 56 bytes, sent as fragments of 5, 0 and 30, then a final one of 21.
    inst.override = [](const Call& c) -> std::vector<uint8_t> {
        if (c.proc != rpc::kProcDeviceRead) return {};
        std::vector<uint8_t> b;
        PutWord(b, 0);
        PutWord(b, 4);
        PutOpaque(b, "fragmented reply\n");
        auto rec = AcceptedReply(c.xid, b);
        return MarkedFragments(rec, {5, 0, 30});
    };
    for (int size : {64, 63}) {
        char buf[64];
        int len = 0;
        ASSERT_EQ(comm.Receive(buf, size, &len), 0) << size;
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "fragmented reply\n");
    }
}

TEST_F(Vxi11Backend, StaleBytesBeforeAReadAreDrained) {
    // A late duplicate arrives behind the write's reply.
    inst.override = [](const Call& c) -> std::vector<uint8_t> {
        if (c.proc != rpc::kProcDeviceWrite) return {};
        std::vector<uint8_t> b;
        PutWord(b, 0);
        PutWord(b, static_cast<uint32_t>(c.Opaque(4).size()));
        auto out = Marked(AcceptedReply(c.xid, b));
        auto stale = Marked(AcceptedReply(c.xid - 1, b));
        out.insert(out.end(), stale.begin(), stale.end());
        return out;
    };
    ASSERT_EQ(comm.Send("*IDN?"), 0);
    std::this_thread::sleep_for(50ms);
    inst.output = "KELVARIN\n";
    char buf[32];
    int len = 0;
    ASSERT_EQ(comm.Receive(buf, sizeof buf, &len), 0) << std::hex << comm.GetLastError();
    EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), "KELVARIN\n");
}

TEST_F(Vxi11Backend, ControlOperationsMapToTheirProcedures) {
    EXPECT_EQ(comm.SetRen(1), 0);
    EXPECT_EQ(comm.SetRen(0), 0);
    EXPECT_EQ(comm.DeviceClear(), 0);
    EXPECT_EQ(comm.SetCmd("\x3F"), 0);
    inst.stb = 0x51;
    unsigned char stb = 0;
    EXPECT_EQ(comm.GetStatusByte(&stb), 0);
    EXPECT_EQ(stb, 0x51);
    // Procedures 16, 17 and 15 are each called once, by the two SetRen calls and by DeviceClear.
    EXPECT_EQ(inst.core.CallsOf(16).size(), 1u);
    EXPECT_EQ(inst.core.CallsOf(17).size(), 1u);
    EXPECT_EQ(inst.core.CallsOf(15).size(), 1u);
    auto docmd = inst.core.CallsOf(22);
    ASSERT_EQ(docmd.size(), 1u);
    // Words 4 to 6 of docmd are the command, network order 1 and data size 1; the data follows as
    // an opaque.
    EXPECT_EQ(docmd[0].Word(4), 0x20000u);
    EXPECT_EQ(docmd[0].Word(5), 1u);
    EXPECT_EQ(docmd[0].Word(6), 1u);
    EXPECT_EQ(docmd[0].Opaque(7), "\x3F");

    // An error 8 still counts as success, while error 5 becomes ErrSystem.
    inst.triggerError = 8;  // operation not supported counts as done
    EXPECT_EQ(comm.DeviceTrigger(), 0);
    inst.triggerError = 5;
    EXPECT_EQ(comm.DeviceTrigger(), 1);
    EXPECT_EQ(comm.GetLastError(), ErrSystem);
    char text[8] = "x";
    // CheckError reports no error and clears the text.
    EXPECT_EQ(comm.CheckError(1, "msg", text, sizeof text), 0);
    EXPECT_EQ(text[0], '\0');
    EXPECT_EQ(comm.GetDetailLastError(), 0);
}

TEST_F(Vxi11Backend, AbortEndsAPendingWaitWithFFFF) {
    comm.SetTimeout(300);  // the scripted instrument never opens the channel
    auto wait = std::async(std::launch::async, [&] {
        unsigned char stb = 0xAA;
        int r = comm.WaitSRQ(&stb, 10000);
        return std::make_pair(r, stb);
    });
    while (wait.wait_for(20ms) != std::future_status::ready) comm.AbortWaitSRQ();
    auto [r, stb] = wait.get();
    EXPECT_EQ(r, 1);
    EXPECT_EQ(comm.GetLastError(), 0xFFFF);
    EXPECT_EQ(stb, 0);
    EXPECT_EQ(inst.core.CallsOf(rpc::kProcCreateIntrChan).size(), 1u);
    auto enable = inst.core.CallsOf(rpc::kProcEnableSrq);
    ASSERT_EQ(enable.size(), 1u);
    // The handle text sent with enable_srq must equal the client's own handle text.
    EXPECT_EQ(enable[0].Opaque(2), comm.HandleText());
    EXPECT_EQ(comm.HandleText().rfind("SRQ INTR STRING 0x", 0), 0u);
}

TEST_F(Vxi11Backend, FinishDestroysTheLinkAndLeavesTheObjectClosed) {
    inst.output = "1\n";
    char msg[8];
    int got = 0;
    ASSERT_EQ(comm.Receive(msg, sizeof msg, &got), 0);
    ASSERT_EQ(comm.CheckEnd(), 0);
    EXPECT_EQ(comm.Finish(), 0);
    // With no link there is no message that has ended, so CheckEnd returns 1.
    EXPECT_EQ(comm.CheckEnd(), 1);  // no link: no message has ended
    EXPECT_EQ(comm.GetLastError(), ErrNotOpen);
    auto d = inst.core.CallsOf(rpc::kProcDestroyLink);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0].Word(0), 7u);
    // A second Finish on a closed object succeeds and clears the last error.
    EXPECT_EQ(comm.Finish(), 0);
    EXPECT_EQ(comm.GetLastError(), 0);
    EXPECT_EQ(comm.Send("*IDN?"), 1);
    EXPECT_EQ(comm.GetLastError(), ErrNotOpen);
    char buf[4];
    int len = 0;
    EXPECT_EQ(comm.Receive(buf, sizeof buf, &len), 1);
    EXPECT_EQ(comm.GetLastError(), ErrNotOpen);
}

TEST(Vxi11Client, InterruptListenerSkipsPortsInUse) {
    ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh";
    // This server holds the first interrupt port, so the listener must take the next one.
    FakeRpcServer taken(vxi11Client::kFirstIntrPort);
    ASSERT_TRUE(taken.Ok());
    vxi11Client c;
    ASSERT_EQ(c.OpenIntrListen(), 0);
    EXPECT_EQ(c.IntrPort(), vxi11Client::kFirstIntrPort + 1);
}

// Answers the first datagram to UDP port 111 with the given datagrams.
std::vector<uint8_t> ServeBroadcastReplies(const std::vector<std::vector<uint8_t>>& replies,
                                           std::vector<uint32_t>* found) {
    // The peer receives the first datagram on loopback port 111, shrinks call to its size, and
    // sends each scripted reply back to the sender.
    const auto s = testsupport::BindSocket(SOCK_DGRAM, 0, INADDR_LOOPBACK, 111);
    EXPECT_GE(s.fd, 0);
    std::vector<uint8_t> call(512);
    std::thread peer([&] {
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        const ssize_t n = recvfrom(s.fd, call.data(), call.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        call.resize(n > 0 ? static_cast<size_t>(n) : 0);
        for (const auto& r : replies)
            sendto(s.fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), fl);
    });
    EXPECT_EQ(BroadcastGetPort("127.0.0.1", found), 0);
    peer.join();
    close(s.fd);
    return call;
}

TEST(Vxi11Client, BroadcastListsOnlyAnswersWithAPort) {
    ASSERT_NE(std::getenv("OSTREL_NETNS"), nullptr) << "run through netns-run.sh";
    auto port = [](uint32_t xid, uint32_t value) {
        std::vector<uint8_t> body;
        PutWord(body, value);
        return AcceptedReply(xid, body);
    };
    // Found addresses are compared in network byte order.
    const uint32_t here = htonl(INADDR_LOOPBACK);
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> replies;
        std::vector<uint32_t> found;
    };
    const std::vector<Case> cases = {
        {"port", {port(1, 1234)}, {here}},
        {"port 0 skipped, later answer kept", {port(1, 0), port(1, 0x10000), port(1, 1024)}, {here}},
        {"only port 0", {port(1, 0)}, {}},
        {"failed check ends the search", {port(2, 1234), port(1, 1234)}, {}},
        {"no port word ends the search", {AcceptedReply(1, {}), port(1, 1234)}, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> found;
        const auto call = ServeBroadcastReplies(c.replies, &found);
        EXPECT_EQ(found, c.found) << c.name;
        // The datagram has no record mark: a 40-byte call header and four parameter words, 56
        // bytes in all.
        ASSERT_EQ(call.size(), 56u) << c.name;  // no record mark
        Call parsed;
        parsed.params.assign(call.begin() + 40, call.end());
        EXPECT_EQ(rpc::LoadBE32(call.data()), 1u);      // xid
        EXPECT_EQ(rpc::LoadBE32(call.data() + 12), 100000u);
        EXPECT_EQ(rpc::LoadBE32(call.data() + 20), 3u);  // GETPORT
        EXPECT_EQ(parsed.Word(0), 395183u);
        EXPECT_EQ(parsed.Word(1), 1u);
        EXPECT_EQ(parsed.Word(2), 6u);
    }
}

}  // namespace
