// The driver through the program's real path: QMConnect binds libbusgate.so
// by name, busgate speaks the Ethernet protocol to a simulated meter.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>

#include "LoopbackPeer.h"
#include "ModelCodes.h"
#include "RunHelpers.h"
#include "ScaledClock.h"
#include "StallChecks.h"
#include "TestSupport.h"
#include "core/QMConnect.h"
#include "sim/MeterModel.h"
#include "sim/QmsimServer.h"

namespace {

// Speed 0: the meter's clock moves only while the driver waits for an update,
// so every update is read exactly once however loaded the machine is.
constexpr double kStepped = 0;

// Builds the simulated meter's options. A speed equal to kStepped switches the meter to stepped
// mode and leaves its speed field untouched; any other speed is copied. For example, Options(3,
// 20.0, {}) gives a free-running meter at speed 20, and Options(3, 0, {}) gives a stepped one.
qmsim::MeterOptions Options(int code, double speed, std::string options) {
    qmsim::MeterOptions o;
    o.modelCode = code;
    o.stepped = speed == kStepped;
    if (!o.stepped) o.speed = speed;
    o.optionsText = std::move(options);  // empty: the model's usual options
    return o;
}

// A simulated meter served on a local port. The members start in declaration order: model, then
// the server that shares it, then Start(). Reordering the fields would make Start run on a server
// that is not yet built.
struct Meter {
    explicit Meter(const qmsim::MeterOptions& o)
        : model(std::make_shared<qmsim::MeterModel>(o)),
          server(std::make_unique<qmsim::QmsimServer>(model, qmsim::ServerOptions{})),
          started(server->Start()) {}
    // Tests that name only a model code get a free-running meter at speed 20 with the model's
    // usual options.
    explicit Meter(int code, double speed = 20.0, std::string options = {})
        : Meter(Options(code, speed, std::move(options))) {}
    // The Ethernet address the driver parses: host, port, user and password, separated by commas.
    // The port is read from the running server, so it is only meaningful after a successful Start.
    std::string Address() const { return "127.0.0.1," + std::to_string(server->Port()) + ",anonymous,x"; }
    std::shared_ptr<qmsim::MeterModel> model;
    std::unique_ptr<qmsim::QmsimServer> server;
    // Holds Start's result. Tests assert it before connecting, so a server that failed to start is
    // reported as such and not as a connection error.
    bool started = false;
};

// The code must be one that FindModel knows, since its result is dereferenced without a check.
int FamilyOf(int code) { return qmsim::FindModel(code)->family; }

// Sets wire 4 (the Ethernet path, as the stall test's case names show), the address and the
// selected family, and only then calls Connect, which reads them. Every call overwrites all three,
// so one QMConnect can be reused across meters.
bool ConnectTo(QMConnect& d, const Meter& m, int family) {
    d.wire = 4;
    d.address = m.Address();
    d.SetSelectedModel(family);
    return d.Connect() == 1;
}

// Constructing QMConnect binds the library; the notifier records any message raised while doing
// so.
TEST(DriverEtherE2e, LibraryIsBoundByName) {
    testsupport::RecordingNotifier notes;
    QMConnect d;
    EXPECT_EQ(d.GetLibraryFile(), "libbusgate.so");
    // On failure, prints the first recorded note, and only if one exists, so an empty list is
    // never indexed.
    EXPECT_EQ(d.IsLibraryLoaded(), 1) << (notes.Entries().empty() ? "" : notes.Entries()[0].text);
    EXPECT_TRUE(notes.Entries().empty());
}

// Every model code of the table, identified from its own replies with its
// family selected.
TEST(DriverEtherE2e, EveryModelCodeIsIdentified) {
    // The scaled clock lives for the whole loop, so every connect in it runs at the same scale.
    drivertest::ScaledClock fast(50);
    QMConnect d;
    // A fresh meter on its own port for each code, with one driver reused throughout. The
    // disconnect at the end of each pass is what lets the next pass connect cleanly.
    for (int code = 0; code < drivertest::kModelCodes; ++code) {
        SCOPED_TRACE("model code " + std::to_string(code));
        Meter m(code);
        ASSERT_TRUE(m.started);
        EXPECT_TRUE(ConnectTo(d, m, FamilyOf(code))) << d.errorText;
        // The identified code can differ from the table's code: model 31 built with three elements
        // is reported as 33 in the next test.
        EXPECT_EQ(d.GetModelCode(), drivertest::kIdentifiedCode[code]);
        // With its usual options, every model is expected to report the harmonics option.
        EXPECT_EQ(d.HasHarmonicsOption(), 1);
        EXPECT_EQ(d.Disconnect(), 1);
        EXPECT_EQ(d.IsConnected(), 0);
    }
}

TEST(DriverEtherE2e, WrongFamilyAndQM8400Modules) {
    drivertest::ScaledClock fast(50);
    QMConnect d;
    {
        // A model-3 meter is offered while family 0 is selected, so identification succeeds but
        // the family check refuses it. The error text quotes the model string from the report
        // data.
        Meter m(3);
        EXPECT_FALSE(ConnectTo(d, m, 0));
        // The identification's text, what answered and where.
        EXPECT_EQ(d.errorText, "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select."
                               "\r\nMeter found: QM640 (" + d.GetReportData().model + ")\r\nAddress tried: 127.0.0.1:" +
                                   std::to_string(m.server->Port()) + ", user anonymous");
        EXPECT_EQ(d.lastFailure.cause, connectfail::Cause::WrongFamily);
        // After a refused identification the model code is left at 255, not at the meter's code.
        EXPECT_EQ(d.GetModelCode(), 255);
        EXPECT_EQ(d.IsConnected(), 0);
        // The refused meter was reset and let go.
        const auto t = m.model->Transcript();
        // The transcript lists every command the meter received, in order, so a *RST anywhere in
        // it shows the refused meter was reset.
        EXPECT_NE(std::find(t.begin(), t.end(), "*RST"), t.end());
    }
    {
        // A QM8400 module with three elements. With family 31 selected, it is identified as QM8403
        // with model code 33.
        qmsim::MeterOptions o;
        o.modelCode = 31;
        o.elements = 3;
        Meter m(o);
        ASSERT_TRUE(m.started);
        ASSERT_TRUE(ConnectTo(d, m, 31)) << d.errorText;
        EXPECT_EQ(d.reportData.model, "QM8403");
        EXPECT_EQ(d.GetModelCode(), 33);
        d.Disconnect();
    }
}

// ---- configuration scripts as the meter received them -------------------

const std::vector<std::string> kItems10 = {
    ":NUMERIC:NORMAL:NUMBER 10",
    ":NUMERIC:NORMAL:ITEM1 UTHD,1;ITEM2 CFU,1;ITEM3 CFI,1;ITEM4 P,1,Total;ITEM5 WH,1;ITEM6 FU,1,Total;"
    "ITEM7 U,1;ITEM8 S ;ITEM9 LAMBda ;ITEM10 TIME,1",
    ":HARMONICS:ORDER 1,13",
    ":HARMONICS:THD FUNDAMENTAL",
};

// Concatenates the parts in the order given; empty parts add nothing.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The QM140 script as it looks after Collapse, so it contains no error-queue checks. The rate goes
// into SAMPLE:RATE. The harmonics check alternates five EESR/value pairs and then turns harmonics
// off.
std::vector<std::string> ScriptQM140(const std::string& rate) {
    return {"*CLS", "*RST", "CONFIG:CFACTOR 3", "CONFIG:VOLT:RANG 300V", "CONFIG:CURR:RANG 1A",
            "SAMPLE:RATE " + rate, "STATUS:FILTER1 FALL", "STATUS:FILTER7 RISE", "STATUS:FILTER8 RISE",
            "STATUS:FILTER9 RISE", "MEAS:HARM:ITEM:PRES CLE", "MEAS:HARM:ITEM:V ON", "MEAS:NORM:ITEM:PRES CLE",
            "MEAS:NORM:ITEM:V ON", "MEAS:NORM:ITEM:VHZ ON", "MEAS:NORM:ITEM:PF ON", "MEAS:NORM:ITEM:VA ON",
            "MEAS:NORM:ITEM:VPK ON", "MEAS:NORM:ITEM:W ON", "MEAS:NORM:ITEM:WH ON", "MEAS:NORM:ITEM:TIME ON",
            "MEAS:NORM:ITEM:A ON", "MEAS:NORM:ITEM:APK ON", "CONFIG:SYNC VOLTAGE", "CONFIG:FILT ON",
            // harmonics check
            "HARM:STATE ON", "STAT:EESR?", "MEAS:HARM:VAL?", "STAT:EESR?", "MEAS:HARM:VAL?", "STAT:EESR?",
            "MEAS:HARM:VAL?", "STAT:EESR?", "MEAS:HARM:VAL?", "STAT:EESR?", "MEAS:HARM:VAL?", "HARM:STATE OFF"};
}

// The QM640 script, where the current range decides between two forms. "1A" gives a direct range.
// "50mV" gives EXT,50mV followed by a sensor ratio. The harmonics flag selects either the ten-item
// list (with UTHD) or a nine-item list without it.
std::vector<std::string> ScriptQM640(const std::string& range, bool harmonics) {
    // The test is case-sensitive and looks only for a capital 'A' anywhere in the range text.
    const bool direct = range.find('A') != std::string::npos;
    std::vector<std::string> s = {"*CLS", "*RST", ":INPUT:CFACTOR 3", ":INPUT:VOLTAGE:RANGE:ELEMENT1 300V"};
    if (direct) {
        s.push_back(":INPUT:CURRENT:RANGE:ELEMENT1 " + range);
    } else {
        s.push_back(":INPUT:CURRENT:RANGE:ELEMENT1 EXT," + range);
        // This ratio matches the sensorRatio that the configuration test passes to SetConditions.
        s.push_back(":INPUT:CURRENT:SRATIO:ELEMENT1 10.0000");
    }
    s.insert(s.end(), {":RATE 1S", "STATUS:FILTER1 FALL", "STATUS:FILTER9 RISE", "STATUS:FILTER16 RISE",
                       ":NUMERIC:FORMAT ASCII"});
    if (harmonics) {
        s.insert(s.end(), kItems10.begin(), kItems10.end());
    } else {
        s.insert(s.end(), {":NUMERIC:NORMAL:NUMBER 9",
                           ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1,Total;ITEM4 WH,1;ITEM5 FU,1,Total;"
                           "ITEM6 URMS,1;ITEM7 S ;ITEM8 LAMBda ;ITEM9 TIME,1"});
    }
    s.insert(s.end(), {":INPUT:SYNCHRONIZE:ELEMENT1 U1", ":INPUT:FILTER:FREQUENCY:ELEMENT1 ON"});
    return s;
}

// QM2900: after the setup, one normal-value query, then five harmonics polls, then the normal
// items are set last.
std::vector<std::string> ScriptQM2900() {
    return {"*CLS", "*RST", ":INPUT:CFACTOR 3", ":INPUT:CURRENT:TERMINAL:ELEMENT1 DIRect",
            ":INPUT:VOLTAGE:RANGE:ELEMENT1 300V", ":INPUT:CURRENT:RANGE:ELEMENT1 1A", ":RATE 500MS",
            "STATUS:FILTER1 FALL", "STATUS:FILTER9 RISE", "STATUS:FILTER16 RISE", ":NUMERIC:FORMAT ASCII",
            ":NUMERIC:HARMONICS:NUMBER 1", ":NUMERIC:HARMONICS:ITEM1 UTHD,1,TOTAL", ":HARMONICS:ORDER 1,13",
            ":HARMONICS:THD FUNDAMENTAL", ":INPUT:SYNCHRONIZE:ELEMENT1 U1", ":INPUT:FILTER:ZCROSS:ELEMENT1 500",
            // general condition check
            "STAT:EESR?", ":NUMERIC:NORMAL:VALUE?", ":HARMONICS:STATE ON", "STAT:EESR?",
            ":NUMERIC:HARMONICS:VALUE?", "STAT:EESR?", ":NUMERIC:HARMONICS:VALUE?", "STAT:EESR?",
            ":NUMERIC:HARMONICS:VALUE?", "STAT:EESR?", ":NUMERIC:HARMONICS:VALUE?", "STAT:EESR?",
            ":NUMERIC:HARMONICS:VALUE?", ":HARMONICS:STATE OFF", ":NUMERIC:NORMAL:NUMBER 9",
            ":NUMERIC:NORMAL:ITEM1 CFU,1;ITEM2 CFI,1;ITEM3 P,1;ITEM4 WH,1;ITEM5 FU ;ITEM6 Urms;ITEM7 S ;"
            "ITEM8 LAMBda;ITEM9 TIME,1"};
}

// QM4300, QM4300E, QM6700, QM6700E and QM8400 share one layout.
std::vector<std::string> ScriptElement(const std::string& rateCommand, const std::string& filter) {
    // The shared layout differs only in the rate command and the filter value. Code 9 uses ":RATE
    // 1S" with "100.0E+00", code 13 uses ":RATE 500MS" with "ON", and code 31 uses ":UPD:RATE 1S".
    return Join({{"*CLS", "*RST", ":INPUT:CFACTOR 3", ":INPUT:VOLTAGE:RANGE:ELEMENT1 300V",
                  ":INPUT:CURRENT:RANGE:ELEMENT1 1A", "STATUS:FILTER1 FALL", "STATUS:FILTER9 RISE",
                  "STATUS:FILTER16 RISE", rateCommand, ":NUMERIC:FORMAT ASCII"},
                 kItems10,
                 {":INPUT:SYNCHRONIZE:ELEMENT1 U1", ":INPUT:FILTER:FREQUENCY:ELEMENT1 " + filter}});
}

// Like ScriptElement but without the ELEMENT1 suffixes, and with status filters 7 and 8 added.
std::vector<std::string> ScriptQM520() {
    return Join({{"*CLS", "*RST", ":INPUT:CFACTOR 3", ":INPUT:VOLTAGE:RANGE 300V", ":INPUT:CURRENT:RANGE 1A",
                  ":RATE 1S", "STATUS:FILTER1 FALL", "STATUS:FILTER7 RISE", "STATUS:FILTER8 RISE",
                  "STATUS:FILTER9 RISE", ":NUMERIC:FORMAT ASCII"},
                 kItems10,
                 {":INPUT:SYNCHRONIZE VOLTAGE", ":INPUT:FILTER:FREQUENCY ON"}});
}

// Polls of the status register repeat until the meter has new values:
// one entry stands for each run of them.
std::vector<std::string> Collapse(const std::vector<std::string>& t) {
    // Drops every ":STAT:ERR?" and merges consecutive STAT:EESR? entries. The comparison is
    // against the last kept entry, which is never an ERR check. So {"A", ":STAT:ERR?",
    // "STAT:EESR?", ":STAT:ERR?", "STAT:EESR?", "X"} becomes {"A", "STAT:EESR?", "X"}. A value
    // query between two EESR polls keeps them apart.
    std::vector<std::string> out;
    for (const auto& c : t) {
        if (c == ":STAT:ERR?") continue;
        if (c == "STAT:EESR?" && !out.empty() && out.back() == c) continue;
        out.push_back(c);
    }
    return out;
}

// Each way an open fails, against a real peer: the connection-error text,
// then the cause that busgate reported and the address tried (never the
// password).
TEST(DriverEtherE2e, FailedConnectionsNameTheirCauseAndAddress) {
    using connectfail::Cause;
    // The prefix shared by every failure case below. The cause line and the address line follow
    // it.
    const std::string kInvalid =
        "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.\r\n";
    // Binds a socket only to learn a free port, then closes it, so nothing listens there and a
    // connect to it is refused.
    int closedPort = 0;
    {
        const testsupport::BoundSocket s = testsupport::BindSocket(SOCK_STREAM);
        ASSERT_GE(s.fd, 0);
        closedPort = s.port;
        close(s.fd);
    }
    // Takes the connection and never says a word.
    std::atomic<bool> release{false};
    // Accepts the connection and holds it open without replying, checking every 10 ms, until
    // release is set after the cases.
    testsupport::LoopbackServer silent([&](int fd) {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        close(fd);
    });
    // A meter that knows one user and refuses anonymous logins.
    qmsim::ServerOptions so;
    so.user = "lab";
    so.password = "secret";
    so.allowAnonymous = false;
    // The locked meter is a model-13 meter, matching the family selected below.
    auto model = std::make_shared<qmsim::MeterModel>(Options(13, 20.0, {}));
    qmsim::QmsimServer locked(model, so);
    ASSERT_TRUE(locked.Start());
    // Host and port only; each case appends its own user and password.
    const std::string lockedAt = "127.0.0.1," + std::to_string(locked.Port());

    // For each case: the address, the expected cause, the cause line, the system error, and the
    // open step at which the failure is reported.
    const struct {
        std::string address;
        Cause cause;
        std::string line;
        int systemError;
        int step;
    } kCases[] = {
        {"127.0.0.1," + std::to_string(closedPort) + ",anonymous,x", Cause::Refused,
         "Cause: connection refused (nothing listens at this address and port).", 10061, LNK_OPEN_STEP_CONNECT},
        {silent.Address() + ",anonymous,x", Cause::NoAnswer, "Cause: no answer within the time-out (5 s).", 10060,
         LNK_OPEN_STEP_LOGIN},
        {lockedAt + ",lab,hunter2", Cause::LoginRefused,
         "Cause: login refused (wrong user name or password for \"lab\").", 0, LNK_OPEN_STEP_LOGIN},
        {lockedAt + ",anonymous,x", Cause::LoginRefused,
         "Cause: login refused (the meter does not accept an anonymous login).", 0, LNK_OPEN_STEP_LOGIN},
    };
    // One driver for every case. A failed Connect leaves it unconnected, so no disconnect is
    // needed between cases.
    QMConnect d;
    d.wire = 4;
    d.SetSelectedModel(13);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.address);
        d.address = c.address;
        EXPECT_EQ(d.Connect(), 0);
        // AddressLine builds the "Address tried" line from the wire and the address, so the whole
        // text can be compared exactly.
        const std::string shown = connectfail::AddressLine(4, c.address);
        EXPECT_EQ(d.errorText, kInvalid + c.line + "\r\n" + shown);
        // The wrong password given in the third case must not appear anywhere in the shown text.
        EXPECT_EQ(d.errorText.find("hunter2"), std::string::npos);
        EXPECT_EQ(d.lastFailure.cause, c.cause);
        // The open code and its detail are the same in every case; only the system error and the
        // step vary.
        EXPECT_EQ(d.lastFailure.open.code, 10006);
        EXPECT_EQ(d.lastFailure.open.detail, 4);
        EXPECT_EQ(d.lastFailure.open.systemError, c.systemError);
        EXPECT_EQ(d.lastFailure.open.step, c.step);
    }
    // Lets the silent peer's handler leave its wait and close the held connection.
    release = true;
    // The right password gets in, and leaves no failure behind.
    d.address = lockedAt + ",lab,secret";
    EXPECT_EQ(d.Connect(), 1) << d.errorText;
    // The previous case's failure record is cleared by the successful connect.
    EXPECT_EQ(d.lastFailure.cause, Cause::None);
    EXPECT_EQ(d.Disconnect(), 1);
}

