// The Ethernet wire end to end: libbusgate.so loaded by name, the exports the
// program uses, and the simulated meter's server on loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "../sockets/BusgateLib.h"
#include "FakePeer.h"
#include "sim/QmsimServer.h"

using fakepeer::Conn;

namespace {

// Drives the library's Ethernet wire end to end. SetUp loads the library through BusgateLib; each
// test then opens a link with Initialize against either a simulated meter (Meter) or a scripted
// peer (TcpPeer), exchanges commands, and closes with Finish. Meter wraps a QmsimServer built from
// a MeterModel and the options made by Options, starts it on loopback, and formats the
// comma-separated address "host,port,user,password" that Initialize takes. Tests compare the
// library's return codes with the server's login and accept counters, its transcript, or the bytes
// the scripted peer reads.
struct Meter {
    std::unique_ptr<qmsim::QmsimServer> server;
    explicit Meter(qmsim::ServerOptions o, int modelCode = 13) {
        qmsim::MeterOptions m;
        m.modelCode = modelCode;
        server = std::make_unique<qmsim::QmsimServer>(std::make_shared<qmsim::MeterModel>(m), o);
        started = server->Start();
    }
    std::string Address(const std::string& user, const std::string& password, bool withPort = true) const {
        return withPort ? "127.0.0.1," + std::to_string(server->Port()) + "," + user + "," + password
                        : "127.0.0.1," + user + "," + password;
    }
    bool started = false;
};

// Default allowAnonymous is true, so only cases that pass false test refusal of the anonymous
// user; cram selects the challenge login instead of a plain password.
qmsim::ServerOptions Options(const std::string& user, const std::string& password, bool cram,
                             bool anonymous = true) {
    qmsim::ServerOptions o;
    o.protocol = qmsim::Protocol::Ether;
    o.user = user;
    o.password = password;
    o.cramMd5 = cram;
    o.allowAnonymous = anonymous;
    return o;
}

}  // namespace

class EtherEndToEnd : public ::testing::Test {
protected:
    // A failed load stops the test before any use of bg, with the loader's message attached.
    void SetUp() override { ASSERT_TRUE(bg.Load()) << bg.lib.LastError(); }
    BusgateLib bg;
};

