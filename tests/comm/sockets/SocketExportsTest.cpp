// The UDP and TCP socket wires through the exported interface, with
// libbusgate.so loaded by name as the program loads it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "../ether/FakePeer.h"
#include "BusgateLib.h"

using fakepeer::Conn;
using fakepeer::TcpPeer;

class SocketExports : public ::testing::Test {
protected:
    // Each test starts from a freshly loaded library; a failed load stops the test and reports the
    // loader's last error.
    void SetUp() override { ASSERT_TRUE(bg.Load()) << bg.lib.LastError(); }
    BusgateLib bg;
};

TEST_F(SocketExports, TcpLinesWithTerminators) {
    TcpPeer peer([](Conn& c) {
        for (;;) {
            std::string line = c.ReadLine(2000);
            if (line.empty()) return;
            // The peer matches whole lines with their terminator: by default the query ends in LF
            // alone, and after SetTerm(0, 1) it ends in CR LF, which the second branch expects.
            if (line == "*IDN?\n") c.SendRaw("KELVARIN,QM520,91Q1,F1.0\n");
            if (line == "TWO?\r\n") c.SendRaw("first\r\n");
        }
    });
    int id = -1;
    ASSERT_EQ(bg.Initialize(WireSocketTcp, peer.Address().c_str(), &id), 0);
    EXPECT_EQ(bg.Query(id, "*IDN?"), "KELVARIN,QM520,91Q1,F1.0\n");
    // CheckEnd 0 after a reply that ended in its terminator means the message is complete.
    EXPECT_EQ(bg.CheckEnd(id), 0);
    ASSERT_EQ(bg.SetTerm(id, 0, 1), 0);
    EXPECT_EQ(bg.Query(id, "TWO?"), "first\r\n");
    EXPECT_EQ(bg.Finish(id), 0);
    // After Finish the id is no longer open, so sending through it returns XLNK_NOT_OPEN.
    EXPECT_EQ(bg.Send(id, "x"), XLNK_NOT_OPEN);
}

TEST_F(SocketExports, TcpFailuresMapToCodes) {
    fakepeer::ClosedPort closed;
    int id = -1;
    EXPECT_EQ(bg.Initialize(WireSocketTcp, testsupport::LoopbackAddress(closed.Port()).c_str(), &id),
              XLNK_CONNECT);
    // A failed connect leaves the caller's id at -1.
    EXPECT_EQ(id, -1);
    // An unknown service name is rejected as a parameter error before any connect is tried.
    EXPECT_EQ(bg.Initialize(WireSocketTcp, "127.0.0.1,no-such-service", &id), XLNK_PARAMETER);

    TcpPeer silent([](Conn& c) { c.Drain(5000); });
    ASSERT_EQ(bg.Initialize(WireSocketTcp, silent.Address().c_str(), &id), 0);
    ASSERT_EQ(bg.SetTimeout(id, 2), 0);  // 200 ms
    int rc = 0;
    const int64_t t0 = fakepeer::NowMs();
    bg.Query(id, "Q?", &rc);
    EXPECT_EQ(rc, XLNK_TIMEOUT);
    EXPECT_LT(fakepeer::NowMs() - t0, 2500);
    EXPECT_EQ(bg.Finish(id), 0);
}

TEST_F(SocketExports, UdpDatagrams) {
    const auto udp = testsupport::BindSocket(SOCK_DGRAM);
    const int fd = udp.fd;
    ASSERT_GE(fd, 0);
    std::thread peer([fd] {
        char buf[100];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        if (!fakepeer::WaitIn(fd, 3000)) return;
        ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        // The peer answers only an exact five-byte "*IDN?" datagram; anything else leaves the
        // client to time out.
        if (n == 5 && std::string(buf, 5) == "*IDN?") {
            const std::string r = "KELVARIN,QM140,1,F1";
            sendto(fd, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    });
    int id = -1;
    ASSERT_EQ(bg.Initialize(WireEtherUdp, testsupport::LoopbackAddress(udp.port).c_str(), &id), 0);
    EXPECT_EQ(bg.Query(id, "*IDN?"), "KELVARIN,QM140,1,F1");
    EXPECT_EQ(bg.Finish(id), 0);
    peer.join();
    close(fd);
    // An address without a port is refused on this wire with XLNK_INTERFACE.
    EXPECT_EQ(bg.Initialize(WireEtherUdp, "127.0.0.1", &id), XLNK_INTERFACE);
}
