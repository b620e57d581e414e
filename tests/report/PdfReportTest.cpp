/*
 * Checks the PDF report writer end to end by writing real files and reading them back with
 * pdfinfo, pdftotext, pdftoppm and qpdf. PdfReportTest builds on ReportFixture and binds a new
 * writer to the fixture's report table in SetUp. Most reports go through Write, so the paperType a
 * test sets applies to the next file it writes. Some tests drive the writer's page and wrap logic
 * directly. Others force failures with read-only files, a missing folder and a tiny tmpfs, and
 * check that a failed save keeps the old file. Two tests without the fixture cover loading and
 * releasing the PDF library and the notices these raise.
 */
#include <sys/mount.h>
#include <sys/stat.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "CommandOutput.h"
#include "LibraryRelease.h"
#include "ReportFixture.h"
#include "core/ReportData.h"
#include "report/PdfWriter.h"

namespace {

// Uses -layout so columns keep their relative positions, and a trailing "-" so pdftotext writes to
// standard output; tests search this text with find, so each wanted string must stand on one line
// of it.
std::string Text(const std::string& pdf) { return Sh("pdftotext -layout '" + pdf + "' -"); }
[[maybe_unused]] int Pages(const std::string& pdf) {
    const std::string info = Sh("pdfinfo '" + pdf + "'");
    // Reads the count from pdfinfo's "Pages:" line: at + 6 steps over those six characters and
    // atoi skips the padding, so "Pages:          3" gives 3; without that line the result is -1.
    const size_t at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 6);
}

// Keeps the pages of a report as pictures beside the build for a look.
void KeepPictures(const std::string& pdf, const std::string& name) {
    // Pictures go to an artifacts folder under the build directory, made on demand; pdftoppm at 80
    // dpi writes one PNG per page, named from the given prefix and the page number.
    const std::string folder = testsupport::BuildDir() + "/artifacts";
    std::filesystem::create_directories(folder);
    Sh("pdftoppm -r 80 -png '" + pdf + "' '" + folder + "/" + name + "'");
}

}  // namespace

// Each test gets a new writer bound to the fixture's table; Write reads paperType, where 0 gives
// A4 and 1 Letter, as the page sizes checked below show.
class PdfReportTest : public ReportFixture {
protected:
    int paperType = 0;
    std::unique_ptr<PdfWriter> writer;

    void SetUp() override {
        ReportFixture::SetUp();
        writer = std::make_unique<PdfWriter>();
        // A writer without its library can produce no file, so the test stops here and prints
        // which library file was tried.
        ASSERT_EQ(writer->IsLibraryLoaded(), 1) << writer->LibraryFile();
        writer->BindReport(table.get());
    }
    // Returns the path even when WriteReport does not return 1: the failure is recorded against
    // the file name and the test goes on, so later checks on that path fail visibly.
    std::string Write(const std::string& name) {
        const std::string path = dir.File(name);
        EXPECT_EQ(writer->WriteReport(path, paperType), 1) << name;
        return path;
    }
};

