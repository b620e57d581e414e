/*
 * Keeps one process-wide log in a mutex-guarded LogState; every public function takes that mutex,
 * and the helpers in the anonymous namespace expect it to be held. LogInit stores the settings and
 * opens a file named from the folder, the base name, a time stamp and a format extension. LogWrite
 * filters by level, formats the entry as a text line, an HTML row or an XML item, and hands it to
 * Append, which writes it out. HTML and XML files get a header when opened and a closing footer in
 * CloseFile. Once a write pushes the file past the size limit, the file is closed and the next
 * Append opens a new one stamped with the current time.
 */
#include "core/AppLog.h"

#include <cstdio>
#include <mutex>

#include "platform/Clock.h"

const LogLevelDef LogLevelTable[5] = {
    {"Information", "[I] ", "<FONT COLOR=\"Blue\">", "</FONT>", "<tr bgcolor=\"#ffffff\" style=\"color:Blue\">", "</tr>"},
    {"Warning    ", "[W] ", "<FONT COLOR=\"Orange\">", "</FONT>", "<tr bgcolor=\"#ffffff\" style=\"color:Orange\">", "</tr>"},
    {"Error      ", "[E] ", "<FONT COLOR=\"Red\">", "</FONT>", "<tr bgcolor=\"#ffffff\" style=\"color:Red\">", "</tr>"},
    {"Fatal      ", "[F] ", "<FONT COLOR=\"Magenta\">", "</FONT>", "<tr bgcolor=\"#ffffff\" style=\"color:Magenta\">", "</tr>"},
    {"Debug      ", "[D] ", "<FONT COLOR=\"Black\">", "</FONT>", "<tr bgcolor=\"#ffffff\" style=\"color:Black\">", "</tr>"},
};
const char* const LogColumnTitles[5] = {"Time", "Class", "Method", "Description", "Details"};

namespace {

// Rotation limit in bytes (10 MiB). Append compares it with ftell after each successful write.
constexpr long long kDefaultSizeLimit = 0xA00000;
// Append writes the buffer once it holds this many bytes, or sooner when asked to flush.
constexpr size_t kFlushThreshold = 838860;
constexpr const char* kReportTitle = "Application Logging Report";
constexpr const char* kXslName = "xmlview.xsl";
const char* const kExtensions[3] = {".log", ".html", ".xml"};

struct LogState {
    std::mutex lock;
    // A value of 5 or more keeps LogWrite silent. Otherwise, entries whose level is above this
    // value are dropped.
    uint32_t level = 5;
    // Values outside 0..2 fall back to text: the .log extension in OpenFile and the text formatter
    // in LogWrite.
    int format = 0;
    // Only LogInit sets this, after a file opens. A failed write closes the file but leaves this
    // set, so the next Append tries to open a new file.
    bool enabled = false;
    long long sizeLimit = kDefaultSizeLimit;
    // buffer holds text not yet on disk. fileName is the open file's path and is empty while no
    // file is open.
    std::string folder, baseName, buffer, fileName;
    std::FILE* file = nullptr;
};

// A function-local static, built on first use and shared by all threads.
LogState& State() {
    static LogState s;
    return s;
}

// Measures the output with a null buffer first, then formats into a string of exactly that length.
// A zero or negative count yields an empty string. Example: "%04d" with 7 measures 4 and gives
// "0007".
std::string Printf(const char* fmt, auto... args) {
    int n = std::snprintf(nullptr, 0, fmt, args...);
    if (n <= 0) return {};
    std::string s(static_cast<size_t>(n), '\0');
    std::snprintf(s.data(), s.size() + 1, fmt, args...);
    return s;
}

// The markup formats escape entry texts so that any text keeps the file well formed.
std::string Escape(const std::string& t) {
    std::string r;
    r.reserve(t.size());
    for (char c : t) {
        switch (c) {
            case '&': r += "&amp;"; break;
            case '<': r += "&lt;"; break;
            case '>': r += "&gt;"; break;
            case '"': r += "&quot;"; break;
            default: r += c;
        }
    }
    return r;
}

// Out-of-range levels use the Debug row, so level 9 formats as Debug.
const LogLevelDef& Level(unsigned level) { return LogLevelTable[level < 5 ? level : 4]; }

// Files hold CR LF only: "\r\n" and a lone "\n" both become CR LF; a lone CR stays.
std::string ToDiskLineEnds(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // The CR of a CR LF pair is skipped here and put back with its LF below, so it is not
        // doubled.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (text[i] == '\n') out += '\r';
        out += text[i];
    }
    return out;
}

