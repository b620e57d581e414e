/*
 * Implements the settings record behind a recursive mutex. Accessors that take a key or trace
 * index check it before locking, then read or write itemText, whose slots are indexed by
 * SettingKey, and for on/off items the parallel itemFlag. Setters of items that have a parsed
 * field update the field and its display text together. The resets copy SettingKeyTable defaults
 * before putting those fields in step. Construction fixes the start-up directory and builds a
 * KELVARIN/Ostrelware folder under each base before the settings file path is formed. Functions
 * ending in Locked expect the caller to already hold mu_.
 */
#include "core/SettingData.h"

#include <cmath>
#include <cstring>

#include <unistd.h>

#include "core/NumberText.h"
#include "platform/UserFolders.h"

#ifndef OSTREL_VERSION_MAJOR
// Without version macros from the build, GetVersionString yields "Version 0.0.0": every part is 0,
// and revision 0 adds no suffix.
#define OSTREL_VERSION_MAJOR 0
#define OSTREL_VERSION_MINOR 0
#define OSTREL_VERSION_BUILD 0
#define OSTREL_VERSION_REVISION 0
#endif

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool ValidKey(int keyIndex) { return keyIndex >= 0 && keyIndex < SettingKeyCount; }

template <typename Table>
bool InTable(const Table& table, int index) {
    return index >= 0 && static_cast<size_t>(index) < table.size();
}

// The method items are read and written by method index.
static_assert(KeyCheckAlgorithmSAE == KeyCheckAlgorithmLR + 4 && KeyCheckTrendSAE == KeyCheckTrendLR + 4);

// Standard index -> edition index.
constexpr int EditionOfStandard[7] = {0, 1, 1, 2, 2, 3, 3};

// Strips trailing separators so "base" and "base/" give the same result, then appends KELVARIN and
// Ostrelware with a separator after each. With '/' and base "/home/u/" that is
// "/home/u/KELVARIN/Ostrelware/". The results of the directory calls are not checked, so the path
// is returned either way.
std::string FolderBelow(std::string base) {
    while (!base.empty() && base.back() == platform::kPathSeparator) base.pop_back();
    // The base itself always exists on the desktop the layout comes from.
    std::string first = base + platform::kPathSeparator + "KELVARIN" + platform::kPathSeparator;
    platform::MakeDirectories(first);
    std::string second = first + "Ostrelware" + platform::kPathSeparator;
    platform::MakeDirectory(second);
    return second;
}

// "%02d" of a value.
std::string TwoDigits(int v) {
    // Pads only non-negative one-digit values: 7 gives "07", 12 stays "12", and -5 stays "-5".
    std::string s = numtext::FormatInt(v);
    if (v >= 0 && s.size() < 2) s.insert(0, 1, '0');
    return s;
}

// The process's current directory; the executable's folder when it cannot be
// read (a removed directory), so that a relative path never results.
std::string CurrentDirectory() {
    char buf[4096];
    // getcwd also fails when the path does not fit the 4096-byte buffer, which likewise falls back
    // to the executable folder.
    if (::getcwd(buf, sizeof buf)) return buf;
    std::string exe = platform::ExecutableFolder();
    while (exe.size() > 1 && exe.back() == platform::kPathSeparator) exe.pop_back();
    return exe;
}

}  // namespace

std::string FormatVersionString(int major, int minor, int build, int revision) {
    std::string s = "Version " + numtext::FormatInt(major) + "." + numtext::FormatInt(minor) + "." +
                    numtext::FormatInt(build);
    // For example, (1, 2, 0, 3) gives "Version 1.2.0-03".
    if (revision != 0) s += "-" + TwoDigits(revision);
    return s;
}

SettingData::SettingData() { Init(platform::UserAppDataFolder(), platform::UserDocumentsFolder()); }

SettingData::SettingData(const std::string& appDataBase, const std::string& documentsBase) {
    Init(appDataBase, documentsBase);
}

void SettingData::Init(const std::string& appDataBase, const std::string& documentsBase) {
    // Captured once at construction, before any folder is created, so later changes of the
    // process's directory do not alter it.
    startupDirectory = CurrentDirectory();
    // Without a documents folder the Windows program falls back to its own
    // drive; the counterpart here is the file-system root.
    documentsFolder = FolderBelow(documentsBase);
    appDataFolder = FolderBelow(appDataBase);
    // Must come after appDataFolder is set, because its trailing separator joins SettingsFileName
    // directly, giving ".../Ostrelware/Ostrel.dorm".
    settingsFilePath = appDataFolder + SettingsFileName;
}

SettingData::SettingData(const SettingData& other) { CopyFrom(other); }

