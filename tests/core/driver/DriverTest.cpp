// Driver binding, identification, command exchange, configuration scripts
// and device search, against a fake library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "LibraryRelease.h"
#include "TestMeter.h"
#include "TestSupport.h"
#include "core/DeviceSearch.h"
#include "core/QMConnect.h"

using drivertest::Conforming;
using drivertest::TestMeter;

namespace {

// The fake communication library; every test that needs a working link loads it, and the TestMeter
// in scope then answers the commands sent through it.
constexpr const char* kFake = "libfakebusgate.so";

// True when command s appears as a whole entry of transcript t.
bool Has(const std::vector<std::string>& t, const std::string& s) {
    return std::find(t.begin(), t.end(), s) != t.end();
}

// A library that fails to load is reported once, with the error icon, when the driver is built.
// After that every operation that needs the library refuses: Connect fails with a text naming the
// library, commands and the device search fail, and starting a measurement leaves the state at
// WAIT_START. Disconnect still returns 1.
TEST(DriverBinding, MissingLibraryIsReportedAndConnectRefused) {
    testsupport::RecordingNotifier notes;
    QMConnect d("libno_such_busgate.so");
    auto e = notes.Entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "libno_such_busgate.so loading failed.");
    EXPECT_EQ(e[0].title, "Ostrel");
    EXPECT_EQ(e[0].icon, platform::NotifyIcon::Error);
    EXPECT_EQ(d.IsLibraryLoaded(), 0);
    d.wire = 4;
    d.address = "127.0.0.1,anonymous,x";
    d.SetSelectedModel(3);
    EXPECT_EQ(d.Connect(), 0);
    EXPECT_NE(d.errorText.find("libno_such_busgate.so"), std::string::npos);
    EXPECT_EQ(d.SendAnyCommand("*CLS", nullptr, true), 0);
    DeviceListEntry list[127];
    int n = 0;
    d.wire = 8;
    EXPECT_FALSE(d.SearchDevices(list, &n, ""));
    EXPECT_EQ(d.StartMeasuer(RunConditions{}), 0);
    EXPECT_EQ(d.GetState(), QMConnect::WAIT_START);
    EXPECT_EQ(d.Disconnect(), 1);
}

// A library that loads but lacks one export gets a warning notice, LoadCommLibrary returns -2 and
// the driver counts as unloaded. Connect and Query then refuse, and EncodeUsbAddress leaves the
// address as typed.
TEST(DriverBinding, MissingExportStopsBindingAndNothingIsCalled) {
    testsupport::RecordingNotifier notes;
    QMConnect d("libfakebusgate_partial.so");
    auto e = notes.Entries();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].text, "xLnkFinish not found.\n(GetProcAddress)");
    EXPECT_EQ(e[0].icon, platform::NotifyIcon::Exclamation);
    EXPECT_EQ(d.LoadCommLibrary(), -2);
    EXPECT_EQ(d.IsLibraryLoaded(), 0);
    d.wire = 4;
    d.address = "127.0.0.1,anonymous,x";
    d.SetSelectedModel(3);
    EXPECT_EQ(d.Connect(), 0);
    std::string r;
    EXPECT_EQ(d.Query(0, r), 0);
    d.address = "SERIAL";
    d.EncodeUsbAddress();
    EXPECT_EQ(d.address, "SERIAL");
}

