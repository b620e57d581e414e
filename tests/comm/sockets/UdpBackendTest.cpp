// The UDP backend against a datagram peer on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <string>
#include <thread>

#include "../ether/FakePeer.h"
#include "backends/cEtherUDPComm.h"

namespace {

// The instrument side: receives the client's datagrams and answers the
// address they came from.
class UdpPeer {
public:
    // Binding at construction gives a loopback port that the client can target before any Read.
    UdpPeer() {
        const auto s = testsupport::BindSocket(SOCK_DGRAM);
        fd_ = s.fd;
        port_ = s.port;
    }
    ~UdpPeer() { close(fd_); }
    std::string Address() const { return testsupport::LoopbackAddress(port_); }
    // Next datagram ("<none>" after 2 s); remembers its sender.
    std::string Read() {
        if (!fakepeer::WaitIn(fd_, 2000)) return "<none>";
        // 70000 bytes is larger than any UDP payload, so a datagram is never cut short here and
        // its size can be checked exactly.
        std::string buf(70000, '\0');
        socklen_t len = sizeof from_;
        ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from_), &len);
        // A failed recvfrom gives an empty string, the same as an empty datagram.
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    // Answer goes to the sender recorded by the last Read, so a Read must come first.
    void Answer(const std::string& d) {
        sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&from_), sizeof from_);
    }

private:
    int fd_;
    int port_;
    sockaddr_in from_{};
};

// The client opens on construction and keeps Initialize's result in rc. The time-out is set only
// after a successful open, because SetTimeout fails on a connection that is not open.
struct Client {
    cEtherUDPComm comm;
    explicit Client(const std::string& address, int timeoutMs = 300) {
        rc = comm.Initialize(address.c_str());
        if (rc == 0) comm.SetTimeout(timeoutMs);
    }
    int rc;
};

}  // namespace

TEST(UdpOpen, AddressForms) {
    struct Case {
        std::string address;
        // rc is Initialize's expected result. detail is the detail code expected on failure: 1 for
        // every port problem and 5 only for the host that does not resolve.
        int rc, detail;
    } cases[] = {
        {"127.0.0.1,5000", 0, 0},
        {"127.0.0.1, 5000,ignored", 0, 0},
        {"localhost,5000", 0, 0},
        {"127.0.0.1", 1, 1},
        {"127.0.0.1,0", 1, 1},
        {"127.0.0.1,-5", 1, 1},
        {"127.0.0.1,port", 1, 1},
        {"127.0.0.1,70000", 1, 1},
        {"127.0.0.1," + std::string(29, '1'), 1, 1},
        {"127.0.0.1,5000" + std::string(30, ' '), 1, 1},  // a port text of 30 characters or more
        {"nonexistent.invalid,5000", 1, 5},
    };
    for (const auto& c : cases) {
        cEtherUDPComm u;
        EXPECT_EQ(u.SetTimeout(100), 1);  // needs the open connection
        // The port must be numeric text from 1 to 65535 and not too long; text after a second
        // comma is ignored, and localhost resolves.
        EXPECT_EQ(u.Initialize(c.address.c_str()), c.rc) << c.address;
        if (c.rc) {
            EXPECT_EQ(u.GetLastError(), ErrInterface) << c.address;
            EXPECT_EQ(u.GetDetailLastError(), c.detail) << c.address;
        } else {
            // Once the connection is open, SetTimeout succeeds, and Finish closes it.
            EXPECT_EQ(u.SetTimeout(100), 0);
            EXPECT_EQ(u.Finish(), 0);
        }
    }
}

TEST(UdpExchange, DatagramsAsMessages) {
    UdpPeer peer;
    Client c(peer.Address());
    ASSERT_EQ(c.rc, 0);
    c.comm.SetTerm(0, 1);  // no effect on this wire
    ASSERT_EQ(c.comm.Send("*IDN?"), 0);
    EXPECT_EQ(peer.Read(), "*IDN?");

    const std::string max(15000, 'd');
    // 15000 bytes is the largest datagram SendByLength accepts: 15001 is a parameter error, and so
    // is a length of 0.
    EXPECT_EQ(c.comm.SendByLength(max.data(), 15000), 0);
    EXPECT_EQ(peer.Read().size(), 15000u);
    EXPECT_EQ(c.comm.SendByLength(max.data(), 15001), 1);
    EXPECT_EQ(c.comm.GetLastError(), ErrParameter);
    EXPECT_EQ(c.comm.SendByLength(max.data(), 0), 1);

    char buf[15001];
    int len = 0;
    // The same 15000-byte limit refuses a 15001-byte receive buffer before any wait.
    EXPECT_EQ(c.comm.Receive(buf, 15001, &len), 1);
    EXPECT_EQ(c.comm.GetLastError(), ErrParameter);

    peer.Answer("KELVARIN,QM140");
    ASSERT_EQ(c.comm.Receive(buf, 100, &len), 0);
    EXPECT_EQ(std::string(buf, len), "KELVARIN,QM140");

    // Longer than the buffer, empty, or nothing at all: ErrReceive and -1.
    peer.Answer(std::string(50, 'x'));
    // A 50-byte datagram cannot fit a 20-byte buffer, so the receive fails with len -1 and detail
    // 10040, the number EMSGSIZE maps to.
    EXPECT_EQ(c.comm.Receive(buf, 20, &len), 1);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(c.comm.GetDetailLastError(), 10040);
    peer.Answer("");
    EXPECT_EQ(c.comm.Receive(buf, 20, &len), 1);
    EXPECT_EQ(c.comm.GetLastError(), ErrReceive);
    const int64_t t0 = fakepeer::NowMs();
    // With nothing queued, the call returns after the 300 ms time-out with detail 10060, the
    // number ETIMEDOUT maps to.
    EXPECT_EQ(c.comm.Receive(buf, 20, &len), 1);
    EXPECT_EQ(c.comm.GetDetailLastError(), 10060);
    EXPECT_LT(fakepeer::NowMs() - t0, 2500);
}

