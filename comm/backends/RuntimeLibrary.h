#pragma once
// A driver library that busgate loads at run time by name. The name may be
// changed by an environment variable (a full path or another file name); the
// library stays loaded for the life of the process.
#include <mutex>
#include <string>

#include "platform/DynamicLibrary.h"

namespace busgate {

class RuntimeLibrary {
public:
    // envVar names the variable that overrides defaultName.
    RuntimeLibrary(const char* envVar, const char* defaultName);
    ~RuntimeLibrary() { lib_.Release(); }
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Loads on first use (thread-safe); false when the file cannot be loaded.
    bool Load();
    // nullptr when not loaded or missing.
    void* Symbol(const char* name) { return Load() ? lib_.Symbol(name) : nullptr; }
    template <class F> F Function(const char* name) { return reinterpret_cast<F>(Symbol(name)); }
    template <class F> bool Bind(F& f, const char* name) {
        f = Function<F>(name);
        return f != nullptr;
    }
    // The file that was tried.
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    platform::DynamicLibrary lib_;
    bool tried_ = false;
};

// The process's one table of a library's functions: bindAll(lib, table) runs
// the first time the table is asked for, and only when the library loads;
// otherwise every entry stays null.
template <class Api, class BindAll> const Api& BindOnce(RuntimeLibrary& lib, BindAll bindAll) {
    static Api api;
    static std::once_flag once;
    std::call_once(once, [&] {
        if (lib.Load()) bindAll(lib, api);
    });
    return api;
}

}  // namespace busgate
