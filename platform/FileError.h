#pragma once
// Why a file could not be written, in words an operator can act on. The
// cause is noted where the failure happens (clean-up afterwards changes
// errno) and read by whoever shows the message, on the same thread.
#include <string>

namespace platform {

// Notes the cause of the failed write (an errno value); 0 means unknown.
void NoteFileError(int err);
// The cause noted last on this thread, or 0; ClearFileError() starts anew.
int LastFileError();
void ClearFileError();
// "permission denied", "the folder does not exist", "the disk is full", or
// the system's own text for any other cause.
std::string FileErrorCause(int err);
// What a save message adds to its text: the file and the cause.
std::string SaveErrorDetails(const std::string& path, int err);
std::string SaveErrorDetails(const std::string& path, const std::string& cause);

}  // namespace platform
