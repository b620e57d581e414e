#pragma once
// The persistent settings record: the 124 items of SettingKeyTable as text
// (and as a flag for on/off items), the parsed choice and number values, and
// the program's folders. Saved to and loaded from the ".dorm" settings file.
//
// Every accessor takes the record's lock, so the measuring monitor's worker may
// read flags and set the trend time base while the UI thread works on it.
#include <array>
#include <mutex>
#include <string>

#include "core/SettingKeyTable.h"

// Text items with a getter and a setter of the text.
#define OSTREL_SETTING_TEXT_ACCESSORS(X)                                                    \
    X(GPIB) X(IP) X(UserName) X(UsbSerial) X(UsbPort) X(RS232) X(Standard) X(CurrentRange) \
    X(Brand) X(Type) X(Model) X(Serial) X(ReportNo) X(Ambient) X(ModeName)                 \
    X(TextProduct) X(TextDetails) X(TextDescription) X(TextAnyNotes) X(TextInformation)    \
    X(TextLaboName) X(TextOfficer) X(TextRemarks) X(TextApplicant) X(TextApprover)         \
    X(TextTechJustification) X(TextAmbientConditions)

// On/off items: the getter returns the flag, the setter sets flag and text.
#define OSTREL_SETTING_ONOFF_ACCESSORS(X)                                                        \
    X(CheckCrestFactor6) X(CheckPeriod) X(CheckAlgorithmLR) X(CheckAlgorithmCA)                 \
    X(CheckAlgorithmSP1) X(CheckAlgorithmSP2) X(CheckAlgorithmSAE) X(CheckTrendONOFF)           \
    X(CheckTrendLR) X(CheckTrendCA) X(CheckTrendSP1) X(CheckTrendSP2) X(CheckTrendSAE)          \
    X(CheckProduct) X(CheckDetails) X(CheckDetailMeasure) X(CheckDescription) X(CheckAnyNotes)  \
    X(CheckInformation) X(CheckLaboName) X(CheckOfficer) X(CheckRemarks) X(CheckApplicant)      \
    X(CheckApprover) X(CheckTechJustification) X(CheckAmbientConditions)                        \
    X(TrendSetupAutoRange) X(TrendSetupGraticule) X(TrendSetupYScale)

// The eleven trend traces.
#define OSTREL_TREND_TRACES(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11)

// "Version %d.%d.%d", with "-%02d" of the revision when it is not 0.
std::string FormatVersionString(int major, int minor, int build, int revision);

class SettingData {
public:
    static constexpr const char* SettingsFileName = "Ostrel.dorm";
    static constexpr const char* SaveErrorText =
        "Save Error\r\nOstrel can not write access selected file. Please select other filename.";
    static constexpr const char* ReadErrorText =
        "Load Error\r\nOstrel can not read access selected file. Please select other filename.";
    static constexpr const char* MissingItemText =
        "Load Error\r\nThis DORM file is not include necessary setting item.";

    // Folders under the user's application-data and documents folders, each
    // level created; the start-up directory is the current directory.
    SettingData();
    // The same below the given base folders (tests, other front ends).
    SettingData(const std::string& appDataBase, const std::string& documentsBase);
    // Writes nothing: the close sequence calls SaveAtExit while message boxes
    // can still be shown.
    ~SettingData() = default;
    SettingData(const SettingData& other);
    SettingData& operator=(const SettingData& other);

    // --- reset, edition, sensor, version
    void ResetDefaults();
    // Items 42 to 123 (those a first-edition file lacks) back to their defaults.
    void ResetTail();
    // Standard index 0..6 (TestStandardNames); other values change nothing.
    void SetEditionByStandard(int standardIndex);
    void SetSensor(const std::string& text);
    std::string GetVersionString();

    // --- settings file. Results 1/0; failures have been shown to the user.
    int SaveToFile(const std::string& path);
    int Save();
    // mode 0 all items, 1 common and connection, 2 common and measurement. A
    // failed load leaves the record as it was.
    int LoadFromFile(const std::string& path, int mode);
    int SetItemFromFile(int keyIndex, int mode, const std::string& text);
    int LoadOrCreate();
    int ResetAndSave();
    // The exit save: writes the settings file only when this process loaded or
    // reset the record, so a second instance or a failed start-up never
    // replaces the file. Returns 1 when nothing had to be written.
    int SaveAtExit();
    bool IsLoadedOrReset() const;

    // --- primitives
    void SetItemOnOff(int keyIndex, int value);
    void SetItemInt(int keyIndex, int value);
    void SetItemReal(int keyIndex, double value);
    void SetItemTime(int keyIndex, int seconds);
    // Copy of any item's text and its flag (empty / 0 for an index out of range).
    std::string GetItemText(int keyIndex) const;
    int GetItemFlag(int keyIndex) const;

    // --- typed accessors
#define OSTREL_DECLARE_TEXT(name) \
    std::string Get##name() const { return GetItemText(Key##name); } \
    void Set##name(const std::string& text) { SetItemText(Key##name, text); }
    OSTREL_SETTING_TEXT_ACCESSORS(OSTREL_DECLARE_TEXT)
#undef OSTREL_DECLARE_TEXT
#define OSTREL_DECLARE_ONOFF(name) \
    int Get##name() const { return GetItemFlag(Key##name); } \
    void Set##name(int value) { SetItemOnOff(Key##name, value); }
    OSTREL_SETTING_ONOFF_ACCESSORS(OSTREL_DECLARE_ONOFF)
#undef OSTREL_DECLARE_ONOFF

