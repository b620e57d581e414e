#pragma once
// The eleven-trace trend graph setup in the form the graphs use it; its
// persistent copy is the TrendSetup_ group of the settings record.
#include <array>

class SettingData;

struct TrendSetup {
    static constexpr int TraceCount = 11;

    int autoRange = 0;
    int windowSelection = 0;  // trend detail dialog only; not saved
    int graticule = 0;
    int yScale = 0;
    std::array<int, TraceCount> traceOn{};
    std::array<int, TraceCount> traceFunction{};
    std::array<double, TraceCount> traceUpper{};
    std::array<double, TraceCount> traceLower{};
    std::array<int, TraceCount> traceColor{};
    int tdivTime = 0;

    // Fills the record from the settings. Trace 11 stays off when the meter
    // has no harmonics option (the settings item is left as it is).
    bool Load(const SettingData& settings, bool hasHarmonicsOption);
    // Writes the persistent fields into the settings record.
    void Save(SettingData& settings) const;
    // The time base and its settings text together.
    void SetTdivTime(SettingData& settings, int seconds);
};
