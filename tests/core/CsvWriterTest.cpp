// The CSV data file against golden files, one per edition and procedure, and
// its failure paths. OSTREL_UPDATE_GOLDEN=1 rewrites the golden files.
#include <sys/stat.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/ReportData.h"
#include "core/TrendPoints.h"
#include "platform/FileError.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string GoldenPath(const std::string& name) {
    const char* src = std::getenv("OSTREL_SOURCE_DIR");
    return std::string(src ? src : ".") + "/tests/core/data/csv/" + name;
}

// The identity and a run of the standard's procedure with LR, CA and SP1.
void FillIdentity(ReportData& rd, int standard = 1) {
    rd.SetConditions({.standard = standard, .period = 900, .cycle = 60, .methods = {true, true, true, false, false},
                      .range = "500mA"});
    rd.model = "QM640";
    rd.serialNumber = "C3QM00417";
    rd.firmwareVersion = "F1.02";
    rd.startTime = ReportDateTime{2026, 12, 6, 12, 9, 5, 7, 0};
    rd.voltageRange = "300V";
    rd.updateRate = "0.25S";
    rd.thdInReply = 1;
}

// Samples every `step` seconds from the first step on.
void FillSamples(ReportData& rd, int count, double step = 2.5) {
    for (int i = 1; i <= count; ++i) {
        MeasSample s;
        s.time = step * i;
        s.voltage = 230.125;
        s.frequency = 50.0;
        s.thd = 0.75;
        s.crestFactorU = 1.41;
        s.crestFactorI = 2.5;
        s.power = 4.5 + 0.001 * i;
        s.energy = 0.00125 * i;
        s.powerFactor = 0.5;
        s.apparentPower = 9.0;
        rd.AppendSample(s);
    }
}

struct CsvCase {
    const char* golden;
    const char* standardText;
    int standard, qm2900, samples;
    unsigned bits;
    bool curves;
    double step = 2.5;  // seconds; some rows fall on whole multiples of 10 s
};

TrendCurves TwoPointCurves() {
    TrendCurves c;
    c.lr = {{0.25f, 0.05f, 10, 0, 0}, {0.125f, 0.05f, 20, 1, 0}};
    c.sp1 = {{1.5f, 0.045f, 10, 0, 0}, {std::numeric_limits<float>::quiet_NaN(), 0.045f, 20, 0, 0}};
    c.ca = {{4.51f, 4.5f, 4.52f, 4.49f, 10, 0, 1}};
    return c;
}

TEST(CsvFile, MatchesTheGoldenFileOfEachProcedure) {
    const CsvCase cases[] = {
        {"first-edition.csv", "IEC62301 Ed.1", 0, 0, 5, ReportData::BitMeasurePeriod, false},
        {"ed2-manual.csv", "IEC62301 Ed.2(Manual)", 2, 0, 5, ReportData::BitMeasurePeriod, false},
        // Trend columns: LR, CA and SP1 have points; a point without a value stays empty.
        {"ed2-auto-trend.csv", "IEC62301 Ed.2(Auto)", 1, 0, 9, ReportData::BitLR, true},
        // Quarter-second updates: a trend point only at 10.000 and 20.000, not at
        // 10.25 .. 10.75 whose whole seconds are a multiple of ten.
        {"ed2-auto-quarter-second.csv", "IEC62301 Ed.2(Auto)", 1, 0, 84, ReportData::BitLR, true, 0.25},
        // Another standard's automatic procedure: no trend columns; a stop by a
        // communication error names this run's cause.
        {"jis-auto-qm2900.csv", "JIS C62301:2016(Auto)", 5, 1, 3, ReportData::BitCommError, true},
        // A run that stored nothing: no undefined value anywhere.
        {"ed2-auto-empty.csv", "IEC62301 Ed.2(Auto)", 1, 0, 0, ReportData::BitUserStop, false},
    };
    testsupport::TempDir dir;
    const bool update = std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr;
    for (const CsvCase& c : cases) {
        SCOPED_TRACE(c.golden);
        ReportData rd;
        FillIdentity(rd, c.standard);
        if (c.qm2900) rd.SetMeterGroup(5, 0);
        FillSamples(rd, c.samples, c.step);
        rd.resultBits = c.bits;
        const std::string path = dir.Path() + c.golden;
        ASSERT_EQ(rd.WriteCsv(path, c.standardText, c.curves ? TwoPointCurves() : TrendCurves{}), 1);
        const std::string got = ReadFile(path);
        if (update) std::ofstream(GoldenPath(c.golden), std::ios::binary) << got;
        EXPECT_EQ(got, ReadFile(GoldenPath(c.golden)));
        EXPECT_EQ(got.find("nan"), std::string::npos);
        EXPECT_EQ(got.find("inf"), std::string::npos);
        // Every line ends in CR LF.
        for (size_t i = got.find('\n'); i != std::string::npos; i = got.find('\n', i + 1))
            ASSERT_EQ(got[i - 1], '\r') << "at " << i;
    }
}

