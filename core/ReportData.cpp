/*
 * Turns the meter's text replies into stored samples and keeps the run's statistics, with every
 * shared field guarded by dataMutex. SetMeterGroup and SetUpdateRate must run first: the group
 * flags pick the reply format, and the update interval sets each sample's sub-second time.
 * ParseSample clears NAN and INF from a reply and passes it to the group's scanner. StoreSample
 * then appends the sample and widens the power and crest-factor extremes. OnStabilized recomputes
 * those statistics from validStart, ResetForStart and DiscardRun clear them between runs, and the
 * accessors return copies taken under the lock.
 */
#include "core/ReportData.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string_view>

#include "core/AppLog.h"
#include "core/MeterFamilies.h"
#include "core/NameTables.h"
#include "core/NumberText.h"
#include "core/ReportText.h"
#include "platform/Clock.h"

using reporttext::FormatFixed;

namespace {

constexpr double kInvalidReading = 9.9e37;  // the meter's marker of an invalid reading
// Starting value for the minimum power, so the first real power always replaces it.
constexpr double kLargest = std::numeric_limits<double>::max();

// The meter writes an unreadable value as "NAN" or "INF".
bool HasNanOrInf(std::string_view r) {
    // The search is case-sensitive and matches anywhere in the text, so "INF" inside a longer
    // field counts too.
    return r.find("NAN") != std::string_view::npos || r.find("INF") != std::string_view::npos;
}

void ReplaceAll(std::string& r, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement is never scanned again;
    // "NAN,NAN" with "0.0" takes two passes and gives "0.0,0.0".
    for (size_t at = r.find(from); at != std::string::npos; at = r.find(from, at + to.size()))
        r.replace(at, from.size(), to);
}

// Scans a numeric reply the way "%lf,%lf,...,%d" does, in the C locale: each
// field may start with white space, fields are separated by exactly one ",".
// kinds holds 'f' (a finite double) or 'd' (an int) per field. Only a reply
// with exactly that many fields is taken: a further "," means the meter sends
// other items than the parser expects, and every value would be misread.
bool ScanReply(const std::string& reply, const char* kinds, double* out) {
    // An empty reply, or one longer than MaxReplyLength, is rejected before any field is read.
    if (reply.empty() || reply.size() > ReportData::MaxReplyLength) return false;
    const char* p = reply.data();
    const char* const end = p + reply.size();
    for (size_t k = 0; kinds[k] != '\0'; ++k) {
        // Every field after the first needs exactly one comma in front of it; "1,,2" fails because
        // the empty field does not scan.
        if (k > 0) {
            if (p == end || *p != ',') return false;
            ++p;
        }
        const char* next = nullptr;
        if (kinds[k] == 'd') {
            int v = 0;
            if (!reporttext::ScanInt(p, end, v, next)) return false;
            // An int field is stored as a double so that callers index one array; the parsers
            // truncate it back with static_cast.
            out[k] = v;
        } else {
            double v = 0;
            if (!reporttext::ScanDouble(p, end, v, next)) return false;
            out[k] = v;
        }
        p = next;
    }
    // Text after the last field is accepted if it holds no comma: kinds "ffd" takes "1.5,2,3\n"
    // but rejects "1.5,2,3,4".
    return std::string_view(p, end - p).find(',') == std::string_view::npos;
}

void Log(const char* method, const std::string& description, const std::string& details, unsigned level) {
    LogWrite("", "ReportData", method, description, details, level);
}

int TruncToInt(double v) {
    // NaN is the only value unequal to itself and maps to 0. Values outside int clamp to its
    // limits: 3e9 gives INT_MAX.
    if (!(v == v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

std::string TrimLineEnd(const std::string& r) {
    size_t n = r.size();
    while (n > 0 && (r[n - 1] == '\r' || r[n - 1] == '\n')) --n;
    return r.substr(0, n);
}

}  // namespace

ReportData::ReportData() = default;
ReportData::~ReportData() = default;

// ---- identification -------------------------------------------------------

void ReportData::ParseIdn(const std::string& reply) {
    // Each take() removes one comma-ended field. Without a comma it returns empty and leaves r
    // whole, so everything left goes to firmwareVersion. "MAKER,QM640,123,1.02" gives maker
    // "MAKER", model "QM640", serial "123" and "1.02" through numtext::Trim.
    std::string r = reply;
    auto take = [&r]() {
        const size_t comma = r.find(',');
        if (comma == std::string::npos) return std::string();
        std::string field = r.substr(0, comma);
        r.erase(0, comma + 1);
        return field;
    };
    maker = take();
    model = take();
    serialNumber = take();
    firmwareVersion = numtext::Trim(r);
}

// ---- numeric replies --------------------------------------------------------

int ReportData::ParseSample(const std::string& reply) {
    // The length check comes before the copy below.
    if (reply.size() > MaxReplyLength) return 0;
    // "NAN" reads as 0.0 in a value, but a time that is not a number is unreadable.
    std::string_view time;
    // The time is checked before the replacement, because a time replaced by 0.0 would read as a
    // valid zero-second reply.
    if (TimeFields(reply, time) && HasNanOrInf(time)) return 0;
    std::string r = reply;
    // Values become 0.0 so that the scanner, which takes only finite doubles, still accepts the
    // rest of the reply.
    ReplaceAll(r, "NAN", "0.0");
    ReplaceAll(r, "INF", "0.0");
    int result = 0;
    // With no group flag set, result stays 0 and the reply is dropped.
    if (groupQM140)
        result = ParseSample140(r);
    else if (groupQM2900)
        result = ParseSample2900(r);
    else if (groupQM640 || groupQM520 || groupQM4300 || groupQM6700 || groupQM8400)
        result = thdInReply == 1 ? ParseSampleThd(r) : ParseSampleStd(r);
    // A reply before 0.1 s also returns 1 without storing a sample, and it still marks the run as
    // having measured data.
    if (result == 1) hasMeasuredData_.store(1);
    return result;
}

double ReportData::SampleTime(long long wholeSeconds) const {
    // Whole seconds plus the sub-second count times the update interval: 12 s, count 3 and
    // interval 0.2 give 12.6.
    return static_cast<double>(wholeSeconds) + subSecondCount * updateInterval;
}

int ReportData::ParseSample140(const std::string& reply) {
    double v[12];
    // Nine values come first, then hours, minutes and seconds. Hours 1, minutes 2, seconds 3 give
    // 3723 s.
    if (!ScanReply(reply, "fffffffffddd", v)) return 0;
    const long long seconds =
        static_cast<long long>(v[9]) * 3600 + static_cast<long long>(v[10]) * 60 + static_cast<long long>(v[11]);
    const double t = SampleTime(seconds);
    // A reply at the integration start counts as read but stores nothing.
    if (t < 0.1) return 1;
    const double u = v[0], i = v[1], p = v[2];
    // U is a divisor of the crest factor below, so U == 0 rejects the reply. I == 0 only sets the
    // current crest factor to 0.
    if (p >= kInvalidReading || u == 0) return 0;
    MeasSample s;
    s.time = t;
    s.voltage = u;
    s.apparentPower = v[3];
    s.powerFactor = v[4];
    s.frequency = v[5];
    s.energy = v[6];
    s.power = p;
    s.crestFactorU = std::fabs(v[7]) / u;
    s.crestFactorI = i != 0 ? std::fabs(v[8]) / i : 0;
    s.thd = 0;
    return StoreSample(s, 0, false);
}

// The three formats without hours and minutes share the item order after the
// optional THD: CF U, CF I, P, Wh, f, U, S, PF, seconds.
int ReportData::ParseSecondsFormat(const std::string& reply, bool withThd) {
    double fields[10];
    if (!ScanReply(reply, withThd ? "fffffffffd" : "ffffffffd", fields)) return 0;
    // With THD, field 0 is the THD and the remaining items shift by one, so v[0..8] have the same
    // meaning in both formats.
    const double* v = withThd ? fields + 1 : fields;
    const double t = SampleTime(static_cast<long long>(v[8]));
    if (t < 0.1) return 1;
    // An invalid power marker rejects the whole sample.
    if (v[2] >= kInvalidReading) return 0;
    MeasSample s;
    s.crestFactorU = v[0];
    s.crestFactorI = v[1];
    s.power = v[2];
    s.energy = v[3];
    s.frequency = v[4];
    s.voltage = v[5];
    s.apparentPower = v[6];
    s.powerFactor = v[7];
    s.time = t;
    s.thd = 0;
    if (!withThd) return StoreSample(s, 0, false);
    // The meter's THD settles only after the first seconds of integration.
    const bool thdSettled = t >= 6.0;
    // Updated on each THD reply. Before 6 s, s.thd stays 0 and StoreSample does not raise the
    // run's THD.
    appThdValid_.store(thdSettled ? 1 : 0);
    if (thdSettled) s.thd = fields[0];
    return StoreSample(s, s.thd, thdSettled);
}

// The QM2900 reply carries no THD; it comes from the harmonics query.
int ReportData::ParseSample2900(const std::string& reply) { return ParseSecondsFormat(reply, false); }
int ReportData::ParseSampleStd(const std::string& reply) { return ParseSecondsFormat(reply, false); }
int ReportData::ParseSampleThd(const std::string& reply) { return ParseSecondsFormat(reply, true); }

int ReportData::StoreSample(MeasSample& s, double replyThd, bool raiseThd) {
    // An invalid power-factor marker is stored as 0 rather than rejecting the sample.
    if (s.powerFactor >= kInvalidReading) s.powerFactor = 0;
    std::lock_guard<std::mutex> lock(dataMutex);
    lastTime = s.time;
    // The run's THD only rises, so it holds the largest settled value.
    if (raiseThd && replyThd > thd) thd = replyThd;
    UpdateStatisticsLocked(s.crestFactorU, s.power);
    // The negated comparison also clears the flag for a NaN time. Only ClearSamplesLocked sets it
    // back.
    if (!samples.empty() && !(s.time >= samples.back().time)) timesAscending = false;
    samples.push_back(s);
    return 1;
}

void ReportData::AppendSample(const MeasSample& sample) {
    // Works on a copy, because StoreSample may rewrite the power factor.
    MeasSample s = sample;
    StoreSample(s, 0, false);
}

// The time fields of a numeric reply: what follows the value fields of the
// group's format (each up to and including its comma). False without a group.
bool ReportData::TimeFields(std::string_view reply, std::string_view& rest) const {
    // The number of value fields before the time, in each format: 9 for QM140 (then h,m,s), 8 for
    // QM2900, and 9 or 8 for the other groups depending on thdInReply.
    int skip = 0;
    if (groupQM140)
        skip = 9;
    else if (groupQM2900)
        skip = 8;
    else if (groupQM640 || groupQM520 || groupQM4300 || groupQM6700 || groupQM8400)
        skip = thdInReply == 1 ? 9 : 8;
    else
        return false;
    rest = reply;
    for (int k = 0; k < skip; ++k) {
        const size_t comma = rest.find(',');
        // With fewer commas than expected, rest is left at the last field found, not emptied.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return true;
}

int ReportData::ParseElapsedTime(const std::string& reply) {
    std::string_view rest;
    if (!TimeFields(reply, rest) || reply.size() > MaxReplyLength) return -1;
    if (rest.empty() || HasNanOrInf(rest)) return -1;
    long long seconds = 0;
    if (groupQM140) {
        // Each part within int, so that the sum below stays exact.
        long long part[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            // Each part is clamped to int, so part[0] * 3600 cannot overflow long long. "01,02,03"
            // gives 3723.
            part[k] = numtext::ParseLeadingIntClamped(rest);
            const size_t comma = rest.find(',');
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        seconds = part[0] * 3600 + part[1] * 60 + part[2];
    } else {
        seconds = numtext::ParseLeadingInt(rest);
    }
    // -1 is the failure value; a time beyond int cannot come from a sane meter.
    if (seconds > std::numeric_limits<int>::max() || seconds < std::numeric_limits<int>::min()) return -1;
    // The parsed time is kept in replySeconds as well as returned.
    replySeconds = static_cast<int>(seconds);
    return replySeconds;
}

int ReportData::ParseHarm140(const std::string& reply) {
    Log("ParseHarm140", "HARM140: " + TrimLineEnd(reply), "", LogDebug);
    if (HasNanOrInf(reply)) return 0;
    std::string_view r(reply);
    // The first field is skipped, and orders 1 to 13 are read from the fields after it. A value
    // counts only if a comma follows it; from the first missing comma on, that order and all later
    // ones read as 0.
    const size_t first = r.find(',');
    r = first == std::string_view::npos ? std::string_view() : r.substr(first + 1);
    double fundamental = 0, squares = 0;
    bool more = true;
    for (int order = 1; order <= 13; ++order) {
        double value = 0;
        const size_t comma = more ? r.find(',') : std::string_view::npos;
        if (comma == std::string_view::npos) {
            more = false;
        } else {
            value = reporttext::LeadingDouble(r.substr(0, comma));
            r.remove_prefix(comma + 1);
        }
        if (order == 1)
            fundamental = value;
        else
            squares += value * value;
    }
    // THD in percent is the root of the squared orders 2..13 over the fundamental. Fundamental 10
    // with order 3 at 0.3 and order 5 at 0.4 gives sqrt(0.25) / 10 * 100 = 5 %. A zero fundamental
    // gives 0.
    const double value = fundamental == 0 ? 0 : std::sqrt(squares) / fundamental * 100;
    std::lock_guard<std::mutex> lock(dataMutex);
    // Unlike StoreSample, the harmonics query overwrites the THD instead of keeping a maximum.
    thd = value;
    thdValid = 1;
    return 1;
}

int ReportData::ParseHarm2900(const std::string& reply) {
    Log("ParseHarm2900", "HARM2900: " + TrimLineEnd(reply), "", LogDebug);
    if (HasNanOrInf(reply)) return 0;
    // The whole reply is read as one leading number.
    const double value = reporttext::LeadingDouble(reply);
    std::lock_guard<std::mutex> lock(dataMutex);
    thd = value;
    thdValid = 1;
    return 1;
}

// ---- statistics -------------------------------------------------------------

void ReportData::UpdateStatistics(double crestFactorU, double power) {
    std::lock_guard<std::mutex> lock(dataMutex);
    UpdateStatisticsLocked(crestFactorU, power);
}

void ReportData::UpdateStatisticsLocked(double c, double p) {
    if (c > maxCrestFactorU) maxCrestFactorU = c;
    if (c < minCrestFactorU) minCrestFactorU = c;
    if (p > maxPower) maxPower = p;
    if (p < minPower) minPower = p;
    // Relative power spread in percent: max 100 and min 95 give 5 %. maxVariation keeps the
    // largest value seen.
    const double variation = maxPower == 0 ? 0 : (maxPower - minPower) / maxPower * 100;
    if (variation > maxVariation) maxVariation = variation;
}

void ReportData::OnStabilized() {
    std::lock_guard<std::mutex> lock(dataMutex);
    // Finds the first sample at or after validStart; samples before it are left out of the
    // statistics.
    size_t first = 0;
    while (first < samples.size() && samples[first].time < validStart) ++first;
    // validStart never lies past the newest sample after a stable judgement;
    // should it, the run's statistics stay as they are.
    if (first == samples.size()) return;
    // The statistics restart from the stable start. firstValidEnergy and firstValidTime mark where
    // the averaging begins.
    maxPower = 0;
    maxCrestFactorU = 0;
    minPower = kLargest;
    minCrestFactorU = kLargest;
    maxVariation = 0;
    firstValidEnergy = samples[first].energy;
    firstValidTime = samples[first].time;
    for (size_t k = first; k < samples.size(); ++k) UpdateStatisticsLocked(samples[k].crestFactorU, samples[k].power);
    // QM140 and QM2900 take their THD from the harmonics query, not from the samples, so theirs
    // stays as it is.
    if (!groupQM140 && !groupQM2900) {
        thd = 0;
        for (size_t k = first; k < samples.size(); ++k)
            if (samples[k].thd > thd) thd = samples[k].thd;
    }
}

void ReportData::ClearSamplesLocked() {
    samples.clear();
    // A new sample list has no shared snapshot, and its times count as ascending again.
    snapshotShared = 0;
    timesAscending = true;
}

void ReportData::ResetStatisticsLocked() {
    snapshotReady = 0;
    lastTime = 0;
    validStart = 0;
    thd = 0;
    maxCrestFactorU = 0;
    maxVariation = 0;
    maxPower = 0;
    firstValidEnergy = 0;
    // Without a stable judgement the report averages over the whole run.
    firstValidTime = 0;
    // Any real crest factor below 5000 replaces this value, while OnStabilized restarts it from
    // kLargest.
    minCrestFactorU = 5000.0;
    minPower = kLargest;
    thdValid = 0;
}

void ReportData::ResetForStart() {
    std::lock_guard<std::mutex> lock(dataMutex);
    ClearSamplesLocked();
    // Room for a three-hour run at the update rate, so the run never reallocates.
    const double perSecond = updateInterval > 0 ? 1.0 / updateInterval : 1.0;
    // Interval 0.2 gives 5 per second and 54064 entries; interval 0 counts as one per second and
    // gives 10864. The total is capped at one million.
    const double expected = std::min(10800.0 * perSecond + 64, 1e6);
    samples.reserve(static_cast<size_t>(expected));
    ResetStatisticsLocked();
    // A start that fails before RUN must not report the previous run's cause.
    resultBits.store(0);
    // runSerial_ numbers the runs; HasUnsavedData compares it with savedRun_.
    ++runSerial_;
    runKept_ = true;
}

void ReportData::DiscardRun() {
    // ClearSampleLists takes dataMutex itself, so it is called outside the locked block that
    // follows.
    ClearSampleLists();
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        ResetStatisticsLocked();
    }
    resultBits.store(0);
    voltageRange.clear();
    startTime = ReportDateTime{};
    hasMeasuredData_ = 0;
    appThdValid_ = 0;
    // The report and files take the Preparation page's conditions again.
    runKept_ = false;
}

// Hands out the THD and clears it; RestoreThd puts a taken reading back.
ReportData::ThdReading ReportData::TakeThd() {
    std::lock_guard<std::mutex> lock(dataMutex);
    const ThdReading r{thd, thdValid};
    thd = 0;
    thdValid = 0;
    return r;
}

void ReportData::RestoreThd(const ThdReading& reading) {
    std::lock_guard<std::mutex> lock(dataMutex);
    thd = reading.thd;
    thdValid = reading.valid;
}

// Data count as unsaved only if samples exist and the run last saved is not the current run.
bool ReportData::HasUnsavedData() const { return SampleCount() > 0 && savedRun_.load() != runSerial_.load(); }

void ReportData::ClearSampleLists() {
    std::lock_guard<std::mutex> lock(dataMutex);
    ClearSamplesLocked();
    snapshot.clear();
}

int ReportData::LoadTrend(const std::string&) { return 1; }

// ---- meter group, update rate, start time ----------------------------------

void ReportData::SetMeterGroup(int code, int thdFlag) {
    // All group flags are cleared first, so at most one is set below.
    groupQM140 = groupQM640 = groupQM520 = groupQM2900 = groupQM4300 = groupQM6700 = groupQM8400 = 0;
    thdInReply = thdFlag;
    // By model group, in the order of ModelNames: the E models share their family's flag.
    int* const flags[] = {&groupQM140,  &groupQM640, &groupQM2900, &groupQM4300, &groupQM6700,
                          &groupQM520,  &groupQM6700, &groupQM520, &groupQM4300, &groupQM8400};
    static_assert(std::size(flags) == ModelNames.size());
    // A code with no group leaves every flag at 0, and ParseSample then rejects every reply.
    if (const int g = ModelGroupOf(code); g >= 0) *flags[g] = 1;
}

void ReportData::SetUpdateRate(int f, int w) {
    const meters::FamilyFacts* facts = meters::FactsOf(f);
    // A family with no facts falls back to the one-second rate.
    const meters::UpdateRate rate = facts ? facts->RateOn(w) : meters::kOneSecond;
    updateRate = rate.text;
    updateInterval = rate.interval;
}

void ReportData::SetStartTime() {
    const platform::LocalTime now = platform::LocalNow();
    using namespace std::chrono;
    const year_month_day ymd{year{now.year}, month{static_cast<unsigned>(now.month)},
                             day{static_cast<unsigned>(now.day)}};
    startTime.year = static_cast<uint16_t>(now.year);
    startTime.month = static_cast<uint16_t>(now.month);
    // c_encoding counts from Sunday as 0. An invalid calendar date leaves the weekday at 0.
    startTime.dayOfWeek = ymd.ok() ? static_cast<uint16_t>(weekday{sys_days{ymd}}.c_encoding()) : 0;
    startTime.day = static_cast<uint16_t>(now.day);
    startTime.hour = static_cast<uint16_t>(now.hour);
    startTime.minute = static_cast<uint16_t>(now.minute);
    startTime.second = static_cast<uint16_t>(now.second);
    startTime.milliseconds = static_cast<uint16_t>(now.millisecond);
}

std::string ReportData::FormatTestDate() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d / %02d / %04d  %02d:%02d", startTime.day, startTime.month, startTime.year,
                  startTime.hour, startTime.minute);
    return buf;
}

std::string ReportData::FormatFilePrefix() const {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d_", startTime.year, startTime.month, startTime.day,
                  startTime.hour, startTime.minute);
    return buf;
}

// ---- stop factor --------------------------------------------------------------

std::string ReportData::StopFactorText(unsigned bits) {
    // Stop causes are checked in table order and the first bit set wins. Otherwise the first
    // stable method set prefixes "Stable": BitCA|BitSP1 gives "CA Stable", and no method bit gives
    // plain "Stable".
    if (bits == 0) return "Unkown Factor";
    static constexpr struct {
        unsigned bit;
        const char* text;
    } kStops[] = {{BitMeasurePeriod, "Measure Period"}, {BitTimeLimit, "Time Limit"},
                  {BitUserStop, "User Stop"},           {BitCommError, "COMM Error"},
                  {BitDataError, "DATA Error"},         {BitOverRange, "OVER RANGE Error"},
                  {BitPeakOver, "PEAK OVER Error"}};
    for (const auto& s : kStops)
        if (bits & s.bit) return s.text;
    static constexpr struct {
        unsigned bit;
        const char* text;
    } kMethods[] = {{BitLR, "LR "}, {BitCA, "CA "}, {BitSP1, "SP1 "}, {BitSP2, "SP2 "}, {BitSAE, "SAE "}};
    std::string text;
    for (const auto& m : kMethods) {
        if (bits & m.bit) {
            text = m.text;
            break;
        }
    }
    return text + "Stable";
}

// Appends the cause in parentheses after a space.
void ReportData::AppendStopFactorText(std::string& o) const { o += " (" + GetStopFactorText() + ")"; }

// ---- accessors ------------------------------------------------------------------

void ReportData::SetSnapshotReady(int ready) {
    std::lock_guard<std::mutex> lock(dataMutex);
    snapshotReady = ready;
}

ReportData::Status ReportData::State() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    Status s;
    // Copies the statistics part of Status and the snapshot fields under the same lock, so they
    // all come from one moment.
    static_cast<ReportStatistics&>(s) = StatisticsLocked();
    s.snapshotTime = snapshotTime;
    s.snapshotReady = snapshotReady;
    s.evaluatedLR = evaluatedLR;
    s.evaluatedCA = evaluatedCA;
    s.evaluatedSP1 = evaluatedSP1;
    s.evaluatedSP2 = evaluatedSP2;
    s.evaluatedSAE = evaluatedSAE;
    return s;
}