TEST_F(PdfReportTest, EveryStandardOnA4AndLetter) {
    // Ten minutes of samples at 0.5 W, 230 V and 50 Hz; these values and the fixture's data
    // reappear below as "0.500 W", "230.000 V / 50.000 Hz", "03 / 01 / 2026" (day 3, month 1) and
    // "Firmware Ver.2.05".
    Run(600, 0.5);
    settings->SetAmbient("23.0");
    struct Edition {
        int standard;
        const char* title;
        const char* compliance;
    } editions[] = {
        {0, "IEC 62301 Test Report", "IEC62301 First Edition compliance"},
        {1, "IEC 62301 Test Report", "IEC62301 Second Edition compliance"},
        {3, "EN 50564 Test Report", "EN 50564:2011 compliance"},
        {5, "JIS C62301 Test Report", "JIS C62301:2016 compliance"},
    };
    // Four editions on two papers give eight reports; the file name uses the edition index the
    // settings report, not the standard number.
    for (const Edition& e : editions) {
        settings->SetEditionByStandard(e.standard);
        for (int paper : {0, 1}) {
            paperType = paper;
            const std::string name = "ed" + std::to_string(settings->GetEditionIndex()) + (paper ? "-letter" : "-a4");
            const std::string pdf = Write(name + ".pdf");
            SCOPED_TRACE(name);
            const std::string info = Sh("pdfinfo '" + pdf + "'");
            // pdfinfo gives the page size in points: 595.276 x 841.89 is 210 x 297 mm at 72 points
            // per 25.4 mm, and 612 x 792 is 8.5 x 11 inches.
            EXPECT_NE(info.find(paper ? "612 x 792 pts (letter)" : "595.276 x 841.89 pts (A4)"), std::string::npos)
                << info;
            const std::string text = Text(pdf);
            EXPECT_NE(text.find(e.title), std::string::npos);
            EXPECT_NE(text.find(e.compliance), std::string::npos);
            for (const char* s : {"Appliance(equipment) Details", "Test Parameters",
                                  "Measured data, for each mode as applicable", "Test and laboratory details",
                                  "Remarks column", "Firmware Ver.2.05", "23.0 degree", "0.500 W",
                                  "230.000 V / 50.000 Hz", "03 / 01 / 2026"})
                EXPECT_NE(text.find(s), std::string::npos) << s;
            // The first edition prints the period as "00 :10 :00", ten minutes from the 600
            // one-second samples, with no result tag; the later editions append "(LR Stable)" from
            // the result bits that Run sets.
            if (e.standard == 0) {
                // Two tables under one caption line, the period above each.
                EXPECT_NE(text.find("Stable Measurement"), std::string::npos);
                EXPECT_NE(text.find("Unstable load Measurement"), std::string::npos);
                EXPECT_NE(text.find("period (00 :10 :00)"), std::string::npos);
                EXPECT_EQ(text.find("(LR Stable)"), std::string::npos);
                // An angle-bracketed text marks a block printed with its label only; which labels
                // appear differs between the two layouts.
                EXPECT_EQ(text.find("<Applicant name and address>"), std::string::npos);
            } else {
                EXPECT_NE(text.find("00:10:00 (LR Stable)"), std::string::npos);
                EXPECT_EQ(text.find("<Description of how the appliance mode>"), std::string::npos);
                EXPECT_NE(text.find("<Approver>"), std::string::npos);
            }
            // Only standards 0 and 1 keep pictures, four reports in all, each named after its
            // edition and paper.
            if (e.standard <= 1) KeepPictures(pdf, "report-" + name);
        }
    }
}

TEST_F(PdfReportTest, OpensWithoutPasswordAndKeepsTheOwnerPasswordOfTheSetting) {
    // With only an owner password set, the file opens with an empty user password and allows
    // printing and copying but forbids changes; pdfinfo and qpdf each report this in their own
    // words.
    Run(10);
    writer->SetOwnerPassword("lab-owner-7");
    const std::string pdf = Write("enc.pdf");
    const std::string info = Sh("pdfinfo '" + pdf + "'");
    EXPECT_NE(info.find("yes (print:yes copy:yes change:no addNotes:no"), std::string::npos) << info;
    const std::string enc = Sh("qpdf --show-encryption '" + pdf + "'");
    // Revision 3 of the standard security handler; the bits check below confirms that the key has
    // 128 bits.
    EXPECT_NE(enc.find("R = 3"), std::string::npos) << enc;
    EXPECT_NE(enc.find("User password = \n"), std::string::npos) << enc;
    EXPECT_NE(enc.find("extract for any purpose: allowed"), std::string::npos) << enc;
    EXPECT_NE(enc.find("modify other: not allowed"), std::string::npos) << enc;
    // The set password must be recognised as the owner password, not just as one that opens the
    // file.
    const std::string owner = Sh("qpdf --password=lab-owner-7 --show-encryption '" + pdf + "'");
    EXPECT_NE(owner.find("Supplied password is owner password"), std::string::npos) << owner;
    EXPECT_NE(Sh("qpdf --check '" + pdf + "'").find("No syntax or stream encoding errors"), std::string::npos);
    // 128-bit key: qpdf names the key length of an R3 file through its V and
    // the length entry of the trailer's encryption dictionary.
    const std::string dict = Sh("qpdf --show-object=trailer '" + pdf + "'; qpdf --json --json-key=encrypt '" + pdf + "'");
    EXPECT_NE(dict.find("\"bits\": 128"), std::string::npos) << dict;
    // An empty setting cannot lock the document: the default stands in.
    writer->SetOwnerPassword("");
    const std::string pdf2 = Write("enc2.pdf");
    EXPECT_NE(Sh("qpdf --password=quilt --show-encryption '" + pdf2 + "'").find("Supplied password is owner password"),
              std::string::npos);
}