TEST(CsvFile, SplitRangeUnitPutsACommaBeforeTheFirstLetter) {
    const struct {
        const char *in, *out;
    } cases[] = {{"20A", "20,A"}, {"500mA", "500,mA"}, {"0.25S", "0.25,S"}, {"200MS", "200,MS"},
                 {"50mV ", "50,mV "}, {"1000", "1000"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(ReportData::SplitRangeUnit(c.in), c.out);
}

TEST(CsvFile, ReplacesAnExistingFile) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "MeasData.csv";
    std::ofstream(path) << "old contents that are longer than nothing\n";
    ReportData rd;
    FillIdentity(rd);
    FillSamples(rd, 1);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(rd.WriteCsv(path, "x", {}), 1);
    EXPECT_EQ(ReadFile(path).rfind("**INFO_BEGIN**\r\n", 0), 0u);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A read-only file is not replaced.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    const std::string before = ReadFile(path);
    platform::ClearFileError();
    EXPECT_EQ(rd.WriteCsv(path, "y", {}), 0);
    EXPECT_EQ(platform::LastFileError(), EACCES);
    EXPECT_EQ(ReadFile(path), before);
}

// Saved means this run's CSV file was written: a failed write leaves the run
// unsaved, and every new run is unsaved again.
TEST(CsvFile, OnlyAWrittenFileSavesTheRun) {
    testsupport::TempDir dir;
    ReportData rd;
    FillIdentity(rd);
    rd.ResetForStart();
    EXPECT_FALSE(rd.HasUnsavedData());  // nothing measured, nothing to lose
    FillSamples(rd, 3);
    EXPECT_TRUE(rd.HasUnsavedData());
    EXPECT_EQ(rd.WriteCsv(dir.Path() + "no/such/folder.csv", "x", {}), 0);
    EXPECT_TRUE(rd.HasUnsavedData());
    // So does a save that fails at its last step, the flush to disk or the
    // rename over the target; the cause is kept for the message.
    using testsupport::FailingCommit;
    const struct {
        FailingCommit::Step step;
        int err;
        const char* cause;
    } lastSteps[] = {{FailingCommit::Flush, ENOSPC, "the disk is full"},
                     {FailingCommit::Rename, EACCES, "permission denied"}};
    for (const auto& c : lastSteps) {
        SCOPED_TRACE(c.cause);
        FailingCommit failing(c.step, c.err);
        platform::ClearFileError();
        EXPECT_EQ(rd.WriteCsv(dir.Path() + "a.csv", "x", {}), 0);
        EXPECT_TRUE(rd.HasUnsavedData());
        EXPECT_EQ(platform::FileErrorCause(platform::LastFileError()), c.cause);
        EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    }
    ASSERT_EQ(rd.WriteCsv(dir.Path() + "a.csv", "x", {}), 1);
    EXPECT_FALSE(rd.HasUnsavedData());
    rd.ResetForStart();
    FillSamples(rd, 3);
    EXPECT_TRUE(rd.HasUnsavedData());
}

// A write that fails half-way returns failure and leaves the earlier file as
// it was, and no temporary file behind.
TEST(CsvFile, AFailedWriteKeepsTheEarlierFile) {
    testsupport::TempDir dir;
    const std::string path = dir.Path() + "MeasData.csv";
    std::ofstream(path) << "earlier run\r\n";
    ReportData rd;
    FillIdentity(rd);
    FillSamples(rd, 20000);

    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = rd.WriteCsv(path, "x", {});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(platform::LastFileError(), EFBIG);
    EXPECT_EQ(ReadFile(path), "earlier run\r\n");
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1);
    EXPECT_EQ(rd.WriteCsv(dir.Path() + "no/such/folder.csv", "x", {}), 0);
    EXPECT_EQ(platform::LastFileError(), ENOENT);
}

}  // namespace
