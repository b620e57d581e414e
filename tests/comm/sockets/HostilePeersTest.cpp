// The Ethernet, UDP and TCP socket wires through the xLnk exports against
// peers that misbehave on purpose: every receive ends within the caller's
// time-out with the wire's documented error, whatever the peer sends.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../HostilePeer.h"
#include "../ether/FakePeer.h"
#include "busgate.h"

using fakepeer::Conn;
using fakepeer::TcpPeer;
using hostile::NowMs;

namespace {

// Sends piece every pauseMs until the peer goes away or ms have passed.
void Flood(int fd, const std::string& piece, int pauseMs, int64_t ms = 4000) {
    // The deadline is fixed once before the loop and NowMs is read again on each pass, so with
    // pauseMs 0 the peer sends as fast as send accepts until the window (4000 ms by default) has
    // passed.
    for (const int64_t end = NowMs() + ms; NowMs() < end;) {
        // MSG_NOSIGNAL makes a write to a connection the client has closed return an error instead
        // of raising SIGPIPE, so a client that hangs up simply ends the flood.
        if (send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
}

// Sends one byte every 200 ms and stops early once send fails; 40 bytes take about 8 s, so the
// client's receive must give up while bytes are still arriving.
void Trickle(int fd, const std::string& bytes) {
    for (char c : bytes) {
        if (send(fd, &c, 1, MSG_NOSIGNAL) < 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// Result of one timed receive: code is the export's return value (-1 until the call runs), len the
// length the export reported, and ms the wall time the call took.
struct Outcome {
    int code = -1;
    int len = 0;
    int64_t ms = 0;
};

// One receive of size bytes (or a binary query when query is set).
Outcome Receive(int id, int size, const char* binaryQuery = nullptr) {
    // The buffer is exactly size bytes, and ExpectBounded checks that the reported length never
    // goes past it.
    std::vector<char> buf(static_cast<size_t>(size));
    Outcome o;
    // The timing covers only the export call, so ms is how long the client was held by the peer's
    // behaviour.
    const int64_t t0 = NowMs();
    // With a binary query, xLnkGetBinaryNE sends the query and reads its block in one call;
    // otherwise the caller must already have sent its query, and only the reply is read.
    o.code = binaryQuery != nullptr ? xLnkGetBinaryNE(id, binaryQuery, buf.data(), size, &o.len)
                                    : xLnkReceive(id, buf.data(), size, &o.len);
    o.ms = NowMs() - t0;
    return o;
}

// Opens wire at address and applies the shared time-out; it returns -1 when the open left id
// unset, and callers turn that into a fatal assertion.
int Open(int wire, const std::string& address) {
    int id = -1;
    // These are non-fatal checks because the helper returns a value; the address is streamed into
    // the message so a failure names its case.
    EXPECT_EQ(xLnkInitializeEx(wire, address.c_str(), &id, 30), 0) << address;
    if (id >= 0) {
        EXPECT_EQ(xLnkSetTimeout(id, hostile::kTimeoutUnits), 0);
    }
    return id;
}

// One scenario: peer is the misbehaviour script, size the buffer handed to the receive, codes the
// return values accepted, and binaryQuery, when set, turns the receive into a binary query instead
// of a send followed by a plain receive.
struct Case {
    const char* name;
    std::function<void(Conn&)> peer;  // after reading the query
    int size;
    std::vector<int> codes;  // any of these
    const char* binaryQuery = nullptr;
};

// Every case is held to the same bounds: an accepted code, a return within the time-out plus
// slack, and a length from -1 up to the buffer size.
void ExpectBounded(const Case& k, const Outcome& o) {
    EXPECT_NE(std::find(k.codes.begin(), k.codes.end(), o.code), k.codes.end()) << o.code;
    // However the peer behaves, the call must come back within kTimeoutMs plus kSlackMs.
    EXPECT_LE(o.ms, hostile::kTimeoutMs + hostile::kSlackMs);
    EXPECT_GE(o.len, -1);  // a failed datagram receive reports -1
    EXPECT_LE(o.len, k.size);
}

// ---- wire 11: text lines over TCP --------------------------------------

TEST(HostilePeers, TcpSocketWire) {
    // Block headers are '#', a digit count, then that many length digits, as "#15hello" gives 5 in
    // the backend tests. So "#3100abc" announces 100 bytes but delivers 3, "#41000" announces 1000
    // against a 100-byte buffer, and "#9999999999" announces 999999999.
    const Case cases[] = {
        {"one byte per 200 ms without LF", [](Conn& c) { Trickle(c.fd, std::string(40, 'x')); }, 100,
         {XLNK_TIMEOUT}},
        {"flood without LF", [](Conn& c) { Flood(c.fd, std::string(100, 'x'), 1); }, 400000, {XLNK_TIMEOUT}},
        {"silence", [](Conn& c) { c.Drain(4000); }, 100, {XLNK_TIMEOUT}},
        {"block longer than sent", [](Conn& c) { c.SendRaw("#3100abc"); c.Drain(4000); }, 1000, {XLNK_TIMEOUT},
         "D?"},
        {"block header trickled", [](Conn& c) { Trickle(c.fd, "#9123456789"); }, 100, {XLNK_TIMEOUT}, "D?"},
        {"block larger than the buffer", [](Conn& c) { c.SendRaw("#41000"); c.Drain(4000); }, 100,
         {XLNK_BUFFER_TOO_SMALL}, "D?"},
        {"block of a billion bytes", [](Conn& c) { c.SendRaw("#9999999999"); c.Drain(4000); }, 100,
         {XLNK_BUFFER_TOO_SMALL}, "D?"},
    };
    // Peak RSS is sampled once before all cases, so the final check catches any case that made the
    // client allocate what a header announced.
    const long rss0 = hostile::PeakRssKb();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The script is copied so that the peer's lambda owns its own copy for the life of the
        // peer thread.
        auto script = k.peer;
        TcpPeer peer([script](Conn& c) {
            // The script runs only after a non-empty query line arrives, so a client that never
            // sends anything leaves the peer idle.
            if (!c.ReadLine().empty()) script(c);
        });
        const int id = Open(WireSocketTcp, peer.Address());
        ASSERT_GE(id, 0);
        // Binary-query cases send their query inside Receive; the others send "Q?" here first.
        if (k.binaryQuery == nullptr) {
            ASSERT_EQ(xLnkSend(id, "Q?"), 0);
        }
        ExpectBounded(k, Receive(id, k.size, k.binaryQuery));
        xLnkFinish(id);
    }
    // Peak memory growth over all seven cases must stay below kMaxGrowthKb.
    EXPECT_LT(hostile::PeakRssKb() - rss0, hostile::kMaxGrowthKb);
}

// A full buffer is handed out, but never as a whole message.
TEST(HostilePeers, TcpFullBufferIsNotAWholeMessage) {
    TcpPeer peer([](Conn& c) {
        // With pauseMs 0 the peer pushes 1000-byte pieces without a line feed for 1.5 s, so far
        // more than 5000 bytes are waiting.
        if (!c.ReadLine().empty()) Flood(c.fd, std::string(1000, 'x'), 0, 1500);
    });
    const int id = Open(WireSocketTcp, peer.Address());
    ASSERT_GE(id, 0);
    ASSERT_EQ(xLnkSend(id, "Q?"), 0);
    const Outcome o = Receive(id, 5000);
    // Filling the 5000-byte buffer counts as success, code 0 and len 5000, even though no
    // terminator was seen.
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.len, 5000);
    // CheckEnd returning 1 marks the reply as continuing, so the 5000 bytes are one piece and not
    // the whole message.
    EXPECT_EQ(LnkCheckEnd(id), 1);
    xLnkFinish(id);
}

// ---- wire 4: the instrument's Ethernet protocol ------------------------

bool ServeLogin(Conn& c) {
    // Plays the server side of the login in a fixed order: a welcome block, a password prompt
    // after the client's first message, and the ready line after the second. It returns false as
    // soon as a message fails to arrive, and the message contents are not checked.
    std::string msg;
    c.SendBlock("Welcome");
    if (!c.ReadMessage(&msg)) return false;
    c.SendBlock("Password:");
    if (!c.ReadMessage(&msg)) return false;
    c.SendBlock("Ctl server is ready.");
    return true;
}

TEST(HostilePeers, EthernetWire) {
    // The send waits for the reply's first block; each case sends one
    // without END, then misbehaves in the rest of the reply.
    const Case cases[] = {
        {"one byte per 200 ms", [](Conn& c) { Trickle(c.fd, Conn::Header(20, true) + std::string(20, 'x')); },
         100, {XLNK_RECEIVE}},
        {"empty blocks without END",  // in batches: faster than the client reads them
         [](Conn& c) {
             std::string batch;
             // Each header has length 0 and no END flag; 16384 of them are joined into one batch
             // so that every send carries many empty blocks.
             for (int i = 0; i < 16384; ++i) batch += Conn::Header(0, false);
             Flood(c.fd, batch, 0);
         },
         100,
         {XLNK_RECEIVE}},
        {"blocks without END", [](Conn& c) { Flood(c.fd, Conn::Header(10, false) + std::string(10, 'x'), 1); },
         400000, {XLNK_RECEIVE}},
        {"silence", [](Conn& c) { c.Drain(4000); }, 100, {XLNK_RECEIVE}},
        {"block longer than sent", [](Conn& c) { c.SendRaw(Conn::Header(100, true) + "abc"); c.Drain(4000); },
         1000, {XLNK_RECEIVE}},
        {"block of 2 GiB", [](Conn& c) { c.SendRaw(Conn::Header(0x7FFFFFFF, true) + "abc"); c.Drain(4000); }, 100,
         {XLNK_RECEIVE}},
    };
    const long rss0 = hostile::PeakRssKb();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto script = k.peer;
        TcpPeer peer([script](Conn& c) {
            std::string q;
            // If the client drops out during login or never sends its query, the thread returns
            // without sending the first block or running the script.
            if (!ServeLogin(c) || !c.ReadMessage(&q)) return;
            c.SendBlock("ab", false);
            script(c);
        });
        // On this wire the login follows the peer address, separated by commas.
        const int id = Open(WireEther, peer.Address() + ",user,secret");
        ASSERT_GE(id, 0);
        ASSERT_EQ(xLnkSend(id, "Q?"), 0);
        ExpectBounded(k, Receive(id, k.size));
        // The detail check covers the 100-byte cases other than the 2 GiB header, that is
        // trickling, empty blocks and silence; the remaining cases are held only to ExpectBounded.
        if (k.codes[0] == XLNK_RECEIVE && k.size == 100 && std::string(k.name) != "block of 2 GiB") {
            EXPECT_EQ(LnkGetDetailLastError(id), 10060);  // timed out
        }
        xLnkFinish(id);
    }
    EXPECT_LT(hostile::PeakRssKb() - rss0, hostile::kMaxGrowthKb);
}

// ---- wire 6: datagrams -------------------------------------------------

// Answers the client's first datagram with script(fd, sender).
class UdpPeer {
public:
    // The socket is bound before the thread starts, so Address is usable once the constructor
    // returns, and a datagram that arrives before recvfrom stays queued.
    explicit UdpPeer(std::function<void(int, const sockaddr_in&)> script) {
        const auto s = testsupport::BindSocket(SOCK_DGRAM);
        fd_ = s.fd;
        port_ = s.port;
        thread_ = std::thread([this, script] {
            // If no datagram arrives within 5 s the thread ends without running the script, so the
            // destructor's join does not wait on a client that never sends.
            if (!fakepeer::WaitIn(fd_, 5000)) return;
            char buf[2048];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            // Only the first datagram is read; its sender is the address the script answers.
            if (recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) < 0) return;
            script(fd_, from);
        });
    }
    // Joining before close keeps fd_ open for the whole script, so a script that sends for 4 s
    // holds the destructor that long.
    ~UdpPeer() {
        if (thread_.joinable()) thread_.join();
        close(fd_);
    }
    std::string Address() const { return testsupport::LoopbackAddress(port_); }

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The result of sendto is not checked; a failed send just leaves the client waiting.
void SendTo(int fd, const sockaddr_in& to, const std::string& d) {
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

TEST(HostilePeers, UdpWire) {
    using Script = std::function<void(int, const sockaddr_in&)>;
    struct UdpCase {
        const char* name;
        Script peer;
        int size;
        std::vector<int> codes;
        const char* binaryQuery = nullptr;
    };
    // Datagram pieces are at most 15000 bytes: a block of 14999 one-byte
    // datagrams 1 ms apart outlasts the time-out.
    auto bytesApart = [](int pauseMs) {
        // Five length digits announce 14999 bytes. In 4 s, sends every 200 ms deliver about 20
        // bytes and sends every 1 ms at most about 4000, so the block can never complete.
        return [pauseMs](int fd, const sockaddr_in& to) {
            SendTo(fd, to, "#514999");
            for (const int64_t end = NowMs() + 4000; NowMs() < end;) {
                SendTo(fd, to, "x");
                if (pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            }
        };
    };
    // A block read over many datagrams ends with the block's shared time-out,
    // or with the wait for the next datagram when that runs out first.
    const std::vector<int> kBlockTimeout = {XLNK_TIMEOUT, XLNK_RECEIVE};
    const UdpCase cases[] = {
        {"silence", [](int, const sockaddr_in&) {}, 100, {XLNK_RECEIVE}},
        {"datagram longer than the buffer", [](int fd, const sockaddr_in& to) { SendTo(fd, to, std::string(5000, 'x')); },
         100, {XLNK_RECEIVE}},
        {"block: one byte per 200 ms", bytesApart(200), 15000, kBlockTimeout, "D?"},
        {"block: one-byte datagrams without end", bytesApart(1), 15000, kBlockTimeout, "D?"},
        {"block longer than sent", [](int fd, const sockaddr_in& to) { SendTo(fd, to, "#3100abc"); }, 1000,
         kBlockTimeout, "D?"},
        {"block of a billion bytes", [](int fd, const sockaddr_in& to) { SendTo(fd, to, "#9999999999"); }, 100,
         {XLNK_BUFFER_TOO_SMALL}, "D?"},
    };
    const long rss0 = hostile::PeakRssKb();
    for (const UdpCase& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh peer is built for each case, and its destructor at the end of the pass joins the
        // script thread before the next case starts.
        UdpPeer peer(k.peer);
        const int id = Open(WireEtherUdp, peer.Address());
        ASSERT_GE(id, 0);
        if (k.binaryQuery == nullptr) {
            ASSERT_EQ(xLnkSend(id, "Q?"), 0);
        }
        // ExpectBounded reads only codes and size, so the UDP case is repacked into a Case with no
        // peer script.
        ExpectBounded({k.name, nullptr, k.size, k.codes, k.binaryQuery}, Receive(id, k.size, k.binaryQuery));
        xLnkFinish(id);
    }
    EXPECT_LT(hostile::PeakRssKb() - rss0, hostile::kMaxGrowthKb);
}

}  // namespace
