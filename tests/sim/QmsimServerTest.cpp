/*
 * Tests run a QmsimServer inside the test process and talk to it over loopback through the Client
 * from SimClient.h. Served builds a shared MeterModel and starts a server on it, and PlainLogin
 * and CramLogin walk the login dialogue. Each test then checks framed or line-based exchanges
 * against the model's Transcript. The cases cover anonymous, password and CRAM-MD5 logins, garbage
 * and oversized input, injected faults, stop and restart, bind errors, login time-outs and
 * concurrent clients. The FrameDecoder test drives the framing code directly. Test and server hold
 * the same model, so faults added through s.model reach connections that are already open.
 */
#include "sim/QmsimServer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "SimClient.h"
#include "comm/crypto/CramMd5.h"
#include "sim/EtherFrame.h"

using namespace qmsim;

namespace {

using qmsim_test::Client;

// The test keeps the model as well, to read Transcript and add faults while the server runs.
// Members are destroyed in reverse order, so the server goes before the model. A failed Start is
// only an EXPECT, and Port() is then expected to be non-zero.
struct Served {
    std::shared_ptr<MeterModel> model;
    std::unique_ptr<QmsimServer> server;
    explicit Served(ServerOptions so = {}, MeterOptions mo = {}) {
        model = std::make_shared<MeterModel>(std::move(mo));
        server = std::make_unique<QmsimServer>(model, so);
        std::string error;
        EXPECT_TRUE(server->Start(&error)) << error;
        EXPECT_NE(server->Port(), 0);
    }
};

// Greeting, user name, password: returns the final answer.
std::string PlainLogin(Client& c, const std::string& user, const std::string& password) {
    // Each step returns its own marker on failure, so a mismatch shows where the login stopped.
    if (!c.ReadBlock()) return "<no greeting>";
    c.SendBlock(user);
    if (!c.ReadBlock()) return "<no answer to the user>";
    c.SendBlock(password);
    return c.ReadBlock().value_or("<closed>");
}

// The server must answer the user name with a CRAM-MD5 offer. The client accepts it, reads the
// challenge and answers with busgate::MakeCramMd5Response.
std::string CramLogin(Client& c, const std::string& user, const std::string& password) {
    if (!c.ReadBlock()) return "<no greeting>";
    c.SendBlock(user);
    if (c.ReadBlock() != "AUTHENTICATE CRAM-MD5.") return "<no CRAM-MD5 offer>";
    c.SendBlock("AUTHENTICATE CRAM-MD5 OK.");
    const auto challenge = c.ReadBlock();
    // A challenge over 100 bytes ends the login here instead of being passed on.
    if (!challenge || challenge->size() > 100) return "<bad challenge>";
    char answer[busgate::kCramResponseBuffer];
    if (busgate::MakeCramMd5Response(answer, sizeof answer, user.c_str(), password.c_str(), challenge->data(),
                                     challenge->size()) != 0)
        return "<challenge not usable>";
    c.SendBlock(answer);
    return c.ReadBlock().value_or("<closed>");
}

}  // namespace

TEST(QmsimServer, AnonymousLoginThenFramedExchange) {
    Served s;
    Client c(s.server->Port());
    ASSERT_TRUE(c.Connected());
    const auto greeting = c.ReadBlock();
    ASSERT_TRUE(greeting.has_value());
    EXPECT_LE(greeting->size(), 50u);  // the client reads the greeting into 50 bytes
    c.SendBlock("anonymous");
    EXPECT_EQ(c.ReadBlock(), "Password?");
    c.SendBlock("whatever");
    EXPECT_EQ(c.ReadBlock(), "Ctl server is ready.");

    bool end = false;
    c.SendBlock("*IDN?");
    EXPECT_EQ(c.ReadBlock(&end), "KELVARIN,531301,91Q100001,F1.01\n");
    EXPECT_TRUE(end);
    // A command is answered by an empty END block, as every message is.
    c.SendBlock("*CLS");
    EXPECT_EQ(c.ReadBlock(&end), "");
    EXPECT_TRUE(end);
    // A message in two blocks is one message.
    c.SendBlock("*OP", false);
    c.SendBlock("T?", true);
    EXPECT_EQ(c.ReadBlock(), "G6\n");
    // The Transcript holds each command once, including *CLS, which answered with an empty block.
    EXPECT_EQ(s.model->Transcript(), (std::vector<std::string>{"*IDN?", "*CLS", "*OPT?"}));
    EXPECT_EQ(s.server->LoggedInCount(), 1);
}

