// The TCP socket backend against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "../ether/FakePeer.h"
#include "backends/cSocketTcpComm.h"

using fakepeer::Conn;
using fakepeer::NowMs;
using fakepeer::TcpPeer;

namespace {

// Waits (at most 5 s) until the peer has done its step: on loopback the bytes
// it sent are then in our receive queue.
void AwaitPeer(const std::atomic<bool>& flag) {
    for (int i = 0; i < 500 && !flag; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// A generous time-out by default: a slow peer thread on a loaded machine
// must not read as a time-out. Steps that test the time-out shorten it.
std::unique_ptr<cSocketTcpComm> Connect(const std::string& address, int timeoutMs = 3000) {
    auto t = std::make_unique<cSocketTcpComm>();
    t->SetTimeout(timeoutMs);  // accepted before the open
    if (t->Initialize(address.c_str()) != 0) return nullptr;
    return t;
}

std::string Receive(cSocketTcpComm& t, int size, int* rc = nullptr) {
    std::string buf(static_cast<size_t>(size) + 1, '#');
    int len = 0;
    int r = t.Receive(buf.data(), size, &len);
    if (rc) *rc = r;
    buf.resize(static_cast<size_t>(len));
    return buf;
}

}  // namespace

TEST(TcpOpen, AddressForms) {
    fakepeer::ClosedPort closed;
    struct Case {
        std::string address;
        int error;  // ErrConnect: the address was understood, nobody listens
    } cases[] = {
        {"127.0.0.1," + std::to_string(closed.Port()), ErrConnect},
        {"127.0.0.1,   " + std::to_string(closed.Port()), ErrConnect},
        {"localhost," + std::to_string(closed.Port()), ErrConnect},
        {"127.0.0.1,telnet", ErrConnect},   // a service name, looked up for tcp
        {"127.0.0.1,no-such-service", ErrParameter},
        {"127.0.0.1,", ErrParameter},
        {"127.0.0.1,70000", ErrParameter},
        {"nonexistent.invalid,5025", ErrParameter},
        {"1.2.3.400,5025", ErrParameter},
        {"127.0.0.1", ErrConnect},  // no comma: the address's first number is the port
    };
    for (const auto& c : cases) {
        cSocketTcpComm t;
        t.SetTimeout(500);
        const int rc = t.Initialize(c.address.c_str());
        // Ports 23 and 127 are nobody's in a test run; should a service
        // listen there, the open succeeding shows the address was understood.
        if (c.error == ErrConnect && rc == 0) continue;
        EXPECT_EQ(rc, 1) << c.address;
        EXPECT_EQ(t.GetLastError(), c.error) << c.address;
        EXPECT_EQ(t.GetDetailLastError(), 0);
    }
}

TEST(TcpOpen, ConnectsAndRefusesASecondOpen) {
    TcpPeer peer([](Conn& c) {
        c.ReadLine();
        c.SendRaw("hi\n");
        c.Drain(1000);
    });
    auto t = Connect("127.0.0.1, " + std::to_string(peer.Port()));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Initialize(peer.Address().c_str()), 1);
    EXPECT_EQ(t->GetLastError(), ErrAlreadyOpen);
    EXPECT_EQ(t->Send("hello"), 0);
    EXPECT_EQ(Receive(*t, 100), "hi\n");
    EXPECT_EQ(t->Finish(), 0);
    EXPECT_EQ(t->Finish(), 1);
    EXPECT_EQ(t->GetLastError(), ErrNotOpen);
}

TEST(TcpExchange, TerminatorKinds) {
    std::mutex mu;
    std::string sent;
    TcpPeer peer([&](Conn& c) {
        std::string line = c.ReadLine();  // "a\r\n"
        c.SendRaw("OK\r\nrest\n");
        std::string more = c.ReadLine();  // "b\r"... up to the LF of the next
        c.SendRaw("A\rB\n");
        std::string tail = c.Drain(500);
        std::lock_guard<std::mutex> g(mu);
        sent = line + "|" + more + "|" + tail;
    });
    auto t = Connect(peer.Address());
    ASSERT_TRUE(t);
    ASSERT_EQ(t->SetTerm(0, 1), 0);
    ASSERT_EQ(t->Send("a"), 0);
    EXPECT_EQ(Receive(*t, 100), "OK\r\n");
    EXPECT_EQ(t->CheckEnd(), 0);
    t->SetTimeout(300);
    EXPECT_EQ(Receive(*t, 100), "rest\n");  // kind 0: a lone LF does not end it...
    EXPECT_EQ(t->CheckEnd(), 1);              // ...the time-out does, after the bytes
    t->SetTimeout(3000);
    ASSERT_EQ(t->SetTerm(1, 1), 0);
    ASSERT_EQ(t->Send("b"), 0);
    ASSERT_EQ(t->SetTerm(2, 1), 0);
    ASSERT_EQ(t->Send("c"), 0);
    EXPECT_EQ(Receive(*t, 100), "A\rB\n");  // kind 2: a lone CR does not end it
    EXPECT_EQ(t->CheckEnd(), 0);
    // Kind 3: nothing is added, and a receive ends at size or the time-out.
    ASSERT_EQ(t->SetTerm(3, 0), 0);
    ASSERT_EQ(t->Send("raw"), 0);
    EXPECT_EQ(t->Finish(), 0);
    peer.Join();
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(sent, "a\r\n|b\rc\n|raw");
}

TEST(TcpExchange, SizeTimeoutAndClosedPeer) {
    std::atomic<bool> partSent{false};
    TcpPeer peer([&](Conn& c) {
        c.SendRaw("0123456789");
        c.ReadLine();
        c.SendRaw("part");
        partSent = true;
        c.ReadLine();
        c.SendRaw("gone");
    });
    auto t = Connect(peer.Address());
    ASSERT_TRUE(t);
    int rc = -1;
    EXPECT_EQ(Receive(*t, 4, &rc), "0123");  // size reached: no NUL written
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(t->CheckEnd(), 1);
    EXPECT_EQ(Receive(*t, 6, &rc), "456789");
    t->Send("next");
    AwaitPeer(partSent);
    t->SetTimeout(300);
    const int64_t t0 = NowMs();
    EXPECT_EQ(Receive(*t, 100, &rc), "part");  // no terminator: time-out with the bytes so far
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(t->GetLastError(), ErrTimeout);
    EXPECT_LT(NowMs() - t0, 2500);
    t->SetTimeout(3000);
    t->Send("last");
    EXPECT_EQ(Receive(*t, 100, &rc), "gone");  // peer closed
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(t->GetLastError(), ErrReceive);
    // Sending to a peer that has gone: an error, never SIGPIPE.
    int sendRc = 0;
    for (int i = 0; i < 20 && sendRc == 0; ++i) sendRc = t->Send(std::string(10000, 'x').c_str());
    EXPECT_EQ(sendRc, 1);
    EXPECT_EQ(t->GetLastError(), ErrSend);
    EXPECT_EQ(t->Finish(), 0);
}

TEST(TcpExchange, BlockDataAndDeviceClear) {
    std::atomic<bool> staleSent{false};
    TcpPeer peer([&](Conn& c) {
        c.ReadLine();
        c.SendRaw("#15hello\n");
        c.ReadLine();
        c.SendRaw("stale bytes\n");
        staleSent = true;
        c.ReadLine();
        c.SendRaw("fresh\n");
        c.Drain(1000);
    });
    auto t = Connect(peer.Address());
    ASSERT_TRUE(t);
    t->Send("DATA?");
    int n = 0, len = 0, end = 0;
    ASSERT_EQ(t->ReceiveBlockHeader(&n), 0);
    EXPECT_EQ(n, 5);
    char buf[16];
    ASSERT_EQ(t->ReceiveBlockData(buf, 5, &len, &end), 0);
    EXPECT_EQ(std::string(buf, len), "hello");
    EXPECT_EQ(end, 0);
    ASSERT_EQ(t->ReceiveBlockData(buf, 1, &len, &end), 0);
    EXPECT_EQ(std::string(buf, len), "\n");
    EXPECT_EQ(end, 1);
    EXPECT_EQ(t->m_term, 2);  // the terminator kind is back

    t->Send("STALE?");
    AwaitPeer(staleSent);
    t->SetTimeout(0);  // what is there is dropped even then
    EXPECT_EQ(t->DeviceClear(), 0);
    t->SetTimeout(3000);
    t->Send("FRESH?");
    EXPECT_EQ(Receive(*t, 100), "fresh\n");
    EXPECT_EQ(t->Finish(), 0);
}

TEST(TcpClose, PeerThatNeverClosesGivesTimeout) {
    std::atomic<bool> finished{false};
    TcpPeer peer([&](Conn& c) {
        c.Drain(5000);
        AwaitPeer(finished);
    });
    auto t = Connect(peer.Address(), 300);
    ASSERT_TRUE(t);
    // The peer keeps its side open: Drain returns on our FIN but it lingers
    // until our close is over.
    const int64_t t0 = NowMs();
    int rc = t->Finish();
    finished = true;
    EXPECT_LT(NowMs() - t0, 2500);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(t->GetLastError(), ErrTimeout);
    EXPECT_EQ(t->m_open.load(), 0);
}
