/*
 * Turns the driver's status and newest stored sample into the monitor page's texts, its progress
 * value and the eleven trend slots at each poll. Reset fills the idle page, and Begin clears the
 * three one-shot latches and records the current log length before a run. Tick then reads the
 * state, formats each field, checks the THD, crest-factor and power-variation limits, and copies
 * the message log only when its length has changed. The static helpers build the stop and
 * lost-connection texts and the widened time base.
 */
#include "core/MeasureMonitor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/AppLog.h"
#include "core/DriverTexts.h"
#include "core/QMConnect.h"
#include "core/SettingData.h"

namespace {

// Trend slots that would get a non-finite value hold this NaN instead.
constexpr float kNoValue = std::numeric_limits<float>::quiet_NaN();

void Log(const std::string& description, unsigned level) {
    LogWrite("", "MeasureMainDialog", "MeasureSync", description, "", level);
}

// "hh:mm:ss" of the elapsed seconds.
std::string Hms(int seconds) {
    // Negative seconds show as 00:00:00; pop_back drops the separator the prefix ends with,
    // leaving bare hh:mm:ss.
    std::string s = FormatElapsedPrefix(std::max(seconds, 0));
    s.pop_back();
    return s;
}

// "%.3f" and the unit; a value the meter gives as over-range (beyond
// +-9.9e36) or that is not finite shows as "---".
std::string Field(double v, const char* unit) {
    if (!std::isfinite(v) || std::fabs(v) > 9.9e36) return std::string("---") + unit;
    // 400 bytes hold the widest %.3f output, since values up to 9.9e36 need only about forty
    // characters.
    char b[400];
    std::snprintf(b, sizeof b, "%.3f%s", v, unit);
    return b;
}

float Slot(double v) { return std::isfinite(v) ? static_cast<float>(v) : kNoValue; }

}  // namespace

MeasureMonitor::MeasureMonitor(QMConnect& meter, const SettingData& settings) : meter_(meter), settings_(settings) {}

int MeasureMonitor::TotalSeconds() const {
    const ReportData& r = meter_.reportData;
    const RunConditions& c = r.Conditions();
    // Edition 0 uses the plain period; other editions stop at the shorter of the period and ten
    // cycles, e.g. period 1800 and cycle 120 give 1200. The product is formed in long long so a
    // large cycle cannot wrap.
    if (settings_.GetEditionIndex() == 0) return c.period;
    const long long cycles = 10LL * c.cycle;
    return static_cast<int>(std::min<long long>(c.period, cycles));
}

void MeasureMonitor::Reset(MonitorView& v) const {
    // A negative total is shown and ranged as 0.
    const int total = std::max(TotalSeconds(), 0);
    v.progressRange = total;
    v.progress = 0;
    v.text[MonitorField::Elapsed] = "00:00:00 / " + Hms(total);
    for (int f : {MonitorField::ThdValue, MonitorField::CrestValue, MonitorField::Voltage, MonitorField::Frequency,
                  MonitorField::Power, MonitorField::MaxPower, MonitorField::Variation, MonitorField::Energy,
                  MonitorField::AveragePower, MonitorField::Apparent, MonitorField::PowerFactor})
        v.text[f].clear();
    v.text[MonitorField::State] = "-";
    v.text[MonitorField::DataState] = "-";
    v.text[MonitorField::CrestRange] = "1.34 - 1.49";
    v.text[MonitorField::ThdLimit] = "2.000 %";
    v.text[MonitorField::VariationLimit] = "5.000 %";
}

void MeasureMonitor::Begin(const MonitorView& view) {
    Log("Start", LogDebug);
    // Each latch lets its limit message reach the log once per run, so Begin must come before a
    // run's first Tick.
    thdLatch_ = crestLatch_ = variationLatch_ = false;
    totalText_ = Hms(TotalSeconds());
    // With the current length recorded, the first Tick copies the log only if it has grown since.
    shownLogLength_ = view.log.size();
}

bool MeasureMonitor::TrendApplies() const {
    const int edition = settings_.GetEditionIndex();
    return edition >= 1 && edition <= 3 && !settings_.GetCheckPeriod() && settings_.GetCheckTrendONOFF();
}

void MeasureMonitor::Latch(bool& latch, int seconds, const char* what) {
    // Only the first call after Begin logs and appends the message with its elapsed time; later
    // calls do nothing.
    if (latch) return;
    latch = true;
    Log(what, LogInformation);
    meter_.AppendMessageLog(Hms(seconds) + " " + what + "\r\n");
}