// Addresses this computer has no route to are refused at once by the
// system, and the failure says so (not "no answer"). Runs in a private
// network namespace whose only routes are loopback and one unreachable net.
TEST(DriverEtherUnreachable, NoRouteIsNamedAsSuch) {
    // Skipped unless the wrapper that creates the private namespace has set this variable.
    if (std::getenv("OSTREL_NETNS") == nullptr) GTEST_SKIP() << "needs the namespace wrapper";
    const struct {
        std::string host;
        int systemError;
    } kCases[] = {
        {"192.0.2.7", 10065},     // the route says unreachable: EHOSTUNREACH
        {"198.51.100.7", 10051},  // no route at all: ENETUNREACH
    };
    QMConnect d;
    d.wire = 4;
    d.SetSelectedModel(13);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.host);
        // Host with no port: the expected text shows that the driver tried port 10001.
        d.address = c.host + ",anonymous,x";
        EXPECT_EQ(d.Connect(), 0);
        EXPECT_EQ(d.errorText,
                  "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.\r\n"
                  "Cause: the address cannot be reached from this computer (no route to host).\r\n"
                  "Address tried: " + c.host + ":10001, user anonymous");
        EXPECT_EQ(d.lastFailure.cause, connectfail::Cause::Unreachable);
        EXPECT_EQ(d.lastFailure.open.systemError, c.systemError);
    }
}

