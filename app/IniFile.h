#pragma once
// A profile (ini) file read and written the way the Windows profile functions
// do it, so that an ini file moves freely between this program and the Windows
// one: integers are read from their leading digits ("12abc" gives 12, a
// negative value wraps to a large unsigned one), sections and keys match
// without regard to case, other lines are kept as they are, and the file is
// written with CR LF through a temporary file.
#include <cstdint>
#include <optional>
#include <string>

class IniFile {
public:
    explicit IniFile(std::string path) : path_(std::move(path)) {}

    // The value's text, trimmed and without a pair of enclosing quotes;
    // nullopt when the file, section or key is missing.
    std::optional<std::string> ReadString(const std::string& section, const std::string& key) const;
    // The default when the key is missing or empty, else the leading number.
    uint32_t ReadInt(const std::string& section, const std::string& key, uint32_t def) const;
    // Creates the file and the section when needed. False when it cannot be written.
    bool WriteString(const std::string& section, const std::string& key, const std::string& value) const;

    // The Windows integer reading of a profile text (whitespace, sign, 0x/0o/0b, digits).
    static uint32_t ParseLeadingInt(const std::string& text);

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};
