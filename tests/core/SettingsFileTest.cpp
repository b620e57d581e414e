/*
 * Builds settings-file images by editing the tagged blocks of a reference default file, writes
 * them to the fixture's temporary folder, loads them into SettingData, and checks item texts,
 * typed getters and the messages the fixture's notifier collects. Saved bytes are compared exactly
 * with the reference. The tests cover round trips, line breaks, locale-free numbers, damaged
 * files, per-item clamping and parsing, partial load modes, failed saves that must keep the old
 * file, and the LoadOrCreate, SaveAtExit and ResetAndSave entry points. Each damage case starts
 * from a fresh record, and the notifier's message count is compared with its count before that
 * load.
 */
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <clocale>
#include <csignal>
#include <locale>

#include "SettingsTestUtil.h"

namespace {

using testsupport::ReadFile;
using testsupport::WriteFile;

// Expected notifier texts: a failed load posts one of the first two as is, while the save error is
// only the prefix of a message that goes on to name the file and the cause.
const char* const kMissing = SettingData::MissingItemText;
const char* const kReadError = SettingData::ReadErrorText;
const char* const kSaveError = SettingData::SaveErrorText;

// The settings file of a record reset to its defaults, as bytes.
std::string DefaultFile() { return ReadFile(testsupport::SourceDir() + "/tests/core/data/settings_default.dorm"); }

// Replaces the text of one item in a file image; "" as key text drops the block.
std::string WithItem(std::string file, const std::string& key, const std::string* text) {
    // The tags are matched with their exact CR LF endings, so this only works on images that still
    // use CR LF; the LF-only test edits before stripping.
    const std::string start = "<" + key + ">\r\n";
    const std::string end = "<" + key + "_END>\r\n\r\n";
    size_t a = file.find(start);
    // The end tag is searched from the start tag onward; if the start is absent, a is npos and
    // this search also gives npos, so either miss is reported.
    size_t b = file.find(end, a);
    if (a == std::string::npos || b == std::string::npos) ADD_FAILURE() << key;
    // The whole block, from the start tag through the blank line after the end tag, is rebuilt or
    // removed. For example, Brand with text "x" becomes "<Brand>\r\nx\r\n<Brand_END>\r\n\r\n".
    if (text)
        file.replace(a, b + end.size() - a, start + *text + "\r\n" + end);
    else
        file.erase(a, b + end.size() - a);
    return file;
}
// An empty string keeps the block with one empty line; only Drop, passing a null pointer, removes
// the key entirely.
std::string Replace(const std::string& file, const std::string& key, const std::string& text) {
    return WithItem(file, key, &text);
}
std::string Drop(const std::string& file, const std::string& key) { return WithItem(file, key, nullptr); }

class SettingsFileTest : public SettingsFixture {
protected:
    // Loads bytes from a file into the record; returns the result.
    int LoadBytes(const std::string& bytes, int mode = 0) {
        // Every call overwrites the same file name, and mode is passed straight through; the
        // LoadModes test shows that 0 loads both connection and measurement items.
        WriteFile(dir.File("in.dorm"), bytes);
        return s->LoadFromFile(dir.File("in.dorm"), mode);
    }
    std::vector<std::string> ItemTexts(const SettingData& d) const {
        std::vector<std::string> v;
        // Indexes follow the key constants, so slot KeyBrand holds the Brand text; this lets whole
        // records be compared as vectors and lets expected values be patched by key.
        for (int i = 0; i < SettingKeyCount; ++i) v.push_back(d.GetItemText(i));
        return v;
    }
    // Every file in a folder (to find left-over temporary files).
    static std::vector<std::string> FolderEntries(const std::string& path) {
        std::vector<std::string> names;
        // If the folder cannot be opened the list is simply empty; "." and ".." are skipped so
        // that only real entries are checked.
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
            closedir(d);
        }
        return names;
    }
};

TEST_F(SettingsFileTest, DefaultsAreWrittenByteForByte) {
    s->ResetDefaults();
    // A freshly reset record must reproduce the reference file exactly, and saving it must post no
    // message.
    ASSERT_EQ(s->SaveToFile(dir.File("out.dorm")), 1);
    EXPECT_EQ(ReadFile(dir.File("out.dorm")), DefaultFile());
    EXPECT_TRUE(notifier.Entries().empty());
}