// Truncates through TruncToInt, so a NaN time reads as 0.
int ReportData::Status::ElapsedTime() const { return TruncToInt(lastTime); }
// The seconds since the stable start; this equals the elapsed time when validStart is still 0.
int ReportData::Status::MeasurementPeriod() const { return TruncToInt(lastTime - validStart); }
std::string ReportData::Status::MaxPowerText() const { return FormatFixed(maxPower, 3); }
std::string ReportData::Status::MinCrestFactorText() const { return FormatFixed(minCrestFactorU, 3); }
std::string ReportData::Status::MaxCrestFactorText() const { return FormatFixed(maxCrestFactorU, 3); }

std::string ReportData::GetStabilityTrace() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return stabilityTrace;
}

std::vector<MeasSample> ReportData::CopySamples() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return samples;
}

size_t ReportData::SampleCount() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return samples.size();
}

// Appends the samples from index first and returns the total count. A caller can pass that count
// back next time to copy only new samples; a first past the end appends nothing.
size_t ReportData::CopySamplesFrom(size_t first, std::vector<MeasSample>& out) const {
    std::lock_guard<std::mutex> lock(dataMutex);
    if (first < samples.size())
        out.insert(out.end(), samples.begin() + static_cast<std::ptrdiff_t>(first), samples.end());
    return samples.size();
}