// A release of the library that the loader refuses is told at the end, and
// the program still ends with its normal status.
TEST(DriverBinding, RefusedReleaseIsToldAndTheProgramEndsNormally) {
    // The threadsafe style runs the child by starting the test program again instead of forking a
    // process that may already hold other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the child, the driver is destroyed at the end of the inner block with the library release
    // refused. The recorded notices are then printed to stderr, where the pattern must find the
    // unloading notice with icon 2, and the exit status must still be 0. Exit code 2 marks a
    // library that never loaded, which the expected status rejects.
    EXPECT_EXIT(
        {
            testsupport::RecordingNotifier notes;
            {
                QMConnect d(kFake);
                if (d.IsLibraryLoaded() != 1) std::exit(2);
                testsupport::RefuseNextLibraryRelease();
            }
            for (const auto& e : notes.Entries())
                std::fprintf(stderr, "[%s|%s|%d]\n", e.text.c_str(), e.title.c_str(), static_cast<int>(e.icon));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "\\[libfakebusgate\\.so unloading failed\\.\\|Ostrel\\|2\\]");
    // The icon's number in the line above.
    static_assert(static_cast<int>(platform::NotifyIcon::Exclamation) == 2);
}

// ---- identification ----------------------------------------------------

struct IdCase {
    // The family index passed to SetSelectedModel, as chosen on the page.
    int selected;
    // The identification and option replies, passed to Conforming for every command except the
    // module queries.
    const char* idn;
    const char* opt;
    const char* modules;  // reply to ":INPUT:MODULE?" and ":INPUT:MODULE? 1"
    // Connect's expected result, then the model code and harmonics flag it should leave behind.
    int result;
    int code;
    int harmonics;
    // The text that errorText must start with when the connection is refused; empty for rows that
    // connect.
    const char* error;
};

// The model code depends on the reply and its options: 531401 gets 1 with HARM and 2 without, and
// 531101 gets 5 but 6 with a -0 suffix. For family 31 the code comes from the first field of the
// module reply, 33 for 30 and 34 for 531901, while an unknown module list is refused. A fourth
// field of EM or AD refuses the connection with a message for that mode, and family 42 accepts no
// meter at all.
const IdCase kIdCases[] = {
    {0, "KELVARIN,531401,S1,F1.00\n", "HARM,EXT1\n", "", 1, 1, 1, ""},
    {0, "KELVARIN,531401,S1,F1.00\n", "EXT1,EXT2\n", "", 1, 2, 0, ""},
    {3, "KELVARIN,531202,S1,F1.00\n", "G5,EX\n", "", 1, 4, 1, ""},
    {3, "KELVARIN,531203,S1,F1.00\n", "\n", "", 1, 3, 0, ""},
    {5, "KELVARIN,531101-0,S1,F1.00\n", "\n", "", 1, 6, 1, ""},
    {5, "KELVARIN,531101,S1,F1.00\n", "\n", "", 1, 5, 1, ""},
    {9, "KELVARIN,QM4303-0,S1,F1.00\n", "\n", "", 1, 10, 0, ""},
    {9, "KELVARIN,QM4302,S1,F1.00\n", "G6,EX\n", "", 1, 11, 1, ""},
    {9, "KELVARIN,QM4301E-5A2,S1,F1.00\n", "G6\n", "", 1, 27, 1, ""},
    {9, "KELVARIN,QM4304E,S1,F1.00\n", "EX\n", "", 1, 30, 0, ""},
    {9, "KELVARIN,QM4301,S1,EM1.00\n", "\n", "", 0, 255, 0,
     "You can not connect online in CommandType QM2900 or QM4300.\nIs set to [Utility-Remort Controlc-Command Type = QM4300E]."},
    {13, "KELVARIN,531302-0-2A1,S1,F1.00\n", "G6\n", "", 1, 14, 1, ""},
    {13, "KELVARIN,QM6701E-2A1,S1,F1.00\n", "\n", "", 1, 20, 0, ""},
    {13, "KELVARIN,QM6702E-30A3,S1,F1.00\n", "\n", "", 1, 21, 0, ""},
    {13, "KELVARIN,531304,S1,F1.00\n", "\n", "", 1, 13, 0, ""},
    {13, "KELVARIN,531301,S1,EM\n", "\n", "", 0, 255, 0,
     "You can not connect online in QM6700 emulate mode.\nIs set to [Misc-Preference-EmulateMode = OFF], please reboot."},
    {13, "KELVARIN,531301,S1,AD\n", "\n", "", 0, 255, 0,
     "You can not connect online in QM6700 advanced mode.\nIs set to [Misc-Preference-AdvanceMode = OFF], please reboot."},
    {17, "KELVARIN,QM520,S1,F1.00\n", "EX1\n", "", 1, 18, 0, ""},
    {17, "KELVARIN,QM520E,S1,F1.00\n", "G5,EX1,EX2\n", "", 1, 26, 1, ""},
    {17, "KELVARIN,QM520HC,S1,F1.00\n", "\n", "", 0, 255, 0, "Connection Error\r\nQM520HC Model is not support."},
    {31, "KELVARIN,QM8400,S1,F1.00\n", "\n", "30,30,5,0,0,0,0\n", 1, 33, 1, ""},
    {31, "KELVARIN,QM8400,S1,F1.00\n", "\n", "531901,30,5,0,0,0,0\n", 1, 34, 1, ""},
    {31, "KELVARIN,QM8400,S1,F1.00\n", "\n", "1,2,3,4,5,6,7,8\n", 0, 255, 0,
     "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select."},
    // A wrong family chosen on the page.
    {3, "KELVARIN,531401,S1,F1.00\n", "\n", "", 0, 255, 0,
     "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select."},
    {42, "KELVARIN,531401,S1,F1.00\n", "\n", "", 0, 255, 0,
     "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select."},
};

TEST(DriverIdentify, FamiliesAndModelCodes) {
    for (const IdCase& c : kIdCases) {
        // The same identification appears under several families, so the trace names both the
        // reply and the chosen family.
        SCOPED_TRACE(std::string(c.idn) + " selected " + std::to_string(c.selected));
        drivertest::ScaledClock fast(1000);
        TestMeter meter;
        // rfind at position 0 is a prefix test, so both module queries get the row's module reply.
        meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
            if (cmd.rfind(":INPUT:MODULE?", 0) == 0) return std::string(c.modules);
            return Conforming(c.idn, c.opt, cmd);
        };
        QMConnect d(kFake);
        d.wire = 4;
        d.address = "127.0.0.1,anonymous,x";
        d.SetSelectedModel(c.selected);
        // The text put in here must be gone after Connect, whether the connection succeeds or not.
        d.AppendMessageLog("old text\r\n");
        EXPECT_EQ(d.Connect(), c.result);
        EXPECT_EQ(d.GetModelCode(), c.code);
        EXPECT_EQ(d.GetMessageLog(), "");
        if (c.result) {
            EXPECT_EQ(d.HasHarmonicsOption(), c.harmonics);
            EXPECT_EQ(d.IsConnected(), 1);
            EXPECT_EQ(d.errorText, "");
            // Families 0 and 17 use one pair of over-range and peak masks, 0x40 and 0x180; every
            // other family gets 0x100 and 0x8000.
            const int group0 = c.selected == 0 || c.selected == 17;
            EXPECT_EQ(d.overRangeMask, group0 ? 0x40 : 0x100);
            EXPECT_EQ(d.peakOverMask, group0 ? 0x180 : 0x8000);
        } else {
            // The identification's text, then what answered and where.
            EXPECT_EQ(d.errorText.substr(0, std::string(c.error).size()), c.error);
            EXPECT_NE(d.errorText.find("\r\nAddress tried: 127.0.0.1:10001, user anonymous"), std::string::npos);
            EXPECT_EQ(d.IsConnected(), 0);
            // A failed connection is always closed again, after a reset.
            EXPECT_EQ(meter.closes, 1);
            EXPECT_EQ(meter.Transcript().back(), ":STAT:ERR?");
            EXPECT_TRUE(Has(meter.Transcript(), "*RST"));
        }
    }
}