TEST(DriverEtherE2e, ConfigurationScriptsAsTheMeterReceivedThem) {
    struct Case {
        int code;
        std::string options;
        std::string range;
        std::vector<std::string> script;
    };
    // For each case: model code, options text, current range and expected collapsed script. The
    // "MTR" options on code 3 produce the script without harmonics.
    const Case cases[] = {
        {0, "", "1A", ScriptQM140("1S")},
        {3, "", "1A", ScriptQM640("1A", true)},
        {3, "MTR", "1A", ScriptQM640("1A", false)},
        {4, "", "50mV", ScriptQM640("50mV", true)},
        {5, "", "1A", ScriptQM2900()},
        {9, "", "1A", ScriptElement(":RATE 1S", "100.0E+00")},
        {13, "", "1A", ScriptElement(":RATE 500MS", "ON")},
        {17, "", "1A", ScriptQM520()},
        {20, "", "1A", ScriptElement(":RATE 500MS", "ON")},
        {24, "", "1A", ScriptQM520()},
        {27, "", "1A", ScriptElement(":RATE 1S", "100.0E+00")},
        {31, "", "1A", ScriptElement(":UPD:RATE 1S", "100.0E+00")},
    };
    drivertest::ScaledClock fast(50);
    for (const Case& c : cases) {
        SCOPED_TRACE("model code " + std::to_string(c.code));
        // A free-running meter at speed 50 for each case, with a new driver each time.
        Meter m(c.code, 50.0, c.options);
        QMConnect d;
        ASSERT_TRUE(ConnectTo(d, m, FamilyOf(c.code))) << d.errorText;
        // Clears the identification traffic, so the transcript holds only what FirstConfiguration
        // sent.
        m.model->ClearTranscript();
        // Must be set before FirstConfiguration. The range feeds the current-range command, and
        // the ratio shows up only in external-range scripts.
        d.reportData.SetConditions({.ratedVoltage = "230", .range = c.range, .sensorRatio = "10.0000"});
        ASSERT_EQ(d.FirstConfiguration(), 1) << d.GetMessageLog();
        const auto t = m.model->Transcript();
        EXPECT_EQ(Collapse(t), c.script);
        // Every setting is followed by the error-queue check.
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].find('?') == std::string::npos) {
                ASSERT_LT(i + 1, t.size());
                EXPECT_EQ(t[i + 1], ":STAT:ERR?") << "after " << t[i];
            }
    }
}

