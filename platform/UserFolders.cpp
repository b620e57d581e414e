/*
 * Works out the user's configuration and documents folders from XDG environment variables, the
 * user-dirs.dirs file and the home folder. It reads the running executable's path from
 * /proc/self/exe. An empty string means no answer. Returned folders have no trailing slash, except
 * the one from ExecutableFolder. Directory creation counts a directory that already exists as
 * success.
 */
#include "platform/UserFolders.h"

#include <sys/stat.h>
#include <unistd.h>
#include <pwd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace platform {

namespace {
std::string HomeFolder() {
    // A non-empty HOME wins. Otherwise the password database entry for the real user id is used.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string StripSlash(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Reads XDG_DOCUMENTS_DIR="$HOME/..." from user-dirs.dirs.
std::string DocumentsFromUserDirs(const std::string& configHome, const std::string& home) {
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0) continue;
        std::string v = line.substr(key.size());
        // With home "/home/u", the line XDG_DOCUMENTS_DIR="$HOME/Docs" gives "/home/u/Docs". A
        // value that is not absolute after this is skipped, and the next matching line is tried.
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
        if (!v.empty() && v.front() == '/') return StripSlash(v);
    }
    return {};
}
}  // namespace

std::string UserAppDataFolder() {
    // Only an absolute XDG_CONFIG_HOME is used; a relative or empty one falls back to ~/.config.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return StripSlash(x);
    std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.config";
}

std::string UserDocumentsFolder() {
    if (const char* x = std::getenv("XDG_DOCUMENTS_DIR"); x && *x == '/') return StripSlash(x);
    std::string home = HomeFolder();
    if (home.empty()) return {};
    std::string fromFile = DocumentsFromUserDirs(UserAppDataFolder(), home);
    // An entry that points at the home folder itself is ignored in favour of ~/Documents.
    if (!fromFile.empty() && fromFile != StripSlash(home)) return fromFile;
    return home + "/Documents";
}

std::string ExecutablePath() {
    char buf[4096];
    // readlink does not add a terminating NUL, so the string is built from the returned length. A
    // path of 4095 bytes or more comes back cut short.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableFolder() {
    std::string p = ExecutablePath();
    auto pos = p.rfind('/');
    // The trailing slash is kept, and a path with no slash gives "./".
    return pos == std::string::npos ? std::string("./") : p.substr(0, pos + 1);
}

std::string ExecutableName() {
    std::string p = ExecutablePath();
    auto pos = p.rfind('/');
    std::string name = pos == std::string::npos ? p : p.substr(pos + 1);
    auto dot = name.rfind('.');
    // A dot at position 0 is not treated as an extension: "tool.bin" gives "tool", but ".tool"
    // stays as it is.
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

bool MakeDirectory(const std::string& path) {
    std::string p = StripSlash(path);
    if (p.empty()) return false;
    if (mkdir(p.c_str(), 0755) == 0) return true;
    struct stat st{};
    // A failed mkdir still counts when the path already exists and is a directory.
    return errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirectories(const std::string& path) {
    std::string p = StripSlash(path);
    // Each prefix that ends before a slash is created and its result is ignored; only the last
    // level decides. For "/a/b/c" the calls are "/a", "/a/b" and "/a/b/c". Starting at 1 skips the
    // root.
    for (size_t i = 1; i < p.size(); ++i)
        if (p[i] == '/') MakeDirectory(p.substr(0, i));
    return MakeDirectory(p);
}

}  // namespace platform
