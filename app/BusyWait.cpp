/*
 * Runs one blocking call on a worker thread while the UI thread keeps yielding to its event loop.
 * The busy cursor and the window disabler last for the whole wait and are undone on return;
 * g_waiting is true only meanwhile. The call's return value or exception is carried back through a
 * promise.
 */
#include "app/BusyWait.h"

#include <chrono>
#include <future>
#include <thread>

#include <wx/app.h>
#include <wx/utils.h>

namespace {
bool g_waiting = false;  // UI thread only
}

bool IsWaiting() { return g_waiting; }

int RunWhileWaiting(const std::function<int()>& work) {
    wxBusyCursor busy;
    wxWindowDisabler noInput;
    g_waiting = true;
    std::promise<int> done;
    std::future<int> result = done.get_future();
    // The lambda captures by reference; that is sound only because the thread is joined before
    // this frame ends.
    std::thread worker([&] {
        try {
            done.set_value(work());
        } catch (...) {
            done.set_exception(std::current_exception());
        }
        // Wakes the idle loop so the next Yield returns promptly after the result is ready.
        wxWakeUpIdle();
    });
    while (result.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) wxTheApp->Yield(true);
    worker.join();
    g_waiting = false;
    // get() rethrows on the UI thread any exception work threw.
    return result.get();
}
