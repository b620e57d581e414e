#pragma once
// The application log: one process-wide journal, one file per run in the LOG
// folder, entries filtered by the configured level. Any thread may write.
#include <cstdint>
#include <string>

// Formats of LogInit.
enum LogFormat : int { LogFormatTextFile = 0, LogFormatHtmlFile = 1, LogFormatXmlFile = 2 };

// Levels of LogWrite (the row index of the level table).
enum LogLevel : unsigned { LogInformation = 0, LogWarning = 1, LogError = 2, LogFatal = 3, LogDebug = 4 };

struct LogLevelDef {
    const char* name;      // 11 characters, blank padded
    const char* tag;       // "[I] " ...
    const char* fontOpen;
    const char* fontClose;
    const char* xslRowOpen;
    const char* xslRowClose;
};
extern const LogLevelDef LogLevelTable[5];
extern const char* const LogColumnTitles[5];

// Local time read once, with the two stamps the log uses.
struct LogTime {
    LogTime();
    int year, month, day, hour, minute, second, millisecond;
    std::string FileStamp() const;   // "%04d%02d%02d_%02d%02d%02d"
    std::string EntryStamp() const;  // "%04d/%02d/%02d %02d:%02d:%02d.%03d"
};

// folder ends with a path separator and exists. A level of 5 or more, or a
// file that cannot be opened, leaves logging off for the run.
bool LogInit(const std::string& folder, const std::string& baseName, uint32_t level, int format);
void LogWrite(const std::string& prefix, const std::string& className, const std::string& methodName,
              const std::string& description, const std::string& details, unsigned level);
void LogClose();
void LogDisable();

// The three entry formatters (without the final line end); exposed for tests.
std::string LogFormatText(const std::string& prefix, const std::string& className, const std::string& methodName,
                          const std::string& description, const std::string& details, unsigned level);
std::string LogFormatHtml(const std::string& prefix, const std::string& className, const std::string& methodName,
                          const std::string& description, const std::string& details, unsigned level);
std::string LogFormatXml(const std::string& prefix, const std::string& className, const std::string& methodName,
                         const std::string& description, const std::string& details, unsigned level);

// Path of the file currently open (empty when none); for tests and diagnostics.
std::string LogCurrentFile();
// Test hook: a smaller rotation limit (0 restores 10 MiB).
void LogSetSizeLimitForTest(long long bytes);
