/*
 * Exports C entry points under the driver-library names and forwards each call to whichever
 * FakeMeter the test installed with FakeBusgateInstall, held in one atomic pointer that all the
 * forwarders share. Each forwarder reads the pointer once into a local, so a single call talks to
 * one meter even if another thread reinstalls at the same time. With no meter installed, each
 * forwarder returns an error code instead. The two serial-number functions need no meter: one
 * writes each byte as two uppercase hex digits, the other turns digit pairs back into bytes.
 */
#include "FakeBusgate.h"

#include <atomic>
#include <cstdio>
#include <cstring>

// C linkage and default visibility keep the exported names unmangled and visible, so the driver
// can look each one up by name after loading the shared library.
#define FAKE_API extern "C" __attribute__((visibility("default")))

namespace {
// Atomic because the test thread installs the meter while the driver's measurement thread may
// already be calling through it.
std::atomic<FakeMeter*> g_meter{nullptr};
constexpr int kNoDevice = 10002;
}  // namespace

void FakeBusgateInstall(FakeMeter* meter) { g_meter = meter; }

FAKE_API int LnkEncodeSerialNumber(char* out, int size, const char* serial) {
    if (!out || !serial) return 0x40;
    const int n = static_cast<int>(std::strlen(serial));
    // The output needs two digits per byte plus the terminator, so a two-byte serial needs size 5;
    // anything smaller returns 0x8000 before writing.
    if (size < 2 * n + 1) return 0x8000;
    for (int i = 0; i < n; ++i) std::snprintf(out + 2 * i, 3, "%02X", static_cast<unsigned char>(serial[i]));
    out[2 * n] = '\0';
    return 0;
}

FAKE_API int LnkDecodeSerialNumber(char* out, int size, const char* hex) {
    if (!out || !hex) return 0x40;
    // Integer halving drops an odd trailing digit, so a three-digit input decodes to one byte; a
    // pair sscanf cannot parse leaves v at 0 and stores a zero byte.
    const int n = static_cast<int>(std::strlen(hex)) / 2;
    if (size < n + 1) return 0x8000;
    for (int i = 0; i < n; ++i) {
        unsigned v = 0;
        std::sscanf(hex + 2 * i, "%2X", &v);
        out[i] = static_cast<char>(v);
    }
    out[n] = '\0';
    return 0;
}

FAKE_API int xLnkInitialize(int wire, const char* address, int* id) {
    FakeMeter* m = g_meter;
    // A null address reaches the meter as an empty string, so Open never sees a null pointer.
    return m ? m->Open(wire, address ? address : "", id) : kNoDevice;
}
FAKE_API int xLnkFinish(int id) {
    FakeMeter* m = g_meter;
    return m ? m->Close(id) : 10004;
}
FAKE_API int xLnkSend(int id, const char* msg) {
    FakeMeter* m = g_meter;
    return m ? m->Send(id, msg ? msg : "") : 10004;
}
FAKE_API int xLnkReceive(int id, char* buf, int size, int* len) {
    FakeMeter* m = g_meter;
    return m ? m->Receive(id, buf, size, len) : 10004;
}
FAKE_API int xLnkSetTerm(int id, int eos, int eot) {
    FakeMeter* m = g_meter;
    return m ? m->SetTerm(id, eos, eot) : 10004;
}
FAKE_API int xLnkSetTimeout(int id, int t) {
    FakeMeter* m = g_meter;
    return m ? m->SetTimeout(id, t) : 10004;
}
FAKE_API int xLnkSearchDevices(int wire, DeviceListEntry* list, int max, int* count, const char* option) {
    FakeMeter* m = g_meter;
    // With no meter, search fails with its own code, not the 10004 the other forwarders return.
    if (!m) return 10012;
    return m->Search(wire, list, max, count, option);
}