TEST_F(PdfReportTest, OddTextsAreLaidOutAndEnd) {
    // Standard 1 gives the second-edition layout, as in the first test.
    settings->SetEditionByStandard(1);
    // CR LF breaks a line, a character the base fonts lack prints as "?",
    // an empty block keeps its label, and a long text runs over pages.
    settings->SetTextProduct("first line\r\nsecond line");
    // Non-ASCII UTF-8, one two-byte and two three-byte sequences, expected back as one "?" per
    // character rather than one per byte.
    settings->SetTextDetails("Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC");
    // An empty information text still prints its angle-bracketed label, checked below.
    settings->SetTextInformation("");
    std::string remarks;
    // Forty lines of about a hundred characters each push the report onto later pages; finding
    // "remark 39" shows that the last one is printed.
    for (int i = 0; i < 40; ++i) remarks += "remark " + std::to_string(i) + " " + std::string(90, 'x') + "\r\n";
    settings->SetTextRemarks(remarks);
    // A 600-character model name with no spaces must still be laid out, and the write must finish.
    settings->SetModel(std::string(600, 'M'));
    const std::string pdf = Write("odd.pdf");
    const std::string text = Text(pdf);
    EXPECT_NE(text.find("first line\n"), std::string::npos) << text;
    EXPECT_NE(text.find("second line"), std::string::npos);
    EXPECT_NE(text.find("Caf? ??"), std::string::npos);
    EXPECT_NE(text.find("<Information and documentation on the instrumentation>"), std::string::npos);
    EXPECT_NE(text.find("remark 39"), std::string::npos);
    // The page count must stay between two and four, and the writer's own pageCount must agree
    // that more than one page was made.
    const int pages = Pages(pdf);
    EXPECT_GE(pages, 2);
    EXPECT_LE(pages, 4);
    EXPECT_GT(writer->pageCount, 1);
}