bool WriteRaw(std::FILE* f, const std::string& text) {
    const std::string disk = ToDiskLineEnds(text);
    // A false result makes Append discard the buffer and close the file.
    return std::fwrite(disk.data(), 1, disk.size(), f) == disk.size() && std::fflush(f) == 0;
}

// Rewrites the stylesheet beside the log each time an XML file opens; a failure to open it is
// ignored. Each row's colour is chosen by which level tag its Description contains.
void WriteXsl(const LogState& s) {
    std::FILE* f = std::fopen((s.folder + kXslName).c_str(), "wb");
    if (!f) return;
    std::string x;
    x += "<?xml version=\"1.0\" ?>\r\n";
    x += "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">\r\n";
    x += "<xsl:template match=\"/\">\r\n\r\n";
    x += Printf("<html>\r\n <head>\r\n  <title>%s</title>\r\n </head>\r\n <body>\r\n  <h1>%s</h1>\r\n\r\n", kReportTitle,
                kReportTitle);
    x += "  <table border=\"0\" cellspacing=\"1\" cellpadding=\"0\">\r\n";
    x += "   <tr>\r\n";
    x += "    <td bgcolor=\"#dddddd\">\r\n";
    x += "     <table border=\"0\" cellpadding=\"3\" cellspacing=\"1\">\r\n";
    x += "      <tr>\r\n";
    for (const char* t : LogColumnTitles) x += Printf("       <td bgcolor=\"#ffffff\"><b>%s</b></td>\r\n", t);
    x += "      </tr>\r\n";
    x += "      <xsl:for-each select=\"LogFile/LogItem\">\r\n";
    x += "        <xsl:choose>\r\n";
    auto cells = [&x] {
        for (const char* t : LogColumnTitles)
            x += Printf("            <td valign=\"top\"><nobr><xsl:value-of select=\"%s\" /></nobr></td>\r\n", t);
    };
    // One xsl:when per level, in table order; the first tag found in the Description picks the row
    // style.
    for (const auto& lv : LogLevelTable) {
        x += Printf("          <xsl:when test=\"contains(Description, '%s')\">\r\n", lv.tag);
        x += Printf("            %s\r\n", lv.xslRowOpen);
        cells();
        x += Printf("            %s\r\n", lv.xslRowClose);
        x += "          </xsl:when>\r\n";
    }
    // Items without any level tag are shown in black.
    x += "          <xsl:otherwise>\r\n";
    x += "            <tr bgcolor=\"#ffffff\" style=\"color:Black\">\r\n";
    cells();
    x += "            </tr>\r\n";
    x += "          </xsl:otherwise>\r\n";
    x += "        </xsl:choose>\r\n      </xsl:for-each>\r\n     </table>\r\n    </td>\r\n   </tr>\r\n  </table>\r\n";
    x += " </body>\r\n</html>\r\n\r\n</xsl:template>\r\n</xsl:stylesheet>\r\n";
    WriteRaw(f, x);
    std::fclose(f);
}

// The footer closes the table or root element left open by OpenFile's header. Clearing fileName
// makes LogCurrentFile report no file.
void CloseFile(LogState& s) {
    if (!s.file) return;
    if (s.format == LogFormatHtmlFile) WriteRaw(s.file, "</TABLE>\r\n</BODY>\r\n</HTML>");
    else if (s.format == LogFormatXmlFile) WriteRaw(s.file, "</LogFile>\r\n");
    std::fclose(s.file);
    s.file = nullptr;
    s.fileName.clear();
}

