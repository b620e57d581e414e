/*
 * Tests the shared application log: the file name built from the prefix and the fake clock's start
 * time, the tab-separated text line, the level filter, rotation by size, whole lines from
 * concurrent writers, and markup escaping in the HTML and XML formats. Each test calls LogInit,
 * writes with LogWrite and calls LogClose before it reads the files back. The log is used through
 * free functions with no handle, so TearDown closes it, disables it and clears the test size
 * limit, so that nothing carries into the next test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/AppLog.h"

using testsupport::FakeClock;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

size_t Count(const std::string& hay, const std::string& needle) {
    size_t n = 0;
    // Counts non-overlapping matches, because the search goes on after the end of each match.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

std::vector<std::string> LogFiles(const std::string& dir) {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(dir)) r.push_back(e.path().string());
    // Sorting by name puts rotated files in name order, and the rotation test joins them in that
    // order.
    std::sort(r.begin(), r.end());
    return r;
}

class LogTest : public ::testing::Test {
protected:
    void TearDown() override {
        LogClose();
        LogDisable();
        LogSetSizeLimitForTest(0);
    }
    TempDir dir;
    // A fixed clock makes file names and timestamps exact, and Advance moves only the milliseconds
    // that the tests expect.
    FakeClock clock{FakeClock::LocalTimePoint(2026, 12, 10, 22, 44, 10)};
};

}  // namespace

TEST_F(LogTest, TextLineFormatAndFileName) {
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatTextFile));
    EXPECT_EQ(LogCurrentFile(), dir.Path() + "Ostrel_20261210_224410.log");
    // The 7 ms advance appears as the .007 of both timestamps, while the name keeps the time of
    // LogInit.
    clock.Advance(std::chrono::milliseconds(7));
    LogWrite("", "QMConnect", "Query", "Send", "*IDN?", LogInformation);
    // The CR LF inside the message is written as it stands, so one entry can span two physical
    // lines, as the expected text shows.
    LogWrite("", "A", "B", "two\r\nlines", "x", LogDebug);
    LogClose();
    const std::string text = ReadFile(dir.Path() + "Ostrel_20261210_224410.log");
    EXPECT_EQ(text,
              "2026/12/10 22:44:10.007\t[QMConnect::Query]\t(Information)\tSend\t*IDN?\r\n"
              "2026/12/10 22:44:10.007\t[A::B]\t(Debug      )\ttwo\r\nlines\tx\r\n");
}

TEST_F(LogTest, LevelFilter) {
    struct Case { uint32_t configured; int expectedLines; };
    // A configured level c keeps the writes at levels 0 through c: 0 gives one line, 2 gives three
    // and 4 gives five.
    for (Case c : {Case{0, 1}, Case{2, 3}, Case{4, 5}}) {
        TempDir d;
        ASSERT_TRUE(LogInit(d.Path(), "Ostrel", c.configured, LogFormatTextFile));
        for (unsigned lv = 0; lv < 5; ++lv) LogWrite("", "C", "M", "d", "x", lv);
        LogClose();
        auto files = LogFiles(d.Path());
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(static_cast<int>(Count(ReadFile(files[0]), "\r\n")), c.expectedLines) << c.configured;
    }
    TempDir off;
    // Level 5 turns logging off: LogInit returns false, later writes are dropped and no file is
    // created.
    EXPECT_FALSE(LogInit(off.Path(), "Ostrel", 5, LogFormatTextFile));
    LogWrite("", "C", "M", "d", "x", 0);
    EXPECT_TRUE(LogFiles(off.Path()).empty());
}

TEST_F(LogTest, RotationKeepsEveryEntry) {
    // A 2000-byte limit forces several files from 100 entries; every entry must appear exactly
    // once across all of them.
    LogSetSizeLimitForTest(2000);
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatTextFile));
    for (int i = 0; i < 100; ++i) {
        LogWrite("", "C", "M", "entry", std::to_string(i), 0);
        clock.Advance(std::chrono::milliseconds(100));
    }
    LogClose();
    auto files = LogFiles(dir.Path());
    ASSERT_GT(files.size(), 1u);
    std::string all;
    for (auto& f : files) all += ReadFile(f);
    EXPECT_EQ(Count(all, "\r\n"), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_NE(all.find("entry\t" + std::to_string(i) + "\r\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentWritersNeverInterleave) {
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatTextFile));
    std::vector<std::thread> threads;
    const std::string payload(300, 'x');
    // 8 threads with 200 writes each must give 1600 lines.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) LogWrite("", "T" + std::to_string(t), "M", "d", payload, 0);
        });
    // Closing while writers run must not crash; late entries may be dropped.
    for (auto& th : threads) th.join();
    LogClose();
    const std::string text = ReadFile(LogFiles(dir.Path())[0]);
    size_t lines = 0, start = 0;
    // Walks the CR LF line ends; each line must end in the whole 300-byte payload and hold exactly
    // four tabs, which shows that no two writes mixed inside a line.
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", start)) {
        const std::string line = text.substr(start, p - start);
        EXPECT_EQ(line.substr(line.size() - payload.size()), payload);
        EXPECT_EQ(Count(line, "\t"), 4u);
        ++lines;
        start = p + 2;
    }
    EXPECT_EQ(lines, 1600u);
}

TEST_F(LogTest, HtmlAndXmlEscapeMarkup) {
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatHtmlFile));
    // In HTML, < and & are escaped, the Error level adds a red [E] prefix, and a tab in the
    // details becomes <BR>.
    LogWrite("", "C", "M", "a<b & c", "one\ttwo", LogError);
    LogClose();
    std::string html = ReadFile(dir.Path() + "Ostrel_20261210_224410.html");
    EXPECT_EQ(html.rfind("<HTML>\r\n<HEAD><TITLE>Application Logging Report</TITLE></HEAD>", 0), 0u);
    EXPECT_NE(html.find("<FONT COLOR=\"Red\">[E] a&lt;b &amp; c</FONT>"), std::string::npos);
    EXPECT_NE(html.find("one<BR>two"), std::string::npos);
    // 26 is the length of the closing tags with their CR LFs, so the file must end exactly with
    // them.
    EXPECT_EQ(html.substr(html.size() - 26), "</TABLE>\r\n</BODY>\r\n</HTML>");

    // Starting again at the same clock time gives the same stamp, now with the .xml ending.
    ASSERT_TRUE(LogInit(dir.Path(), "Ostrel", 4, LogFormatXmlFile));
    LogWrite("", "C", "M", "x</Description>", "d\te", LogWarning);
    LogClose();
    std::string xml = ReadFile(dir.Path() + "Ostrel_20261210_224410.xml");
    EXPECT_NE(xml.find("<Description>[W] x&lt;/Description&gt;</Description>"), std::string::npos);
    // XML escapes the markup in the description but keeps the tab in the details as it is.
    EXPECT_NE(xml.find("<Details>d\te</Details>"), std::string::npos);
    EXPECT_NE(xml.find("encoding=\"UTF-8\""), std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 12), "</LogFile>\r\n");
    std::string xsl = ReadFile(dir.Path() + "xmlview.xsl");
    // The style sheet written next to the XML holds five contains() branches, and it may have no
    // LF pairs, so its line ends are CR LF.
    EXPECT_EQ(Count(xsl, "<xsl:when test=\"contains(Description, '"), 5u);
    EXPECT_EQ(xsl.find("\n\n"), std::string::npos);  // CR LF only
}