TEST(QmsimServer, PlainPasswordLogin) {
    ServerOptions so;
    so.user = "operator";
    so.password = "s3cret";
    so.allowAnonymous = false;
    Served s(so);
    struct Case {
        const char* user;
        const char* password;
        bool ok;
    };
    // Passwords are compared exactly, so a trailing newline fails. "anonymous" is refused because
    // allowAnonymous is false, and an empty user is refused too.
    const Case cases[] = {{"operator", "s3cret", true}, {"operator", "s3cret\n", false}, {"operator", "", false},
                          {"other", "s3cret", false},   {"anonymous", "", false},       {"", "s3cret", false}};
    for (const Case& k : cases) {
        Client c(s.server->Port());
        const std::string answer = PlainLogin(c, k.user, k.password);
        if (k.ok) {
            EXPECT_EQ(answer, "Ctl server is ready.") << k.user;
            c.SendBlock(":STAT:ERR?");
            EXPECT_EQ(c.ReadBlock(), "0,\"No error\"\n");
        } else {
            EXPECT_NE(answer, "Ctl server is ready.") << k.user << "/" << k.password;
            // Every refused login must also close the connection.
            EXPECT_TRUE(c.ClosedByPeer()) << k.user;
        }
    }
    // Of the six connections, only the first logs in.
    EXPECT_EQ(s.server->LoggedInCount(), 1);
}

TEST(QmsimServer, CramMd5Login) {
    ServerOptions so;
    so.user = "operator";
    so.password = "tanstaaftanstaaf";
    so.cramMd5 = true;
    Served s(so);
    {
        Client c(s.server->Port());
        EXPECT_EQ(CramLogin(c, "operator", "tanstaaftanstaaf"), "Ctl server is ready.");
        c.SendBlock("*OPT?");
        EXPECT_EQ(c.ReadBlock(), "G6\n");
    }
    {
        Client c(s.server->Port());
        EXPECT_EQ(CramLogin(c, "operator", "wrong"), "Login incorrect.");
        EXPECT_TRUE(c.ClosedByPeer());
    }
    {
        // A named user may not fall back to the plain password once asked for CRAM-MD5.
        Client c(s.server->Port());
        c.ReadBlock();
        c.SendBlock("operator");
        EXPECT_EQ(c.ReadBlock(), "AUTHENTICATE CRAM-MD5.");
        // Once CRAM-MD5 has been offered, a plain password counts as a wrong response.
        c.SendBlock("tanstaaftanstaaf");
        EXPECT_EQ(c.ReadBlock(), "Login incorrect.");
    }
    {
        // "anonymous" sends its password even when offered CRAM-MD5.
        Client c(s.server->Port());
        c.ReadBlock();
        c.SendBlock("anonymous");
        EXPECT_EQ(c.ReadBlock(), "AUTHENTICATE CRAM-MD5.");
        c.SendBlock("");
        EXPECT_EQ(c.ReadBlock(), "Ctl server is ready.");
    }
}