// Returns true at once if a file is already open. The name is folder, base name, "_", FileStamp
// and extension, for example "LOG/app_YYYYMMDD_hhmmss.xml". Append mode extends any file of the
// same name. If the header cannot be written, the file is closed and logging stays without a file.
bool OpenFile(LogState& s) {
    if (s.file) return true;
    const int fmt = s.format >= 0 && s.format <= 2 ? s.format : 0;
    std::string name = Printf("%s%s_%s", s.folder.c_str(), s.baseName.c_str(), LogTime().FileStamp().c_str());
    name += kExtensions[fmt];
    std::FILE* f = std::fopen(name.c_str(), "ab");
    if (!f) return false;
    std::string head;
    if (s.format == LogFormatHtmlFile) {
        head = Printf("%s%s%s", "<HTML>\r\n<HEAD><TITLE>", kReportTitle,
                      "</TITLE></HEAD>\r\n<BODY>\r\n\r\n<TABLE BORDERCOLOR=#a0a0ff CELLSPACING=0 CELLPADDING=1 BORDER=2>\r\n");
        for (const char* t : LogColumnTitles) head += Printf("<TH BGCOLOR=#e0e0ff><FONT COLOR=#FFFFFF>%s</FONT></TH>\r\n", t);
    } else if (s.format == LogFormatXmlFile) {
        WriteXsl(s);
        head = Printf("%s%s%s", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n",
                      "<?xml:stylesheet type=\"text/xsl\" href=\"xmlview.xsl\"?>\r\n", "<LogFile>\r\n");
    }
    if (!head.empty() && !WriteRaw(f, head)) {
        std::fclose(f);
        return false;
    }
    s.file = f;
    s.fileName = name;
    // A freshly opened file starts with an empty buffer.
    s.buffer.clear();
    return true;
}

// Does nothing while disabled and opens a file lazily, for example after rotation or a failed
// write. A failed write drops the buffered text. The size check runs after the write, so the
// footer added by CloseFile lands beyond the limit.
void Append(LogState& s, const std::string& text, bool flush) {
    if (!s.enabled) return;
    if (!s.file && !OpenFile(s)) return;
    s.buffer += text;
    if (s.buffer.size() < kFlushThreshold && !flush) return;
    const bool ok = WriteRaw(s.file, s.buffer);
    s.buffer.clear();
    if (!ok) {
        CloseFile(s);
        return;
    }
    long pos = std::ftell(s.file);
    if (pos > s.sizeLimit) CloseFile(s);
}

}  // namespace

// Reads the clock once, so every field comes from the same instant.
LogTime::LogTime() {
    const auto t = platform::LocalNow();
    year = t.year;
    month = t.month;
    day = t.day;
    hour = t.hour;
    minute = t.minute;
    second = t.second;
    millisecond = t.millisecond;
}

std::string LogTime::FileStamp() const {
    return Printf("%04d%02d%02d_%02d%02d%02d", year, month, day, hour, minute, second);
}