TEST_F(SettingsFileTest, RoundTripRestoresEveryItem) {
    s->ResetDefaults();
    s->SetTextProduct("first line\r\nsecond line\r\n");
    // UTF-8 bytes for a degree sign, to check that non-ASCII text survives unchanged.
    s->SetAmbient("23 \xC2\xB0" "C, 45 %");
    s->SetBrand("");
    s->SetLastQMIndex(3);
    s->SetLastDeviceIndex(1);
    s->SetRegionIndex(6);
    s->SetModeCategoryIndex(4);
    s->SetVoltage(120);
    s->SetFrequency(60);
    s->SetStablePeriod(3725);
    s->SetUnstablePeriod(10);
    s->SetCyclePeriod(7200);
    s->SetSensor("2.5");
    s->SetCheckPeriod(1);
    s->SetTrendSetupUpper7(-12.125);
    s->SetTrendSetupTrace11(1);
    ASSERT_EQ(s->SaveToFile(dir.File("rt.dorm")), 1);
    std::string bytes = ReadFile(dir.File("rt.dorm"));
    // Each CR LF inside a text is written as a bare CR, followed by the item's own line ending, so
    // the trailing "line\r\n" becomes "line\r\r\n" on disk.
    EXPECT_NE(bytes.find("first line\rsecond line\r\r\n"), std::string::npos);

    // A second record loads the file, so the comparison cannot pass because of state left in s.
    SettingData r(dir.File("appdata"), dir.File("docs"));
    ASSERT_EQ(r.LoadFromFile(dir.File("rt.dorm"), 0), 1);
    EXPECT_EQ(ItemTexts(r), ItemTexts(*s));
    for (int i = 0; i < SettingKeyCount; ++i) EXPECT_EQ(r.GetItemFlag(i), s->GetItemFlag(i)) << i;
    EXPECT_EQ(r.GetLastQMIndex(), 3);
    EXPECT_EQ(r.GetLastDeviceIndex(), 1);
    EXPECT_EQ(r.GetRegionIndex(), 6);
    EXPECT_EQ(r.GetModeCategoryIndex(), 4);
    EXPECT_EQ(r.GetVoltage(), 120);
    EXPECT_EQ(r.GetFrequency(), 60);
    EXPECT_EQ(r.GetStablePeriod(), 3725);
    EXPECT_EQ(r.GetCyclePeriod(), 7200);
    // The test never sets the edition, yet index 1 comes back after the load.
    EXPECT_EQ(r.GetEditionIndex(), 1);
    // A successful load marks the record as loaded, which is what later allows SaveAtExit to
    // write.
    EXPECT_TRUE(r.IsLoadedOrReset());
    EXPECT_TRUE(notifier.Entries().empty());
}

TEST_F(SettingsFileTest, LineBreaksInsideTexts) {
    s->ResetDefaults();
    s->SetTextRemarks("a\nb");      // a lone LF: two lines on disk, joined on loading
    s->SetTextOfficer("c\rd");      // a lone CR comes back as CR LF
    ASSERT_EQ(s->SaveToFile(dir.File("lb.dorm")), 1);
    // On disk the lone LF was written as a full CR LF, so the block holds two lines, which loading
    // joins with nothing between them.
    EXPECT_NE(ReadFile(dir.File("lb.dorm")).find("<Text:Remarks>\r\na\r\nb\r\n<Text:Remarks_END>"), std::string::npos);
    ASSERT_EQ(s->LoadFromFile(dir.File("lb.dorm"), 0), 1);
    EXPECT_EQ(s->GetTextRemarks(), "ab");
    EXPECT_EQ(s->GetTextOfficer(), "c\r\nd");
}