// CheckOption with a model code outside the table returns 0 and clears the harmonics flag that
// Connect had set.
TEST(DriverIdentify, OptionCheckOfAnUnknownCodeClearsTheHarmonicsFlag) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.handler = [](const std::string& cmd) { return Conforming("KELVARIN,531401,S,F\n", "HARM\n", cmd); };
    QMConnect d(kFake);
    d.wire = 4;
    d.address = "a,b,c";
    d.SetSelectedModel(0);
    ASSERT_EQ(d.Connect(), 1);
    ASSERT_EQ(d.HasHarmonicsOption(), 1);
    d.modelCode = 255;
    EXPECT_EQ(d.CheckOption(), 0);
    EXPECT_EQ(d.HasHarmonicsOption(), 0);
}

// For family 31, a module reply whose first field is 30 makes the driver rewrite the model field
// of the identification in both places where it occurs, and the rewritten name becomes the model.
TEST(DriverIdentify, QM8400ReplyIsRefinedByItsModules) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.handler = [](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == ":INPUT:MODULE?") return std::string("30,30,5,0,0,0,0\n");
        return Conforming("KELVARIN,QM8400,S1,QM8400 F1\n", "", cmd);
    };
    QMConnect d(kFake);
    d.wire = 4;
    d.address = "a,b,c";
    d.SetSelectedModel(31);
    ASSERT_EQ(d.Connect(), 1);
    EXPECT_EQ(d.reportData.idnText, "KELVARIN,QM8403,S1,QM8403 F1\n");
    EXPECT_EQ(d.reportData.model, "QM8403");
}

TEST(DriverIdentify, ConnectionFailures) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.handler = [](const std::string& cmd) { return Conforming("KELVARIN,531201,S,F\n", "", cmd); };
    QMConnect d(kFake);
    d.SetSelectedModel(3);
    // No interface chosen.
    d.wire = -1;
    d.address = "x";
    EXPECT_EQ(d.Connect(), 0);
    EXPECT_EQ(d.errorText,
              "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.");
    // The open fails; a library without the open report still gives the
    // cause that its code tells.
    d.wire = 4;
    // The address line shows the host, the default port and the user, and leaves out the third
    // part.
    d.address = "10.0.0.9,lab,secret";
    // Every open is refused; the report then carries code 10002, which the driver classifies as no
    // device.
    meter.openFilter = [](int, const std::string&) { return false; };
    EXPECT_EQ(d.Connect(), 0);
    EXPECT_EQ(d.errorText,
              "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.\r\n"
              "Cause: no instrument answers at this address.\r\nAddress tried: 10.0.0.9:10001, user lab");
    EXPECT_EQ(d.lastFailure.cause, connectfail::Cause::NoDevice);
    EXPECT_EQ(d.lastFailure.open.code, 10002);
    meter.openFilter = nullptr;
    // The meter does not answer.
    meter.handler = [](const std::string&) { return std::optional<std::string>(); };
    EXPECT_EQ(d.Connect(), 0);
    EXPECT_EQ(d.errorText,
              "Communication Error\r\nSend or Receive error.\r\nCause: the meter did not identify itself.\r\n"
              "Address tried: 10.0.0.9:10001, user lab");
    EXPECT_EQ(d.IsConnected(), 0);
}

// A meter of another family is named as the operator chooses it: the model
// name its family gives the model text, then the text.
TEST(DriverIdentify, AMeterOfAnotherFamilyIsNamedByItsModel) {
    // Each row selects one family and answers as another. found is the expected Meter found text:
    // the family name, then the reported model in brackets, or the bare model when no family
    // claims it, as for XY-77.
    const struct {
        int selected;
        const char* idn;
        const char* found;
    } kCases[] = {
        {0, "KELVARIN,531101,S1,F1.00\n", "QM2900 (531101)"},
        {5, "KELVARIN,531401,S1,F1.00\n", "QM140 (531401)"},
        {0, "KELVARIN,531202,S1,F1.00\n", "QM640 (531202)"},
        {0, "KELVARIN,531304,S1,F1.00\n", "QM6700 (531304)"},
        {5, "KELVARIN,QM6701E-2A1,S1,F1.00\n", "QM6700E (QM6701E-2A1)"},
        {13, "KELVARIN,QM4302,S1,F1.00\n", "QM4300 (QM4302)"},
        {13, "KELVARIN,QM4301E,S1,F1.00\n", "QM4300E (QM4301E)"},
        {13, "KELVARIN,QM520,S1,F1.00\n", "QM520 (QM520)"},
        {13, "KELVARIN,QM520E,S1,F1.00\n", "QM520E (QM520E)"},
        {3, "KELVARIN,QM8403,S1,F1.00\n", "QM8400 (QM8403)"},
        {3, "KELVARIN,XY-77,S1,F1.00\n", "XY-77"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.idn);
        drivertest::ScaledClock fast(1000);
        TestMeter meter;
        meter.handler = [&](const std::string& cmd) { return Conforming(c.idn, "\n", cmd); };
        QMConnect d(kFake);
        d.wire = 4;
        d.address = "127.0.0.1,anonymous,x";
        d.SetSelectedModel(c.selected);
        EXPECT_EQ(d.Connect(), 0);
        EXPECT_EQ(d.errorText, "Connection Error\r\nThe connected QM differ from selected QM. Please check QM select."
                               "\r\nMeter found: " + std::string(c.found) +
                                   "\r\nAddress tried: 127.0.0.1:10001, user anonymous");
    }
}

