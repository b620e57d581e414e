/*
 * Moves the trend graph setup between the settings record and the TrendSetup fields. Load reads
 * every item and brings the time base, function numbers and limits into usable ranges. Save writes
 * back every field except windowSelection. SetTdivTime changes the field and the settings
 * together.
 */
#include "core/TrendSetup.h"

#include <cmath>

#include "core/NumberText.h"
#include "core/SettingData.h"

bool TrendSetup::Load(const SettingData& settings, bool hasHarmonicsOption) {
    autoRange = settings.GetTrendSetupAutoRange();
    graticule = settings.GetTrendSetupGraticule();
    yScale = settings.GetTrendSetupYScale();
    windowSelection = 1;

    // The graphs divide by the time base and index their tables with the
    // function number, so values from a file are brought into range here.
    tdivTime = numtext::ParseLeadingIntClamped(settings.GetTrendSetupTdivTime());
    // A zero or negative result becomes 10, so the graphs never divide by zero.
    if (tdivTime <= 0) tdivTime = 10;

    for (int n = 0; n < TraceCount; ++n) {
        traceOn[n] = settings.GetTrendSetupTrace(n);
        // This forces only the last trace off. A later Save writes this 0 back into the settings.
        if (n == TraceCount - 1 && !hasHarmonicsOption) traceOn[n] = 0;

        int function = numtext::ParseLeadingIntClamped(settings.GetTrendSetupFunction(n));
        // An out-of-range number falls back to the trace's own index, so function 12 on trace 3
        // becomes 3.
        traceFunction[n] = (function >= 0 && function < TraceCount) ? function : n;

        traceColor[n] = numtext::ParseLeadingIntClamped(settings.GetTrendSetupColor(n));

        auto limit = [](const std::string& text) {
            double v = 0;
            // Unparsable, NaN or infinite text gives a limit of 0.
            if (!numtext::ParseLeadingDouble(text, v) || !std::isfinite(v)) return 0.0;
            return v;
        };
        traceUpper[n] = limit(settings.GetTrendSetupUpper(n));
        traceLower[n] = limit(settings.GetTrendSetupLower(n));
    }
    return true;
}

void TrendSetup::Save(SettingData& settings) const {
    settings.SetTrendSetupAutoRange(autoRange);
    settings.SetTrendSetupGraticule(graticule);
    settings.SetTrendSetupYScale(yScale);
    settings.SetTrendSetupTdivTime(tdivTime);
    for (int n = 0; n < TraceCount; ++n) {
        settings.SetTrendSetupTrace(n, traceOn[n]);
        settings.SetTrendSetupFunction(n, traceFunction[n]);
        settings.SetTrendSetupUpper(n, traceUpper[n]);
        settings.SetTrendSetupLower(n, traceLower[n]);
        settings.SetTrendSetupColor(n, traceColor[n]);
    }
}

void TrendSetup::SetTdivTime(SettingData& settings, int seconds) {
    tdivTime = seconds;
    settings.SetTrendSetupTdivTime(seconds);
}