TEST(UdpExchange, PiecesOfOneDatagram) {
    UdpPeer peer;
    Client c(peer.Address());
    ASSERT_EQ(c.rc, 0);
    c.comm.Send("x");
    peer.Read();
    std::string d;
    // 100 bytes cycling through a to z, so any misplaced piece changes the joined result.
    for (int i = 0; i < 100; ++i) d += char('a' + i % 26);
    peer.Answer(d);
    std::string got;
    char buf[31];
    int len = 0;
    // After ReceiveSetup, each ReceiveOnly hands out one piece of the same datagram, so 100 bytes
    // arrive as 30, 30, 30 and then 10.
    ASSERT_EQ(c.comm.ReceiveSetup(), 0);
    for (int i = 0; i < 3; ++i) {
        std::memset(buf, '#', sizeof buf);
        ASSERT_EQ(c.comm.ReceiveOnly(buf, 30, &len), 0);
        EXPECT_EQ(len, 30);
        EXPECT_EQ(buf[30], '#');  // no NUL past a full piece
        // CheckEnd 1 after a full piece means the datagram still has bytes left.
        EXPECT_EQ(c.comm.CheckEnd(), 1);
        got.append(buf, len);
    }
    ASSERT_EQ(c.comm.ReceiveOnly(buf, 30, &len), 0);
    EXPECT_EQ(len, 10);
    // The short last piece is NUL-terminated, and CheckEnd 0 marks the end of the datagram.
    EXPECT_EQ(buf[10], '\0');
    EXPECT_EQ(c.comm.CheckEnd(), 0);
    got.append(buf, len);
    EXPECT_EQ(got, d);
    // The fifth waits for the next datagram.
    peer.Answer("next");
    ASSERT_EQ(c.comm.ReceiveOnly(buf, 30, &len), 0);
    EXPECT_EQ(std::string(buf, len), "next");
}

TEST(UdpExchange, BlocksEndAtTheirLength) {
    UdpPeer peer;
    Client c(peer.Address());
    ASSERT_EQ(c.rc, 0);
    c.comm.Send("x");
    peer.Read();
    peer.Answer("#15hello");
    int n = 0, len = 0, end = 0;
    ASSERT_EQ(c.comm.ReceiveBlockHeader(&n), 0);
    EXPECT_EQ(n, 5);
    char buf[16];
    ASSERT_EQ(c.comm.ReceiveBlockData(buf, 5, &len, &end), 0);
    EXPECT_EQ(std::string(buf, len), "hello");
    // end becomes 1 once the 5 announced bytes are in: a block on this wire ends at its length.
    EXPECT_EQ(end, 1);
    ASSERT_EQ(c.comm.ReceiveBlockData(buf, 1, &len, &end), 0);  // no terminator to wait for
    EXPECT_EQ(len, 0);
    EXPECT_EQ(end, 1);

    // A block whose data would come as an empty datagram ends with an error.
    peer.Answer("#210");
    // "#210" announces 10 bytes.
    ASSERT_EQ(c.comm.ReceiveBlockHeader(&n), 0);
    EXPECT_EQ(n, 10);
    peer.Answer("");
    EXPECT_EQ(c.comm.ReceiveBlockData(buf, 10, &len, &end), 1);
    EXPECT_EQ(c.comm.GetLastError(), ErrReceive);
}

TEST(UdpExchange, BlockReadSharesOneTimeout) {
    UdpPeer peer;
    Client c(peer.Address(), 600);
    ASSERT_EQ(c.rc, 0);
    c.comm.Send("x");
    peer.Read();
    peer.Answer("#210");
    int n = 0, len = 0, end = 0;
    ASSERT_EQ(c.comm.ReceiveBlockHeader(&n), 0);
    ASSERT_EQ(n, 10);
    // One byte every 250 ms: each datagram is inside the time-out, the block is not.
    std::thread trickle([&] {
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            peer.Answer("x");
        }
    });
    char buf[16];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.comm.ReceiveBlockData(buf, 10, &len, &end), 1);
    const auto took = std::chrono::steady_clock::now() - start;
    trickle.join();
    EXPECT_EQ(c.comm.GetLastError(), ErrReceive);
    // Ending well before 2.5 s shows the deadline counts across the whole block, not per datagram.
    EXPECT_LT(took, std::chrono::milliseconds(1500));  // not 10 x 250 ms
    // Bytes that arrived before the deadline are still reported, and end stays 0 because the block
    // is incomplete.
    EXPECT_GT(len, 0);
    EXPECT_EQ(end, 0);
}