TEST_F(EtherEndToEnd, LoginVariants) {
    // 42 and 43 bracket the longest user name the cram-md5 login accepts: 42 logs in, 43 is
    // refused.
    const std::string u42(42, 'u'), u43(43, 'u');
    struct Case {
        const char* name;
        qmsim::ServerOptions server;
        std::string user, password;
        int want;
    } cases[] = {
        {"plain password", Options("user", "secret", false), "user", "secret", 0},
        {"wrong plain password", Options("user", "secret", false), "user", "wrong", XLNK_INTERFACE},
        {"unknown user", Options("user", "secret", false), "other", "secret", XLNK_INTERFACE},
        {"anonymous", Options("user", "secret", false), "anonymous", "", 0},
        {"anonymous not allowed", Options("user", "secret", false, false), "anonymous", "x", XLNK_INTERFACE},
        {"cram-md5", Options("user", "secret", true), "user", "secret", 0},
        {"cram-md5 wrong password", Options("user", "secret", true), "user", "wrong", XLNK_INTERFACE},
        {"anonymous answers a cram offer with its password", Options("user", "secret", true), "anonymous",
         "guest", 0},
        {"cram-md5 user of 42", Options(u42, "secret", true), u42, "secret", 0},
        {"cram-md5 user of 43", Options(u43, "secret", true), u43, "secret", XLNK_INTERFACE},
        {"cram-md5 password of 64", Options("user", std::string(64, 'p'), true), "user", std::string(64, 'p'), 0},
        {"cram-md5 password of 65", Options("user", std::string(65, 'p'), true), "user", std::string(65, 'p'),
         XLNK_INTERFACE},
        {"plain password of 127", Options("user", std::string(127, 'p'), false), "user", std::string(127, 'p'), 0},
        {"plain password of 128", Options("user", std::string(128, 'p'), false), "user", std::string(128, 'p'),
         XLNK_INTERFACE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh server per case, so LoggedInCount and AcceptedCount start at zero and count only
        // this case's attempts.
        Meter meter(c.server);
        ASSERT_TRUE(meter.started);
        int id = -1;
        // A failed open must leave id untouched at -1, which the else branch checks.
        EXPECT_EQ(bg.Initialize(WireEther, meter.Address(c.user, c.password).c_str(), &id), c.want);
        if (c.want == 0) {
            EXPECT_GE(id, 0);
            EXPECT_EQ(meter.server->LoggedInCount(), 1);
            // A successful login is proven by a full query round trip, not just by the return
            // code.
            EXPECT_EQ(bg.Query(id, "*OPT?"), "G6\n");
            EXPECT_EQ(bg.Finish(id), 0);
        } else {
            EXPECT_EQ(id, -1);
            EXPECT_EQ(bg.GetInitializeError(), ErrInterface);
            EXPECT_EQ(meter.server->LoggedInCount(), 0);
            // A user name or password too long for the login is refused before connecting.
            if (c.password.size() > 127) {
                EXPECT_EQ(meter.server->AcceptedCount(), 0);
            }
        }
    }
    // Malformed addresses never reach the network.
    int id = -1;
    // Two fields fit neither the four-field nor the three-field address form; the second address
    // carries port 0.
    EXPECT_EQ(bg.Initialize(WireEther, "127.0.0.1,user", &id), XLNK_INTERFACE);
    EXPECT_EQ(bg.Initialize(WireEther, "127.0.0.1,0,user,pw", &id), XLNK_INTERFACE);
}

// Why an open failed, for the thread that opened: the step and socket error
// that the Ethernet detail 4 alone does not tell.
TEST_F(EtherEndToEnd, OpenFailureIsReportedToTheOpeningThread) {
    // The export is looked up by name, so the test also fails if the library does not export it.
    auto report = bg.lib.Function<decltype(&xLnkGetOpenFailure)>("xLnkGetOpenFailure");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report(nullptr), XLNK_PARAMETER);
    Meter meter(Options("user", "secret", false, false));
    ASSERT_TRUE(meter.started);
    auto expect = [&](int code, int detail, int systemError, int step) {
        // Every field starts at -1 so a field the report leaves unwritten shows up as a mismatch.
        LnkOpenFailure f{-1, -1, -1, -1};
        ASSERT_EQ(report(&f), 0);
        EXPECT_EQ(f.code, code);
        EXPECT_EQ(f.detail, detail);
        EXPECT_EQ(f.systemError, systemError);
        EXPECT_EQ(f.step, step);
    };
    int id = -1;
    EXPECT_EQ(bg.Initialize(WireEther, meter.Address("user", "wrong").c_str(), &id), XLNK_INTERFACE);
    expect(XLNK_INTERFACE, 4, 0, LNK_OPEN_STEP_LOGIN);
    // Another thread's open leaves this thread's report alone.
    std::thread([&] {
        int other = -1;
        // This thread's successful open sets only this thread's report to success.
        EXPECT_EQ(bg.Initialize(WireEther, meter.Address("user", "secret").c_str(), &other), 0);
        expect(0, 0, 0, LNK_OPEN_STEP_NONE);
        EXPECT_EQ(bg.Finish(other), 0);
    }).join();
    expect(XLNK_INTERFACE, 4, 0, LNK_OPEN_STEP_LOGIN);
    fakepeer::ClosedPort closed;
    EXPECT_EQ(bg.Initialize(WireEther, ("127.0.0.1," + std::to_string(closed.Port()) + ",u,p").c_str(), &id),
              XLNK_INTERFACE);
    // The connect step fails with a socket error on a port that is bound but not listening.
    expect(XLNK_INTERFACE, 4, 10061, LNK_OPEN_STEP_CONNECT);
    // An unknown wire type is rejected as a parameter error with no network step recorded.
    EXPECT_EQ(bg.Initialize(99, "x", &id), XLNK_PARAMETER);
    expect(XLNK_PARAMETER, 0, 0, LNK_OPEN_STEP_NONE);
    EXPECT_EQ(bg.Initialize(WireEther, meter.Address("user", "secret").c_str(), &id), 0);
    expect(0, 0, 0, LNK_OPEN_STEP_NONE);
    EXPECT_EQ(bg.Finish(id), 0);
}