TEST(QmsimServer, OversizedAndGarbageFramesCloseOnlyThatConnection) {
    Served s;
    {
        Client c(s.server->Port());
        c.ReadBlock();
        // From the header layout checked in the EtherFrame test, the top bit is END and the other
        // 31 bits are the length, so 0x7FFFFFFF claims about 2 GiB. The server must close without
        // waiting for it.
        c.Send(std::string("\x7F\xFF\xFF\xFF", 4));  // announces 2 GiB
        EXPECT_TRUE(c.ClosedByPeer());
    }
    {
        Client c(s.server->Port());
        ASSERT_EQ(PlainLogin(c, "anonymous", ""), "Ctl server is ready.");
        // One byte over kMaxBlockPayload after login, so the limit holds in the command state too.
        c.Send(EncodeFrame(std::string(kMaxBlockPayload + 1, 'A'), true));
        EXPECT_TRUE(c.ClosedByPeer());
    }
    // Seed 7 makes the junk repeatable: 1 to 3000 random bytes per round. Odd rounds log in first,
    // so the junk reaches both the login and the command stage.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        Client c(s.server->Port());
        std::string junk(1 + rng() % 3000, '\0');
        for (char& ch : junk) ch = static_cast<char>(rng());
        if (round % 2) {
            ASSERT_EQ(PlainLogin(c, "anonymous", ""), "Ctl server is ready.");
        }
        c.Send(junk);
    }
    // After all the junk, a new client must still get a full answer.
    Client c(s.server->Port());
    ASSERT_EQ(PlainLogin(c, "anonymous", ""), "Ctl server is ready.");
    c.SendBlock("*IDN?");
    EXPECT_TRUE(c.ReadBlock().has_value());
}

TEST(QmsimServer, NoReplyAndDropFaults) {
    MeterOptions mo;
    mo.speed = 1000;
    Served s({}, mo);
    Client c(s.server->Port());
    ASSERT_EQ(PlainLogin(c, "anonymous", ""), "Ctl server is ready.");
    c.SendBlock(":INTEG:START");
    ASSERT_EQ(c.ReadBlock(), "");
    s.model->AddFault({FaultKind::NoReply, 0, 0});
    ::usleep(5000);
    c.SendBlock("STAT:EESR?");
    // A 300 ms read limit with no block at all.
    EXPECT_FALSE(c.ReadBlock(nullptr, 300).has_value());  // nothing at all, not even an empty block
    c.SendBlock("*OPC?");
    // The *OPC? that follows is answered normally.
    EXPECT_EQ(c.ReadBlock(), "1\n");
    s.model->AddFault({FaultKind::Drop, 0, 0});
    ::usleep(5000);
    c.SendBlock("*OPC?");
    // The Drop fault closes the connection instead of answering.
    EXPECT_TRUE(c.ClosedByPeer());
}

TEST(QmsimServer, PlainTcpLines) {
    ServerOptions so;
    so.protocol = Protocol::Tcp;
    so.maxLineBytes = 1024;
    Served s(so);
    {
        Client c(s.server->Port());
        // CRLF and LF both end a line. *CLS has no answer line in tcp mode, unlike the empty block
        // in framed mode.
        c.Send("*IDN?\r\n*CLS\n:STAT:ERR?\n");
        EXPECT_EQ(c.Line(), "KELVARIN,531301,91Q100001,F1.01");
        EXPECT_EQ(c.Line(), "0,\"No error\"");
        c.Send("NOPE\n:STAT:ERR?\n");
        // The unknown header queues -113, which the next :STAT:ERR? reports.
        EXPECT_EQ(c.Line(), "-113,\"Undefined header\"");
    }
    {
        Client c(s.server->Port());
        // 5000 bytes without a newline exceed maxLineBytes of 1024, so the connection is closed.
        c.Send(std::string(5000, 'x'));  // no line end in sight
        EXPECT_TRUE(c.ClosedByPeer());
    }
    Client c(s.server->Port());
    c.Send("*OPT?\n");
    EXPECT_EQ(c.Line(), "G6");
}

TEST(QmsimServer, StopJoinsWhileClientsAreConnected) {
    Served s;
    Client idle(s.server->Port());
    Client loggedIn(s.server->Port());
    ASSERT_EQ(PlainLogin(loggedIn, "anonymous", ""), "Ctl server is ready.");
    const auto t0 = std::chrono::steady_clock::now();
    s.server->Stop();
    // Stop must finish within 2 s while one client sits at the greeting and one is logged in.
    // AcceptedCount counts both.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    EXPECT_TRUE(loggedIn.ClosedByPeer());
    EXPECT_EQ(s.server->AcceptedCount(), 2);
    // It can be started again, on a new port.
    ASSERT_TRUE(s.server->Start());
    // Port() is read again after the restart.
    Client again(s.server->Port());
    EXPECT_EQ(PlainLogin(again, "anonymous", ""), "Ctl server is ready.");
}

