/*
 * Takes the file name once, from the environment variable when it is set and non-empty, and tries
 * the load only once; a failed load stays failed.
 */
#include "backends/RuntimeLibrary.h"

#include <cstdlib>

namespace busgate {

namespace {
std::mutex g_loadLock;
}

RuntimeLibrary::RuntimeLibrary(const char* envVar, const char* defaultName) : fileName_(defaultName) {
    if (const char* v = std::getenv(envVar); v != nullptr && *v != '\0') fileName_ = v;
}

bool RuntimeLibrary::Load() {
    std::lock_guard<std::mutex> g(g_loadLock);
    // tried_ is set before loading, so concurrent or later callers never retry a failed load.
    if (!tried_) {
        tried_ = true;
        lib_.Load(fileName_);
    }
    return lib_.IsLoaded();
}

}  // namespace busgate
