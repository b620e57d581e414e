// Toolkit-free parts of the application shell: formatters, the ini reader,
// the button texts, the command dispatcher, data migration, the instance
// channel and the numeric cell filter.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/AppCommands.h"
#include "core/TextFormat.h"
#include "app/ButtonTextTable.h"
#include "app/CListEditors.h"
#include "app/IniFile.h"
#include "app/InstanceChannel.h"
#include "app/Migration.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(AppFormat, HmsAndPeriod) {
    struct Case { int seconds; const char* hms; const char* period; };
    const Case cases[] = {
        {0, "00:00:00", "period (00 :00 :00)"},
        {300, "00:05:00", "period (00 :05 :00)"},
        {3661, "01:01:01", "period (01 :01 :01)"},
        {99 * 3600 + 59 * 60 + 59, "99:59:59", "period (99 :59 :59)"},
        {100 * 3600, "100:00:00", "period (100 :00 :00)"},
        {-1, "--:--:--", "period (-- :-- :--)"},
        {-5, "--:--:--", "period (-- :-- :--)"},
    };
    for (const auto& c : cases) {
        // Seeding both outputs with "x" shows that the formatters replace the text rather than
        // append to it.
        std::string hms = "x", period = "x";
        FormatHms(&hms, c.seconds);
        FormatPeriod(&period, c.seconds);
        EXPECT_EQ(hms, c.hms) << c.seconds;
        EXPECT_EQ(period, c.period) << c.seconds;
    }
    FormatHms(nullptr, 5);  // an absent output is no error
    FormatPeriod(nullptr, 5);
}