// ---- whole measurements ---------------------------------------------------

struct Measurement {
    // Members are built in declaration order: the clock first, then the meter, then the driver.
    // That puts the clock scale in place before the meter starts and before ConnectTo runs.
    Measurement(int code, double speed, int driverScale = 20) : fast(driverScale), meter(code, speed) {
        connected = ConnectTo(d, meter, FamilyOf(code));
    }
    bool WaitIdle(int seconds = 60) { return drivertest::WaitIdle(d, seconds); }
    bool WaitSamples(size_t n) { return drivertest::WaitSamples(d, n, 30); }
    std::string LastLine() const { return drivertest::LastLogLine(d); }
    // Sample times only grow: nothing doubled, nothing out of order, also when
    // a meter far faster than the driver's polling updates between the status
    // poll and the reading (the long runs).
    void ExpectOrderedSamples() const {
        const auto s = d.reportData.CopySamples();
        // Stops at the first pair whose time does not increase, naming that sample's index.
        for (size_t i = 1; i < s.size(); ++i) ASSERT_GT(s[i].time, s[i - 1].time) << "sample " << i;
    }
    drivertest::ScaledClock fast;
    Meter meter;
    QMConnect d;
    bool connected = false;
    // A 60-second fixed period with standard 0 and a 1A range; tests change single fields before
    // starting.
    RunConditions run{.ratedVoltage = "230", .standard = 0, .period = 60, .cycle = 60, .range = "1A"};
};