// A USB-TMC connection is opened by the encoded serial; a failure names the
// serial as the operator typed it.
TEST(DriverIdentify, AFailedUsbTmcConnectNamesTheSerialAsTyped) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.openFilter = [](int, const std::string&) { return false; };
    QMConnect d(kFake);
    d.SetSelectedModel(3);
    // Wire 7 is the USB-TMC link. EncodeUsbAddress writes each character as two upper-case hex
    // digits, so the 7 characters of SN 91/b become 14.
    d.wire = 7;
    d.address = "SN 91/b";
    d.EncodeUsbAddress();
    EXPECT_EQ(d.address, "534E2039312F62");
    // The failure text names the serial as typed, with no port and no user.
    EXPECT_EQ(d.Connect(), 0);
    EXPECT_EQ(d.errorText,
              "Connection Error\r\nSelected interface or paramter is not valid. Please set valid parameter.\r\n"
              "Cause: no instrument answers at this address.\r\nAddress tried: SN 91/b");
}

// busgate's report of a failed open, as the operator reads it.
TEST(DriverIdentify, OpenReportsGiveTheCause) {
    using connectfail::Cause;
    // Each row gives the wire, the open report as code, detail, system error and step, and the
    // expected cause. With code 10006 the step decides how the system error is read: during
    // connect 10061 means refused and 10060 no answer; during login 0 means the login was refused
    // and 10054 that the link was closed. With step none, detail 5 means no such host and detail 1
    // a bad address. Code 10003 depends on the wire: refused on 8, no device on 1.
    const struct {
        int wire;
        LnkOpenFailure open;
        Cause cause;
    } kCases[] = {
        {4, {10006, 4, 10061, LNK_OPEN_STEP_CONNECT}, Cause::Refused},
        {4, {10006, 4, 10060, LNK_OPEN_STEP_CONNECT}, Cause::NoAnswer},
        // No route: the host or its network cannot be reached from here,
        // as busgate maps the socket error and as the raw errno.
        {4, {10006, 4, 10065, LNK_OPEN_STEP_CONNECT}, Cause::Unreachable},
        {4, {10006, 4, 10051, LNK_OPEN_STEP_CONNECT}, Cause::Unreachable},
        {8, {10006, 0, 10065, LNK_OPEN_STEP_CONNECT}, Cause::Unreachable},
        {4, {10006, 4, EHOSTUNREACH, LNK_OPEN_STEP_CONNECT}, Cause::Unreachable},
        {4, {10006, 4, ENETUNREACH, LNK_OPEN_STEP_CONNECT}, Cause::Unreachable},
        {4, {10006, 4, 10060, LNK_OPEN_STEP_LOGIN}, Cause::NoAnswer},  // a listener that never speaks
        {4, {10006, 4, 0, LNK_OPEN_STEP_LOGIN}, Cause::LoginRefused},
        {4, {10006, 4, 10054, LNK_OPEN_STEP_LOGIN}, Cause::Closed},
        {4, {10006, 4, 10013, LNK_OPEN_STEP_CONNECT}, Cause::Other},
        {4, {10006, 5, 0, LNK_OPEN_STEP_NONE}, Cause::NoSuchHost},
        {4, {10006, 1, 0, LNK_OPEN_STEP_NONE}, Cause::BadAddress},
        {8, {10001, 0, 0, LNK_OPEN_STEP_NONE}, Cause::NoAnswer},
        {8, {10003, 0, 0, LNK_OPEN_STEP_NONE}, Cause::Refused},
        {1, {10003, 0, 0, LNK_OPEN_STEP_NONE}, Cause::NoDevice},
        {4, {10011, 0, 0, LNK_OPEN_STEP_NONE}, Cause::Other},
        {4, {0, 0, 0, LNK_OPEN_STEP_NONE}, Cause::None},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.open.code) + "/" + std::to_string(c.open.detail) + "/" +
                     std::to_string(c.open.systemError) + "/" + std::to_string(c.open.step));
        EXPECT_EQ(connectfail::Classify(c.wire, c.open), c.cause);
    }
    // The Other cause spells out every number of the report and names the step in words; a known
    // cause gives its own sentence instead.
    connectfail::Failure other{Cause::Other, {10006, 4, 10013, LNK_OPEN_STEP_LOGIN}};
    EXPECT_EQ(connectfail::CauseLine(other, "lab"),
              "Cause: communication library error 10006, detail 4, system error 10013, during the login.");
    EXPECT_EQ(connectfail::CauseLine({Cause::Unreachable, {10006, 4, 10065, LNK_OPEN_STEP_CONNECT}}, "lab"),
              "Cause: the address cannot be reached from this computer (no route to host).");
    // The password never shows; a port given in the address does. An address
    // busgate cannot split (a comma in the login) shows its host alone.
    const struct {
        const char* address;
        const char* line;
        const char* user;
    } kAddresses[] = {
        {"192.168.1.10,10002,lab,pw", "Address tried: 192.168.1.10:10002, user lab", "lab"},
        {"192.168.1.10,anonymous,x", "Address tried: 192.168.1.10:10001, user anonymous", "anonymous"},
        {"192.168.1.10,lab,pa,ss", "Address tried: 192.168.1.10", ""},
        {"192.168.1.10,10002,lab,se,cret", "Address tried: 192.168.1.10", ""},
        {"192.168.1.10,la,b,pw", "Address tried: 192.168.1.10", ""},
        {"192.168.1.10,0,lab,pw", "Address tried: 192.168.1.10", ""},
        {"192.168.1.10", "Address tried: 192.168.1.10", ""},
    };
    for (const auto& a : kAddresses) {
        EXPECT_EQ(connectfail::AddressLine(4, a.address), a.line) << a.address;
        EXPECT_EQ(connectfail::LoginUser(4, a.address), a.user) << a.address;
    }
    // On wire 8 the address is shown whole and no user is taken from it.
    EXPECT_EQ(connectfail::AddressLine(8, "192.168.1.10"), "Address tried: 192.168.1.10");
    EXPECT_EQ(connectfail::LoginUser(8, "h,lab,pw"), "");
}

