// The ".dorm" settings file: one four-line block per item in key-table order,
// CR LF line ends, a line break inside a text stored as a lone CR.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/NumberText.h"
#include "core/SettingData.h"
#include "platform/FileError.h"
#include "platform/Notifier.h"
#include "platform/ReplaceFile.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void ShowError(const char* text) {
    platform::Notify(text, "Ostrel", platform::NotifyIcon::Error);
}

bool EqualsIgnoreCase(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

// Cuts to at most maxBytes without splitting a UTF-8 sequence; bytes that are
// no UTF-8 are cut where the limit falls.
void CutText(std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes) return;
    size_t cut = maxBytes;
    auto isCont = [&](size_t i) { return (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
    if (isCont(cut)) {
        size_t p = cut;
        for (int back = 0; back < 3 && p > 0 && isCont(p); ++back) --p;
        const unsigned char lead = static_cast<unsigned char>(s[p]);
        const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // Only a sequence that runs past the limit is dropped.
        if (lead >= 0xC0 && p + length > cut) cut = p;
    }
    s.resize(cut);
}

template <typename Table>
int FindName(const Table& table, const std::string& text) {
    for (size_t i = 0; i < table.size(); ++i)
        if (text == table[i]) return static_cast<int>(i);
    return -1;
}

// "%d:%d:%d" of h, m, s, each saturated to 64 bits. False unless all three
// were read.
bool ParsePeriod(const std::string& text, int64_t& total) {
    int64_t part[3];
    size_t pos = 0;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != ':') return false;
            ++pos;
        }
        std::string_view rest(text.data() + pos, text.size() - pos);
        bool found = false;
        size_t used = 0;
        part[i] = numtext::ParseLeadingInt(rest, &found, &used);
        if (!found) return false;
        pos += used;
    }
    __int128 t = static_cast<__int128>(part[0]) * 3600 + static_cast<__int128>(part[1]) * 60 + part[2];
    if (t < 0 || t > std::numeric_limits<int>::max()) return false;
    total = static_cast<int64_t>(t);
    return true;
}

// One line at a time (ends at LF; a CR before the LF is dropped). Keeps at
// most kKeep bytes of a line so that a file without line ends cannot take
// unbounded memory; nothing that long can be a tag.
class LineReader {
public:
    static constexpr size_t kKeep = 8192;
    explicit LineReader(FILE* f) : f_(f) {}
    bool Next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (pos_ == len_) {
                len_ = std::fread(buf_, 1, sizeof buf_, f_);
                pos_ = 0;
                if (len_ == 0) {
                    if (std::ferror(f_)) error_ = true;
                    break;
                }
            }
            any = true;
            const char* start = buf_ + pos_;
            const char* nl = static_cast<const char*>(std::memchr(start, '\n', len_ - pos_));
            size_t take = nl ? static_cast<size_t>(nl - start) : len_ - pos_;
            if (line.size() < kKeep + 1) line.append(start, std::min(take, kKeep + 1 - line.size()));
            pos_ += take;
            if (nl) {
                ++pos_;
                if (!line.empty() && line.back() == '\r' && line.size() <= kKeep) line.pop_back();
                return true;
            }
        }
        // A last line without LF keeps a trailing CR, as text mode reads it.
        return any;
    }
    bool Error() const { return error_; }

private:
    FILE* f_;
    char buf_[65536];
    size_t pos_ = 0, len_ = 0;
    bool error_ = false;
};

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            platform::NoteFileError(errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A failure leaves the old file as it was.
bool ReplaceFile(const std::string& path, const std::string& data) {
    const std::string tmp = platform::CreateTempBeside(path);
    if (tmp.empty()) return false;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) platform::NoteFileError(errno);
    bool ok = fd >= 0 && WriteAll(fd, data);
    if (fd >= 0 && ::close(fd) != 0 && ok) {
        platform::NoteFileError(errno);
        ok = false;
    }
    if (!ok) {
        platform::DiscardTempFile(tmp);
        return false;
    }
    return platform::CommitTempFile(tmp, path);
}

}  // namespace

std::string SettingData::SerializeLocked() const {
    std::string out;
    out.reserve(16384);
    for (int i = 0; i < SettingKeyCount; ++i) {
        const char* key = SettingKeyTable[i].key;
        out += '<';
        out += key;
        out += ">\r\n";
        // CR LF becomes a lone CR; any other LF gets its CR as text mode
        // would write it.
        const std::string& t = itemText[i];
        for (size_t j = 0; j < t.size(); ++j) {
            if (t[j] == '\r' && j + 1 < t.size() && t[j + 1] == '\n') {
                out += '\r';
                ++j;
            } else if (t[j] == '\n') {
                out += "\r\n";
            } else {
                out += t[j];
            }
        }
        out += "\r\n<";
        out += key;
        out += "_END>\r\n\r\n";
    }
    return out;
}

int SettingData::SaveToFile(const std::string& path) {
    std::string data;
    {
        Lock lock(mu_);
        data = SerializeLocked();
    }
    platform::ClearFileError();
    if (path.empty() || !ReplaceFile(path, data)) {
        const int cause = path.empty() ? ENOENT : platform::LastFileError();
        platform::Notify(SaveErrorText + platform::SaveErrorDetails(path, cause), "Ostrel",
                         platform::NotifyIcon::Error);
        return 0;
    }
    return 1;
}