TEST_F(SettingsFileTest, LfOnlyFileLoadsLikeCrLf) {
    std::string file = Replace(DefaultFile(), "Text:Details", "x\ry");
    std::string lf;
    // Drops the CR of every CR LF pair but keeps the bare CR placed between x and y, giving an
    // LF-only image with one lone CR inside a text.
    for (size_t i = 0; i < file.size(); ++i)
        if (!(file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n')) lf += file[i];
    ASSERT_EQ(LoadBytes(lf), 1);
    EXPECT_EQ(s->GetTextDetails(), "x\r\ny");
    EXPECT_EQ(s->GetLastQMIndex(), 0);
    // The last item still reads its default, which shows that every block was found without CR LF.
    EXPECT_EQ(s->GetTrendSetupColor11(), "8388736");
}

// Loads under a decimal-comma locale must read and write the same bytes.
class CommaPunct : public std::numpunct<char> {
protected:
    // With this facet, locale-aware formatting would print 1234.5 as "1.234,5", so any leak of the
    // locale into reading or writing shows up as different bytes.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(SettingsFileTest, NumbersIgnoreTheLocale) {
    // The lambda runs twice: first with only the C++ global locale changed, then with the C
    // library's numeric locale changed. An ASSERT inside it returns only from the lambda, so the
    // locale restores below still run.
    auto exercise = [&] {
        SettingData d(dir.File("appdata"), dir.File("docs"));
        d.ResetDefaults();
        d.SetSensor("2.5");
        EXPECT_EQ(d.GetSensor(), "2.500");
        d.SetSensor("2,5");
        // Parsing stops at the comma and reads 2, so the comma is never taken as a decimal point,
        // whatever the locale.
        EXPECT_EQ(d.GetSensor(), "2");
        d.SetTrendSetupUpper1(1234.5);
        EXPECT_EQ(d.GetTrendSetupUpper1(), "1234.500");
        d.SetVoltage(1234);
        EXPECT_EQ(d.GetVoltageText(), "1234");
        ASSERT_EQ(d.SaveToFile(dir.File("loc.dorm")), 1);
        // The saved bytes must equal the reference with just these three items changed, with a dot
        // as the decimal point and no digit grouping.
        EXPECT_EQ(Replace(Replace(Replace(DefaultFile(), "Sensor", "2"), "TrendSetup_upper1", "1234.500"), "Voltage",
                          "1234"),
                  ReadFile(dir.File("loc.dorm")));
        SettingData r(dir.File("appdata"), dir.File("docs"));
        ASSERT_EQ(r.LoadFromFile(dir.File("loc.dorm"), 0), 1);
        EXPECT_EQ(r.GetTrendSetupUpper1(), "1234.500");
        EXPECT_EQ(r.GetVoltage(), 1234);
    };

    // This locale is unnamed, so installing it leaves the C library locale alone; the returned
    // previous locale is restored right after the first pass.
    std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    exercise();
    std::locale::global(previous);

    testsupport::TempDir localeDir;
    // If no comma locale can be installed the test is skipped here, but results from the first
    // pass still count.
    if (!testsupport::UseDecimalCommaLocale(localeDir)) GTEST_SKIP() << "no decimal-comma locale on this machine";
    char probe[16];
    // The probe confirms that printf-style formatting now really uses a comma.
    std::snprintf(probe, sizeof probe, "%.1f", 2.5);
    EXPECT_STREQ(probe, "2,5");  // the locale is really in force
    exercise();
    // Puts the C numeric locale back to "C" so that later tests format numbers normally.
    std::setlocale(LC_NUMERIC, "C");
}

struct DamageCase {
    const char* name;
    std::string bytes;
    int mode;
    // Expected return value of the load, given in mode.
    int result;
    const char* message;  // nullptr: none
    // After a load that succeeded: the items that differ from the defaults.
    std::vector<std::pair<int, std::string>> left;
};

// Each case starts from a fresh record holding five non-default values. A failed load must leave
// them all in place and post exactly the named message; a successful load must post nothing and
// leave the default texts apart from the listed exceptions.
TEST_F(SettingsFileTest, LoadByDamage) {
    const std::string good = DefaultFile();
    // Everything before the Check:Period block; the case names call these items 0..41.
    std::string firstFortyTwo = good.substr(0, good.find("<Check:Period>"));
    std::string longBrand(10 * 1024 * 1024, 'x');
    const std::vector<std::pair<int, std::string>> none;
    const std::vector<std::pair<int, std::string>> brandKept = {{KeyBrand, "before"}};
    // The cases show that one missing or unrecognised item is tolerated and keeps its old value,
    // while two are a failure. A start tag with a trailing blank or in another case does not count
    // as the Brand tag. Text is cut to 39 characters, and a huge line before the first tag is
    // skipped.
    const DamageCase cases[] = {
        {"intact", good, 0, 1, nullptr, none},
        {"one item missing", Drop(good, "Brand"), 0, 1, nullptr, brandKept},
        {"two items missing", Drop(Drop(good, "Brand"), "Type"), 0, 0, kMissing, none},
        {"only items 0..41", firstFortyTwo, 0, 0, kMissing, none},
        {"first edition (no Edition item)", Drop(Replace(firstFortyTwo, "Brand", "old"), "Edition"), 0, 1, nullptr,
         {{KeyBrand, "old"}}},
        {"truncated", good.substr(0, good.size() / 2), 0, 0, kMissing, none},
        // The last item takes what was left of its end tag.
        {"truncated inside the last text", good.substr(0, good.size() - 20), 0, 1, nullptr,
         {{KeyTrendSetupColor11, "8388736<TrendSe"}}},
        {"empty file", "", 0, 0, kMissing, none},
        {"not a settings file", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(5000, '\xff'), 0, 0,
         kMissing, none},
        {"missing end tag", std::string(good).erase(good.find("<Brand_END>\r\n"), 13), 0, 0, kMissing, none},
        {"start tag with trailing blank", std::string(good).replace(good.find("<Brand>"), 7, "<Brand> "), 0, 1,
         nullptr, brandKept},
        {"start tag in other case", std::string(good).replace(good.find("<Brand>"), 7, "<BRAND>"), 0, 1, nullptr,
         brandKept},
        {"huge item", Replace(good, "Brand", longBrand), 0, 1, nullptr, {{KeyBrand, std::string(39, 'x')}}},
        {"huge line outside items", std::string(3 * 1024 * 1024, 'z') + "\r\n" + good, 0, 1, nullptr, none},
        // The kept model formats the sensor ratio of the file by its own rule.
        {"unknown model counts as missing", Replace(good, "Last_QM", "QM9999"), 0, 1, nullptr,
         {{KeyLastQM, "QM8400"}, {KeySensor, "1.0000"}}},
        {"unknown model and interface", Replace(Replace(good, "Last_QM", "QM9999"), "Last_Device", "RS-232"), 0, 0,
         kMissing, none},
        {"period without seconds", Replace(Replace(good, "StablePeriod", "00:05"), "CyclePeriod", "x"), 0, 0, kMissing,
         none},
        {"period overflow", Replace(good, "StablePeriod", "99999999999:0:0"), 0, 1, nullptr,
         {{KeyStablePeriod, "00:01:00"}}},
        // The tail is reset before the load, so the bad period leaves its default.
        {"negative period", Replace(good, "CyclePeriod", "-1:00:00"), 0, 1, nullptr, none},
    };
    // A separately reset record gives the expected texts for successful loads.
    SettingData defaults(dir.File("appdata"), dir.File("docs"));
    defaults.ResetDefaults();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's record is replaced for each case, so no values carry over from the
        // previous case.
        s = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
        s->ResetDefaults();
        s->SetBrand("before");
        s->SetCheckPeriod(1);
        s->SetLastQMIndex(9);
        s->SetStablePeriod(60);
        s->SetCyclePeriod(60);
        auto before = ItemTexts(*s);
        // The notifier keeps messages across cases, so only growth from this load is checked.
        size_t messagesBefore = notifier.Entries().size();
        EXPECT_EQ(LoadBytes(c.bytes, c.mode), c.result);
        auto entries = notifier.Entries();
        if (c.message) {
            ASSERT_EQ(entries.size(), messagesBefore + 1);
            EXPECT_EQ(entries.back().text, c.message);
            EXPECT_EQ(ItemTexts(*s), before) << "a failed load changed the record";
            EXPECT_EQ(s->GetCheckPeriod(), 1);
        } else {
            EXPECT_EQ(entries.size(), messagesBefore);
            auto expected = ItemTexts(defaults);
            // Overlays each case's exceptions onto the defaults, using the key as the vector
            // index.
            for (const auto& [key, text] : c.left) expected[static_cast<size_t>(key)] = text;
            const auto loaded = ItemTexts(*s);
            for (int i = 0; i < SettingKeyCount; ++i)
                EXPECT_EQ(loaded[static_cast<size_t>(i)], expected[static_cast<size_t>(i)]) << SettingKeyTable[i].key;
            // Every successful full load in the table clears the check period that was set to 1
            // beforehand.
            EXPECT_EQ(s->GetCheckPeriod(), 0);
        }
    }
}

TEST_F(SettingsFileTest, ItemRulesOnLoad) {
    const std::string good = DefaultFile();
    std::string f = good;
    // 38 bytes plus a two-byte character make 40, over the 39 limit, so the cut falls before the
    // whole character.
    f = Replace(f, "Brand", std::string(38, 'b') + "\xC3\xA9" "tail");  // cut before the split character
    // A complete character at the limit stays, even before a stray continuation byte.
    f = Replace(f, "Type", std::string(37, 't') + "\xC3\xA9" "\xA9" "tail");
    // 37 bytes plus a four-byte character make 41, so all four bytes go.
    f = Replace(f, "Serial", std::string(37, 's') + "\xF0\x9F\x98\x80");  // four-byte character split
    f = Replace(f, "Model", std::string(50, 'm'));
    f = Replace(f, "Text:Product", std::string(3000, 'p'));
    // Check items are trimmed and matched without regard to case: "on" and "On" give 1 and are
    // stored as "ON", while "yes" gives 0 and "OFF".
    f = Replace(f, "Check:Product", "  on \t");
    f = Replace(f, "Check:Details", "yes");
    f = Replace(f, "Check:Remarks", "On");
    f = Replace(f, "Voltage", "99999999999");
    f = Replace(f, "Frequency", "abc");
    f = Replace(f, "StablePeriod", " 0:5:0 ");
    // A negative minute is added as it stands: 3600 - 300 = 3300 seconds, shown as 00:55:00.
    f = Replace(f, "UnstablePeriod", "1:-5:0");
    f = Replace(f, "CyclePeriod", "99999999:0:0");  // beyond int: not applied, one item "missing"
    // A sensor of "nan" ends up reading "1.000".
    f = Replace(f, "Sensor", "nan");
    // The region text is trimmed before matching, so " Japan(West) " gives index 3.
    f = Replace(f, "Region", " Japan(West) ");
    f = Replace(f, "ModeCategory", "Network mode");
    // Whatever the file says, the edition getter returns the same fixed text.
    f = Replace(f, "Edition", "anything at all");
    // Standard is kept byte for byte, including its blanks.
    f = Replace(f, "Standard", "  kept as read  ");
    s->ResetDefaults();
    s->SetCyclePeriod(60);
    // Only the cycle period counts as missing, and one missing item is tolerated, so the load
    // succeeds.
    ASSERT_EQ(LoadBytes(f), 1);
    EXPECT_EQ(s->GetBrand(), std::string(38, 'b'));
    EXPECT_EQ(s->GetType(), std::string(37, 't') + "\xC3\xA9");
    EXPECT_EQ(s->GetSerial(), std::string(37, 's'));
    EXPECT_EQ(s->GetModel(), std::string(39, 'm'));
    EXPECT_EQ(s->GetTextProduct(), std::string(2048, 'p'));
    EXPECT_EQ(s->GetCheckProduct(), 1);
    EXPECT_EQ(s->GetItemText(KeyCheckProduct), "ON");
    EXPECT_EQ(s->GetCheckDetails(), 0);
    EXPECT_EQ(s->GetItemText(KeyCheckDetails), "OFF");
    EXPECT_EQ(s->GetCheckRemarks(), 1);
    // An oversized voltage reads as 9999, while "abc" below reads as 0.
    EXPECT_EQ(s->GetVoltage(), 9999);
    EXPECT_EQ(s->GetVoltageText(), "9999");
    EXPECT_EQ(s->GetFrequency(), 0);
    EXPECT_EQ(s->GetFrequencyText(), "0");
    EXPECT_EQ(s->GetStablePeriod(), 300);
    EXPECT_EQ(s->GetItemText(KeyStablePeriod), "00:05:00");
    EXPECT_EQ(s->GetItemText(KeyUnstablePeriod), "00:55:00");
    // The tail was reset before the load; the bad period left it at the default.
    EXPECT_EQ(s->GetCyclePeriod(), 300);
    EXPECT_EQ(s->GetItemText(KeyCyclePeriod), "00:05:00");
    EXPECT_EQ(s->GetSensor(), "1.000");
    EXPECT_EQ(s->GetRegionIndex(), 3);
    EXPECT_EQ(s->GetModeCategoryIndex(), 3);
    EXPECT_EQ(s->GetEdition(), "IEC62301 Second Edition compliance");
    EXPECT_EQ(s->GetStandard(), "  kept as read  ");

    // Set first so that the following load visibly changes the value.
    s->SetVoltage(5);
    ASSERT_EQ(LoadBytes(Replace(good, "Voltage", "-99999999999")), 1);
    // The large negative saturates at the smallest int instead of any lower bound like the 9999
    // seen above.
    EXPECT_EQ(s->GetVoltageText(), "-2147483648");
}

TEST_F(SettingsFileTest, ItemsBeforeEditionAboveFortyOneAreIgnored) {
    std::string good = DefaultFile();
    // Blocks placed ahead of the whole reference file; the test name says they come before the
    // Edition item.
    std::string early = Block("Check:Algorithm_LR", "OFF") + Block("Brand", "early");
    ASSERT_EQ(LoadBytes(early + Replace(good, "Brand", "late")), 1);
    // The early OFF had no effect: the value stays 1, which an OFF block in the normal position
    // would set to 0.
    EXPECT_EQ(s->GetCheckAlgorithmLR(), 1);
    // The later Brand block decides the final text.
    EXPECT_EQ(s->GetBrand(), "late");
}

TEST_F(SettingsFileTest, LoadModes) {
    std::string file = DefaultFile();
    file = Replace(file, "Last_QM", "QM8400");
    file = Replace(file, "GPIB", "7");
    file = Replace(file, "Brand", "FileBrand");
    file = Replace(file, "Check:Algorithm_LR", "OFF");
    file = Replace(file, "Ostrel_Version", "Version 9.9.9");

    auto prepare = [&] {
        s = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
        s->ResetDefaults();
        s->SetLastQMIndex(2);
        s->SetGPIB("3");
        s->SetBrand("Mine");
        s->SetCheckAlgorithmLR(1);
        s->SetCheckPeriod(1);
    };

    prepare();
    // Mode 1 takes only the connection items, such as the model, GPIB and Ostrel version, and
    // keeps everything else, including the check period.
    ASSERT_EQ(LoadBytes(file, 1), 1);  // connection only: measurement items untouched, tail kept
    // "QM8400" in the file maps to model index 9.
    EXPECT_EQ(s->GetLastQMIndex(), 9);
    EXPECT_EQ(s->GetGPIB(), "7");
    EXPECT_EQ(s->GetItemText(KeyOstrelVersion), "Version 9.9.9");
    EXPECT_EQ(s->GetBrand(), "Mine");
    EXPECT_EQ(s->GetCheckAlgorithmLR(), 1);
    EXPECT_EQ(s->GetCheckPeriod(), 1);

    prepare();
    // Mode 2 takes only the measurement items and clears the check period, as a full load does.
    ASSERT_EQ(LoadBytes(file, 2), 1);  // measurement only
    EXPECT_EQ(s->GetLastQMIndex(), 2);
    EXPECT_EQ(s->GetGPIB(), "3");
    EXPECT_EQ(s->GetBrand(), "FileBrand");
    EXPECT_EQ(s->GetCheckAlgorithmLR(), 0);
    EXPECT_EQ(s->GetCheckPeriod(), 0);

    prepare();
    ASSERT_EQ(LoadBytes(file, 0), 1);
    EXPECT_EQ(s->GetLastQMIndex(), 9);
    EXPECT_EQ(s->GetBrand(), "FileBrand");
}

TEST_F(SettingsFileTest, UnreadablePathsReportAndKeepTheRecord) {
    s->ResetDefaults();
    s->SetCheckPeriod(1);
    auto before = ItemTexts(*s);
    // A missing file and a folder each post a read error and return 0, and neither changes any
    // item.
    EXPECT_EQ(s->LoadFromFile(dir.File("missing.dorm"), 0), 0);
    EXPECT_EQ(s->LoadFromFile(dir.Path(), 0), 0);  // a folder
    EXPECT_EQ(Messages(), (std::vector<std::string>{kReadError, kReadError}));
    EXPECT_EQ(ItemTexts(*s), before);
}

TEST_F(SettingsFileTest, SaveFailureKeepsTheOldFile) {
    s->ResetDefaults();
    const std::string path = dir.File("keep.dorm");
    WriteFile(path, DefaultFile());
    s->SetBrand("new");

    EXPECT_EQ(s->SaveToFile(dir.File("no/such/folder/x.dorm")), 0);
    // An empty path is reported as a missing folder, as the messages below show.
    EXPECT_EQ(s->SaveToFile(""), 0);

    // A write that fails midway (file size limit) must not touch the old file.
    struct rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // SIGXFSZ would otherwise end the process when the write goes over the limit; ignored, the
    // write fails with EFBIG instead.
    auto prevHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int r = s->SaveToFile(path);
    // The limit and the handler are restored before any assertion, so later tests are not
    // affected.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, prevHandler);
    EXPECT_EQ(r, 0);
    {   // A full disk that shows only when the file is flushed.
        // Until the end of this scope the helper makes the flush fail with ENOSPC, so the error
        // only appears at commit time.
        testsupport::FailingCommit full(testsupport::FailingCommit::Flush, ENOSPC);
        EXPECT_EQ(s->SaveToFile(path), 0);
    }
    // None of the four failed saves changed the existing file.
    EXPECT_EQ(ReadFile(path), DefaultFile());
    // Each message names the file and why it could not be written.
    const std::string missing = dir.File("no/such/folder/x.dorm");
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              kSaveError + ("\r\nFile: " + missing + "\r\nCause: the folder does not exist"),
                              kSaveError + std::string("\r\nFile: \r\nCause: the folder does not exist"),
                              kSaveError + ("\r\nFile: " + path + "\r\nCause: File too large"),
                              kSaveError + ("\r\nFile: " + path + "\r\nCause: the disk is full")}));
    // The save goes through a temporary file, and none may be left behind after these failures.
    for (const auto& name : FolderEntries(dir.Path()))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << "left-over " << name;

    // Once the conditions are normal again, the same path saves and holds the new Brand.
    ASSERT_EQ(s->SaveToFile(path), 1);
    EXPECT_NE(ReadFile(path).find("<Brand>\r\nnew\r\n"), std::string::npos);
}