// A close that the library refuses with 10004 leaves the driver connected and sets a disconnect
// error; a later close that succeeds ends the connection.
TEST(DriverIdentify, FailedFinishKeepsTheConnection) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.handler = [](const std::string& cmd) { return Conforming("KELVARIN,531201,S,F\n", "", cmd); };
    QMConnect d(kFake);
    d.wire = 4;
    d.address = "a,b,c";
    d.SetSelectedModel(3);
    ASSERT_EQ(d.Connect(), 1);
    meter.closeResult = 10004;
    EXPECT_EQ(d.Disconnect(), 0);
    EXPECT_EQ(d.errorText, "Connection Error\r\nDisconnect operation failed. Please check QM status.");
    EXPECT_EQ(d.IsConnected(), 1);
    meter.closeResult = 0;
    EXPECT_EQ(d.Disconnect(), 1);
    EXPECT_EQ(d.IsConnected(), 0);
}

// ---- exchange ----------------------------------------------------------

struct Connected {
    // Connects a driver to a conforming meter of the given family and replies, and records in ok
    // whether Connect returned 1. The handler reads idn_ and opt_ through this on each call, so
    // they must outlive every command.
    explicit Connected(int family = 3, const char* idn = "KELVARIN,531201,S,F\n", const char* opt = "\n")
        : idn_(idn), opt_(opt) {
        meter.handler = [this](const std::string& cmd) { return Conforming(idn_, opt_, cmd); };
        d.wire = 4;
        d.address = "a,b,c";
        d.SetSelectedModel(family);
        ok = d.Connect() == 1;
        // Cleared after connecting, so the identification traffic never shows in a test's
        // transcript.
        meter.ClearTranscript();
    }
    // Members are built in declaration order: the clock and the meter exist before d loads the
    // fake library, and d is destroyed before them.
    drivertest::ScaledClock fast{1000};
    TestMeter meter;
    std::string idn_, opt_;
    QMConnect d{kFake};
    bool ok = false;
};

// A reply of 1004 characters comes back cut to its first 1000, through Query and SendAnyCommand
// alike.
TEST(DriverExchange, ReplyFillingTheWholeBufferIsKeptWhole) {
    Connected c;
    ASSERT_TRUE(c.ok);
    const std::string big(1000, 'Q');
    c.meter.handler = [&](const std::string&) { return std::optional<std::string>(big + "tail"); };
    std::string r;
    ASSERT_EQ(c.d.Query(0, r), 1);
    EXPECT_EQ(r, big);
    ASSERT_EQ(c.d.SendAnyCommand(":NUMERIC:NORMAL:VALUE?", &r, true), 1);
    EXPECT_EQ(r, big);
}

// After a command with checking on, the driver asks :STAT:ERR? until a reply with code 0 comes
// back. Code 844 fails the command without a log line, 846 logs the range message, and any other
// code logs the meter's own text. A question that gets no answer ends the check with a
// communication error, so a silent meter is asked only once.
TEST(DriverExchange, ErrorQueueCheck) {
    struct Case {
        std::vector<std::string> queue;  // answers to ":STAT:ERR?" in order; then silence
        int result;
        std::string log;
        size_t asked;
    };
    const Case cases[] = {
        {{"0,\"No error\""}, 1, "", 1},
        {{"844,\"x\"", "0,\"No error\""}, 0, "", 2},
        {{"846,\"Range\"", "0,\"No error\""}, 0, "Error: Selected voltage / current range is too small.\r\n\r\n", 2},
        {{"113,\"Undefined header\"", "0,\"No error\""}, 0, "Message from QM : 113,\"Undefined header\"\r\n", 2},
        // A silent meter: the check ends at once instead of re-reading an old answer.
        {{}, 0, "Communication Error\r\nSend or Receive error.\r\n", 1},
        {{"113,\"x\""}, 0, "Message from QM : 113,\"x\"\r\nCommunication Error\r\nSend or Receive error.\r\n", 2},
    };
    for (const Case& k : cases) {
        Connected c;
        ASSERT_TRUE(c.ok);
        size_t asked = 0;
        // Only the error query is answered, from the row's queue in order; the command itself
        // needs no reply.
        c.meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
            if (cmd != ":STAT:ERR?") return std::nullopt;
            ++asked;
            if (asked <= k.queue.size()) return k.queue[asked - 1];
            return std::nullopt;
        };
        c.d.ClearMessageLog();
        EXPECT_EQ(c.d.SendAnyCommand(":RATE 1S", nullptr, true), k.result);
        EXPECT_EQ(c.d.GetMessageLog(), k.log);
        EXPECT_EQ(asked, k.asked);
    }
}

// A meter that reports the same error forever is asked more than once but at most 64 times, and
// the command still fails.
TEST(DriverExchange, EndlessErrorQueueIsCapped) {
    Connected c;
    ASSERT_TRUE(c.ok);
    int asked = 0;
    c.meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == ":STAT:ERR?") {
            ++asked;
            return std::string("113,\"Undefined header\"");
        }
        return std::nullopt;
    };
    EXPECT_EQ(c.d.SendAnyCommand("BAD", nullptr, true), 0);
    EXPECT_LE(asked, 64);
    EXPECT_GT(asked, 1);
}

