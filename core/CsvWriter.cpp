// The CSV data file: header block, column line, one row per sample, and for
// the second edition's automatic procedure the stability graphs' points.
// Lines end in CR LF and numbers are written in the C locale, whatever locale
// the program runs under, so the file reads the same everywhere. A value that
// is not finite is left empty rather than written as "nan" or "inf".
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ReportData.h"
#include "core/TrendPoints.h"
#include "platform/FileError.h"
#include "platform/ReplaceFile.h"

namespace {

// Collects the file's text in memory and writes it out in pieces of about 1 MiB. After the first
// write failure ok_ stays false and every later Flush writes nothing, so the caller need only
// check the final Flush.
class CsvOut {
public:
    // The extra 4096 bytes let the last line that pushes the buffer past a chunk usually fit
    // without reallocating.
    explicit CsvOut(int fd) : fd_(fd) { buf_.reserve(kChunk + 4096); }
    bool ok() const { return ok_; }
    void Text(const std::string& s) { buf_ += s; }
    void Text(const char* s) { buf_ += s; }
    void Char(char c) { buf_ += c; }
    void Fixed(double v, int decimals) {
        // Writes nothing for NaN or infinity, which leaves the field empty between its commas.
        if (!std::isfinite(v)) return;
        // Enough for any finite double in fixed form: at most 309 integer digits, plus sign, point
        // and the six decimals used here. If to_chars still fails, nothing is appended.
        char tmp[400];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, decimals);
        if (r.ec == std::errc()) buf_.append(tmp, r.ptr);
    }
    void Int(long long v) {
        // Any long long fits in 20 characters, sign included.
        char tmp[24];
        auto r = std::to_chars(tmp, tmp + sizeof tmp, v);
        buf_.append(tmp, r.ptr);
    }
    void EndLine() {
        buf_ += "\r\n";
        // Flushes only at a line end, once the buffer holds at least one chunk.
        if (buf_.size() >= kChunk) Flush();
    }
    bool Flush() {
        size_t done = 0;
        // Retries after EINTR and after partial writes until the whole buffer is written or a
        // write fails.
        while (ok_ && done < buf_.size()) {
            ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A write that returns 0 is recorded as ENOSPC, since it gives no errno of its own.
            if (n <= 0) {
                platform::NoteFileError(n < 0 ? errno : ENOSPC);
                ok_ = false;
            } else {
                done += static_cast<size_t>(n);
            }
        }
        // The buffer is cleared even after a failure, so text added later is dropped at the next
        // flush.
        buf_.clear();
        return ok_;
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    int fd_;
    bool ok_ = true;
    std::string buf_;
};

void NameValue(CsvOut& o, const char* name, const std::string& value) {
    o.Text(name);
    o.Char(',');
    o.Text(value);
    o.EndLine();
}

void NameInt(CsvOut& o, const char* name, long long value) {
    o.Text(name);
    o.Char(',');
    o.Int(value);
    o.EndLine();
}

// The text a method carries on the rows until its next point.
std::string PointText(const StabilityPoint& p) {
    std::string s;
    char b[400];
    for (float v : {p.value, p.limit}) {
        s += ',';
        if (!std::isfinite(v)) continue;
        auto r = std::to_chars(b, b + sizeof b, static_cast<double>(v), std::chars_format::fixed, 6);
        s.append(b, r.ptr);
    }
    return s;
}

std::string PointText(const AveragePoint& p) {
    std::string s;
    char b[400];
    for (float v : {p.highest, p.lowest, p.upper, p.lower}) {
        s += ',';
        if (!std::isfinite(v)) continue;
        auto r = std::to_chars(b, b + sizeof b, static_cast<double>(v), std::chars_format::fixed, 6);
        s.append(b, r.ptr);
    }
    return s;
}

// Reading position and current text of one method's points.
template <typename Point>
struct Reader {
    // Keeps a pointer to the vector, so the vector must outlive the Reader.
    explicit Reader(const std::vector<Point>& p) : points(&p) {}
    const std::vector<Point>* points;
    size_t next = 0;
    std::string text;
    // Once the points run out, text keeps the last point's values, so later rows repeat them.
    void Take() {
        if (next < points->size()) text = PointText((*points)[next++]);
    }
};

}  // namespace