TEST_F(SettingsFileTest, ReadOnlyFileIsNotReplaced) {
    // A file that cannot be opened for writing is a save error, as an in-place
    // write would find; the rename must not get round it.
    s->ResetDefaults();
    const std::string path = dir.File("locked.dorm");
    WriteFile(path, "locked");
    // Read-only for everyone; the permission is restored below so that the final save can succeed.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(s->SaveToFile(path), 0);
    EXPECT_EQ(ReadFile(path), "locked");
    EXPECT_EQ(Messages(), (std::vector<std::string>{kSaveError + ("\r\nFile: " + path + "\r\nCause: permission denied")}));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    EXPECT_EQ(s->SaveToFile(path), 1);
}

TEST_F(SettingsFileTest, LoadOrCreate) {
    // Each step below uses a new record, so each one starts out never loaded.
    const std::string path = s->GetSettingsFilePath();
    // No file: defaults, written at once.
    EXPECT_EQ(s->LoadOrCreate(), 1);
    EXPECT_EQ(ReadFile(path), DefaultFile());
    EXPECT_TRUE(s->IsLoadedOrReset());

    // A good file is loaded and written back.
    WriteFile(path, Replace(DefaultFile(), "Brand", "Kept"));
    s = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
    EXPECT_EQ(s->LoadOrCreate(), 1);
    EXPECT_EQ(s->GetBrand(), "Kept");
    EXPECT_TRUE(notifier.Entries().empty());

    // A damaged file: message, then the defaults replace it.
    WriteFile(path, "garbage\r\n");
    s = std::make_unique<SettingData>(dir.File("appdata"), dir.File("docs"));
    EXPECT_EQ(s->LoadOrCreate(), 1);
    // A damaged file posts the missing-item message, yet LoadOrCreate still returns 1 after
    // writing the defaults over it.
    EXPECT_EQ(Messages(), (std::vector<std::string>{kMissing}));
    EXPECT_EQ(ReadFile(path), DefaultFile());
    EXPECT_EQ(s->GetBrand(), "N/A");
}