// Output keeps one decimal only when the input had a point with digits after it, so "12." gives
// "12" but "1.0e-400" gives "0.0". Values round to that decimal, so "+4.06" gives "4.1". They
// clamp at 9999 or 9999.9 from above, and ".5" gains a leading zero. Leading blanks and trailing
// junk are skipped, so "  3.25x" still yields a number, while text with no leading number empties
// the box.
TEST(AppFormat, NormalizeDecimalText) {
    const std::pair<const char*, const char*> cases[] = {
        {"12.34", "12.3"}, {"12.", "12"},   {"12", "12"},        {"12345", "9999"}, {"1e3", "1000"},
        {"abc", ""},       {"-7.5", "-7.5"}, {"", ""},           {"  3.25x", "3.2"}, {"+4.06", "4.1"},
        {"99999.5", "9999.9"}, {"12.3", "12.3"}, {".5", "0.5"}, {"-", ""},
        // No number at all: not finite, so the box is emptied.
        {"nan", ""},       {"inf", ""},      {"-inf", ""},
        // Far below int: kept inside int instead of undefined truncation.
        {"-1e20", "-2147483648"},
        // Below the smallest double: "%lf" reads 0.
        {"1e-400", "0"},   {"1.0e-400", "0.0"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeDecimalText(in), out) << in;
    // No lower limit: a very large negative value keeps all its digits.
    char wide[400];
    // The expected text comes from the same "%.1f" conversion, so the check does not depend on how
    // the C library spells a 300-digit number.
    std::snprintf(wide, sizeof wide, "%.1f", -1.5e300);
    EXPECT_EQ(NormalizeDecimalText("-1.5e300"), wide);
}

// Only the leading numeric part counts. A minus wraps into unsigned 32 bits, so "-1" gives
// 0xFFFFFFFF. A prefix picks hex, octal or binary in either letter case, and a prefix with no
// valid digit gives 0. Values past 32 bits wrap, so 4294967297, which is 2^32 + 1, gives 1.
TEST(IniFile, ReadsLeadingDigitsLikeTheWindowsReader) {
    const std::pair<const char*, uint32_t> cases[] = {
        {"12abc", 12u}, {"  7", 7u}, {"abc", 0u}, {"-1", 0xFFFFFFFFu}, {"0x10", 16u}, {"+3", 3u}, {"5", 5u},
        // Other radixes, a prefix without digits, and 32-bit wrapping.
        {"0o17", 15u}, {"0B101", 5u}, {"0xfF", 255u}, {"0x", 0u}, {"0b2", 0u}, {"-0x10", 0xFFFFFFF0u},
        {"4294967297", 1u},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(IniFile::ParseLeadingInt(text), value) << text;
}

TEST(IniFile, WriteCreatesSectionAndKeepsOtherLines) {
    TempDir dir;
    const std::string path = dir.File("Ostrel.ini");
    IniFile ini(path);
    EXPECT_EQ(ini.ReadInt("SYSTEM", "Version", 0), 0u);  // no file: the default
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Version", "101"));
    // Writing to a missing file creates both the file and the section, and the line ends are CRLF.
    EXPECT_EQ(ReadFile(path), "[SYSTEM]\r\nVersion=101\r\n");

    // The rewritten content uses LF endings and a lowercase section and key. The checks that
    // follow show that names match without regard to case and that a rewrite turns every line end
    // into CRLF.
    WriteFile(path, "; kept\n[Other]\nVersion=7\n[system]\nLogLevel=12abc\nversion=0\n\n[Tail]\nx=1\n");
    EXPECT_EQ(ini.ReadInt("SYSTEM", "LogLevel", 2), 12u);
    // The lowercase "version=0" under [system] is the match, and Version=7 under [Other] is
    // ignored, so the result is 0 rather than 5 or 7.
    EXPECT_EQ(ini.ReadInt("SYSTEM", "Version", 5), 0u);
    EXPECT_EQ(ini.ReadInt("SYSTEM", "Missing", 2), 2u);
    // The existing key keeps its own spelling and position. NewKey goes after the section's last
    // key, ahead of the blank line that precedes [Tail], and the comment line is kept.
    ASSERT_TRUE(ini.WriteString("SYSTEM", "Version", "101"));
    ASSERT_TRUE(ini.WriteString("SYSTEM", "NewKey", "x"));
    EXPECT_EQ(ReadFile(path),
              "; kept\r\n[Other]\r\nVersion=7\r\n[system]\r\nLogLevel=12abc\r\nversion=101\r\nNewKey=x\r\n\r\n"
              "[Tail]\r\nx=1\r\n");
}

TEST(IniFile, EmptyValueGivesDefault) {
    TempDir dir;
    WriteFile(dir.File("a.ini"), "[SYSTEM]\r\nLogLevel=\r\n");
    // A key that is present with an empty value falls back to the default rather than reading as
    // 0.
    EXPECT_EQ(IniFile(dir.File("a.ini")).ReadInt("SYSTEM", "LogLevel", 2), 2u);
}

TEST(IniFile, RewriteKeepsTheFilePermissions) {
    // The file may hold the report password: a rewrite must not open it up.
    TempDir dir;
    const std::string path = dir.File("Ostrel.ini");
    WriteFile(path, "[SYSTEM]\r\nVersion=0\r\nPdfOwnerPassword=secret\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    ASSERT_TRUE(IniFile(path).WriteString("SYSTEM", "Version", "101"));
    struct stat st{};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the permission bits are compared: 0600 must survive the rewrite and not turn into the
    // mode a freshly created file would get.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(path), "[SYSTEM]\r\nVersion=101\r\nPdfOwnerPassword=secret\r\n");
}

// A refused write returns false and leaves the old content in place. Finding exactly one entry in
// the directory afterwards shows that no extra file is left behind.
TEST(IniFile, ReadOnlyFileIsNotReplaced) {
    TempDir dir;
    const std::string path = dir.File("Ostrel.ini");
    WriteFile(path, "[SYSTEM]\r\nVersion=0\r\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_FALSE(IniFile(path).WriteString("SYSTEM", "Version", "101"));
    chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadFile(path), "[SYSTEM]\r\nVersion=0\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);  // no temporary left
}

// Quotes are stripped only when the first and last characters are the same kind of quote and there
// are at least two of them. A lone quote (C), an unclosed quote (B) and mixed quotes (D) all stay
// as written.
TEST(IniFile, QuotedValuesLoseTheirQuotes) {
    TempDir dir;
    WriteFile(dir.File("a.ini"),
              "[SYSTEM]\r\nLogLevel=\"5\"\r\nVersion='101'\r\nA=\"x y\"\r\nB=\"half\r\nC=\"\r\nD='mixed\"\r\n");
    IniFile ini(dir.File("a.ini"));
    // The quotes go before numeric parsing, so "\"5\"" reads as 5 and not as 0.
    EXPECT_EQ(ini.ReadInt("SYSTEM", "LogLevel", 2), 5u);
    EXPECT_EQ(ini.ReadInt("SYSTEM", "Version", 0), 101u);
    EXPECT_EQ(ini.ReadString("SYSTEM", "A"), "x y");
    // Only a matching pair is removed.
    EXPECT_EQ(ini.ReadString("SYSTEM", "B"), "\"half");
    EXPECT_EQ(ini.ReadString("SYSTEM", "C"), "\"");
    EXPECT_EQ(ini.ReadString("SYSTEM", "D"), "'mixed\"");
}

TEST(ButtonTextTable, FillAndLookup) {
    ButtonTextTable t;
    EXPECT_EQ(t.Lookup(11, 0, 0), "");  // empty until filled
    t.Fill();
    // Fill loads two entries. A third argument of 0 or 1 finds the same (11, 1) entry, while an
    // unknown first or second key gives an empty string.
    EXPECT_EQ(t.Size(), 2u);
    EXPECT_EQ(t.Lookup(11, 0, 0), "Move");
    EXPECT_EQ(t.Lookup(11, 1, 0), "Delete");
    EXPECT_EQ(t.Lookup(11, 1, 1), "Delete");
    EXPECT_EQ(t.Lookup(11, 2, 0), "");
    EXPECT_EQ(t.Lookup(0, 0, 0), "");
}

TEST(AppCommands, VocabularyHas39Ids) {
    // Pinning the count means any id added to or removed from the vocabulary must also change this
    // test.
    EXPECT_EQ(kAppCommandIds.size(), 39u);
    EXPECT_TRUE(IsAppCommandId(ID_TREND_REFRESH));
    EXPECT_TRUE(IsAppCommandId(ID_RESERVED_10302));
    EXPECT_FALSE(IsAppCommandId(10004));
    EXPECT_FALSE(IsAppCommandId(10210));
}

// Dispatch is synchronous and nested: a command sent from inside a stage handler passes through
// all of its own stages before the outer command goes on.
TEST(CommandDispatcher, NestedCommandsCompleteBeforeTheOuterContinues) {
    CommandDispatcher d;
    std::vector<std::string> trace;
    auto rec = [&](const char* stage) {
        return [&trace, stage](int id) { trace.push_back(std::string(stage) + ":" + std::to_string(id)); };
    };
    d.SetStage(CommandStage::Pane, [&](int id) {
        trace.push_back("pane:" + std::to_string(id));
        // The expected trace shows this reset going through view and frame before the disconnect
        // itself reaches view.
        if (id == ID_METER_DISCONNECTED) d.SendToMainWindow(ID_MEASURE_RESET);
    });
    d.SetStage(CommandStage::View, rec("view"));
    d.SetStage(CommandStage::Frame, rec("frame"));
    // SendToPane starts at the Pane stage, while SendToMainWindow starts at View. That is why
    // neither 10310 nor 10300 has a pane entry in the trace.
    d.SendToPane(ID_METER_DISCONNECTED);
    d.SendToMainWindow(ID_MEASURE_STARTED);
    const std::vector<std::string> expected = {
        "pane:10201", "view:10310", "frame:10310", "view:10201", "frame:10201", "view:10300", "frame:10300"};
    EXPECT_EQ(trace, expected);
    // Once every send has returned, no command is still recorded as in flight.
    EXPECT_TRUE(d.InFlight().empty());
}

// ---- migration ----

class MigrationTest : public ::testing::Test {
protected:
    // Only the start folder is created here, so each test chooses whether the old data folder
    // exists. oldData is the data subfolder under the base folder returned by OldBaseFolder.
    void SetUp() override {
        local = dir.Path() + "local";
        start = dir.Path() + "start";
        oldData = OldBaseFolder(local, false) + "/Ostrelware";
        fs::create_directories(start);
    }
    void MakeOld() { fs::create_directories(oldData); }
    // The counter is reset on each run, and the callback counts how often the migration asks,
    // always giving the chosen answer.
    MigrationResult Run(MigrationAnswer answer) {
        asked = 0;
        return MigrateOldData(local, false, start, [&] {
            ++asked;
            return answer;
        });
    }
    TempDir dir;
    std::string local, start, oldData;
    int asked = 0;
};

// Neither a missing nor an empty old folder leads to the question or to a destination folder.
TEST_F(MigrationTest, NothingToDoAsksNothingAndCreatesNothing) {
    Run(MigrationAnswer::Move);
    EXPECT_EQ(asked, 0);
    MakeOld();  // present but empty
    Run(MigrationAnswer::Move);
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(fs::exists(start + "/OldVersion Files"));
}

TEST_F(MigrationTest, MoveKeepsDataDropsSettingsFileAndRemovesOldFolders) {
    MakeOld();
    WriteFile(oldData + "/Ostrel.dorm", "old settings");
    WriteFile(oldData + "/MeasData.csv", "data");
    chmod((oldData + "/MeasData.csv").c_str(), 0444);  // read-only is moved too
    fs::create_directories(oldData + "/LOG");
    WriteFile(oldData + "/LOG/a.log", "log");
    // There is exactly one question for a folder that has content.
    auto r = Run(MigrationAnswer::Move);
    EXPECT_EQ(asked, 1);
    const std::string dest = start + "/OldVersion Files";
    EXPECT_EQ(ReadFile(dest + "/MeasData.csv"), "data");
    EXPECT_EQ(ReadFile(dest + "/LOG/a.log"), "log");
    // The IEC62301 folder appears in the destination even though the source had none.
    EXPECT_TRUE(fs::is_directory(dest + "/IEC62301"));
    // The settings file is left out of the copy. Afterwards the whole old base folder is gone, not
    // only its data subfolder.
    EXPECT_FALSE(fs::exists(dest + "/Ostrel.dorm"));
    EXPECT_FALSE(fs::exists(OldBaseFolder(local, false)));
    EXPECT_EQ(r.copyFailures, 0);
    // The copy is writable again (only "archive" was kept).
    EXPECT_NE(fs::status(dest + "/MeasData.csv").permissions() & fs::perms::owner_write, fs::perms::none);
}

// Delete still creates the destination folder but leaves it empty, and it removes the old data
// including nested folders.
TEST_F(MigrationTest, DeleteRemovesEverythingAndLeavesAnEmptyDestination) {
    MakeOld();
    fs::create_directories(oldData + "/IEC62301/sub");
    WriteFile(oldData + "/Ostrel.dorm", "x");
    WriteFile(oldData + "/other.txt", "y");
    WriteFile(oldData + "/IEC62301/sub/z.txt", "z");
    Run(MigrationAnswer::Delete);
    const std::string dest = start + "/OldVersion Files";
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_TRUE(fs::is_empty(dest));
    EXPECT_FALSE(fs::exists(oldData));
}

// A copy that fails is counted, and its source file stays where it was instead of being removed
// with the rest.
TEST_F(MigrationTest, ASourceWhoseCopyFailsIsKept) {
    MakeOld();
    WriteFile(oldData + "/keep.csv", "precious");
    if (geteuid() == 0) {
        // root writes into read-only folders: make the copy fail differently,
        // by a folder standing where the copy has to go.
        fs::create_directories(start + "/OldVersion Files/keep.csv/blocker");
    } else {
        // Without root rights, a read-only destination makes the copy into it fail.
        fs::create_directories(start + "/OldVersion Files");
        chmod((start + "/OldVersion Files").c_str(), 0555);
    }
    auto r = Run(MigrationAnswer::Move);
    // Write permission is restored so that the temporary folder can be removed after the test.
    chmod((start + "/OldVersion Files").c_str(), 0755);
    EXPECT_EQ(r.copyFailures, 1);
    EXPECT_EQ(ReadFile(oldData + "/keep.csv"), "precious");
}

// ---- instance channel ----

TEST(InstanceChannel, RaiseRequestReachesTheListener) {
    TempDir dir;
    const std::string sock = dir.File("Ostrel.sock");
    // Before any Listen, RequestRaise finds no listener and returns false.
    EXPECT_FALSE(InstanceChannel::RequestRaise(sock));  // nobody listens
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen(sock));
    EXPECT_FALSE(ch.PollRaiseRequest());
    EXPECT_TRUE(InstanceChannel::RequestRaise(sock));
    // Each request is consumed by one poll, so the next poll finds nothing.
    EXPECT_TRUE(ch.PollRaiseRequest());
    EXPECT_FALSE(ch.PollRaiseRequest());
    ch.Close();
    // Close also removes the socket file from the disk.
    EXPECT_FALSE(fs::exists(sock));
}

TEST(InstanceChannel, VeryLongPathsStillWork) {
    TempDir dir;
    // A Unix domain socket address holds a path of little more than a hundred bytes. The
    // 150-character name plus the temp folder goes past that, yet Listen and RequestRaise still
    // have to connect.
    const std::string sock = dir.File(std::string(150, 'a') + ".sock");
    InstanceChannel ch;
    ASSERT_TRUE(ch.Listen(sock));
    EXPECT_TRUE(InstanceChannel::RequestRaise(sock));
    EXPECT_TRUE(ch.PollRaiseRequest());
}

// ---- numeric cell filter ----

TEST(CListEditFilter, DecimalNumberRules) {
    struct Case {
        int ch;
        const char* text;
        long start, end;
        bool accept;
    };
    // Each case types ch into text, with the selection from start to end replaced. With a decimal
    // limit of 3, a fourth decimal at the end is refused, while a digit before the point or one
    // that replaces a decimal is accepted.
    const Case cases[] = {
        {'5', "1.234", 5, 5, false},  // decimal limit 3 reached
        {'5', "1.23", 4, 4, true},
        {'5', "1.234", 0, 0, true},   // before the point
        {'5', "1.234", 4, 5, true},   // replaces a decimal
        {'-', "12", 0, 0, true},
        {'-', "-12", 0, 0, false},    // only one sign
        {'+', "-12", 0, 1, true},     // replacing the sign
        {'-', "12", 1, 1, false},     // sign only at the start
        {'.', "1.2", 3, 3, false},    // a second point
        {'.', "12", 0, 0, false},     // a point first
        {'.', "-", 1, 1, false},      // a point needs a digit before it
        {'.', "12", 2, 2, true},
        {'.', "1.2", 1, 2, true},     // the point is inside the selection
        {'a', "12", 2, 2, false},
        {' ', "12", 2, 2, false},
    };
    for (const auto& c : cases) {
        // A fresh state per case keeps one case's limits from carrying over into the next.
        CListEdit::FilterState s;
        s.text = c.text;
        s.start = c.start;
        s.end = c.end;
        s.decimalLimit = 3;
        s.digitLimit = 11;
        EXPECT_EQ(CListEdit::FilterChar(c.ch, s).accept, c.accept)
            << static_cast<char>(c.ch) << " into " << c.text << " at " << c.start << ".." << c.end;
    }
}

TEST(CListEditFilter, TextLimitFollowsTheDigits) {
    CListEdit::FilterState s;
    s.text = "-1.5";
    s.start = s.end = 4;
    s.decimalLimit = 3;
    s.digitLimit = 11;
    EXPECT_EQ(CListEdit::FilterChar('2', s).textLimit, 13);  // 11 digits, the point and the sign
    s.text = "15";
    s.start = s.end = 2;
    // Without a sign or a point, the limit equals the digit limit of 11.
    EXPECT_EQ(CListEdit::FilterChar('2', s).textLimit, 11);
    // At the limit, a digit may not replace a lone sign or point.
    s.text = "1.";
    // Here the text limit is set directly, and the selection from 1 to 2 covers the point that the
    // digit would replace.
    s.textLimit = 2;
    s.start = 1;
    s.end = 2;
    EXPECT_FALSE(CListEdit::FilterChar('3', s).accept);
}

// ---- PDF library binding ----

#include "report/PdfWriter.h"

// Default construction binds the installed library without sending any notification, and its entry
// points are non-null.
TEST(PdfWriterBinding, BindsTheInstalledLibrary) {
    testsupport::RecordingNotifier n;
    PdfWriter w;
    EXPECT_EQ(w.LibraryFile(), "libhpdf-2.3.0.so");
    EXPECT_EQ(w.IsLibraryLoaded(), 1);
    EXPECT_TRUE(n.Entries().empty());
    EXPECT_NE(w.HPDF_New, nullptr);
    EXPECT_NE(w.HPDF_SetPermission, nullptr);
    EXPECT_EQ(w.LoadPdfLibrary(), 0);
}

TEST(PdfWriterBinding, MissingLibraryAndMissingEntryPoint) {
    {
        testsupport::RecordingNotifier n;
        PdfWriter w("libnot-there-hpdf.so");
        EXPECT_EQ(w.IsLibraryLoaded(), 0);
        ASSERT_EQ(n.Entries().size(), 1u);
        // A library that cannot be loaded gives one error notification naming the file and
        // carrying the application title.
        EXPECT_EQ(n.Entries()[0].text, "libnot-there-hpdf.so loading failed.");
        EXPECT_EQ(n.Entries()[0].title, "Ostrel");
        EXPECT_EQ(n.Entries()[0].icon, platform::NotifyIcon::Error);
    }
    {
        testsupport::RecordingNotifier n;
        PdfWriter w(testsupport::BuildDir() + "/lib/libtest_hpdf_partial.so");
        ASSERT_EQ(n.Entries().size(), 1u);
        // A library that exports only some of the symbols gives a single warning naming the
        // missing HPDF_New.
        EXPECT_EQ(n.Entries()[0].text, "HPDF_New not found.\n(GetProcAddress)");
        EXPECT_EQ(n.Entries()[0].icon, platform::NotifyIcon::Exclamation);
        // Half bound is no library for reports; the rest stays empty.
        EXPECT_EQ(w.IsLibraryLoaded(), 0);
        EXPECT_NE(w.HPDF_GetFont, nullptr);
        EXPECT_EQ(w.HPDF_New, nullptr);
        EXPECT_EQ(w.HPDF_SetPermission, nullptr);
    }
}

// Setting an empty password brings back the built-in default instead of storing an empty one.
TEST(PdfWriterBinding, OwnerPasswordSetting) {
    testsupport::RecordingNotifier n;
    PdfWriter w("libnot-there-hpdf.so");
    EXPECT_EQ(w.OwnerPassword(), "quilt");
    w.SetOwnerPassword("lab-secret");
    EXPECT_EQ(w.OwnerPassword(), "lab-secret");
    w.SetOwnerPassword("");
    EXPECT_EQ(w.OwnerPassword(), "quilt");
}