// After *RST the driver waits according to the model: families 9 and 31 wait at least 4000 ms and
// family 3 at least 1000 ms, each within 100 ms of that.
TEST(DriverExchange, ResetWaitsByModel) {
    for (auto [family, idn, wait] : {std::tuple{9, "KELVARIN,QM4301,S,F\n", 4000},
                                     std::tuple{31, "KELVARIN,QM8401,S,F\n", 4000},
                                     std::tuple{3, "KELVARIN,531201,S,F\n", 1000}}) {
        Connected c(family, idn);
        ASSERT_TRUE(c.ok);
        // A clock that only moves when the driver waits: exact under any load.
        testsupport::FakeClock clock(std::chrono::system_clock::now());
        const int64_t t0 = platform::GetClock().MonotonicMs();
        EXPECT_EQ(c.d.SendAnyCommand("*RST", nullptr, true), 1);
        const int64_t took = platform::GetClock().MonotonicMs() - t0;
        EXPECT_GE(took, wait);
        EXPECT_LT(took, wait + 100);
        // The reset is followed by the error check too.
        EXPECT_EQ(c.meter.Transcript(), (std::vector<std::string>{"*RST", ":STAT:ERR?"}));
    }
}

// A query sent without a reply buffer is sent alone, with no error check after it. With a buffer,
// a send that fails returns 0 and logs the communication error.
TEST(DriverExchange, QueryWithoutBufferIsNotRead) {
    Connected c;
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.d.SendAnyCommand("STAT:EESR?", nullptr, true), 1);
    EXPECT_EQ(c.meter.Transcript(), std::vector<std::string>{"STAT:EESR?"});
    c.meter.failSend = true;
    std::string r;
    EXPECT_EQ(c.d.SendAnyCommand("STAT:EESR?", &r, true), 0);
    EXPECT_EQ(c.d.GetMessageLog(), "Communication Error\r\nSend or Receive error.\r\n");
}

// ---- configuration -----------------------------------------------------

TEST(DriverConfiguration, VoltageRangeFromTheTables) {
    // Each row gives a rated voltage and the range expected from the family's table: 230 takes
    // 300V, while 15 and 1000 take ranges of the same value. A rated value above the table, 1001
    // here, or 400 on family 0 with crest factor 6, fails with the range message before any
    // command is sent.
    struct Case { int family; const char* idn; int cf6; const char* rated; const char* range; };
    const Case cases[] = {
        {3, "KELVARIN,531201,S,F\n", 0, "230", "300V"},
        {3, "KELVARIN,531201,S,F\n", 0, "1000", "1000V"},
        {3, "KELVARIN,531201,S,F\n", 0, "1001", ""},
        {3, "KELVARIN,531201,S,F\n", 0, "15", "15V"},
        {0, "KELVARIN,531401,S,F\n", 1, "230", "300V"},
        {0, "KELVARIN,531401,S,F\n", 1, "400", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.idn) + k.rated);
        Connected c(k.family, k.idn);
        ASSERT_TRUE(c.ok);
        c.d.reportData.SetConditions({.ratedVoltage = k.rated, .range = "1A", .crestFactor6 = k.cf6 == 1});
        const int r = c.d.FirstConfiguration();
        EXPECT_EQ(c.d.reportData.voltageRange, k.range);
        if (*k.range) {
            EXPECT_EQ(r, 1);
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(c.d.GetMessageLog(),
                      "Error: Selected voltage range is too big. Please set smaller voltage value in "
                      "\"Preparing for Measurement\" step.\r\n");
            EXPECT_TRUE(c.meter.Transcript().empty());
        }
    }
}

// 20A is set directly on element 1, while 50mV selects the external input with that range and also
// sends the sensor ratio. Options without harmonics add the information line to the log.
TEST(DriverConfiguration, DirectAndSensorRangeSteps) {
    for (const char* range : {"20A", "50mV"}) {
        Connected c(3, "KELVARIN,531201,S,F\n", "EX\n");
        ASSERT_TRUE(c.ok);
        c.d.reportData.SetConditions({.ratedVoltage = "100", .range = range, .sensorRatio = "10.0000"});
        ASSERT_EQ(c.d.FirstConfiguration(), 1);
        const auto t = c.meter.Transcript();
        const bool direct = std::string(range) == "20A";
        EXPECT_EQ(Has(t, ":INPUT:CURRENT:RANGE:ELEMENT1 20A"), direct);
        EXPECT_EQ(Has(t, ":INPUT:CURRENT:RANGE:ELEMENT1 EXT,50mV"), !direct);
        EXPECT_EQ(Has(t, ":INPUT:CURRENT:SRATIO:ELEMENT1 10.0000"), !direct);
        EXPECT_EQ(c.d.GetMessageLog(), "Initializing QM\r\nInformation: No Harmonics Option.\r\n");
    }
}

