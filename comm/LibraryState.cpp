#include "LibraryState.h"

#include <chrono>

#include "backends/BackendFactory.h"
#include "cCOMMBASE.h"

namespace busgate {

void IdLock::Lock() {
    std::unique_lock<std::mutex> g(mutex_);
    const auto me = std::this_thread::get_id();
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return;
    }
    cv_.wait(g, [this] { return depth_ == 0; });
    owner_ = me;
    depth_ = 1;
}

bool IdLock::Unlock() {
    std::unique_lock<std::mutex> g(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id();
        g.unlock();
        cv_.notify_one();
    }
    return true;
}

void ErrorQueue::Push(int error) {
    std::lock_guard<std::mutex> g(lock_);
    if (items_.size() >= kErrorQueueCap) items_.pop_front();
    items_.push_back(error);
}

bool ErrorQueue::Pop(int* error) {
    std::lock_guard<std::mutex> g(lock_);
    if (items_.empty()) return false;
    *error = items_.front();
    items_.pop_front();
    return true;
}

int ErrorQueue::Count() {
    std::lock_guard<std::mutex> g(lock_);
    return static_cast<int>(items_.size());
}

void ErrorQueue::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    items_.clear();
}

namespace {
// Takes the backend out of a row and frees the row; the caller deletes the
// backend.
cCOMMBASE* ReleaseRow(HandleRow& row) {
    cCOMMBASE* obj = row.object.exchange(nullptr);
    row.address[0] = 0;
    row.wire = 0;
    row.lastError = ErrIllegalId;
    // Free last: an open on another thread may take the row from here on.
    row.inUse = 0;
    return obj;
}

void StopSrqSlot(SrqSlot& slot) {
    std::lock_guard<std::mutex> g(slot.mutex);
    if (!slot.thread.joinable()) return;
    slot.stop->store(true);
    // The abort may land before the thread starts waiting: repeat it until
    // the thread has left its loop.
    while (!slot.done->load()) {
        if (slot.backend != nullptr) slot.backend->AbortWaitSRQ();
        if (slot.done->load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    slot.thread.join();
    slot.stop.reset();
    slot.done.reset();
    slot.backend = nullptr;
}
}  // namespace

LibraryState::LibraryState() {
    // Rows start free through their member initialisers.
    for (int i = 0; i < 127; ++i) {
        usbDeviceSlots[i] = -1;
        usbTmcDeviceSlots[i] = -1;
    }
    // POSIX sockets need no start-up.
}

LibraryState::~LibraryState() {
    // Service-request threads run in backend objects: stop them first, then
    // finish and delete the backends (each joins its own threads); queues and
    // locks go last, with the members.
    // (Through the members: State() is not to be re-entered while it ends.)
    for (SrqSlot& slot : srqSlots) StopSrqSlot(slot);
    for (int id = 0; id < kHandedOutRows; ++id) {
        HandleRow& row = rows[id];
        const int wire = row.wire;
        if (wire == 0) continue;
        cCOMMBASE* obj = ReleaseRow(row);
        if (obj != nullptr) {
            if (WireHas(wire, kFinishAtUnload)) obj->Finish();
            delete obj;
        }
    }
}

LibraryState& State() {
    static LibraryState state;
    return state;
}

namespace {
// Builds the state while the library loads, before any export can run.
struct LoadTimeInit {
    LoadTimeInit() { State(); }
} g_loadTimeInit;
}  // namespace

void StopSrqThread(int id) {
    if (id < 0 || id >= kRows) return;
    StopSrqSlot(State().srqSlots[id]);
}

void MarkSrqStopping(int id) {
    if (id < 0 || id >= kRows) return;
    SrqSlot& slot = State().srqSlots[id];
    std::lock_guard<std::mutex> g(slot.mutex);
    if (slot.stop) slot.stop->store(true);
}

void FreeRow(int id) {
    StopSrqThread(id);
    delete ReleaseRow(State().rows[id]);
}

void Trace(const wchar_t*, ...) {}

}  // namespace busgate
