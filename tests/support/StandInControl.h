#pragma once
// Reaches the control functions of a stand-in driver library: the same
// loaded copy that busgate uses, found by the same name on the loader's path.
#include <dlfcn.h>

#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

class StandIn {
public:
    explicit StandIn(const char* fileName) : handle_(::dlopen(fileName, RTLD_NOW | RTLD_LOCAL)) {}
    // Stays loaded: busgate holds it for the life of the process anyway.
    bool ok() const { return handle_ != nullptr; }
    template <class F> F Get(const char* name) const {
        return handle_ ? reinterpret_cast<F>(::dlsym(handle_, name)) : nullptr;
    }
    // A "...CallLog"-style text export read into a string.
    std::string Text(const char* name) const {
        auto f = Get<int (*)(char*, int)>(name);
        if (!f) return {};
        const int n = f(nullptr, 0);
        std::string s(static_cast<size_t>(n) + 1, '\0');
        f(s.data(), n + 1);
        s.resize(static_cast<size_t>(n));
        return s;
    }

    // The lines of such a text (a call log), and how many start with prefix.
    std::vector<std::string> Lines(const char* name) const {
        std::vector<std::string> lines;
        std::stringstream in(Text(name));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    int CountLines(const char* name, const std::string& prefix) const {
        int n = 0;
        for (const auto& l : Lines(name)) n += l.rfind(prefix, 0) == 0;
        return n;
    }

private:
    void* handle_;
};

}  // namespace testsupport