// Returns false and leaves out unchanged when there are no samples.
bool ReportData::LatestSample(MeasSample& out) const {
    std::lock_guard<std::mutex> lock(dataMutex);
    if (samples.empty()) return false;
    out = samples.back();
    return true;
}

StabilitySnapshot ReportData::TakeSnapshot(bool clearReady) {
    StabilitySnapshot s;
    TakeSnapshot(s, clearReady);
    return s;
}

// Copies the snapshot and its evaluation flags under one lock. clearReady uses up the ready flag,
// so the next reader sees 0.
void ReportData::TakeSnapshot(StabilitySnapshot& out, bool clearReady) {
    std::lock_guard<std::mutex> lock(dataMutex);
    out.samples.assign(snapshot.begin(), snapshot.end());
    out.time = snapshotTime;
    out.evaluatedLR = evaluatedLR;
    out.evaluatedCA = evaluatedCA;
    out.evaluatedSP1 = evaluatedSP1;
    out.evaluatedSP2 = evaluatedSP2;
    out.evaluatedSAE = evaluatedSAE;
    out.ready = snapshotReady;
    if (clearReady) snapshotReady = 0;
}

// Gives only the snapshot's count and flags, without copying its samples.
SnapshotInfo ReportData::PeekSnapshot(bool clearReady) {
    std::lock_guard<std::mutex> lock(dataMutex);
    SnapshotInfo s;
    s.time = snapshotTime;
    s.count = snapshot.size();
    s.evaluated[0] = evaluatedLR;
    s.evaluated[1] = evaluatedCA;
    s.evaluated[2] = evaluatedSP1;
    s.evaluated[3] = evaluatedSP2;
    s.evaluated[4] = evaluatedSAE;
    s.ready = snapshotReady;
    if (clearReady) snapshotReady = 0;
    return s;
}

ReportStatistics ReportData::GetStatistics() const {
    std::lock_guard<std::mutex> lock(dataMutex);
    return StatisticsLocked();
}

// The caller must hold dataMutex.
ReportStatistics ReportData::StatisticsLocked() const {
    ReportStatistics s;
    s.lastTime = lastTime;
    s.validStart = validStart;
    s.firstValidTime = firstValidTime;
    s.firstValidEnergy = firstValidEnergy;
    s.maxVariation = maxVariation;
    s.maxCrestFactorU = maxCrestFactorU;
    s.minCrestFactorU = minCrestFactorU;
    s.maxPower = maxPower;
    s.minPower = minPower;
    s.thd = thd;
    s.thdValid = thdValid;
    return s;
}
