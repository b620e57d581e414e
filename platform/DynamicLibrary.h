#pragma once
// Loading a shared library by name and binding its functions (dlopen/dlsym).
#include <string>

namespace platform {

// The file name this platform uses for a library the program knows by its
// Windows name ("busgate.dll" -> "libbusgate.so"). Names without a mapping
// are returned unchanged, so a full path or a .so name passes through.
std::string PlatformLibraryName(const std::string& windowsName);

// How every DynamicLibrary lets a library go: dlclose unless set. A test sets
// one that refuses, to see what a refused release does; nullptr restores
// dlclose. Returns the one it replaces.
using LibraryRelease = int (*)(void* handle);
LibraryRelease SetLibraryRelease(LibraryRelease release);

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary();
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Loads the file by name (searched as the loader does). True on success;
    // a library already loaded is unloaded first.
    bool Load(const std::string& fileName);
    // Releases the library. False when the loader refused (LastError says
    // why); the handle is given up either way. True when nothing was loaded.
    bool Unload();
    // Forgets the library without unloading it: it stays mapped for the life
    // of the process (threads may still call into it while the process ends).
    void Release() { handle_ = nullptr; }
    bool IsLoaded() const { return handle_ != nullptr; }
    // nullptr when the library is not loaded or lacks the symbol.
    void* Symbol(const char* name) const;
    template <typename F> F Function(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    // Sets f to the named function (null when missing); true when found.
    template <typename F> bool Bind(F& f, const char* name) const {
        f = Function<F>(name);
        return f != nullptr;
    }
    const std::string& FileName() const { return fileName_; }
    const std::string& LastError() const { return lastError_; }

private:
    void* handle_ = nullptr;
    std::string fileName_;
    mutable std::string lastError_;
};

}  // namespace platform
