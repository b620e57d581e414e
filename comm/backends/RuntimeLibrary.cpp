#include "backends/RuntimeLibrary.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace busgate {

namespace {
std::mutex g_loadLock;
}

RuntimeLibrary::RuntimeLibrary(const char* envVar, const char* defaultName) : fileName_(defaultName) {
    if (const char* v = std::getenv(envVar); v != nullptr && *v != '\0') fileName_ = v;
}

bool RuntimeLibrary::Load() {
    std::lock_guard<std::mutex> g(g_loadLock);
    if (!tried_) {
        tried_ = true;
        handle_ = ::dlopen(fileName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return handle_ != nullptr;
}

void* RuntimeLibrary::Symbol(const char* name) { return Load() ? ::dlsym(handle_, name) : nullptr; }

}  // namespace busgate