// A stepped QM640 updating every second over a 60-second period gives exactly 60 samples, at times
// 1 through 60. The log shows the run's end at 00:01:00.
TEST(DriverEtherE2e, MeasuringPeriod) {
    Measurement m(3, kStepped);
    ASSERT_TRUE(m.connected) << m.d.errorText;
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1) << m.d.GetMessageLog();
    ASSERT_TRUE(m.WaitIdle());
    const auto s = m.d.reportData.CopySamples();
    ASSERT_EQ(s.size(), 60u);
    for (size_t i = 0; i < s.size(); ++i) EXPECT_DOUBLE_EQ(s[i].time, double(i + 1));
    EXPECT_NEAR(s.back().power, 0.5, 1e-6);
    EXPECT_NEAR(s.back().voltage, 230.0, 1e-6);
    EXPECT_EQ(m.d.reportData.resultBits.load(), 0x100u);
    EXPECT_EQ(m.d.reportData.GetStopFactorText(), "Measure Period");
    EXPECT_EQ(m.d.GetMessageLog(),
              "[Starting]\r\nInitializing QM\r\n00:00:00 Starting Measurement\r\n"
              "00:01:00 Finishing Measurement (Measure Period)\r\n");
    // Once the run has finished, the meter must no longer be integrating.
    EXPECT_FALSE(m.meter.model->Integrating());
}

