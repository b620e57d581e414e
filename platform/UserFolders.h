#pragma once
// The user's folders and facts about the running executable.
#include <string>

namespace platform {

// Application-data base: $XDG_CONFIG_HOME, else ~/.config. No trailing separator.
std::string UserAppDataFolder();
// Documents base: XDG_DOCUMENTS_DIR (environment or ~/.config/user-dirs.dirs),
// else ~/Documents. No trailing separator. Empty when no home is known.
std::string UserDocumentsFolder();
// Full path of the running executable, its folder (with trailing '/') and its
// file name without extension ("Ostrel").
std::string ExecutablePath();
std::string ExecutableFolder();
std::string ExecutableName();
// Creates one directory level; true when it exists afterwards.
bool MakeDirectory(const std::string& path);
// Creates every missing level.
bool MakeDirectories(const std::string& path);
constexpr char kPathSeparator = '/';

}  // namespace platform
