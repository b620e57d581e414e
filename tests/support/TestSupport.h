#pragma once
// Helpers shared by the test programs.
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Notifier.h"

namespace testsupport {

// Records every message box and answers with a chosen answer. Installs itself
// for its lifetime.
class RecordingNotifier : public platform::Notifier {
public:
    struct Entry {
        std::string text, title;
        platform::NotifyIcon icon;
        platform::NotifyButtons buttons;
    };
    RecordingNotifier();
    ~RecordingNotifier() override;
    platform::NotifyAnswer Show(const std::string& text, const std::string& title,
                                platform::NotifyIcon icon, platform::NotifyButtons buttons) override;
    std::vector<Entry> Entries() const;
    platform::NotifyAnswer answer = platform::NotifyAnswer::Ok;

private:
    mutable std::mutex mu_;
    std::vector<Entry> entries_;
    platform::Notifier* previous_;
};

// A clock fixed at a chosen time that the test moves by hand. Installs itself
// for its lifetime. SleepMs advances it instead of sleeping.
class FakeClock : public platform::Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start);
    ~FakeClock() override;
    std::chrono::system_clock::time_point Now() const override;
    int64_t MonotonicMs() const override;
    void SleepMs(int ms) const override;
    void Advance(std::chrono::milliseconds d);
    // Local 2026-12-10 22:44:10.000 for the given parts (in the process's time zone).
    static std::chrono::system_clock::time_point LocalTimePoint(int y, int mo, int d, int h, int mi, int s);

private:
    mutable std::mutex mu_;
    mutable std::chrono::system_clock::time_point now_;
    mutable int64_t mono_ = 0;
    platform::Clock* previous_;
};

// A fresh folder under the system temp folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path_; }  // ends with '/'
    std::string File(const std::string& name) const { return path_ + name; }

private:
    std::string path_;
};

// Sets LC_NUMERIC to a decimal-comma locale, built with localedef into dir
// when the machine has none; false when neither works.
bool UseDecimalCommaLocale(const TempDir& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// The build folder (OSTREL_BUILD_DIR set by CTest) and its bin/ and lib/.
std::string BuildDir();
std::string SourceDir();

}  // namespace testsupport