TEST_F(SettingsFileTest, ExitSaveOnlyAfterLoadOrReset) {
    const std::string path = s->GetSettingsFilePath();
    WriteFile(path, "the running instance's file");
    {
        // A second instance that never loaded: nothing is written.
        SettingData second(dir.File("appdata"), dir.File("docs"));
        // SaveAtExit returns 1 even when it writes nothing, because this record was never loaded
        // or reset.
        EXPECT_EQ(second.SaveAtExit(), 1);
    }
    EXPECT_EQ(ReadFile(path), "the running instance's file");

    s->ResetDefaults();
    s->SetBrand("at exit");
    EXPECT_EQ(s->SaveAtExit(), 1);
    EXPECT_NE(ReadFile(path).find("<Brand>\r\nat exit\r\n"), std::string::npos);
    // Destroying a record that has been saved must not write the file again or post any message.
    s.reset();  // the destructor writes nothing and shows nothing
    EXPECT_TRUE(notifier.Entries().empty());
}

TEST_F(SettingsFileTest, ResetAndSaveWritesDefaults) {
    s->ResetDefaults();
    s->SetBrand("x");
    ASSERT_EQ(s->Save(), 1);
    // ResetAndSave both resets the record in memory and replaces the saved file with the default
    // bytes.
    EXPECT_EQ(s->ResetAndSave(), 1);
    EXPECT_EQ(ReadFile(s->GetSettingsFilePath()), DefaultFile());
    EXPECT_EQ(s->GetBrand(), "N/A");
}