TEST_F(EtherEndToEnd, IdentityOfEveryModelGroup) {
    for (int group = 0; group <= 9; ++group) {
        int code = 0;
        while (qmsim::FindModel(code) && qmsim::FindModel(code)->group != group) ++code;
        ASSERT_NE(qmsim::FindModel(code), nullptr);
        SCOPED_TRACE(qmsim::FindModel(code)->name);
        // Odd groups log in with cram-md5 and even groups with a plain password, so both login
        // paths meet every group.
        Meter meter(Options("user", "secret", group % 2 == 1), code);
        ASSERT_TRUE(meter.started);
        int id = -1;
        ASSERT_EQ(bg.Initialize(WireEther, meter.Address("user", "secret").c_str(), &id), 0);
        int rc = -1;
        const std::string idn = bg.Query(id, "*IDN?", &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(idn.rfind("KELVARIN,", 0), 0u) << idn;
        // The reply must equal the model's own answer to the same query plus the newline
        // terminator.
        EXPECT_EQ(idn, *meter.server->Model().Handle("*IDN?") + "\n");
        EXPECT_EQ(bg.CheckEnd(id), 0);
        EXPECT_EQ(bg.Finish(id), 0);
    }
}

TEST_F(EtherEndToEnd, CommandsPiecesAndEmptyReplies) {
    Meter meter(Options("user", "secret", true));
    ASSERT_TRUE(meter.started);
    int id = -1;
    ASSERT_EQ(bg.Initialize(WireEther, meter.Address("user", "secret").c_str(), &id), 0);
    // A command is answered by an empty block: a receive sees an empty message.
    ASSERT_EQ(bg.Send(id, "*CLS"), 0);
    char buf[100];
    int len = -1;
    EXPECT_EQ(bg.Receive(id, buf, sizeof buf, &len), 0);
    EXPECT_EQ(len, 0);
    // Pieces: only the last one carries END, and only it is answered.
    ASSERT_EQ(bg.SendOnly(id, "*ID", 3, 0), 0);
    ASSERT_EQ(bg.SendOnly(id, "N?", 2, 1), 0);
    ASSERT_EQ(bg.Receive(id, buf, sizeof buf, &len), 0);
    EXPECT_EQ(std::string(buf, len).rfind("KELVARIN,", 0), 0u);
    // A command whose empty answer is never fetched does not shift later replies.
    ASSERT_EQ(bg.Send(id, "*RST"), 0);
    EXPECT_EQ(bg.Query(id, "*OPT?"), "G6\n");
    EXPECT_EQ(bg.Finish(id), 0);
    auto transcript = meter.server->Model().Transcript();
    // Expected order: "*CLS", the joined "*IDN?", "*RST", "*OPT?".
    ASSERT_GE(transcript.size(), 4u);
    EXPECT_EQ(transcript[1], "*IDN?");
}

TEST_F(EtherEndToEnd, ReplySplitInThreeBlocks) {
    fakepeer::TcpPeer peer([](Conn& c) {
        c.SendBlock("Welcome");
        std::string m;
        c.ReadMessage(&m);
        c.SendBlock("Password:");
        c.ReadMessage(&m);
        c.SendBlock("Ctl server is ready.");
        // Each reply is three blocks and only the last sets END, so the library must join them
        // into one message.
        for (int round = 0; round < 2 && c.ReadMessage(&m); ++round) {
            c.SendBlock("12345", false);
            c.SendBlock("67890", false);
            c.SendBlock("ABC\n", true);
        }
        // Keeps the connection open until the library closes it, so Finish does not meet an early
        // close.
        c.Drain(1000);
    });
    int id = -1;
    const std::string address = "127.0.0.1," + std::to_string(peer.Port()) + ",user,pw";
    ASSERT_EQ(bg.Initialize(WireEther, address.c_str(), &id), 0);
    EXPECT_EQ(bg.Query(id, ":NUMERIC:NORMAL:VALUE?"), "1234567890ABC\n");
    ASSERT_EQ(bg.Send(id, ":NUMERIC:NORMAL:VALUE?"), 0);
    std::string all;
    // A six-byte buffer splits the 14-byte reply into receives of 6, 6 and 2 bytes.
    char buf[6];
    for (int i = 0; i < 3; ++i) {
        int len = 0;
        ASSERT_EQ(bg.Receive(id, buf, sizeof buf, &len), 0);
        all.append(buf, len);
        // LnkCheckEndFn returns 1 while more of the message remains: after 6 and 12 bytes it is 1,
        // after 14 it is 0.
        EXPECT_EQ(bg.LnkCheckEndFn(id), all.size() < 14 ? 1 : 0) << all;
    }
    EXPECT_EQ(all, "1234567890ABC\n");
    EXPECT_EQ(bg.Finish(id), 0);
}
