// The Ethernet backend against a scripted peer: address forms, the login
// dialogue, framing, reply states, time-outs and error texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakePeer.h"
#include "backends/EtherFrame.h"
#include "backends/cEtherComm.h"
#include "comm/crypto/Base64.h"
#include "comm/crypto/CramMd5.h"

using fakepeer::Conn;
using fakepeer::NowMs;
using fakepeer::TcpPeer;

namespace {

constexpr char kReady[] = "Ctl server is ready.";
constexpr char kCramOffer[] = "AUTHENTICATE CRAM-MD5.";

std::string B64(const std::string& s) {
    std::string out(static_cast<size_t>(busgate::Base64EncodedSize(static_cast<int>(s.size()))), '\0');
    int n = busgate::Base64Encode(out.data(), static_cast<int>(out.size()), s.data(), static_cast<int>(s.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// What a meter does at login; the test reads back what it was sent.
struct Login {
    std::string userAnswer = "Password:";
    std::string challenge = B64("<1234.5678@qm>");
    std::string finalAnswer = kReady;
    std::string expectedPassword = "secret";  // checks the CRAM-MD5 answer too
    // Recorded by the peer.
    std::string user, secondMessage, cramResponse;
    bool cramOk = false;
};

// Serves the login; true when the client got the ready answer.
bool ServeLogin(Conn& c, Login& l) {
    c.SendBlock("Welcome to the meter");
    if (!c.ReadMessage(&l.user)) return false;
    c.SendBlock(l.userAnswer);
    if (!c.ReadMessage(&l.secondMessage)) return false;
    if (l.secondMessage == "AUTHENTICATE CRAM-MD5 OK.") {
        c.SendBlock(l.challenge);
        if (!c.ReadMessage(&l.cramResponse)) return false;
        char want[512];
        l.cramOk = busgate::MakeCramMd5Response(want, sizeof want, l.user.c_str(), l.expectedPassword.c_str(),
                                                l.challenge.data(), l.challenge.size()) == 0 &&
                   l.cramResponse == want;
    }
    c.SendBlock(l.finalAnswer);
    return l.finalAnswer == kReady;
}

struct Opened {
    std::unique_ptr<cEtherComm> comm = std::make_unique<cEtherComm>();
    int rc = -1;
};

Opened Open(const std::string& address, int timeoutMs = 1000) {
    Opened o;
    o.comm->SetTimeout(timeoutMs);
    o.rc = o.comm->Initialize(address.c_str());
    return o;
}

std::string Addr(int port, const std::string& user, const std::string& password) {
    return "127.0.0.1," + std::to_string(port) + "," + user + "," + password;
}

std::string Addr(const TcpPeer& p, const std::string& user, const std::string& password) {
    return Addr(p.Port(), user, password);
}

// A peer that logs the client in with a plain password, then runs body.
template <typename F>
std::unique_ptr<TcpPeer> LoggedInPeer(F body) {
    return std::make_unique<TcpPeer>([body](Conn& c) {
        Login l;
        if (ServeLogin(c, l)) body(c);
    });
}

std::string Receive(cEtherComm& e, int size, int* rc = nullptr) {
    std::string buf(static_cast<size_t>(size), '\0');
    int len = 0;
    int r = e.Receive(buf.data(), size, &len);
    if (rc) *rc = r;
    buf.resize(len > 0 ? static_cast<size_t>(len) : 0);
    return buf;
}

}  // namespace

TEST(EtherAddress, Forms) {
    const std::string u127(127, 'u'), u128(128, 'u');
    struct Case {
        std::string text;
        int detail;
        int port;
        std::string host, user, password;
    } cases[] = {
        {"10.0.0.5,user,pass", 0, 10001, "10.0.0.5", "user", "pass"},
        {"meter,5000,user,pass", 0, 5000, "meter", "user", "pass"},
        {"meter, 70000,user,pass", 0, 70000 % 65536, "meter", "user", "pass"},
        {"meter,,", 0, 10001, "meter", "", ""},
        {"meter,0,user,pass", 1, 0, "", "", ""},
        {"meter,x,user,pass", 1, 0, "", "", ""},
        {"meter,user", 1, 0, "", "", ""},
        {"meter", 1, 0, "", "", ""},
        {"meter,1,user,pass,more", 1, 0, "", "", ""},
        {"meter," + u127 + "," + u127, 0, 10001, "meter", u127, u127},
        {"meter," + u128 + ",p", 4, 0, "", "", ""},
        {"meter,u," + u128, 4, 0, "", "", ""},
        {"h,u,p" + std::string(996, 'p'), 1, 0, "", "", ""},  // 1001 characters
    };
    for (const auto& c : cases) {
        cEtherComm::Address a;
        EXPECT_EQ(cEtherComm::ParseAddress(c.text.c_str(), &a), c.detail) << c.text.substr(0, 40);
        if (c.detail != 0) continue;
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.user, c.user);
        EXPECT_EQ(a.password, c.password);
    }
}

TEST(EtherOpen, FailuresGiveInterfaceErrorAndDetail) {
    fakepeer::ClosedPort closed;
    struct Case {
        std::string address;
        int detail;
    } cases[] = {
        {"127.0.0.1,user", 1},
        {"127.0.0.1,0,user,pw", 1},
        {"nonexistent.invalid,user,pw", 5},
        {"127.0.0.1," + std::to_string(closed.Port()) + ",user,pw", 4},
        {"127.0.0.1,1,u," + std::string(200, 'p'), 4},
    };
    for (const auto& c : cases) {
        Opened o = Open(c.address);
        EXPECT_EQ(o.rc, 1) << c.address;
        EXPECT_EQ(o.comm->GetLastError(), ErrInterface) << c.address;
        EXPECT_EQ(o.comm->GetDetailLastError(), c.detail) << c.address;
        EXPECT_EQ(o.comm->m_open.load(), 0);
    }
}

TEST(EtherLogin, Dialogues) {
    const std::string u42(42, 'u'), u43(43, 'u'), p64(64, 'p'), p65(65, 'p');
    struct Case {
        const char* name;
        std::string user, password;
        std::string userAnswer;
        std::string finalAnswer;
        std::string challenge;
        bool wantOpen;
        bool wantCram;  // the client answered with CRAM-MD5
    } cases[] = {
        {"plain password", "user", "secret", "Password:", kReady, "", true, false},
        {"cram-md5", "user", "secret", kCramOffer, kReady, "", true, true},
        {"anonymous sends the password even when CRAM is offered", "anonymous", "secret", kCramOffer, kReady, "",
         true, false},
        {"cram offer with a trailing LF is not an offer", "user", "secret", std::string(kCramOffer) + "\n", kReady,
         "", true, false},
        {"final answer with LF", "user", "secret", "Password:", std::string(kReady) + "\n", "", false, false},
        {"refused", "user", "wrong", "Password:", "Login incorrect.", "", false, false},
        {"ready text filling the whole buffer", "user", "secret", "Password:", std::string(kReady) + std::string(30, ' '),
         "", false, false},
        {"cram user of 42", u42, "secret", kCramOffer, kReady, "", true, true},
        {"cram user of 43", u43, "secret", kCramOffer, kReady, "", false, false},
        {"cram password of 64", "user", p64, kCramOffer, kReady, "", true, true},
        {"cram password of 65", "user", p65, kCramOffer, kReady, "", false, false},
        {"challenge of 65 bytes", "user", "secret", kCramOffer, kReady, B64(std::string(65, 'c')), false, false},
        {"challenge of 64 bytes", "user", "secret", kCramOffer, kReady, B64(std::string(64, 'c')), true, true},
        {"challenge not base64", "user", "secret", kCramOffer, kReady, "<1234@meter>", false, false},
        {"challenge longer than the receive buffer", "user", "secret", kCramOffer, kReady,
         B64(std::string(90, 'c')), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::mutex mu;
        Login seen;
        TcpPeer peer([&](Conn& conn) {
            Login l;
            l.userAnswer = c.userAnswer;
            l.finalAnswer = c.finalAnswer;
            l.expectedPassword = c.password;
            if (!c.challenge.empty()) l.challenge = c.challenge;
            ServeLogin(conn, l);
            std::lock_guard<std::mutex> g(mu);
            seen = l;
        });
        Opened o = Open(Addr(peer, c.user, c.password));
        peer.Join();
        EXPECT_EQ(o.rc, c.wantOpen ? 0 : 1);
        if (!c.wantOpen) {
            EXPECT_EQ(o.comm->GetLastError(), ErrInterface);
            EXPECT_EQ(o.comm->GetDetailLastError(), 4);
        }
        std::lock_guard<std::mutex> g(mu);
        EXPECT_EQ(seen.user, c.user);
        if (c.wantCram) {
            EXPECT_EQ(seen.secondMessage, "AUTHENTICATE CRAM-MD5 OK.");
            EXPECT_TRUE(seen.cramOk);
        } else if (c.wantOpen || c.userAnswer != kCramOffer || c.user == "anonymous") {
            EXPECT_EQ(seen.secondMessage, c.password);
        }
        if (c.wantOpen) { EXPECT_EQ(o.comm->Finish(), 0); }
    }
}

// Nothing needs the password after the login: the object keeps no copy,
// whether the login succeeded or not.
TEST(EtherLogin, PasswordIsNotKept) {
    const std::string password = "S3cr3t-Pa55w0rd";
    for (const char* finalAnswer : {kReady, "Login incorrect."}) {
        TcpPeer peer([&](Conn& c) {
            Login l;
            l.expectedPassword = password;
            l.finalAnswer = finalAnswer;
            ServeLogin(c, l);
            c.Drain(500);
        });
        Opened o = Open(Addr(peer, "user", password));
        EXPECT_EQ(o.rc, std::string(finalAnswer) == kReady ? 0 : 1);
        const std::string bytes(reinterpret_cast<const char*>(o.comm.get()), sizeof(cEtherComm));
        EXPECT_EQ(bytes.find(password), std::string::npos) << finalAnswer;
        o.comm->Finish();
    }
}

TEST(EtherLogin, SilentOrVanishingPeerFailsWithinTheTimeout) {
    {
        // The peer stays far longer than the bound: only the time-out can end the wait.
        TcpPeer silent([](Conn& c) { c.Drain(5000); });
        const int64_t t0 = NowMs();
        Opened o = Open(Addr(silent, "user", "pw"), 300);
        EXPECT_EQ(o.rc, 1);
        EXPECT_LT(NowMs() - t0, 2500);
    }
    {
        TcpPeer vanishing([](Conn& c) {
            c.SendBlock("Welcome");
            std::string user;
            c.ReadMessage(&user);
            c.SendRaw(Conn::Header(20, true) + "Pass");  // half an answer, then gone
        });
        const int64_t t0 = NowMs();
        Opened o = Open(Addr(vanishing, "user", "pw"), 3000);
        EXPECT_EQ(o.rc, 1);
        EXPECT_EQ(o.comm->GetDetailLastError(), 4);
        EXPECT_LT(NowMs() - t0, 2000);
    }
}

// Each login step answered just inside the time-out: the open as a whole
// still ends with the one time-out it was given.
TEST(EtherLogin, PeerAnsweringEachStepLateCannotStretchTheOpen) {
    const auto late = [](Conn& c, const std::string& text) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        c.SendBlock(text);
    };
    TcpPeer slow([&](Conn& c) {
        std::string msg;
        late(c, "Welcome");
        c.ReadMessage(&msg);
        late(c, "Password?");
        c.ReadMessage(&msg);
        late(c, "Ctl server is ready.");
        c.Drain(3000);
    });
    Opened o = Open(Addr(slow, "user", "pw"), 1000);
    EXPECT_EQ(o.rc, 1);
    EXPECT_EQ(o.comm->GetDetailLastError(), 4);
}

namespace {

// A listener whose queue is full when the client connects: the kernel drops
// the client's SYN, and its connect completes only when the retransmission
// (about 1 s later) finds room. The queue is emptied emptyAfterMs after
// Start; script then serves the client, with Start's time to plan by.
class LateAcceptingPeer {
public:
    LateAcceptingPeer(int emptyAfterMs, std::function<void(Conn&, int64_t start)> script) {
        const auto s = testsupport::BindSocket(SOCK_STREAM);
        listen_ = s.fd;
        port_ = s.port;
        filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a = testsupport::LoopbackSockaddr(port_);
        sockaddr_in mine{};
        socklen_t len = sizeof mine;
        if (listen_ < 0 || listen(listen_, 0) != 0 || filler_ < 0) return;
        connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes at the kernel: queue full
        getsockname(filler_, reinterpret_cast<sockaddr*>(&mine), &len);
        const int fillerPort = mine.sin_port;
        thread_ = std::thread([this, emptyAfterMs, script, fillerPort] {
            const int64_t start = started_.get_future().get();
            std::this_thread::sleep_for(std::chrono::milliseconds(start + emptyAfterMs - NowMs()));
            for (;;) {
                if (!fakepeer::WaitIn(listen_, 5000)) return;
                sockaddr_in from{};
                socklen_t fl = sizeof from;
                Conn c;
                c.fd = accept(listen_, reinterpret_cast<sockaddr*>(&from), &fl);
                if (c.fd < 0) return;
                if (from.sin_port == fillerPort) {
                    c.Close();
                    continue;
                }
                script(c, start);
                c.Close();
                return;
            }
        });
    }
    ~LateAcceptingPeer() {
        if (thread_.joinable()) {
            if (!startedSet_) started_.set_value(NowMs());
            thread_.join();
        }
        if (filler_ >= 0) close(filler_);
        if (listen_ >= 0) close(listen_);
    }
    // The moment the client is about to connect; returns it.
    int64_t Start() {
        const int64_t now = NowMs();
        started_.set_value(now);
        startedSet_ = true;
        return now;
    }
    bool Ok() const { return thread_.joinable(); }
    int Port() const { return port_; }

private:
    int listen_ = -1, filler_ = -1, port_ = 0;
    std::promise<int64_t> started_;
    bool startedSet_ = false;
    std::thread thread_;
};

}  // namespace

// The connect and the login share the caller's time-out: a peer that accepts
// late cannot buy its login a fresh one. Were the login's time counted from
// the connect (about 1 s in), the ready answer at 2.2 s would still arrive
// in time and the open would succeed.
TEST(EtherLogin, PeerAcceptingLateCannotStretchTheOpen) {
    constexpr int kTimeoutMs = 1500;
    const auto at = [](int64_t start, int ms) {
        std::this_thread::sleep_for(std::chrono::milliseconds(start + ms - NowMs()));
    };
    LateAcceptingPeer peer(300, [&](Conn& c, int64_t start) {
        std::string msg;
        at(start, 1100);
        c.SendBlock("Welcome");
        if (!c.ReadMessage(&msg)) return;
        at(start, 1700);  // past the caller's time-out
        c.SendBlock("Password:");
        if (!c.ReadMessage(&msg)) return;
        at(start, 2200);
        c.SendBlock(kReady);
        c.Drain(3000);
    });
    ASSERT_TRUE(peer.Ok());
    const std::string address = Addr(peer.Port(), "user", "pw");
    const int64_t t0 = peer.Start();
    Opened o = Open(address, kTimeoutMs);
    const int64_t spent = NowMs() - t0;
    EXPECT_EQ(o.rc, 1) << "open took " << spent << " ms";
    EXPECT_EQ(o.comm->GetDetailLastError(), 4);
    EXPECT_LT(spent, kTimeoutMs + 1000);
}

TEST(EtherFraming, ReplyInThreeBlocks) {
    auto peer = LoggedInPeer([](Conn& c) {
        std::string q;
        for (int round = 0; round < 2; ++round) {
            if (!c.ReadMessage(&q)) return;
            c.SendBlock("AAAA", false);
            c.SendBlock("BBBB", false);
            c.SendBlock("CC", true);
        }
        c.Drain(1000);
    });
    Opened o = Open(Addr(*peer, "user", "secret"));
    ASSERT_EQ(o.rc, 0);
    cEtherComm& e = *o.comm;
    ASSERT_EQ(e.Send("DATA?"), 0);
    EXPECT_EQ(Receive(e, 100), "AAAABBBBCC");
    EXPECT_EQ(e.CheckEnd(), 0);

    // A small buffer: the message stays open until the third block's bytes are taken.
    ASSERT_EQ(e.Send("DATA?"), 0);
    std::string all;
    for (int i = 0; i < 4; ++i) {
        all += Receive(e, 3);
        if (all.size() < 10) { EXPECT_EQ(e.CheckEnd(), 1) << all; }
    }
    EXPECT_EQ(all, "AAAABBBBCC");
    EXPECT_EQ(e.CheckEnd(), 0);
    EXPECT_EQ(e.Finish(), 0);
}

TEST(EtherFraming, SplitHeaderEmptyBlocksAndSendOnly) {
    auto peer = LoggedInPeer([](Conn& c) {
        std::string q;
        bool end = true;
        // 1: header and payload trickled byte by byte.
        c.ReadMessage(&q);
        c.Trickle(Conn::Header(5, true) + "12345", 3);
        // 2: an empty END block is an empty message.
        c.ReadMessage(&q);
        c.SendBlock("", true);
        // 3: empty blocks inside a message carry nothing.
        c.ReadMessage(&q);
        c.SendBlock("", false);
        c.SendBlock("xy", false);
        c.SendBlock("", true);
        // 4: SendOnly pieces: the first without END gets no reply.
        std::string piece;
        c.ReadBlock(&piece, &end);
        if (end || piece != ":CMD ") return;
        c.ReadBlock(&piece, &end);
        if (!end || piece != "1") return;
        c.SendBlock("done", true);
        c.Drain(1000);
    });
    Opened o = Open(Addr(*peer, "user", "secret"));
    ASSERT_EQ(o.rc, 0);
    cEtherComm& e = *o.comm;
    ASSERT_EQ(e.Send("Q1?"), 0);
    EXPECT_EQ(Receive(e, 100), "12345");
    ASSERT_EQ(e.Send("Q2?"), 0);
    int rc = -1;
    EXPECT_EQ(Receive(e, 100, &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(e.CheckEnd(), 0);
    ASSERT_EQ(e.Send("Q3?"), 0);
    EXPECT_EQ(Receive(e, 100), "xy");
    // The piece without END waits for no reply.
    // (Waiting for one would also fail the call: the peer sends none.)
    const int64_t t0 = NowMs();
    EXPECT_EQ(e.SendOnly(":CMD ", 5, 0), 0);
    EXPECT_LT(NowMs() - t0, 900);
    EXPECT_EQ(e.SendOnly("1", 1, 1), 0);
    EXPECT_EQ(Receive(e, 100), "done");
    EXPECT_EQ(e.Finish(), 0);
}

TEST(EtherFraming, UnfinishedReplyIsDiscardedBlockWise) {
    auto peer = LoggedInPeer([](Conn& c) {
        std::string q;
        c.ReadMessage(&q);
        // Payload bytes that would read as a header if the boundaries were lost.
        c.SendBlock(std::string("\x80\x00\x00\x01", 4) + std::string(5000, 'z'), false);
        c.SendBlock(std::string(6000, 'y'), false);
        c.SendBlock("tail", true);
        c.ReadMessage(&q);
        c.SendBlock("answer to " + q, true);
        c.Drain(1000);
    });
    Opened o = Open(Addr(*peer, "user", "secret"));
    ASSERT_EQ(o.rc, 0);
    cEtherComm& e = *o.comm;
    ASSERT_EQ(e.Send("BIG?"), 0);
    EXPECT_EQ(Receive(e, 10).size(), 10u);
    EXPECT_EQ(e.CheckEnd(), 1);
    ASSERT_EQ(e.Send("NEXT?"), 0);
    EXPECT_EQ(Receive(e, 100), "answer to NEXT?");
    EXPECT_EQ(e.Finish(), 0);
}

TEST(EtherFraming, LongMessagesGoOutInBlocks) {
    const std::string big(busgate::kEtherMaxSendPayload * 2 + 100, 'm');
    std::mutex mu;
    std::vector<std::pair<size_t, bool>> blocks;
    auto peer = LoggedInPeer([&](Conn& c) {
        for (;;) {
            std::string piece;
            bool end = false;
            if (!c.ReadBlock(&piece, &end)) return;
            {
                std::lock_guard<std::mutex> g(mu);
                blocks.emplace_back(piece.size(), end);
            }
            if (end) break;
        }
        c.SendBlock("ok", true);
        c.Drain(1000);
    });
    Opened o = Open(Addr(*peer, "user", "secret"), 3000);
    ASSERT_EQ(o.rc, 0);
    ASSERT_EQ(o.comm->SendByLength(big.data(), static_cast<int>(big.size())), 0);
    EXPECT_EQ(Receive(*o.comm, 10), "ok");
    o.comm->Finish();
    peer.reset();
    std::lock_guard<std::mutex> g(mu);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0], std::make_pair(size_t(busgate::kEtherMaxSendPayload), false));
    EXPECT_EQ(blocks[1], std::make_pair(size_t(busgate::kEtherMaxSendPayload), false));
    EXPECT_EQ(blocks[2], std::make_pair(size_t(100), true));
}

// Every way a reply can go wrong ends with its error within the time-out:
// no hang, no SIGPIPE, no allocation of the announced length. A peer that
// stays stays for 5 s, well beyond the bounds, so a loaded machine does not
// blur a wait for the time-out with a wait for the peer.
TEST(EtherFraming, BrokenRepliesFailWithinTheTimeout) {
    struct Case {
        const char* name;
        std::function<void(Conn&)> reply;
        bool sendFails;  // the reply block read by the send fails
    } cases[] = {
        {"no reply", [](Conn& c) { c.Drain(5000); }, true},
        {"half a header", [](Conn& c) { c.SendRaw(std::string("\x80\x00", 2)); c.Drain(5000); }, true},
        {"short payload", [](Conn& c) { c.SendRaw(Conn::Header(10, true) + "abc"); c.Drain(5000); }, true},
        {"peer closes mid-block", [](Conn& c) { c.SendRaw(Conn::Header(10, true) + "abc"); }, true},
        {"peer resets", [](Conn& c) { c.Reset(); }, true},
        {"block of 2^31-1 bytes", [](Conn& c) { c.SendRaw(std::string("\xff\xff\xff\xff", 4) + "abc"); c.Drain(5000); }, true},
        {"second block never comes", [](Conn& c) { c.SendBlock("first", false); c.Drain(5000); }, false},
        {"second block short", [](Conn& c) { c.SendBlock("first", false); c.SendRaw(Conn::Header(9, true) + "x"); c.Drain(5000); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reply = c.reply;
        auto peer = LoggedInPeer([reply](Conn& conn) {
            std::string q;
            if (conn.ReadMessage(&q)) reply(conn);
        });
        Opened o = Open(Addr(*peer, "user", "secret"));
        ASSERT_EQ(o.rc, 0);
        cEtherComm& e = *o.comm;
        e.SetTimeout(300);
        const int64_t t0 = NowMs();
        int sendRc = e.Send("Q?");
        EXPECT_EQ(sendRc, c.sendFails ? 1 : 0);
        if (c.sendFails) {
            EXPECT_EQ(e.GetLastError(), ErrSend);
        } else {
            int rc = 0;
            Receive(e, 100, &rc);
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(e.GetLastError(), ErrReceive);
            EXPECT_EQ(e.GetDetailLastError(), 10060);
        }
        EXPECT_LT(NowMs() - t0, 2500);
        // The next exchange also ends in time (the peer is gone or silent).
        const int64_t t1 = NowMs();
        e.Send("Q2?");
        EXPECT_LT(NowMs() - t1, 2500);
        e.Finish();
    }
}

TEST(EtherErrors, CheckErrorTexts) {
    auto peer = LoggedInPeer([](Conn& c) {
        std::string q;
        c.ReadMessage(&q);
        c.Reset();
    });
    Opened o = Open(Addr(*peer, "user", "secret"));
    ASSERT_EQ(o.rc, 0);
    cEtherComm& e = *o.comm;
    EXPECT_EQ(e.Send("Q?"), 1);
    char text[200] = "untouched";
    EXPECT_EQ(e.CheckError(0, "msg", text, sizeof text), 0);
    EXPECT_STREQ(text, "untouched");
    EXPECT_EQ(e.CheckError(1, "on send", text, sizeof text), 1);
    EXPECT_STREQ(text, ">>10054:Connection reset by peer. on send");
    EXPECT_EQ(e.GetDetailLastError(), 10054);
    // The caller's size holds, whatever the length of msg.
    char small[12];
    std::memset(small, 'x', sizeof small);
    e.CheckError(1, std::string(500, 'm').c_str(), small, sizeof small);
    EXPECT_EQ(std::strlen(small), sizeof small - 1);
    e.Finish();
    EXPECT_EQ(e.CheckError(1, "closed", text, sizeof text), 1);
    EXPECT_EQ(e.GetLastError(), ErrNotOpen);
}

TEST(EtherErrors, NotOpenAndParameters) {
    cEtherComm e;
    char buf[8];
    int len = 0;
    EXPECT_EQ(e.Send("x"), 1);
    EXPECT_EQ(e.GetLastError(), ErrNotOpen);
    EXPECT_EQ(e.Receive(buf, 8, &len), 1);
    EXPECT_EQ(e.CheckEnd(), 1);
    EXPECT_EQ(e.Finish(), 1);
    EXPECT_EQ(e.GetLastError(), ErrNotOpen);
    EXPECT_EQ(e.SetTimeout(500), 0);  // accepted before the open
}
