#pragma once
// Replacing a file safely: the new contents go to a fresh file beside the
// target, which is renamed over the target only once it is complete, so a
// failure at any point leaves the old file as it was.
#include <string>

namespace platform {

// Creates an empty, unique file in the target's folder and returns its path;
// empty when the folder cannot take a file or an existing target is
// read-only (a read-only file is not to be replaced).
std::string CreateTempBeside(const std::string& target);
// Flushes the finished temporary file to disk and renames it over the target
// (taking over an existing target's permissions). On failure the temporary
// file is removed and false returned.
bool CommitTempFile(const std::string& temp, const std::string& target);
// Removes an unfinished temporary file.
void DiscardTempFile(const std::string& temp);

// The two calls that make a commit final. Tests put failing ones in place to
// see a save fail at its last step.
struct CommitCalls {
    int (*fsync)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
// Installs the calls CommitTempFile uses (an empty member: the system's) and
// returns the ones installed before.
CommitCalls SetCommitCalls(const CommitCalls& calls);

}  // namespace platform
