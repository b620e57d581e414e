#pragma once
// A stand-in for busgate's nine driver entry points, backed by a meter that
// the test installs. Built as a shared library that the driver loads by name.
#include <string>

#include "busgate.h"

class FakeMeter {
public:
    virtual ~FakeMeter() = default;
    virtual int Open(int wire, const std::string& address, int* id) = 0;
    virtual int Close(int id) = 0;
    virtual int Send(int id, const std::string& command) = 0;
    virtual int Receive(int id, char* buf, int size, int* len) = 0;
    virtual int SetTerm(int, int, int) { return 0; }
    virtual int SetTimeout(int, int) { return 0; }
    virtual int Search(int, DeviceListEntry*, int, int* count, const char*) {
        *count = 0;
        return 0;
    }
};

extern "C" {
// Installs the meter behind the entry points (nullptr: every call fails).
typedef void (*FakeBusgateInstallFn)(FakeMeter*);
__attribute__((visibility("default"))) void FakeBusgateInstall(FakeMeter* meter);
}
