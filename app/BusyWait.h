#pragma once
// Runs a blocking call (opening a meter connection) on a worker thread while
// the UI thread keeps painting and running its timers, under a busy cursor
// and with input to every window off (so the window cannot be closed and no
// second click starts anything meanwhile). The work must touch no window.
#include <functional>

int RunWhileWaiting(const std::function<int()>& work);

// True while RunWhileWaiting waits.
bool IsWaiting();
