#pragma once
// Process-wide state of the library: the handle table, the initialise error,
// the locks of the export layers, the device-error queues and the
// service-request thread slots. Exists from load to unload.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "backends/BackendFactory.h"
#include "busgate.h"

class cCOMMBASE;

namespace busgate {

constexpr int kRows = 128;          // ids 0..127; 127 is never handed out
constexpr int kHandedOutRows = 127;
constexpr int kWires = kWireCount;
constexpr size_t kErrorQueueCap = 1024;

struct HandleRow {
    std::atomic<int> wire{0};
    std::atomic<cCOMMBASE*> object{nullptr};
    char address[101] = {};
    std::atomic<int> inUse{0};
    std::atomic<int> lastError{ErrIllegalId};
};

// Recursive lock that knows its owner: an unlock from a thread that does not
// hold it does nothing (xLnkUnlock may be called by anyone).
class IdLock {
public:
    void Lock();
    // False when the calling thread does not hold the lock.
    bool Unlock();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::thread::id owner_;
    int depth_ = 0;
};

class IdLockGuard {
public:
    explicit IdLockGuard(IdLock& l) : lock_(l) { lock_.Lock(); }
    ~IdLockGuard() { lock_.Unlock(); }
    IdLockGuard(const IdLockGuard&) = delete;
    IdLockGuard& operator=(const IdLockGuard&) = delete;

private:
    IdLock& lock_;
};

class ErrorQueue {
public:
    // Oldest entries are dropped beyond the cap.
    void Push(int error);
    // False when empty.
    bool Pop(int* error);
    int Count();
    void Clear();

private:
    std::mutex lock_;
    std::deque<int> items_;
};

// One service-request thread per id. The mutex guards the slot itself, not
// the thread's work, so a stop from any finish path can join safely.
struct SrqSlot {
    std::mutex mutex;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> done;
    cCOMMBASE* backend = nullptr;
};

struct LibraryState {
    LibraryState();   // InitLibraryState
    ~LibraryState();  // ExitLibraryState

    HandleRow rows[kRows];
    std::atomic<int> initializeError{0};
    std::atomic<int> lastDeviceError[kRows] = {};
    ErrorQueue errorQueues[kRows];
    SrqSlot srqSlots[kRows];
    int usbDeviceSlots[127];
    int usbTmcDeviceSlots[127];

    std::recursive_mutex tableLock;
    std::recursive_mutex openLock;
    IdLock idLocks[kRows];
    std::recursive_mutex searchLocks[kWires + 1];  // index = wire 1..13
};

LibraryState& State();

// Stops and joins the service-request thread of an id (no lock needed by the
// thread, so callers may hold the id lock). Safe when none runs.
void StopSrqThread(int id);
// Tells the service-request thread of an id to end at its next wake-up, so
// that a wait aborted on purpose is not reported as a failure.
void MarkSrqStopping(int id);

// Frees a row: stops its service-request thread, then deletes the backend.
void FreeRow(int id);

// Diagnostic trace hook; writes nothing.
void Trace(const wchar_t* format, ...);

}  // namespace busgate