TEST_F(PdfReportTest, AllBlocksOffLeavesHeadingsAndTables) {
    // Each entry points to a SettingData setter, which is called on the settings object with 0 to
    // turn that block off; a block missing from this list stays on and is not covered by the test.
    for (auto set : {&SettingData::SetCheckProduct, &SettingData::SetCheckDetails, &SettingData::SetCheckInformation,
                     &SettingData::SetCheckTechJustification, &SettingData::SetCheckDescription,
                     &SettingData::SetCheckAnyNotes, &SettingData::SetCheckApplicant, &SettingData::SetCheckLaboName,
                     &SettingData::SetCheckOfficer, &SettingData::SetCheckApprover, &SettingData::SetCheckDetailMeasure,
                     &SettingData::SetCheckRemarks})
        ((*settings).*set)(0);
    const std::string text = Text(Write("bare.pdf"));
    // With every block off no angle-bracketed label prints anywhere, while the headings and table
    // rows listed below remain.
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find("Remarks column"), std::string::npos);
    EXPECT_EQ(text.find("Detail Measured data"), std::string::npos);
    for (const char* s : {"Test Parameters", "Current Range", "Test voltage / frequency", "Average Power", "Date of test"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
}

TEST_F(PdfReportTest, WrapTakesAtLeastOneCharacterPerLine) {
    // A block narrower than one character: every character gets a line of
    // its own and the text ends.
    writer->document = writer->HPDF_New(&PdfWriter::PdfErrorHandler, writer.get());
    ASSERT_NE(writer->document, nullptr);
    // The checks below rely on NewPage placing cursorY at the page's top and counting the page, so
    // pageCount is 1 here.
    HPDF_Page page = writer->NewPage("Helvetica", 9);
    const float top = writer->cursorY;
    // The block from x 100 to 101 fits no character, yet each "W" still takes a line: three lines
    // of 10 units at size 9 lower the cursor by 30.
    writer->DrawWrappedText(page, "WWW", 100, 101, 9);
    EXPECT_FLOAT_EQ(writer->cursorY, top - 30);
    EXPECT_EQ(writer->pageCount, 1);
    // Near the bottom the text continues at the top of a new page.
    writer->cursorY = writer->topMargin + 5;
    // The cursor ends one 10-unit line below the new page's top margin, so exactly one line went
    // onto the second page.
    writer->DrawWrappedText(page, "a\r\nb", 100, 400, 9);
    EXPECT_EQ(writer->pageCount, 2);
    EXPECT_FLOAT_EQ(writer->cursorY, writer->pageHeight - writer->topMargin - 10);
    EXPECT_FALSE(writer->Failed());
    // The document was made outside WriteReport, so the test frees it and clears the pointer
    // itself.
    writer->HPDF_Free(writer->document);
    writer->document = nullptr;
}

TEST_F(PdfReportTest, FailedSaveLeavesTheOldFile) {
    // In a folder that does not exist nothing can be opened, and WriteReport returns 0.
    EXPECT_EQ(writer->WriteReport(dir.File("missing/report.pdf"), paperType), 0);
    const std::string old = dir.File("old.pdf");
    testsupport::WriteFile(old, "old report");
    ::chmod(old.c_str(), 0444);
    // With the file read-only the write is refused, and the old contents stay byte for byte.
    EXPECT_EQ(writer->WriteReport(old, paperType), 0);
    EXPECT_EQ(testsupport::ReadFile(old), "old report");
    // Replacing a writable file goes through a temporary file that does not stay.
    ::chmod(old.c_str(), 0644);
    // With write access back, the report replaces the content, which now starts with the PDF
    // header.
    EXPECT_EQ(writer->WriteReport(old, paperType), 1);
    EXPECT_EQ(testsupport::ReadFile(old).substr(0, 5), "%PDF-");
    size_t files = 0;
    // Exactly one regular file is left, old.pdf itself: neither the failed writes nor the replace
    // left a temporary file behind.
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST_F(PdfReportTest, FullFileSystemLeavesTheOldFile) {
    // A small tmpfs of our own, in a mount namespace of this process only.
    const std::string mnt = dir.File("small");
    std::filesystem::create_directories(mnt);
    // CLONE_NEWNS gives this process its own mount table, and remounting / as recursively private
    // keeps the tmpfs from showing on the host; the 16 KiB size makes the disk fill during the
    // write. If any step fails, for example for lack of privilege, the test is skipped.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    const std::string target = mnt + "/report.pdf";
    // The old report takes one 4 KiB page of the 16 KiB.
    testsupport::WriteFile(target, "old report");
    Run(10);
    // The report needs three 4 KiB pages. With one page free the writer sees
    // the failure; with two, only the last flush (when libharu closes the
    // file without a check) fails and the tail goes missing.
    for (size_t filler : {8 * 1024u, 4 * 1024u}) {
        SCOPED_TRACE(filler);
        testsupport::WriteFile(mnt + "/filler", std::string(filler, 'f'));
        EXPECT_EQ(writer->WriteReport(target, paperType), 0);
        EXPECT_TRUE(testsupport::ReadFile(target) == "old report");
        size_t files = 0;
        for (auto& e : std::filesystem::directory_iterator(mnt)) files += e.is_regular_file();
        // Two files, the old report and the filler: no partial temporary file remains after the
        // failure.
        EXPECT_EQ(files, 2u);
    }
    ::umount2(mnt.c_str(), MNT_DETACH);
}

TEST(PdfWriterLibrary, WithoutTheLibraryNoReportIsWritten) {
    // The notifier exists before the writer, so it is in place for the loading notice, which is
    // raised before any report is written.
    testsupport::RecordingNotifier notifier;
    testsupport::TempDir dir;
    PdfWriter writer(dir.File("libhpdf-missing.so"));
    EXPECT_EQ(writer.IsLibraryLoaded(), 0);
    ASSERT_EQ(notifier.Entries().size(), 1u);
    EXPECT_EQ(notifier.Entries()[0].text, dir.File("libhpdf-missing.so") + " loading failed.");
    // Without a library WriteReport returns 0 and creates no file at all.
    EXPECT_EQ(writer.WriteReport(dir.File("r.pdf"), 0), 0);
    EXPECT_FALSE(std::filesystem::exists(dir.File("r.pdf")));
}

TEST(PdfWriterLibrary, ARefusedReleaseIsShown) {
    testsupport::RecordingNotifier notifier;
    std::string file;
    {
        PdfWriter writer;
        ASSERT_EQ(writer.IsLibraryLoaded(), 1);
        file = writer.LibraryFile();
        // The release happens when the writer leaves this scope; the refusal armed here makes it
        // fail, and the failure is shown as an exclamation notice under the application's title.
        testsupport::RefuseNextLibraryRelease();
    }
    ASSERT_EQ(notifier.Entries().size(), 1u);
    EXPECT_EQ(notifier.Entries()[0].text, file + " unloading failed.");
    EXPECT_EQ(notifier.Entries()[0].title, "Ostrel");
    EXPECT_EQ(notifier.Entries()[0].icon, platform::NotifyIcon::Exclamation);
    { PdfWriter quiet; }  // a release that works says nothing
    EXPECT_EQ(notifier.Entries().size(), 1u);
}

TEST_F(PdfReportTest, TablesMoveToANewPageWhole) {
    // Push the instrumentation table towards the foot of the first page,
    // line by line: it is never split across two pages.
    Run(10);
    // Products of 62 to 74 lines, in steps of three, move the table's start down the first page
    // until at some step it no longer fits and must begin on the next page.
    for (int lines = 62; lines <= 74; lines += 3) {
        SCOPED_TRACE(lines);
        std::string product;
        for (int i = 0; i < lines; ++i) product += "line " + std::to_string(i) + "\r\n";
        settings->SetTextProduct(product);
        const std::string pdf = Write("room.pdf");
        for (int page = 1; page <= Pages(pdf); ++page) {
            const std::string text = Sh("pdftotext -f " + std::to_string(page) + " -l " + std::to_string(page) +
                                        " -layout '" + pdf + "' -");
            // "Brand" and "Current Range" belong to the same table, so each page has both or
            // neither; a page with only one of them shows a split table.
            EXPECT_EQ(text.find("Brand") != std::string::npos, text.find("Current Range") != std::string::npos)
                << "page " << page;
        }
    }
}
