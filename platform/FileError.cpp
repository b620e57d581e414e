/*
 * Keeps the last file-write errno per thread and turns errno values into operator messages.
 */
#include "platform/FileError.h"

#include <cerrno>
#include <cstring>

namespace platform {

namespace {
// thread_local, so a failure on one thread cannot replace the cause another thread is about to
// report.
thread_local int t_lastError = 0;
}

void NoteFileError(int err) { t_lastError = err; }
int LastFileError() { return t_lastError; }
void ClearFileError() { t_lastError = 0; }

std::string FileErrorCause(int err) {
    switch (err) {
    // 0 is the "nothing noted" value, so it maps to "unknown" rather than to strerror(0).
    case 0:
        return "unknown";
    case EACCES:
    case EPERM:
    case EROFS:
        return "permission denied";
    case ENOENT:
    case ENOTDIR:
        return "the folder does not exist";
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    default:
        return std::strerror(err);
    }
}

std::string SaveErrorDetails(const std::string& path, int err) { return SaveErrorDetails(path, FileErrorCause(err)); }

std::string SaveErrorDetails(const std::string& path, const std::string& cause) {
    return "\r\nFile: " + path + "\r\nCause: " + cause;
}

}  // namespace platform