SettingData& SettingData::operator=(const SettingData& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

void SettingData::CopyFrom(const SettingData& other) {
    // std::scoped_lock takes both mutexes with deadlock avoidance, so copies made in opposite
    // directions on two threads cannot lock each other out. The mutex itself is not copied; each
    // record keeps its own.
    std::scoped_lock both(mu_, other.mu_);
    itemText = other.itemText;
    itemFlag = other.itemFlag;
    editionIndex = other.editionIndex;
    lastQMIndex = other.lastQMIndex;
    lastDeviceIndex = other.lastDeviceIndex;
    regionIndex = other.regionIndex;
    modeCategoryIndex = other.modeCategoryIndex;
    voltage = other.voltage;
    frequency = other.frequency;
    stablePeriodSeconds = other.stablePeriodSeconds;
    cyclePeriodSeconds = other.cyclePeriodSeconds;
    startupDirectory = other.startupDirectory;
    settingsFilePath = other.settingsFilePath;
    appDataFolder = other.appDataFolder;
    documentsFolder = other.documentsFolder;
    // The copy carries the source's loadedOrReset, which is what permits the exit save.
    loadedOrReset = other.loadedOrReset;
}

// Bounds are inclusive and the caller holds mu_. Flags come from the default text, so only rows
// whose default is exactly "ON" get 1; text rows such as a "1" default get 0.
void SettingData::ResetRangeLocked(int first, int last) {
    for (int i = first; i <= last; ++i) {
        itemText[i] = SettingKeyTable[i].defaultText;
        itemFlag[i] = itemText[i] == "ON" ? 1 : 0;
    }
}

void SettingData::ResetDefaults() {
    Lock lock(mu_);
    ResetRangeLocked(0, SettingKeyCount - 1);
    // Replaces the table's Edition default so the text agrees with the editionIndex of 1 set next.
    itemText[KeyEdition] = ComplianceTitles[1];
    editionIndex = 1;
    lastQMIndex = 0;
    lastDeviceIndex = 0;
    regionIndex = 0;
    modeCategoryIndex = 1;
    voltage = RegionVoltages[0];
    frequency = RegionFrequencies[0];
    // 300 s is the table default "00:05:00" of both periods, expressed in seconds.
    stablePeriodSeconds = 300;
    cyclePeriodSeconds = 300;
    // This flag is what lets the exit save write the file later.
    loadedOrReset = true;
}

void SettingData::ResetTail() {
    Lock lock(mu_);
    ResetRangeLocked(FirstTailKey, SettingKeyCount - 1);
    // CyclePeriod is row 48, inside the tail, so its seconds field must follow its reset text
    // "00:05:00".
    cyclePeriodSeconds = 300;
    // The tail holds ModeCategory: keep its index in step with the text.
    modeCategoryIndex = 1;
}

void SettingData::SetEditionByStandard(int standardIndex) {
    // Rejected before locking. Standards map pairwise to editions: 0 to 0, 1 and 2 to 1, 3 and 4
    // to 2, 5 and 6 to 3, so standard 4 stores ComplianceTitles[2].
    if (standardIndex < 0 || standardIndex >= 7) return;
    Lock lock(mu_);
    editionIndex = EditionOfStandard[standardIndex];
    itemText[KeyEdition] = ComplianceTitles[editionIndex];
}

void SettingData::SetSensor(const std::string& text) {
    Lock lock(mu_);
    // The limits follow the current lastQMIndex, so when the model and sensor both change,
    // SetLastQMIndex must run first for the right limits.
    const bool fourDigits = lastQMIndex == 0 || lastQMIndex == 5;  // QM140, QM520
    const char* defaultText = fourDigits ? "1.000" : "1.0000";
    const char* minText = fourDigits ? "0.001" : "0.0001";
    const char* maxText = fourDigits ? "9999" : "99999.9999";
    const double minValue = fourDigits ? 0.001 : 0.0001;
    const double maxValue = fourDigits ? 9999.0 : 99999.9999;

    std::string& out = itemText[KeySensor];
    double value = 0;
    // A non-finite value would reach the meter as the sensor ratio.
    if (!numtext::ParseLeadingDouble(text, value) || !std::isfinite(value)) {
        out = defaultText;
        return;
    }
    // Out-of-range values are clamped to the limit text. On a four-digit model "0.00001" becomes
    // "0.001"; on any other model "123456" becomes "99999.9999".
    if (minValue > value) {
        out = minText;
        return;
    }
    if (value > maxValue) {
        out = maxText;
        return;
    }
    // A text without a point keeps an integer form, with the value truncated toward zero; "250"
    // stays "250".
    if (text.find('.') == std::string::npos) {
        out = numtext::FormatInt(static_cast<long long>(value));
        return;
    }
    // Other models always get four decimals, so "2.5" gives "2.5000". On four-digit models
    // "12.3456" takes the under-100 branch below and gets two decimals.
    if (!fourDigits) {
        out = numtext::FormatFixed(value, 4);
        return;
    }
    // Four significant digits, chosen by the value so that ".5" keeps its
    // fraction instead of turning into a ratio of 0.
    if (value < 10.0)
        out = numtext::FormatFixed(value, 3);
    else if (value < 100.0)
        out = numtext::FormatFixed(value, 2);
    else if (value < 1000.0)
        out = numtext::FormatFixed(value, 1);
    else
        out = numtext::FormatInt(static_cast<long long>(value));
}

std::string SettingData::GetVersionString() {
    // Also stores the string as the OstrelVersion item, which is why this getter is not const.
    // After the call, the record reports the running build's version.
    std::string v = FormatVersionString(OSTREL_VERSION_MAJOR, OSTREL_VERSION_MINOR, OSTREL_VERSION_BUILD,
                                        OSTREL_VERSION_REVISION);
    Lock lock(mu_);
    itemText[KeyOstrelVersion] = v;
    return v;
}

bool SettingData::IsLoadedOrReset() const {
    Lock lock(mu_);
    return loadedOrReset;
}

// --- primitives

void SettingData::SetOnOffLocked(int keyIndex, int value) {
    // Any nonzero value gives the text "ON", while the flag keeps the value as passed: 2 gives
    // flag 2 and text "ON".
    itemFlag[keyIndex] = value;
    itemText[keyIndex] = value != 0 ? "ON" : "OFF";
}

void SettingData::SetTimeLocked(int keyIndex, int seconds) {
    // Hours are not wrapped at 24: 90061 s gives "25:01:01", and 300 s gives "00:05:00".
    itemText[keyIndex] =
        TwoDigits(seconds / 3600) + ":" + TwoDigits((seconds % 3600) / 60) + ":" + TwoDigits(seconds % 60);
}

void SettingData::SetItemOnOff(int keyIndex, int value) {
    // Invalid keys are dropped before the lock is taken, as in each index-checked primitive below.
    if (!ValidKey(keyIndex)) return;
    Lock lock(mu_);
    SetOnOffLocked(keyIndex, value);
}

void SettingData::SetItemInt(int keyIndex, int value) {
    if (!ValidKey(keyIndex)) return;
    Lock lock(mu_);
    itemText[keyIndex] = numtext::FormatInt(value);
}

void SettingData::SetItemReal(int keyIndex, double value) {
    if (!ValidKey(keyIndex)) return;
    Lock lock(mu_);
    // Always three decimals, so 0.5 is stored as "0.500", in the same form as the "1.000"
    // trend-bound defaults.
    itemText[keyIndex] = numtext::FormatFixed(value, 3);
}

void SettingData::SetItemTime(int keyIndex, int seconds) {
    if (!ValidKey(keyIndex)) return;
    Lock lock(mu_);
    SetTimeLocked(keyIndex, seconds);
}

void SettingData::SetItemText(int keyIndex, const std::string& text) {
    if (!ValidKey(keyIndex)) return;
    Lock lock(mu_);
    itemText[keyIndex] = text;
}

std::string SettingData::GetItemText(int keyIndex) const {
    // Returned by value so no reference into the locked array escapes the lock.
    if (!ValidKey(keyIndex)) return std::string();
    Lock lock(mu_);
    return itemText[keyIndex];
}

int SettingData::GetItemFlag(int keyIndex) const {
    if (!ValidKey(keyIndex)) return 0;
    Lock lock(mu_);
    return itemFlag[keyIndex];
}

// --- choice and number items

#define OSTREL_INT_GETTER(method, field) \
    int SettingData::method() const {    \
        Lock lock(mu_);                  \
        return field;                    \
    }
// Each generated getter copies its field while holding the lock.
OSTREL_INT_GETTER(GetEditionIndex, editionIndex)
OSTREL_INT_GETTER(GetLastQMIndex, lastQMIndex)
OSTREL_INT_GETTER(GetLastDeviceIndex, lastDeviceIndex)
OSTREL_INT_GETTER(GetRegionIndex, regionIndex)
OSTREL_INT_GETTER(GetModeCategoryIndex, modeCategoryIndex)
OSTREL_INT_GETTER(GetVoltage, voltage)
OSTREL_INT_GETTER(GetFrequency, frequency)
OSTREL_INT_GETTER(GetStablePeriod, stablePeriodSeconds)
OSTREL_INT_GETTER(GetCyclePeriod, cyclePeriodSeconds)
#undef OSTREL_INT_GETTER

// A radio group without a checked button gives -1; such an index must not
// reach the name table.
#define OSTREL_INDEX_SETTER(method, field, table, key) \
    void SettingData::method(int index) {              \
        if (!InTable(table, index)) return;            \
        Lock lock(mu_);                                \
        field = index;                                 \
        itemText[key] = table[index];                  \
    }
OSTREL_INDEX_SETTER(SetLastQMIndex, lastQMIndex, ModelNames, KeyLastQM)
OSTREL_INDEX_SETTER(SetLastDeviceIndex, lastDeviceIndex, InterfaceNames, KeyLastDevice)
OSTREL_INDEX_SETTER(SetRegionIndex, regionIndex, RegionNames, KeyRegion)
OSTREL_INDEX_SETTER(SetModeCategoryIndex, modeCategoryIndex, ModeCategoryNames, KeyModeCategory)
#undef OSTREL_INDEX_SETTER

void SettingData::SetVoltage(int volts) {
    // The clamp is done before locking; the field and its text always receive the same value.
    if (volts > 9999) volts = 9999;
    Lock lock(mu_);
    voltage = volts;
    itemText[KeyVoltage] = numtext::FormatInt(volts);
}

void SettingData::SetFrequency(int hertz) {
    if (hertz > 9999) hertz = 9999;
    Lock lock(mu_);
    frequency = hertz;
    itemText[KeyFrequency] = numtext::FormatInt(hertz);
}

// Stores the seconds and the hh:mm:ss text together; 300 gives "00:05:00".
void SettingData::SetStablePeriod(int seconds) {
    Lock lock(mu_);
    stablePeriodSeconds = seconds;
    SetTimeLocked(KeyStablePeriod, seconds);
}

// Only the text changes; no seconds field exists for this item.
void SettingData::SetUnstablePeriod(int seconds) {
    Lock lock(mu_);
    SetTimeLocked(KeyUnstablePeriod, seconds);
}

void SettingData::SetCyclePeriod(int seconds) {
    Lock lock(mu_);
    cyclePeriodSeconds = seconds;
    SetTimeLocked(KeyCyclePeriod, seconds);
}

// --- trend setup by trace index

namespace {
// Trace indexes 0..10 map to traces 1..11, so n = 0 reads KeyTrendSetupTrace1.
bool ValidTrace(int n) { return n >= 0 && n < 11; }
}  // namespace

int SettingData::GetTrendSetupTrace(int n) const {
    // Relies on the eleven per-trace rows of each kind being consecutive; n = 2 reads the Trace3
    // row. The lock is taken inside GetItemFlag.
    return ValidTrace(n) ? GetItemFlag(KeyTrendSetupTrace1 + n) : 0;
}
std::string SettingData::GetTrendSetupFunction(int n) const {
    return ValidTrace(n) ? GetItemText(KeyTrendSetupFunction1 + n) : "1";
}
std::string SettingData::GetTrendSetupUpper(int n) const {
    return ValidTrace(n) ? GetItemText(KeyTrendSetupUpper1 + n) : "1.000";
}
std::string SettingData::GetTrendSetupLower(int n) const {
    return ValidTrace(n) ? GetItemText(KeyTrendSetupLower1 + n) : "-1.000";
}
std::string SettingData::GetTrendSetupColor(int n) const {
    return ValidTrace(n) ? GetItemText(KeyTrendSetupColor1 + n) : "1";
}
void SettingData::SetTrendSetupTrace(int n, int value) {
    // An out-of-range n is ignored here, before SetItemOnOff's own key check could see it.
    if (ValidTrace(n)) SetItemOnOff(KeyTrendSetupTrace1 + n, value);
}
void SettingData::SetTrendSetupFunction(int n, int value) {
    if (ValidTrace(n)) SetItemInt(KeyTrendSetupFunction1 + n, value);
}
void SettingData::SetTrendSetupUpper(int n, double value) {
    if (ValidTrace(n)) SetItemReal(KeyTrendSetupUpper1 + n, value);
}
void SettingData::SetTrendSetupLower(int n, double value) {
    if (ValidTrace(n)) SetItemReal(KeyTrendSetupLower1 + n, value);
}
void SettingData::SetTrendSetupColor(int n, int value) {
    if (ValidTrace(n)) SetItemInt(KeyTrendSetupColor1 + n, value);
}

// --- folders

std::string SettingData::GetAppDataFolder() const {
    // The folder strings are copied under the lock because CopyFrom may overwrite them from
    // another thread.
    Lock lock(mu_);
    return appDataFolder;
}
std::string SettingData::GetDocumentsFolder() const {
    Lock lock(mu_);
    return documentsFolder;
}
std::string SettingData::GetStartupDirectory() const {
    Lock lock(mu_);
    return startupDirectory;
}
std::string SettingData::GetSettingsFilePath() const {
    Lock lock(mu_);
    return settingsFilePath;
}
