#include "app/IniFile.h"

#include "core/NumberText.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using numtext::Trim;

bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Lines without their CR LF or LF.
std::vector<std::string> ReadLines(const std::string& path, bool* exists) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    *exists = static_cast<bool>(in);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" gives name; anything else nullopt.
std::optional<std::string> SectionName(const std::string& line) {
    std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[') return std::nullopt;
    auto close = t.find(']');
    if (close == std::string::npos) return std::nullopt;
    return Trim(t.substr(1, close - 1));
}

// For "key=value" lines: the trimmed key.
std::optional<std::string> KeyOf(const std::string& line) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == ';') return std::nullopt;
    auto eq = t.find('=');
    if (eq == std::string::npos) return std::nullopt;
    return Trim(t.substr(0, eq));
}

}  // namespace

uint32_t IniFile::ParseLeadingInt(const std::string& text) {
    // Wraps like the 32-bit reader it stands in for.
    return static_cast<uint32_t>(numtext::ParseLeadingIntWithRadix(text));
}

std::optional<std::string> IniFile::ReadString(const std::string& section, const std::string& key) const {
    bool exists = false;
    auto lines = ReadLines(path_, &exists);
    bool inSection = false;
    for (const auto& line : lines) {
        if (auto s = SectionName(line)) {
            inSection = SameNoCase(*s, section);
            continue;
        }
        if (!inSection) continue;
        if (auto k = KeyOf(line); k && SameNoCase(*k, key)) {
            std::string t = Trim(line);
            std::string v = Trim(t.substr(t.find('=') + 1));
            // A value in a matching pair of quotes loses them, as the Windows
            // reader does it.
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v;
        }
    }
    return std::nullopt;
}

uint32_t IniFile::ReadInt(const std::string& section, const std::string& key, uint32_t def) const {
    auto v = ReadString(section, key);
    if (!v || v->empty()) return def;
    return ParseLeadingInt(*v);
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) const {
    bool exists = false;
    auto lines = ReadLines(path_, &exists);
    const std::string entry = key + "=" + value;
    bool inSection = false, done = false;
    size_t lastOfSection = std::string::npos;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        if (auto s = SectionName(lines[i])) {
            if (inSection) break;
            inSection = SameNoCase(*s, section);
            if (inSection) lastOfSection = i;
            continue;
        }
        if (!inSection) continue;
        if (auto k = KeyOf(lines[i]); k && SameNoCase(*k, key)) {
            lines[i] = *k + "=" + value;  // the key keeps its spelling
            done = true;
        } else if (!Trim(lines[i]).empty()) {
            lastOfSection = i;
        }
    }
    if (!done) {
        if (lastOfSection != std::string::npos) {
            lines.insert(lines.begin() + static_cast<long>(lastOfSection) + 1, entry);
        } else {
            lines.push_back("[" + section + "]");
            lines.push_back(entry);
        }
    }
    std::ostringstream out;
    for (const auto& l : lines) out << l << "\r\n";

    // A read-only file stays as it is, as it would on Windows; a file with no
    // write permission at all counts as read-only even for root.
    struct stat old{};
    const bool present = stat(path_.c_str(), &old) == 0;
    if (present && ((old.st_mode & 0222) == 0 || access(path_.c_str(), W_OK) != 0)) return false;
    // A file that is there but could not be read is not replaced by one line.
    if (present && !exists) return false;

    const std::string tmp = path_ + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f) return false;
        // The replacement keeps the old file's permissions (it may hold a
        // password), set before anything is written into it.
        if (present) chmod(tmp.c_str(), old.st_mode & 07777);
        f << out.str();
        f.flush();
        if (!f) {
            f.close();
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}
