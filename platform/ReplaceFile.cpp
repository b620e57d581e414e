/*
 * Replaces a file in three calls. CreateTempBeside makes the empty temporary file, the caller
 * writes it, and then either CommitTempFile or DiscardTempFile is called. Each failure records its
 * errno through NoteFileError and returns empty or false. The fsync and rename steps go through
 * atomic function pointers, so SetCommitCalls can swap them at any time.
 */
#include "platform/ReplaceFile.h"

#include "platform/FileError.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {
std::atomic<int (*)(int)> g_fsync{&::fsync};
std::atomic<int (*)(const char*, const char*)> g_rename{&::rename};
}  // namespace

CommitCalls SetCommitCalls(const CommitCalls& calls) {
    CommitCalls previous;
    previous.fsync = g_fsync.exchange(calls.fsync ? calls.fsync : &::fsync);
    previous.rename = g_rename.exchange(calls.rename ? calls.rename : &::rename);
    return previous;
}

std::string CreateTempBeside(const std::string& target) {
    if (target.empty()) {
        NoteFileError(ENOENT);
        return {};
    }
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) {
        // Root may write anything; a file without write bits still counts as read-only.
        if (!S_ISREG(st.st_mode) || (st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0) {
            NoteFileError(S_ISDIR(st.st_mode) ? EISDIR : EACCES);
            return {};
        }
    }
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 16; ++attempt) {
        // The process id and a shared counter give names such as "a.dat.tmp412_0". O_EXCL turns a
        // clash into EEXIST, which moves on to the next counter value, for at most 16 tries.
        std::string tmp = target + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return tmp;
        }
        if (errno != EEXIST) {
            NoteFileError(errno);
            return {};
        }
    }
    NoteFileError(EEXIST);
    return {};
}

bool CommitTempFile(const std::string& temp, const std::string& target) {
    bool ok = false;
    const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st{};
        // An existing regular target passes its permission bits to the new file, so the rename
        // leaves them as they were. A new target keeps the 0666 mode that open gave, less the
        // umask.
        if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::fchmod(fd, st.st_mode & 07777);
        // Delayed write errors (a full disk) show up here, not in the writer.
        ok = g_fsync.load()(fd) == 0;
        if (!ok) NoteFileError(errno);
        // A close error counts only while everything has succeeded, so the first errno noted is
        // kept.
        if (::close(fd) != 0 && ok) {
            NoteFileError(errno);
            ok = false;
        }
    } else {
        NoteFileError(errno);
    }
    if (ok && g_rename.load()(temp.c_str(), target.c_str()) != 0) {
        NoteFileError(errno);
        ok = false;
    }
    // Any failure removes the temporary file, including one that could not be opened or renamed.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

void DiscardTempFile(const std::string& temp) {
    if (!temp.empty()) ::unlink(temp.c_str());
}

}  // namespace platform