TEST(QmsimServer, BindFailureIsReported) {
    Served first;
    ServerOptions so;
    // The same port as the first server, which is still bound.
    so.port = first.server->Port();
    QmsimServer second(first.model, so);
    std::string error;
    EXPECT_FALSE(second.Start(&error));
    EXPECT_NE(error.find("cannot bind"), std::string::npos) << error;
    so.port = 0;
    // An unparsable bind address must also make Start fail.
    so.bindAddress = "not-an-address";
    QmsimServer third(first.model, so);
    EXPECT_FALSE(third.Start(&error));
}

TEST(EtherFrame, DecoderJoinsBlocksAndRejectsOversize) {
    // A block may carry at most 16 bytes and a joined message at most 24.
    FrameDecoder d(16, 24);
    std::string msg;
    const std::string bytes = EncodeFrame("abc", false) + EncodeFrame("", false) + EncodeFrame("de", true) +
                              EncodeFrame("", true);
    // Fed one byte at a time: "abc", "" and "de" join into "abcde" at the END block, and the lone
    // empty END block gives an empty message.
    for (char ch : bytes) d.Feed(&ch, 1);  // byte by byte
    EXPECT_EQ(d.Next(msg), FrameDecoder::Status::Message);
    EXPECT_EQ(msg, "abcde");
    EXPECT_EQ(d.Next(msg), FrameDecoder::Status::Message);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(d.Next(msg), FrameDecoder::Status::NeedMore);
    const std::string tooLong = EncodeFrame(std::string(17, 'x'), true);
    // Only the 4-byte header is fed, so a length of 17 over the block limit of 16 is refused from
    // the header alone.
    d.Feed(tooLong.data(), 4);
    EXPECT_EQ(d.Next(msg), FrameDecoder::Status::Oversized);
    FrameDecoder m(16, 24);  // blocks fit, the message does not
    // Each block fits, but 16 + 16 = 32 exceeds the 24-byte message limit.
    const std::string parts = EncodeFrame(std::string(16, 'x'), false) + EncodeFrame(std::string(16, 'y'), true);
    m.Feed(parts.data(), parts.size());
    EXPECT_EQ(m.Next(msg), FrameDecoder::Status::Oversized);
    // The header is 0x80 (END) followed by the length 2 in big-endian, then the payload.
    EXPECT_EQ(EncodeFrame("hi", true), std::string("\x80\x00\x00\x02hi", 6));
}

TEST(QmsimServer, StalledLoginIsDropped) {
    ServerOptions so;
    // After 200 ms without a login the server drops the client. With maxConnections 2, the two
    // later logins succeed only if the stalled slot was freed.
    so.loginTimeoutMs = 200;
    so.maxConnections = 2;
    Served s(so);
    Client stalled(s.server->Port());
    ASSERT_TRUE(stalled.ReadBlock().has_value());
    // ClosedByPeer gets 3000 ms here, well above the 200 ms login time-out.
    EXPECT_TRUE(stalled.ClosedByPeer(3000));
    // Its slot is free again: two clients fit.
    Client a(s.server->Port()), b(s.server->Port());
    EXPECT_EQ(PlainLogin(a, "anonymous", ""), "Ctl server is ready.");
    EXPECT_EQ(PlainLogin(b, "anonymous", ""), "Ctl server is ready.");
}

TEST(QmsimServer, ClientsShareOneMeterConcurrently) {
    ServerOptions so;
    so.protocol = Protocol::Tcp;
    Served s(so);
    std::vector<std::thread> clients;
    // Atomic because the four threads increment it at the same time.
    std::atomic<int> answered{0};
    for (int k = 0; k < 4; ++k) {
        clients.emplace_back([&] {
            Client c(s.server->Port());
            for (int i = 0; i < 200; ++i) {
                c.Send("STAT:EESR?\n");
                if (c.Line().has_value()) ++answered;
            }
        });
    }
    for (auto& t : clients) t.join();
    // 4 threads × 200 queries = 800 answers and 800 Transcript entries, with none lost under
    // concurrency. Tcp mode needs no login.
    EXPECT_EQ(answered.load(), 800);
    EXPECT_EQ(s.model->Transcript().size(), 800u);
}
