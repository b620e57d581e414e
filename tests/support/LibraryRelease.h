#pragma once
// A loader that refuses to let a library go, for the paths that tell the
// operator about it.
#include <dlfcn.h>

#include <atomic>

#include "platform/DynamicLibrary.h"

namespace testsupport {

// The loader refuses the next release of a library, as it does for one it
// cannot let go (the library stays mapped); later releases work again.
inline void RefuseNextLibraryRelease() {
    static std::atomic<bool> refuse{false};
    refuse = true;
    platform::SetLibraryRelease([](void* handle) { return refuse.exchange(false) ? -1 : dlclose(handle); });
}

}  // namespace testsupport