TEST(DriverEtherE2e, StablePower) {
    // Speed 300 with standard 1 and the LR method; the run has to end on LR stability, not on the
    // period.
    Measurement m(3, 300.0);
    ASSERT_TRUE(m.connected);
    m.run.standard = 1;
    m.run.methods[MethodLR] = true;
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitIdle());
    m.ExpectOrderedSamples();
    // Only the low 16 bits are compared, so other bits above them may be set.
    EXPECT_EQ(m.d.reportData.resultBits.load() & 0xFFFFu, 0x1u);
    EXPECT_EQ(m.d.reportData.GetStopFactorText(), "LR Stable");
    // substr(9) skips the "hh:mm:ss " prefix of eight characters plus a space. "00:15:00 Finishing
    // Measurement (LR Stable)" leaves "Finishing Measurement (LR Stable)".
    EXPECT_EQ(m.LastLine().substr(9), "Finishing Measurement (LR Stable)");
    EXPECT_GE(m.d.GetMeasuredSeconds() + 1, 900);
    EXPECT_NE(m.d.GetMessageLog().find(" LR:"), std::string::npos);
}

TEST(DriverEtherE2e, ThreeHourLimit) {
    // Standard 1 without the LR method, at speed 2000, so only the time limit can end the run.
    Measurement m(3, 2000.0);
    ASSERT_TRUE(m.connected);
    m.run.standard = 1;
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitIdle(90));
    m.ExpectOrderedSamples();
    EXPECT_EQ(m.d.reportData.resultBits.load(), 0x200u);
    // 10800 seconds is three hours. The next check requires measured seconds plus one to be a
    // multiple of ten.
    EXPECT_GE(m.d.GetMeasuredSeconds() + 1, 10800);
    EXPECT_EQ((m.d.GetMeasuredSeconds() + 1) % 10, 0);
    const std::string log = m.d.GetMessageLog();
    EXPECT_NE(log.find("[Abort] 3 Hours elapsed.\r\n"), std::string::npos);
    EXPECT_EQ(m.LastLine().substr(9), "Finishing Measurement (Time Limit)");
}