// Model code 6 becomes 8 once a sensor range is configured and stays 8 when a later configuration
// uses the direct 5A range. The reply to the harmonics value query, 1.25, is stored as the THD.
TEST(DriverConfiguration, SensorRangeMovesTheQM2900CodeForGood) {
    Connected c(5, "KELVARIN,531101-0,S,F\n");
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.d.GetModelCode(), 6);
    c.d.reportData.SetConditions({.ratedVoltage = "100", .range = "50mV"});
    c.meter.handler = [](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == ":NUMERIC:HARMONICS:VALUE?") return std::string("1.25\n");
        return Conforming("", "", cmd);
    };
    ASSERT_EQ(c.d.FirstConfiguration(), 1);
    EXPECT_EQ(c.d.GetModelCode(), 8);
    EXPECT_DOUBLE_EQ(c.d.reportData.State().thd, 1.25);
    c.d.reportData.SetConditions({.ratedVoltage = "100", .range = "5A"});
    ASSERT_EQ(c.d.FirstConfiguration(), 1);
    EXPECT_EQ(c.d.GetModelCode(), 8);
    EXPECT_EQ(c.d.GetMessageLog().find("Checking : General Condition\r\n") != std::string::npos, true);
}

// A meter whose STAT:EESR? always reads 0 never reports an update. On the fake clock the script
// gives up after at least 30000 ms and fails with the initialization message.
TEST(DriverConfiguration, MeterThatNeverUpdatesEndsTheScript) {
    Connected c(5, "KELVARIN,531101,S,F\n");
    ASSERT_TRUE(c.ok);
    c.d.reportData.SetConditions({.ratedVoltage = "100", .range = "5A"});
    c.meter.handler = [](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == "STAT:EESR?") return std::string("0\n");
        return Conforming("", "", cmd);
    };
    testsupport::FakeClock clock(std::chrono::system_clock::now());
    const int64_t t0 = platform::GetClock().MonotonicMs();
    EXPECT_EQ(c.d.FirstConfiguration(), 0);
    const int64_t took = platform::GetClock().MonotonicMs() - t0;
    EXPECT_GE(took, 30000);
    EXPECT_LT(took, 40000);  // the reset and the script's own waits come on top
    const std::string log = c.d.GetMessageLog();
    EXPECT_NE(log.find("Error: QM initialization failed. Please check Applicable Measuring Instruments in "
                       "Ostrel's manual.\r\n"),
              std::string::npos);
}

// A harmonics reply that contains NAN is refused as invalid data, and the configuration fails
// after the general condition check.
TEST(DriverConfiguration, InvalidHarmonicsReply) {
    Connected c(0, "KELVARIN,531401,S,F\n", "HARM\n");
    ASSERT_TRUE(c.ok);
    c.d.reportData.SetConditions({.ratedVoltage = "100", .range = "5A"});
    c.meter.handler = [](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == "MEAS:HARM:VAL?") return std::string("0,NAN,1,2\n");
        return Conforming("", "", cmd);
    };
    EXPECT_EQ(c.d.FirstConfiguration(), 0);
    EXPECT_EQ(c.d.GetMessageLog(),
              "Initializing QM\r\nChecking : General Condition\r\nError: Invalid data received.\r\n");
}

// The meter rejects :RATE 1S once with 846. The script logs the range message and then the general
// failure, and sends nothing after the error check that found the rejection.
TEST(DriverConfiguration, SettingRejectedByTheMeter) {
    Connected c;
    ASSERT_TRUE(c.ok);
    c.d.reportData.SetConditions({.ratedVoltage = "100", .range = "5A"});
    bool rejected = false;
    c.meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        if (cmd == ":RATE 1S") rejected = true;
        if (cmd == ":STAT:ERR?" && rejected) {
            rejected = false;
            return std::string("846,\"Range\"");
        }
        return Conforming("", "", cmd);
    };
    EXPECT_EQ(c.d.FirstConfiguration(), 0);
    EXPECT_EQ(c.d.GetMessageLog(),
              "Initializing QM\r\nError: Selected voltage / current range is too small.\r\n\r\n"
              "Error: QM initialization failed. Please check Applicable Measuring Instruments in Ostrel's manual.\r\n");
    EXPECT_EQ(c.meter.Transcript().back(), ":STAT:ERR?");
}

// A model code outside the table fails with that one log line.
TEST(DriverConfiguration, UnknownModelCode) {
    Connected c;
    c.d.modelCode = 255;
    EXPECT_EQ(c.d.FirstConfiguration(), 0);
    EXPECT_EQ(c.d.GetMessageLog(), "Error: Illigal QM.\r\n");
}

// ---- device search -----------------------------------------------------

TEST(DriverSearch, BroadcastAddress) {
    // The broadcast address is the interface address with every host bit of the mask set, written
    // as dotted decimal; a mask of 0xFFFF0000 turns the last two bytes into 255.
    EXPECT_EQ(DeviceSearch::BroadcastOf({0xC0A80A17u, 0xFFFFFF00u}), "192.168.10.255");
    EXPECT_EQ(DeviceSearch::BroadcastOf({0xC0A80A17u, 0xFFFF0000u}), "192.168.255.255");
    EXPECT_EQ(DeviceSearch::BroadcastOf({0x7F000001u, 0xFF000000u}), "127.255.255.255");
}