// Inserts a comma before the first letter, for example "100mA" becomes "100,mA". A text with no
// letter is returned unchanged.
std::string ReportData::SplitRangeUnit(const std::string& range) {
    for (size_t i = 0; i < range.size(); ++i) {
        const char c = range[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return range.substr(0, i) + "," + range.substr(i);
    }
    return range;
}

// The entries of hasPoints must be 0 or 1. The titles follow the order LR, CA, SP1, SP2, SAE, the
// same order WriteCsv uses for the rows' point texts.
void ReportData::AppendTrendHeader(std::string& line, const int hasPoints[5]) {
    static constexpr const char* kTitles[5] = {
        ",LR-MeasurePower,LR-Threshold",
        ",CA-AverageMaximum,CA-AverageMinimum,CA-ThresholdMaximum,CA-ThresholdMinimum",
        ",SP1-MeasurePower,SP1-Threshold",
        ",SP2-MeasurePower,SP2-Threshold",
        ",SAE-MeasurePower,SAE-Threshold",
    };
    for (int i = 0; i < 5; ++i)
        if (hasPoints[i] == 1) line += kTitles[i];
}

int ReportData::WriteCsv(const std::string& path, const std::string& standardText, const TrendCurves& curves) const {
    const std::string temp = platform::CreateTempBeside(path);
    // An empty name means no temporary file exists, so nothing is written.
    if (temp.empty()) return 0;
    // Opened without O_CREAT, so the file CreateTempBeside made must already exist. The target
    // path is touched only at the commit.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        platform::NoteFileError(errno);
        platform::DiscardTempFile(temp);
        return 0;
    }

    // Samples and statistics are each taken once, before any text is written.
    const std::vector<MeasSample> rows = CopySamples();
    const ReportStatistics stats = GetStatistics();
    const int hasPoints[5] = {!curves.lr.empty(), !curves.ca.empty(), !curves.sp1.empty(), !curves.sp2.empty(),
                              !curves.sae.empty()};
    // Trend columns appear only for standard family 2 outside fixed-period mode, and only when at
    // least one curve has points.
    const bool trendColumns = standardFamily == 2 && fixedPeriodMode == 0 &&
                              (hasPoints[0] || hasPoints[1] || hasPoints[2] || hasPoints[3] || hasPoints[4]);
    const bool thdColumn = !(groupQM140 || groupQM2900 || thdInReply == 0);

    CsvOut o(fd);
    o.Text("**INFO_BEGIN**");
    o.EndLine();
    NameValue(o, "Model", model);
    NameValue(o, "Serial Number", serialNumber);
    NameValue(o, "Version", firmwareVersion);
    o.Text("Start Time");
    for (int v : {startTime.year, startTime.month, startTime.day, startTime.hour, startTime.minute, startTime.second}) {
        o.Char(',');
        o.Int(v);
    }
    o.EndLine();
    NameValue(o, "Voltage Range", SplitRangeUnit(voltageRange));
    NameValue(o, "Current Range", SplitRangeUnit(currentRange));
    // Any value of crestFactor6 other than 1 is written as 3.
    NameInt(o, "Crest Factor", crestFactor6 == 1 ? 6 : 3);
    NameValue(o, "Update Rate", SplitRangeUnit(updateRate));
    NameValue(o, "Standard", standardText);
    if (fixedPeriodMode == 1) NameInt(o, "Period Time", periodTime);
    if (standardFamily != 1) {
        NameInt(o, "Cycle Time", cycleTime);
        if (fixedPeriodMode == 0) {
            o.Text("Algorithm");
            const int enables[5] = {enableLR, enableCA, enableSP1, enableSP2, enableSAE};
            static constexpr const char* kNames[5] = {",LR", ",CA", ",SP1", ",SP2", ",SAE"};
            for (int i = 0; i < 5; ++i)
                if (enables[i]) o.Text(kNames[i]);
            o.EndLine();
        }
        // From this run's result bits, never from a text an earlier run left.
        NameValue(o, "Stop Factor", StopFactorText(resultBits.load()));
        if (fixedPeriodMode == 0) {
            // With no sample the newest time is the store's last time (0).
            o.Text("Valid Period,");
            o.Fixed(stats.validStart, 6);
            o.Text(", ");
            o.Fixed(stats.lastTime, 6);
            o.EndLine();
        }
    }
    o.Text("**INFO_END**");
    o.EndLine();
    o.Text("**DATA_BEGIN**");
    o.EndLine();

    // Ten fixed columns; every row writes exactly ten values before any trend fields.
    std::string columns =
        "Time,Test Voltage(V),Test Frequency(Hz),THD,Crest Factor U,Crest Factor I,Power(W),Accumulated "
        "Energy(Wh),Real Power Factor,Apparent Power(VA)";
    if (trendColumns) {
        columns += ",TrendCount";
        AppendTrendHeader(columns, hasPoints);
    }
    o.Text(columns);
    o.EndLine();

    Reader<StabilityPoint> lr(curves.lr), sp1(curves.sp1), sp2(curves.sp2), sae(curves.sae);
    Reader<AveragePoint> ca(curves.ca);
    long long trendCount = 0;
    for (const MeasSample& s : rows) {
        o.Fixed(s.time, 3);
        for (double v : {s.voltage, s.frequency}) {
            o.Char(',');
            o.Fixed(v, 6);
        }
        o.Char(',');
        if (thdColumn)
            o.Fixed(s.thd, 6);
        else
            o.Text("---");
        for (double v : {s.crestFactorU, s.crestFactorI, s.power, s.energy, s.powerFactor, s.apparentPower}) {
            o.Char(',');
            o.Fixed(v, 6);
        }
        if (trendColumns) {
            // Every curve moves to its next point on each row whose time is an exact multiple of
            // 10 s. For example, rows at 0, 10 and 20 s give TrendCount 1, 2 and 3, while a row at
            // 10.0005 s moves nothing.
            if (std::fmod(s.time, 10.0) == 0) {
                ++trendCount;
                lr.Take();
                ca.Take();
                sp1.Take();
                sp2.Take();
                sae.Take();
            }
            o.Char(',');
            o.Int(trendCount);
            // Must follow the same order as the titles in AppendTrendHeader.
            for (const std::string* t : {&lr.text, &ca.text, &sp1.text, &sp2.text, &sae.text}) o.Text(*t);
        }
        o.EndLine();
    }
    o.Text("**DATA_END**");
    o.EndLine();

    const bool written = o.Flush();
    const bool closed = ::close(fd) == 0;
    // A close error is recorded only when writing succeeded, so the first error is the one kept.
    if (written && !closed) platform::NoteFileError(errno);
    if (!written || !closed) {
        platform::DiscardTempFile(temp);
        return 0;
    }
    // MarkSaved runs only after the temporary file has replaced path.
    if (!platform::CommitTempFile(temp, path)) return 0;
    MarkSaved();
    return 1;
}
