#pragma once
// A driver library that busgate loads at run time by name. The name may be
// changed by an environment variable (a full path or another file name); the
// library stays loaded for the life of the process.
#include <string>

namespace busgate {

class RuntimeLibrary {
public:
    // envVar names the variable that overrides defaultName.
    RuntimeLibrary(const char* envVar, const char* defaultName);
    // Loads on first use (thread-safe); false when the file cannot be loaded.
    bool Load();
    // nullptr when not loaded or missing.
    void* Symbol(const char* name);
    template <class F> F Function(const char* name) { return reinterpret_cast<F>(Symbol(name)); }
    template <class F> void Bind(F& f, const char* name) { f = Function<F>(name); }
    // The file that was tried.
    const std::string& FileName() const { return fileName_; }

private:
    std::string fileName_;
    void* handle_ = nullptr;
    bool tried_ = false;
};

}  // namespace busgate
