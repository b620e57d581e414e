// The shared socket helpers: WinSock numbers, deadlines, wake-ups, connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <poll.h>

#include <thread>

#include "../ether/FakePeer.h"
#include "net/SocketUtil.h"

using namespace sockutil;

TEST(SocketUtil, WinSockNumbers) {
    const std::pair<int, int> cases[] = {
        {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},       {ETIMEDOUT, 10060},
        {ECONNABORTED, 10053}, {EHOSTDOWN, 10064},  {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049},
        {EACCES, 10013},       {EFAULT, 10014},     {EALREADY, 10037},    {EAFNOSUPPORT, 10047},
        {EDESTADDRREQ, 10039}, {EMSGSIZE, 10040},   {EHOSTUNREACH, 10065}, {0, 0},
    };
    // Each errno maps to its WinSock number: EPIPE shares 10054 with ECONNRESET, and 0 maps to 0.
    for (auto [err, wsa] : cases) EXPECT_EQ(WsaFromErrno(err), wsa) << err;
}

TEST(SocketUtil, DeadlineNeverNegative) {
    // A negative budget clamps to 0 ms remaining, and a zero budget starts out expired.
    EXPECT_EQ(Deadline(-5).RemainingMs(), 0);
    EXPECT_TRUE(Deadline(0).Expired());
    // 10^10 ms must stay positive rather than overflow into a negative or expired deadline.
    EXPECT_GT(Deadline(1000000000LL * 10).RemainingMs(), 0);  // large values saturate
    Deadline d(50);
    EXPECT_LE(d.RemainingMs(), 50);
}

TEST(SocketUtil, WakeEventEndsAWait) {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    WakeEvent wake;
    ASSERT_TRUE(wake.valid());
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wake.Signal();
    });
    const int64_t t0 = fakepeer::NowMs();
    char c;
    size_t got = 0;
    // Nothing is ever written to the pair, so RecvSome can end only through the wake fd, signalled
    // after 50 ms, or its 5 s deadline; Woken in under 2 s shows the wake ended it.
    IoResult r = RecvSome(pair[0], &c, 1, &got, Deadline(5000), wake.fd());
    t.join();
    EXPECT_EQ(r.io, Io::Woken);
    EXPECT_LT(fakepeer::NowMs() - t0, 2000);
    // After Clear the wake fd no longer reports ready, so a 20 ms wait on the same socket runs out
    // to Timeout.
    wake.Clear();
    EXPECT_EQ(WaitFd(pair[0], POLLIN, Deadline(20), wake.fd()).io, Io::Timeout);
    close(pair[0]);
    close(pair[1]);
}

TEST(SocketUtil, ConnectRefusedAndConnected) {
    fakepeer::ClosedPort closed;
    sockaddr_in a = testsupport::LoopbackSockaddr(closed.Port());
    int wsa = 0;
    int fd = OpenSocket(SOCK_STREAM, &wsa);
    ASSERT_GE(fd, 0);
    IoResult r = ConnectWithTimeout(fd, a, 1000);
    EXPECT_EQ(r.io, Io::Error);
    // 10061 is the number ECONNREFUSED maps to in the table above.
    EXPECT_EQ(r.wsa, 10061);
    CloseSocket(fd);
    // CloseSocket takes the descriptor by reference and leaves the caller's variable at -1.
    EXPECT_EQ(fd, -1);

    fakepeer::TcpPeer peer([](fakepeer::Conn& c) { c.SendRaw("hello"); });
    a = testsupport::LoopbackSockaddr(peer.Port());
    fd = OpenSocket(SOCK_STREAM, &wsa);
    ASSERT_TRUE(ConnectWithTimeout(fd, a, 1000).ok());
    char buf[5];
    size_t got = 0;
    EXPECT_TRUE(RecvExact(fd, buf, 5, Deadline(1000), &got).ok());
    EXPECT_EQ(std::string(buf, 5), "hello");
    // The peer sends nothing after "hello", and the next exact read reports Closed with no bytes
    // received.
    IoResult closedByPeer = RecvExact(fd, buf, 1, Deadline(1000), &got);
    EXPECT_EQ(closedByPeer.io, Io::Closed);
    EXPECT_EQ(got, 0u);
    CloseSocket(fd);
}