// IsSelectedDevice accepts an identification only for the chosen family. Family 9 takes 4306 and
// 4303E-5A3 but not 4307, family 31 takes 8407 but not a bare 8400, family 17 refuses the HC and
// EH variants, and family 42 accepts nothing.
TEST(DriverSearch, SelectedModelTable) {
    struct Case { int family; const char* idn; bool selected; };
    const Case cases[] = {
        {0, "KELVARIN,531401,S,F", true},     {0, "KELVARIN,531201,S,F", false},
        {3, "KELVARIN,531203,S,F", true},     {5, "KELVARIN,531101-01,S,F", true},
        {9, "KELVARIN,QM4306,S,F", true},     {9, "KELVARIN,QM4303E-5A3,S,F", true},
        {9, "KELVARIN,QM4307,S,F", false},    {13, "KELVARIN,531304,S,F", true},
        {13, "KELVARIN,QM6704E-2A4,S,F", true}, {13, "KELVARIN,QM6705E,S,F", false},
        {17, "KELVARIN,QM520,S,F", true},     {17, "KELVARIN,QM520E,S,F", true},
        {17, "KELVARIN,QM520HC,S,F", false},  {17, "KELVARIN,QM520EH,S,F", false},
        {31, "KELVARIN,QM8407,S,F", true},    {31, "KELVARIN,QM8400,S,F", false},
        {42, "KELVARIN,531401,S,F", false},
    };
    testsupport::RecordingNotifier quiet;
    QMConnect d(kFake);
    for (const Case& c : cases) {
        d.SetSelectedModel(c.family);
        EXPECT_EQ(d.IsSelectedDevice(c.idn, ""), c.selected) << c.family << " " << c.idn;
    }
}

// On wire 1, only the meter at address 5 belongs to family 17, so it alone is listed out of the
// three that answer. The search makes 34 opens and 6 closes in all and leaves deviceId at -1.
TEST(DriverSearch, GpibScanKeepsTheSelectedFamily) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    // Only addresses 1, 5 and 7 on wire 1 can be opened; every other open fails.
    meter.openFilter = [](int wire, const std::string& a) { return wire == 1 && (a == "1" || a == "5" || a == "7"); };
    meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        // The reply depends on which address the fake currently has open.
        const std::string at = meter.CurrentAddress();
        if (at == "1") return Conforming("KELVARIN,531401,S,F\n", "", cmd);
        if (at == "5") return Conforming("KELVARIN,QM520,S,F\n", "", cmd);
        return Conforming("KELVARIN,QM520HC,S,F\n", "", cmd);
    };
    QMConnect d(kFake);
    d.wire = 1;
    d.SetSelectedModel(17);
    DeviceSearch s(d);
    DeviceListEntry out[127];
    int n = -1;
    EXPECT_TRUE(s.Search(out, &n));
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0].address, "5");
    EXPECT_EQ(d.deviceId.load(), -1);
    EXPECT_EQ(meter.opens.size(), 31u + 3u);
    EXPECT_EQ(meter.closes, 6);
}

// USB-TMC search results are hex-encoded serials; only the first answers as a family 31 meter, and
// the list shows its serial decoded. On this wire the search is given (none) as its option.
TEST(DriverSearch, UsbTmcListShowsDecodedSerials) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.searchResult = {"39315931303030303131", "39315931303030303132"};  // "91Y1000011", "91Y1000012"
    meter.handler = [&](const std::string& cmd) -> std::optional<std::string> {
        if (meter.CurrentAddress() == "39315931303030303131") return Conforming("KELVARIN,QM8402,S,F\n", "", cmd);
        return Conforming("KELVARIN,531201,S,F\n", "", cmd);
    };
    QMConnect d(kFake);
    d.wire = 7;
    d.SetSelectedModel(31);
    DeviceSearch s(d);
    DeviceListEntry out[127];
    int n = 0;
    EXPECT_TRUE(s.Search(out, &n));
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0].address, "91Y1000011");
    EXPECT_EQ(meter.searchOption, "(none)");
}

TEST(DriverSearch, ListHoldsAtMost127) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    for (int i = 0; i < 200; ++i) meter.searchResult.push_back("10.0.0." + std::to_string(i));
    meter.handler = [](const std::string& cmd) { return Conforming("KELVARIN,531201,S,F\n", "", cmd); };
    QMConnect d(kFake);
    d.wire = 8;
    d.SetSelectedModel(3);
    DeviceListEntry out[127];
    int n = 0;
    EXPECT_TRUE(d.SearchDevices(out, &n, "10.0.0.255"));
    EXPECT_EQ(n, 127);
    EXPECT_STREQ(out[126].address, "10.0.0.126");
    EXPECT_EQ(meter.searchOption, "10.0.0.255");
}

// Wires 2, 3 and 4 cannot be searched. On wire 7 a search with no results still succeeds and sets
// the count from 5 to 0.
TEST(DriverSearch, UnsupportedWiresAndEmptyResults) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    QMConnect d(kFake);
    d.SetSelectedModel(3);
    DeviceListEntry out[127];
    int n = 5;
    for (int w : {2, 3, 4}) {
        d.wire = w;
        EXPECT_FALSE(d.SearchDevices(out, &n, ""));
    }
    d.wire = 7;
    EXPECT_TRUE(d.SearchDevices(out, &n, ""));
    EXPECT_EQ(n, 0);
}

// GetBroadcastAddress depends on the network of the machine running the test. When it finds none,
// Search fails without calling the library's search; otherwise that address becomes the search
// option and the one result is listed.
TEST(DriverSearch, Vxi11SearchUsesTheLocalBroadcastAddress) {
    drivertest::ScaledClock fast(1000);
    TestMeter meter;
    meter.searchResult = {"10.1.1.7"};
    meter.handler = [](const std::string& cmd) { return Conforming("KELVARIN,QM8401,S,F\n", "", cmd); };
    QMConnect d(kFake);
    d.wire = 8;
    d.SetSelectedModel(31);
    DeviceSearch s(d);
    const std::string b = s.GetBroadcastAddress();
    DeviceListEntry out[127];
    int n = 0;
    if (b.empty()) {
        EXPECT_FALSE(s.Search(out, &n));
        EXPECT_EQ(meter.searchWire, 0);
        return;
    }
    EXPECT_TRUE(s.Search(out, &n));
    EXPECT_EQ(meter.searchOption, b);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(out[0].address, "10.1.1.7");
}

}  // namespace