TEST_F(SettingsFileTest, SetItemFromFileEdges) {
    s->ResetDefaults();
    // Key indexes outside the table return 0.
    EXPECT_EQ(s->SetItemFromFile(124, 0, "x"), 0);
    EXPECT_EQ(s->SetItemFromFile(-1, 0, "x"), 0);
    // Mode 1 skips the measurement item Brand but still reports success, and the value stays
    // unchanged.
    EXPECT_EQ(s->SetItemFromFile(KeyBrand, 1, "skipped"), 1);
    EXPECT_EQ(s->GetBrand(), "N/A");
    EXPECT_EQ(s->SetItemFromFile(KeyGPIB, 2, "9"), 1);
    EXPECT_EQ(s->GetGPIB(), "1");
    EXPECT_EQ(s->SetItemFromFile(KeyLastDevice, 0, "RS232"), 1);
    EXPECT_EQ(s->GetLastDeviceIndex(), 3);
    // Interface names are matched case-sensitively, so "rs232" fails where "RS232" gave index 3.
    EXPECT_EQ(s->SetItemFromFile(KeyLastDevice, 0, "rs232"), 0);
    EXPECT_EQ(s->SetItemFromFile(KeyRegion, 0, ""), 0);
    EXPECT_EQ(s->SetItemFromFile(KeyStablePeriod, 0, "1 :2:3"), 0);
    // A blank before a colon is rejected, but blanks after a colon and trailing text are accepted:
    // 1*3600 + 2*60 + 3 = 3723.
    EXPECT_EQ(s->SetItemFromFile(KeyStablePeriod, 0, "1: 2: 3 trailing"), 1);
    EXPECT_EQ(s->GetStablePeriod(), 3723);
}

}  // namespace
