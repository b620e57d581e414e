/*
 * Implements the shared test helpers. RecordingNotifier and FakeClock install themselves into the
 * platform layer when built and put back whatever was installed before when destroyed, so nested
 * instances must end in reverse order of creation. Each serialises its state with a mutex. TempDir
 * makes a unique folder that UseDecimalCommaLocale can build a locale into, and the folder helpers
 * read variables set by the test runner.
 */
#include "TestSupport.h"

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

RecordingNotifier::RecordingNotifier() : previous_(platform::SetNotifier(this)) {}
RecordingNotifier::~RecordingNotifier() { platform::SetNotifier(previous_); }

platform::NotifyAnswer RecordingNotifier::Show(const std::string& text, const std::string& title,
                                               platform::NotifyIcon icon, platform::NotifyButtons buttons) {
    std::lock_guard<std::mutex> lk(mu_);
    entries_.push_back({text, title, icon, buttons});
    return answer;
}

std::vector<RecordingNotifier::Entry> RecordingNotifier::Entries() const {
    std::lock_guard<std::mutex> lk(mu_);
    return entries_;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start)
    : now_(start), previous_(platform::SetClock(this)) {}
FakeClock::~FakeClock() { platform::SetClock(previous_); }

std::chrono::system_clock::time_point FakeClock::Now() const {
    std::lock_guard<std::mutex> lk(mu_);
    return now_;
}
int64_t FakeClock::MonotonicMs() const {
    std::lock_guard<std::mutex> lk(mu_);
    return mono_;
}
// Moves both clocks forward instead of sleeping; zero or negative ms leaves them unchanged. The
// fields are mutable because the interface declares this const.
void FakeClock::SleepMs(int ms) const {
    std::lock_guard<std::mutex> lk(mu_);
    if (ms > 0) {
        now_ += std::chrono::milliseconds(ms);
        mono_ += ms;
    }
}
void FakeClock::Advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lk(mu_);
    now_ += d;
    mono_ += d.count();
}

std::chrono::system_clock::time_point FakeClock::LocalTimePoint(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // -1 lets mktime decide whether daylight saving applies on that date, so the given wall-clock
    // hour is kept in summer as in winter.
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ostrel-test-XXXXXX").string();
    // On failure path_ stays empty, so the destructor removes nothing.
    if (char* p = mkdtemp(tmpl.data())) path_ = std::string(p) + "/";
}
TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

bool UseDecimalCommaLocale(const TempDir& dir) {
    // Tries an installed locale first; otherwise compiles one into dir and sets LOCPATH only
    // around the setlocale call that needs it.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return true;
    const std::string target = dir.Path() + "de_DE.UTF-8";
    if (std::system(("localedef -i de_DE -f UTF-8 '" + target + "' >/dev/null 2>&1").c_str()) != 0) return false;
    setenv("LOCPATH", dir.Path().c_str(), 1);
    const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    unsetenv("LOCPATH");
    return ok;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string BuildDir() {
    const char* b = std::getenv("OSTREL_BUILD_DIR");
    // Falls back to the current folder when the variable is unset.
    return b ? b : ".";
}
std::string SourceDir() {
    const char* s = std::getenv("OSTREL_SOURCE_DIR");
    return s ? s : ".";
}

}  // namespace testsupport
