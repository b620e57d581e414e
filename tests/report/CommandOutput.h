#pragma once
// What a shell command prints (stdout and stderr): the report tests read
// PDFs back with qpdf and the poppler tools.
#include <cstdio>
#include <string>

inline std::string Sh(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}