TEST(DriverEtherE2e, MeterFaults) {
    struct Case {
        std::vector<qmsim::FaultKind> faults;
        unsigned bits;
        const char* factor;
        const char* line;
        bool finishing;
    };
    using K = qmsim::FaultKind;
    // For each case: the faults injected, the expected result bits and stop factor, a log line
    // that must appear, and whether a "Finishing Measurement" line is written. Over-range plus
    // peak-over gives both bits (0x40000 | 0x80000 = 0xC0000) but reports over-range as the
    // factor.
    const Case cases[] = {
        {{K::OverRange}, 0x40000, "OVER RANGE Error", "[Error] Over Range detected.\r\n", true},
        {{K::PeakOver}, 0x80000, "PEAK OVER Error", "[Error] Peak Over detected.\r\n", true},
        {{K::OverRange, K::PeakOver}, 0xC0000, "OVER RANGE Error",
         "[Error] Over Range detected.\r\n[Error] Peak Over detected.\r\n", true},
        {{K::NoReply}, 0x10000, "COMM Error", "Communication Error\r\nSend or Receive error.", false},
        {{K::Unreadable}, 0x20000, "DATA Error", "Error: Invalid data received.\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        Measurement m(3, kStepped);
        ASSERT_TRUE(m.connected);
        // A 600-second period makes sure the fault at 10 s, not the period, ends the run.
        m.run.period = 600;
        for (K k : c.faults) m.meter.model->AddFault({k, 10.0, 0});
        ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
        ASSERT_TRUE(m.WaitIdle());
        m.ExpectOrderedSamples();
        EXPECT_EQ(m.d.reportData.resultBits.load(), c.bits);
        EXPECT_EQ(m.d.reportData.GetStopFactorText(), c.factor);
        const std::string log = m.d.GetMessageLog();
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Finishing Measurement") != std::string::npos, c.finishing) << log;
        // The fault comes with the tenth update: nine were read.
        const size_t n = m.d.reportData.SampleCount();
        EXPECT_EQ(n, 9u);
        if (c.finishing) {
            // FormatElapsedPrefix(9) builds the time prefix for the ninth second, the last one
            // read.
            EXPECT_EQ(m.LastLine(), FormatElapsedPrefix(int(n)) + "Finishing Measurement (" + c.factor + ")");
        }
        // However the run ended, the meter was told to stop integrating.
        EXPECT_FALSE(m.meter.model->Integrating());
    }
}

// A meter lost mid-run: the run ends as a communication error and the
// meter counts as lost. A START then fails, says why, and keeps the run's
// samples, statistics, stop factor and elapsed time for saving.
TEST(DriverEtherE2e, AStartAfterALostMeterKeepsTheRun) {
    // A stepped meter that drops its connection at 10 s, with a period long enough that only the
    // drop ends the run.
    Measurement m(3, kStepped);
    ASSERT_TRUE(m.connected);
    m.run.period = 600;
    m.meter.model->AddFault({qmsim::FaultKind::Drop, 10.0, 0});
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitIdle());
    ReportData& r = m.d.reportData;
    ASSERT_EQ(r.resultBits.load(), ReportData::BitCommError);
    EXPECT_TRUE(m.d.IsConnectionLost());
    EXPECT_TRUE(r.HasUnsavedData());
    // Copies the run's samples, statistics and elapsed time, so they can be compared after the
    // refused start.
    const auto samples = r.CopySamples();
    ASSERT_FALSE(samples.empty());
    const ReportStatistics stats = r.GetStatistics();
    const int elapsed = m.d.elapsedSeconds.load();

    // The refused start must leave the driver waiting and every kept value untouched.
    EXPECT_EQ(m.d.StartMeasuer(m.run), 0);
    EXPECT_EQ(m.d.GetState(), QMConnect::WAIT_START);
    EXPECT_EQ(r.CopySamples().size(), samples.size());
    EXPECT_EQ(r.CopySamples().back().time, samples.back().time);
    EXPECT_EQ(r.resultBits.load(), ReportData::BitCommError);
    EXPECT_EQ(r.GetStatistics().maxPower, stats.maxPower);
    EXPECT_EQ(r.GetStatistics().thd, stats.thd);
    EXPECT_EQ(r.GetStatistics().thdValid, stats.thdValid);
    EXPECT_EQ(r.GetStatistics().lastTime, stats.lastTime);
    EXPECT_EQ(m.d.elapsedSeconds.load(), elapsed);
    EXPECT_TRUE(r.HasUnsavedData());
    // The kept run's lines stay, the failed start follows with its reason.
    const std::string log = m.d.GetMessageLog();
    const size_t kept = log.find("Communication Error");
    const size_t failed = log.find("Error: QM initialization failed.");
    const size_t lost = log.find("The connection to the QM was lost. Please connect again in the \"Connection\" step.");
    ASSERT_NE(kept, std::string::npos) << log;
    ASSERT_NE(failed, std::string::npos) << log;
    ASSERT_NE(lost, std::string::npos) << log;
    // The failed start's block, beginning with "[Starting]", must come after the kept run's error
    // line.
    EXPECT_LT(kept, log.find("[Starting]", kept));
    EXPECT_LT(failed, lost);

    // Connecting again clears the lost state.
    ASSERT_TRUE(ConnectTo(m.d, m.meter, 3)) << m.d.errorText;
    EXPECT_FALSE(m.d.IsConnectionLost());
}

