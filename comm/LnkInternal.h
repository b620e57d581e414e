#pragma once
// Helpers shared by the export layers.
#include "LibraryState.h"

namespace busgate {

// Common id checks: id above 127 sets the initialise error, a free row gets
// ErrNotOpen. Returns the row, or nullptr after setting the cause.
HandleRow* CheckedRow(int id);

// The backend's cause of a failure that just happened on this thread.
int BackendCause(cCOMMBASE* obj);

// Stores the outcome of a backend operation in the row and returns result.
int RowResult(HandleRow& row, cCOMMBASE* obj, int result);

// Row last error := code; result 1.
int RowFail(HandleRow& row, int code);

}  // namespace busgate

namespace busgate {

// LnkInitializeEx, also handing the failure cause straight to the caller.
int OpenRow(int wire, const char* address, int* id, int timeout, int* cause);

// The calling thread's last open: CommError cause (0 after success), the
// backend's detail and what it noted (socket error, step).
struct OpenOutcome {
    int cause = 0;
    int detail = 0;
    int systemError = 0;
    int step = 0;
};
OpenOutcome LastOpenOutcome();
// An open refused before the Lnk layer saw it.
void NoteOpenRefused(int cause);

// LnkSearchDevices / LnkSearchDevicesEx, likewise.
template <class Entry>
int SearchRows(int wire, Entry* list, int max, int* count, const char* option, int* cause);

}  // namespace busgate