MeasureMonitor::Poll MeasureMonitor::Tick(MonitorView& v) {
    Poll poll;
    const MeasureStatus status = meter_.GetStatus();
    // idle reflects the state read at the start of this poll, before the sample is read.
    poll.idle = status.state == QMConnect::WAIT_START;
    ReportData& r = meter_.reportData;
    const int s = status.elapsedSeconds;  // the measured seconds + 1
    // Only a fixed-period run shows progress and a total; the bar is clamped to 0..progressRange,
    // e.g. s = 1250 with a range of 1200 shows 1200.
    if (r.Conditions().FixedPeriod()) {
        v.progress = std::clamp(s, 0, std::max(v.progressRange, 0));
        v.text[MonitorField::Elapsed] = Hms(s) + " / " + totalText_;
    } else {
        v.text[MonitorField::Elapsed] = Hms(s);
    }

    MeasSample n;
    // With no stored sample, the field texts keep their last values and hadSample stays false.
    if (r.LatestSample(n)) {
        poll.hadSample = true;
        auto& t = poll.trend;
        const ReportData::Status st = r.State();
        // The limits compare single-precision values with the double limits,
        // so a crest factor of 1.49 is out of range and a THD of 2.0 is not.
        float thd = 0;
        // Without the harmonics option, slot 10 gets 0 and the field shows ---.
        if (meter_.HasHarmonicsOption()) {
            thd = static_cast<float>(st.thd);
            if (thd > 2.0) {
                Latch(thdLatch_, s, "(Thd) Over Limit");
                // State becomes Out of Range on any poll where a limit fails and is never set back
                // here; only Reset restores "-".
                v.text[MonitorField::State] = "Out of Range";
            }
            v.text[MonitorField::ThdValue] = Field(thd, " %");
        } else {
            v.text[MonitorField::ThdValue] = "---";
        }
        t[10] = Slot(thd);

        const float cf = static_cast<float>(n.crestFactorU);
        if (cf < 1.34 || cf > 1.49) {
            Latch(crestLatch_, s, "(CF) Out of Range");
            v.text[MonitorField::State] = "Out of Range";
        }
        v.text[MonitorField::CrestValue] = Field(cf, "");
        t[9] = Slot(cf);

        v.text[MonitorField::Voltage] = Field(n.voltage, " V");
        t[7] = Slot(n.voltage);
        // Frequencies above 9999.9 Hz show as ---, but the raw value still goes to slot 8.
        v.text[MonitorField::Frequency] = n.frequency > 9999.9 ? "--- Hz" : Field(n.frequency, " Hz");
        t[8] = Slot(n.frequency);
        v.text[MonitorField::Power] = Field(n.power, " W");
        t[0] = Slot(n.power);
        v.text[MonitorField::MaxPower] = st.MaxPowerText() + " W";
        t[1] = Slot(st.maxPower);

        const float pv = static_cast<float>(st.maxVariation);
        if (pv > 5.0) Latch(variationLatch_, s, "(Power Variation) Over Limit");
        // Only edition 0 shows Stable or Unstable, while the variation latch fires in every
        // edition.
        if (settings_.GetEditionIndex() == 0) v.text[MonitorField::DataState] = pv > 5.0 ? "Unstable" : "Stable";
        v.text[MonitorField::Variation] = Field(pv, " %");
        t[2] = Slot(pv);

        v.text[MonitorField::Energy] = Field(n.energy, " Wh");
        t[4] = Slot(n.energy);
        // No average before time has passed (a sample at 0 s would divide by 0).
        const double average = n.time > 0 ? n.energy * 3600 / n.time : std::numeric_limits<double>::quiet_NaN();
        // For instance, 0.5 Wh after 1800 s gives 0.5 * 3600 / 1800 = 1.000 W.
        v.text[MonitorField::AveragePower] = Field(average, " W");
        t[3] = Slot(average);
        v.text[MonitorField::Apparent] = Field(n.apparentPower, " VA");
        t[5] = Slot(n.apparentPower);
        v.text[MonitorField::PowerFactor] = Field(n.powerFactor, "");
        t[6] = Slot(n.powerFactor);

        poll.trendOn = TrendApplies();
    }

    // Only a change in length triggers a copy of the whole log.
    if (meter_.GetMessageLogLength() != shownLogLength_) {
        v.log = meter_.GetMessageLog();
        shownLogLength_ = v.log.size();
        poll.logChanged = true;
    }
    return poll;
}

// Rounds the elapsed time up past the next ten-division window and returns the time per division:
// d = 10 and t = 250 give (250 / 100 + 1) * 10 = 30, capped at 1200. A d below 1 falls back to 10
// and a negative t to 0.
int MeasureMonitor::WidenedTdiv(int d, int t) {
    if (d < 1) d = 10;
    if (t < 0) t = 0;
    const long long widened = (static_cast<long long>(t) / (10LL * d) + 1) * d;
    return static_cast<int>(std::min<long long>(widened, 1200));
}

std::string MeasureMonitor::StopReasonText(unsigned bits, int elapsedSeconds) {
    std::string text;
    // Over Range takes precedence over Peak Over, which takes precedence over a communication
    // error; any other bits give an empty text.
    if (bits & ReportData::BitOverRange)
        text = "Over Range occurred.\n";
    else if (bits & ReportData::BitPeakOver)
        text = "Peak Over occurred.\n";
    else if (bits & ReportData::BitCommError)
        // A lost meter ends the run as well; the samples so far stay.
        return "Communication Error occurred.\n -The connection to the QM was lost at " +
               FormatElapsedPrefix(elapsedSeconds) + "(elapsed time).\n" + driver::kDataKeptLine;
    else
        return text;
    // Both range cases end with the same hint to check the range setting.
    return text + " -Please check range setting.\n";
}

std::string MeasureMonitor::LostAtStartText(bool dataKept) {
    // The lost-connection line always appears; the data-kept line is added only when the last
    // run's samples remain.
    std::string text = std::string(driver::kInitFailed) + " -" + driver::kConnectionLostLine;
    if (dataKept) text += driver::kDataKeptLine;
    return text;
}