std::string LogTime::EntryStamp() const {
    return Printf("%04d/%02d/%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute, second, millisecond);
}

// Tab-separated fields: stamp, prefix with [class::method], the padded level name in parentheses,
// description and details. Level 1 gives "(Warning    )".
std::string LogFormatText(const std::string& prefix, const std::string& className, const std::string& methodName,
                          const std::string& description, const std::string& details, unsigned level) {
    return Printf("%s\t%s[%s::%s]\t(%s)\t%s\t%s", LogTime().EntryStamp().c_str(), prefix.c_str(), className.c_str(),
                  methodName.c_str(), Level(level).name, description.c_str(), details.c_str());
}

// The prefix is ignored here. Details are escaped before tabs become <BR>, so the inserted tags
// are not escaped themselves.
std::string LogFormatHtml(const std::string&, const std::string& className, const std::string& methodName,
                          const std::string& description, const std::string& details, unsigned level) {
    const auto& lv = Level(level);
    std::string det;
    for (char c : Escape(details)) {
        if (c == '\t') det += "<BR>";
        else det += c;
    }
    return Printf(
        "<TR BGCOLOR=#FFFFFF><TD NOWRAP><FONT SIZE=-2>%s%s%s</FONT></TD><TD NOWRAP>%s%s%s</TD><TD "
        "NOWRAP>%s%s%s</TD><TD NOWRAP>%s%s%s%s</TD><TD COLSPAN=2 NOWRAP>%s%s%s</TD></TR>\r\n",
        lv.fontOpen, LogTime().EntryStamp().c_str(), lv.fontClose, lv.fontOpen, Escape(className).c_str(), lv.fontClose,
        lv.fontOpen, Escape(methodName).c_str(), lv.fontClose, lv.fontOpen, lv.tag, Escape(description).c_str(),
        lv.fontClose, lv.fontOpen, det.c_str(), lv.fontClose);
}

// Element names come from LogColumnTitles. The level tag goes in front of the Description, which
// is where the stylesheet's contains() test looks for it.
std::string LogFormatXml(const std::string&, const std::string& className, const std::string& methodName,
                         const std::string& description, const std::string& details, unsigned level) {
    const char* const* t = LogColumnTitles;
    return Printf(
        "  <LogItem>\r\n    <%s>%s</%s>\r\n    <%s>%s</%s>\r\n    <%s>%s</%s>\r\n    <%s>%s%s</%s>\r\n    "
        "<%s>%s</%s>\r\n  </LogItem>\r\n",
        t[0], LogTime().EntryStamp().c_str(), t[0], t[1], Escape(className).c_str(), t[1], t[2],
        Escape(methodName).c_str(), t[2], t[3], Level(level).tag, Escape(description).c_str(), t[3], t[4],
        Escape(details).c_str(), t[4]);
}

// Closes any open file first, writing its footer, then stores the new settings. Logging becomes
// enabled only if the level is below 5 and the file opens.
bool LogInit(const std::string& folder, const std::string& baseName, uint32_t level, int format) {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    CloseFile(s);
    s.level = level;
    s.format = format;
    s.folder = folder;
    s.baseName = baseName;
    s.enabled = false;
    if (level >= 5) return false;
    if (!OpenFile(s)) return false;
    s.enabled = true;
    return true;
}

void LogWrite(const std::string& prefix, const std::string& className, const std::string& methodName,
              const std::string& description, const std::string& details, unsigned level) {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    // Lower numbers pass: a configured level of 2 keeps Information, Warning and Error, and drops
    // Fatal (3) and Debug (4).
    if (s.level < level || s.level >= 5 || !s.enabled) return;
    try {
        std::string entry;
        switch (s.format) {
            case LogFormatHtmlFile: entry = LogFormatHtml(prefix, className, methodName, description, details, level); break;
            case LogFormatXmlFile: entry = LogFormatXml(prefix, className, methodName, description, details, level); break;
            default: entry = LogFormatText(prefix, className, methodName, description, details, level); break;
        }
        // HTML and XML entries already end in CR LF, so in those files each entry is followed by a
        // blank line.
        entry += "\r\n";
        // With flush set, every entry reaches the disk before LogWrite returns.
        Append(s, entry, true);
    } catch (...) {
        // The log never fails its caller.
    }
}

void LogClose() {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    // Pushes out any pending text before CloseFile adds the footer.
    Append(s, std::string(), true);
    CloseFile(s);
}

// Leaves the file open; later LogWrite calls return early, and LogClose still closes the file.
void LogDisable() {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    s.enabled = false;
}

std::string LogCurrentFile() {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    return s.fileName;
}

void LogSetSizeLimitForTest(long long bytes) {
    LogState& s = State();
    std::lock_guard<std::mutex> lk(s.lock);
    // Zero or a negative value restores the default limit.
    s.sizeLimit = bytes > 0 ? bytes : kDefaultSizeLimit;
}