    // The stability methods' items by method (LR, CA, SP1, SP2, SAE: 0..4);
    // outside 0..4: 0, and the setters do nothing.
    int GetCheckAlgorithm(int method) const { return MethodFlag(KeyCheckAlgorithmLR, method); }
    void SetCheckAlgorithm(int method, int on) { SetMethodFlag(KeyCheckAlgorithmLR, method, on); }
    int GetCheckTrend(int method) const { return MethodFlag(KeyCheckTrendLR, method); }
    void SetCheckTrend(int method, int on) { SetMethodFlag(KeyCheckTrendLR, method, on); }

    std::string GetEdition() const { return GetItemText(KeyEdition); }
    std::string GetRegion() const { return GetItemText(KeyRegion); }
    std::string GetVoltageText() const { return GetItemText(KeyVoltage); }
    std::string GetFrequencyText() const { return GetItemText(KeyFrequency); }
    std::string GetSensor() const { return GetItemText(KeySensor); }
    std::string GetModeCategory() const { return GetItemText(KeyModeCategory); }

    int GetEditionIndex() const;
    int GetLastQMIndex() const;
    int GetLastDeviceIndex() const;
    int GetRegionIndex() const;
    int GetModeCategoryIndex() const;
    // Index setters set the index and the item's name text; an index outside
    // the name table changes nothing.
    void SetLastQMIndex(int index);
    void SetLastDeviceIndex(int index);
    void SetRegionIndex(int index);
    void SetModeCategoryIndex(int index);
    int GetVoltage() const;
    int GetFrequency() const;
    // Values above 9999 become 9999; lower values pass unchanged.
    void SetVoltage(int volts);
    void SetFrequency(int hertz);
    int GetStablePeriod() const;
    void SetStablePeriod(int seconds);
    void SetUnstablePeriod(int seconds);
    int GetCyclePeriod() const;
    void SetCyclePeriod(int seconds);

    // Trend setup, per trace (1..11) and by trace index n (0..10).
    std::string GetTrendSetupTdivTime() const { return GetItemText(KeyTrendSetupTdivTime); }
    void SetTrendSetupTdivTime(int seconds) { SetItemInt(KeyTrendSetupTdivTime, seconds); }
#define OSTREL_DECLARE_TRACE(n)                                                                       \
    int GetTrendSetupTrace##n() const { return GetItemFlag(KeyTrendSetupTrace##n); }                  \
    void SetTrendSetupTrace##n(int value) { SetItemOnOff(KeyTrendSetupTrace##n, value); }             \
    std::string GetTrendSetupFunction##n() const { return GetItemText(KeyTrendSetupFunction##n); }    \
    void SetTrendSetupFunction##n(int value) { SetItemInt(KeyTrendSetupFunction##n, value); }         \
    std::string GetTrendSetupUpper##n() const { return GetItemText(KeyTrendSetupUpper##n); }          \
    void SetTrendSetupUpper##n(double value) { SetItemReal(KeyTrendSetupUpper##n, value); }           \
    std::string GetTrendSetupLower##n() const { return GetItemText(KeyTrendSetupLower##n); }          \
    void SetTrendSetupLower##n(double value) { SetItemReal(KeyTrendSetupLower##n, value); }           \
    std::string GetTrendSetupColor##n() const { return GetItemText(KeyTrendSetupColor##n); }          \
    void SetTrendSetupColor##n(int value) { SetItemInt(KeyTrendSetupColor##n, value); }
    OSTREL_TREND_TRACES(OSTREL_DECLARE_TRACE)
#undef OSTREL_DECLARE_TRACE
    // Outside 0..10: 0, "1", "1.000", "-1.000", "1"; setters do nothing.
    int GetTrendSetupTrace(int n) const;
    std::string GetTrendSetupFunction(int n) const;
    std::string GetTrendSetupUpper(int n) const;
    std::string GetTrendSetupLower(int n) const;
    std::string GetTrendSetupColor(int n) const;
    void SetTrendSetupTrace(int n, int value);
    void SetTrendSetupFunction(int n, int value);
    void SetTrendSetupUpper(int n, double value);
    void SetTrendSetupLower(int n, double value);
    void SetTrendSetupColor(int n, int value);

    // Folders (copies). Both folders end with a path separator.
    std::string GetAppDataFolder() const;
    std::string GetDocumentsFolder() const;
    std::string GetStartupDirectory() const;
    std::string GetSettingsFilePath() const;

private:
    void Init(const std::string& appDataBase, const std::string& documentsBase);
    void SetItemText(int keyIndex, const std::string& text);
    int MethodFlag(int firstKey, int method) const {
        return method >= 0 && method < 5 ? GetItemFlag(firstKey + method) : 0;
    }
    void SetMethodFlag(int firstKey, int method, int on) {
        if (method >= 0 && method < 5) SetItemOnOff(firstKey + method, on);
    }
    // Unlocked forms used inside locked operations.
    void SetOnOffLocked(int keyIndex, int value);
    void SetTimeLocked(int keyIndex, int seconds);
    void ResetRangeLocked(int first, int last);
    int ApplyChoiceLocked(int keyIndex, const std::string& trimmed);
    std::string SerializeLocked() const;
    void CopyFrom(const SettingData& other);

    mutable std::recursive_mutex mu_;
    std::array<std::string, SettingKeyCount> itemText;
    std::array<int, SettingKeyCount> itemFlag{};
    int editionIndex = 0;
    int lastQMIndex = 0;
    int lastDeviceIndex = 0;
    int regionIndex = 0;
    int modeCategoryIndex = 0;
    int voltage = 0;
    int frequency = 0;
    int stablePeriodSeconds = 0;
    int cyclePeriodSeconds = 0;
    std::string startupDirectory;
    std::string settingsFilePath;
    std::string appDataFolder;
    std::string documentsFolder;
    bool loadedOrReset = false;
};
