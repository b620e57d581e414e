/*
 * Wraps dlopen, dlsym and dlclose in an owning, non-copyable object and maps Windows library names
 * to native files. Load replaces any library already loaded. Unload releases through a
 * test-settable hook or dlclose. Failures leave the loader's message in lastError_.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace platform {

namespace {
struct NameMap { const char* windows; const char* native; };
constexpr NameMap kNames[] = {
    {"busgate.dll", "libbusgate.so"},
    {"libhpdf.dll", "libhpdf-2.3.0.so"},
    {"gpib-32.dll", "libgpib.so.0"},
    {"visa32.dll", "libvisa.so"},
    {"klvusb.dll", "libKLVUSB.so"},
    {"klvusb64.dll", "libKLVUSB.so"},
    {"kvlusb.dll", "libkvlusb.so"},
    {"uclsapi.dll", "libUCLSAPI.so"},
};

std::atomic<LibraryRelease> g_release{nullptr};
}  // namespace

LibraryRelease SetLibraryRelease(LibraryRelease release) { return g_release.exchange(release); }

std::string PlatformLibraryName(const std::string& windowsName) {
    std::string lower = windowsName;
    // Lower-casing makes "BusGate.DLL" match the table; an unmapped name comes back with its
    // original case.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& n : kNames)
        if (lower == n.windows) return n.native;
    return windowsName;
}

DynamicLibrary::~DynamicLibrary() { Unload(); }

bool DynamicLibrary::Load(const std::string& fileName) {
    Unload();
    fileName_ = fileName;
    handle_ = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = dlerror();
        lastError_ = e ? e : "dlopen failed";
        return false;
    }
    lastError_.clear();
    return true;
}

bool DynamicLibrary::Unload() {
    if (!handle_) return true;
    const LibraryRelease release = g_release.load();
    // Both the hook and dlclose report success as 0.
    const bool released = (release ? release(handle_) : dlclose(handle_)) == 0;
    // Cleared before the result is checked, so a refused release is never retried on the same
    // handle.
    handle_ = nullptr;
    if (!released) {
        const char* e = dlerror();
        lastError_ = e ? e : "dlclose failed";
    }
    return released;
}

void* DynamicLibrary::Symbol(const char* name) const {
    if (!handle_ || !name) return nullptr;
    // Clears any older error, so the dlerror after a null result describes this lookup.
    dlerror();
    void* p = dlsym(handle_, name);
    if (!p) {
        const char* e = dlerror();
        lastError_ = e ? e : "symbol not found";
    }
    return p;
}

}  // namespace platform