// The QM140 reads its own value query, and the QM140 and QM520 groups
// report over-range and peak-over in other status bits than the rest.
TEST(DriverEtherE2e, GroupsWithTheirOwnStatusBits) {
    struct Case {
        int code;
        qmsim::FaultKind fault;
        unsigned bits;
    };
    using K = qmsim::FaultKind;
    // QM140 (code 0) and QM520 (code 17) faults at 5 s. They must come out with the same result
    // bits that code 3 gives in MeterFaults.
    const Case cases[] = {
        {0, K::OverRange, 0x40000}, {0, K::PeakOver, 0x80000}, {17, K::OverRange, 0x40000}, {17, K::PeakOver, 0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("model code " + std::to_string(c.code));
        Measurement m(c.code, kStepped);
        ASSERT_TRUE(m.connected) << m.d.errorText;
        m.run.period = 600;
        m.meter.model->AddFault({c.fault, 5.0, 0});
        ASSERT_EQ(m.d.StartMeasuer(m.run), 1) << m.d.GetMessageLog();
        ASSERT_TRUE(m.WaitIdle());
        EXPECT_EQ(m.d.reportData.resultBits.load(), c.bits);
        EXPECT_GE(m.d.reportData.SampleCount(), 4u);
        const auto t = m.meter.model->Transcript();
        // Which value query the meter received shows which group's reading path the driver used.
        const bool own = std::find(t.begin(), t.end(), "MEASURE:NORM:VAL?") != t.end();
        const bool common = std::find(t.begin(), t.end(), ":NUMERIC:NORMAL:VALUE?") != t.end();
        EXPECT_EQ(own, c.code == 0);
        EXPECT_EQ(common, c.code != 0);
        EXPECT_FALSE(m.meter.model->Integrating());
    }
}

TEST(DriverEtherE2e, UserStopAndRestart) {
    // Model 13 updates every 500 ms. A 100000-second period means only the user stop ends the
    // first run.
    Measurement m(13, kStepped);
    ASSERT_TRUE(m.connected);
    m.run.period = 100000;
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitSamples(5));
    // A start while a run is active is refused.
    EXPECT_EQ(m.d.StartMeasuer(m.run), 0);
    m.d.StopMeasure();
    ASSERT_TRUE(m.WaitIdle());
    EXPECT_EQ(m.d.reportData.GetStopFactorText(), "User Stop");
    EXPECT_EQ(m.LastLine().substr(9), "Finishing Measurement (User Stop)");
    m.ExpectOrderedSamples();
    // 500 ms updates: the second fractions follow the meter.
    const auto s = m.d.reportData.CopySamples();
    ASSERT_GE(s.size(), 3u);
    EXPECT_DOUBLE_EQ(s[0].time, 0.5);
    EXPECT_DOUBLE_EQ(s[1].time, 1.0);
    // The next run starts from a clean store and reads a new message block.
    m.run.period = 5;
    // Five seconds at 500 ms per update gives exactly 10 samples. Starting again must not reuse
    // the first run's samples.
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitIdle());
    EXPECT_EQ(m.d.reportData.GetStopFactorText(), "Measure Period");
    EXPECT_EQ(m.d.reportData.SampleCount(), 10u);
    EXPECT_NE(m.d.GetMessageLog().find("(User Stop)\r\n\r\n[Starting]\r\n"), std::string::npos);
    // Disconnecting resets the meter after the run.
    EXPECT_EQ(m.d.Disconnect(), 1);
    const auto t = m.meter.model->Transcript();
    // *RST is second to last; one more entry follows it.
    EXPECT_EQ(t[t.size() - 2], "*RST");
}

TEST(DriverEtherE2e, DisconnectDuringARunStopsAndJoinsFirst) {
    // With a free-running meter at speed 20, Disconnect has to stop the active run before it
    // returns.
    Measurement m(3, 20.0);
    ASSERT_TRUE(m.connected);
    m.run.period = 100000;
    ASSERT_EQ(m.d.StartMeasuer(m.run), 1);
    ASSERT_TRUE(m.WaitSamples(3));
    EXPECT_EQ(m.d.Disconnect(), 1);
    EXPECT_EQ(m.d.GetState(), QMConnect::WAIT_START);
    const auto t = m.meter.model->Transcript();
    ASSERT_GE(t.size(), 3u);
    // The stop command comes just before the reset, with one entry after each of them.
    EXPECT_EQ(t[t.size() - 3], ":INTEG:STOP;:INTEG:RESET");
    EXPECT_EQ(t[t.size() - 2], "*RST");
    EXPECT_EQ(m.d.reportData.GetStopFactorText(), "User Stop");
}

// A meter whose link starts to stall mid-run (every reply one byte per
// 200 ms): the first exchange that cannot finish within the driver's
// time-out ends the run as a communication error, and the closing
// exchanges (stop with its error check, reset with its check, close) are
// each held to that time-out too.
TEST(DriverEtherE2e, StallingMeterEndsTheRunAsCommError) {
    struct Case {
        const char* name;
        int wire;
        qmsim::Protocol protocol;
        const char* login;
    };
    // Wire 4 takes the Ethernet login. Wire 11 talks plain TCP, with no user or password in the
    // address.
    const Case cases[] = {{"ethernet", 4, qmsim::Protocol::Ether, ",anonymous,x"},
                          {"tcp socket", 11, qmsim::Protocol::Tcp, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new clock scale per case. The trickle begins at 5 s of meter time, on a meter running
        // at speed 10.
        drivertest::ScaledClock fast(20);
        qmsim::MeterOptions o = Options(3, 10.0, {});
        o.faults.push_back({qmsim::FaultKind::Trickle, 5.0, 0});
        auto model = std::make_shared<qmsim::MeterModel>(o);
        qmsim::ServerOptions so;
        so.protocol = c.protocol;
        qmsim::QmsimServer server(model, so);
        ASSERT_TRUE(server.Start());
        QMConnect d;
        d.wire = c.wire;
        d.address = "127.0.0.1," + std::to_string(server.Port()) + c.login;
        d.SetSelectedModel(FamilyOf(3));
        ASSERT_EQ(d.Connect(), 1) << d.errorText;
        ASSERT_EQ(d.StartMeasuer({.ratedVoltage = "230", .standard = 0, .period = 600, .range = "1A"}), 1)
            << d.GetMessageLog();
        // Waits until the meter has integrated for 5 s, so the stall has begun before the check
        // starts timing.
        ASSERT_TRUE(drivertest::WaitFor([&] { return model->IntegrationSeconds() >= 5.0; }, 30));
        drivertest::ExpectStallEndsTheRun(d, std::chrono::steady_clock::now(), 4000);  // the driver's time-out
    }
}

}  // namespace