int SettingData::Save() { return SaveToFile(GetSettingsFilePath()); }

int SettingData::SaveAtExit() {
    if (!IsLoadedOrReset()) return 1;
    return Save();
}

int SettingData::ResetAndSave() {
    // No delete before the write: the replacement keeps the old file when the
    // write fails.
    ResetDefaults();
    return Save();
}

int SettingData::LoadOrCreate() {
    struct stat st{};
    const std::string path = GetSettingsFilePath();
    if (::stat(path.c_str(), &st) != 0) {
        ResetDefaults();
    } else if (LoadFromFile(path, 0) == 0) {
        ::unlink(path.c_str());
        ResetDefaults();
    }
    SaveToFile(path);
    return 1;
}

int SettingData::LoadFromFile(const std::string& path, int mode) {
    // Work on a copy: a failed load leaves the record as it was.
    SettingData work(*this);
    // Mode 1 applies no measurement item, so it keeps the tail as well.
    if (mode != 1) work.ResetTail();

    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ShowError(ReadErrorText);
        return 0;
    }
    LineReader reader(f);
    int expected = FirstTailKey;
    int found = 0;
    std::string line;
    while (reader.Next(line)) {
        int key = -1;
        if (line.size() > 2 && line.front() == '<' && line.back() == '>') {
            std::string_view name(line.data() + 1, line.size() - 2);
            for (int i = 0; i < expected; ++i)
                if (name == SettingKeyTable[i].key) {
                    key = i;
                    break;
                }
        }
        if (key < 0) continue;
        if (!reader.Next(line)) break;

        const SettingKeyDef& def = SettingKeyTable[key];
        const std::string endTag = std::string("<") + def.key + "_END>";
        // Enough to decide the cut of a text item; on/off and choice texts are short.
        const size_t cap = def.kind == KindText ? static_cast<size_t>(def.maxLength) + 1 : 4096;
        std::string text;
        for (;;) {
            if (line == endTag) break;
            for (char c : line) {
                if (text.size() > cap) break;
                if (c == '\r')
                    text += "\r\n";
                else
                    text += c;
            }
            if (!reader.Next(line)) break;
        }
        if (work.SetItemFromFile(key, mode, text) == 1) {
            ++found;
            if (key == KeyEdition) {
                int e = work.GetEditionIndex();
                expected = (e >= 1 && e <= 3) ? SettingKeyCount : FirstTailKey;
            }
        }
    }
    bool readError = reader.Error();
    std::fclose(f);
    if (readError) {
        ShowError(ReadErrorText);
        return 0;
    }
    if (found < expected && found != expected - 1) {
        ShowError(MissingItemText);
        return 0;
    }
    work.loadedOrReset = true;
    *this = work;
    return 1;
}

int SettingData::SetItemFromFile(int keyIndex, int mode, const std::string& text) {
    if (keyIndex < 0 || keyIndex >= SettingKeyCount) return 0;
    const SettingKeyDef& def = SettingKeyTable[keyIndex];
    if ((mode == 1 && def.group == GroupMeasurement) || (mode == 2 && def.group == GroupConnection)) return 1;
    Lock lock(mu_);
    switch (def.kind) {
    case KindText: {
        std::string t = text;
        CutText(t, static_cast<size_t>(def.maxLength));
        itemText[keyIndex] = std::move(t);
        return 1;
    }
    case KindOnOff:
        SetOnOffLocked(keyIndex, EqualsIgnoreCase(numtext::Trim(text), "ON") ? 1 : 0);
        return 1;
    default:
        return ApplyChoiceLocked(keyIndex, numtext::Trim(text));
    }
}

int SettingData::ApplyChoiceLocked(int keyIndex, const std::string& t) {
    auto byName = [&](const auto& table, int& field) {
        int i = FindName(table, t);
        if (i < 0) return 0;
        field = i;
        itemText[keyIndex] = table[i];
        return 1;
    };
    switch (keyIndex) {
    case KeyEdition:
        // Only the item's presence counts; the edition follows the standard.
        itemText[KeyEdition] = ComplianceTitles[1];
        editionIndex = 1;
        return 1;
    case KeyLastQM:
        return byName(ModelNames, lastQMIndex);
    case KeyLastDevice:
        return byName(InterfaceNames, lastDeviceIndex);
    case KeyRegion:
        return byName(RegionNames, regionIndex);
    case KeyModeCategory:
        return byName(ModeCategoryNames, modeCategoryIndex);
    case KeyVoltage:
        SetVoltage(numtext::ParseLeadingIntClamped(t));
        return 1;
    case KeyFrequency:
        SetFrequency(numtext::ParseLeadingIntClamped(t));
        return 1;
    case KeyStablePeriod:
    case KeyUnstablePeriod:
    case KeyCyclePeriod: {
        int64_t total = 0;
        if (!ParsePeriod(t, total)) return 0;
        int seconds = static_cast<int>(total);
        if (keyIndex == KeyStablePeriod)
            SetStablePeriod(seconds);
        else if (keyIndex == KeyUnstablePeriod)
            SetUnstablePeriod(seconds);
        else
            SetCyclePeriod(seconds);
        return 1;
    }
    case KeySensor:
        SetSensor(t);
        return 1;
    default:
        return 0;
    }
}
