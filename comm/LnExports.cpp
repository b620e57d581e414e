// The older Ln entry points: the Lnk functions under their earlier names.
#include "busgate.h"

namespace {

// The copy-out entry points hand the Lnk function local outputs and copy them
// to the caller afterwards, failure or not. A NULL output goes through as
// NULL, so the Lnk function's checks refuse it instead of a write through it.
template <class T>
class Out {
public:
    // The local starts at the given value (-1 for an id, 0 for a length or end flag), so the
    // caller ends up with that value whenever the Lnk function fails before writing its output.
    Out(T* caller, T initial) : caller_(caller), local_(initial) {}
    ~Out() {
        // Runs as the entry point returns, after the Lnk call has produced its result, so the copy
        // happens on the success and the failure path alike.
        if (caller_ != nullptr) *caller_ = local_;
    }
    // A NULL caller pointer yields NULL here, which the Lnk function's argument checks turn into
    // an ErrParameter failure.
    T* get() { return caller_ != nullptr ? &local_ : nullptr; }

private:
    // Where the value finally goes; may be NULL, in which case nothing is written.
    T* caller_;
    // The storage the Lnk function actually writes.
    T local_;
};

}  // namespace

extern "C" {

// The id stays -1 unless LnkInitializeEx opens a row and writes its number into the local.
BUSGATE_API int LnInitializeEx(int wire, const char* address, int* id, int timeout) {
    Out<int> i(id, -1);
    return LnkInitializeEx(wire, address, i.get(), timeout);
}
BUSGATE_API int LnInitialize(int wire, const char* address, int* id) {
    Out<int> i(id, -1);
    // Passes 100 units, as LnkInitialize does; the open turns that into 100 * 100 = 10000 through
    // ClampUnits.
    return LnkInitializeEx(wire, address, i.get(), 100);
}
BUSGATE_API int LnSetIFC(int id, int time) { return LnkSetIFC(id, time); }
BUSGATE_API int LnDeviceClear(int id) { return LnkDeviceClear(id); }
BUSGATE_API int LnDeviceTrigger(int id) { return LnkDeviceTrigger(id); }
BUSGATE_API int LnSend(int id, const char* msg) { return LnkSend(id, msg); }
BUSGATE_API int LnSendByLength(int id, const char* data, int len) {
    return LnkSendByLength(id, data, len);
}
BUSGATE_API int LnSendSetup(int id) { return LnkSendSetup(id); }
BUSGATE_API int LnSendOnly(int id, const char* data, int len, int end) {
    return LnkSendOnly(id, data, len, end);
}
BUSGATE_API int LnReceive(int id, char* buf, int size, int* len) {
    // A failed receive leaves the caller's length at 0.
    Out<int> n(len, 0);
    return LnkReceive(id, buf, size, n.get());
}
BUSGATE_API int LnReceiveSetup(int id) { return LnkReceiveSetup(id); }
BUSGATE_API int LnReceiveOnly(int id, char* buf, int size, int* len) {
    Out<int> n(len, 0);
    return LnkReceiveOnly(id, buf, size, n.get());
}
BUSGATE_API int LnReceiveBlockHeader(int id, int* len) {
    Out<int> n(len, 0);
    return LnkReceiveBlockHeader(id, n.get());
}
BUSGATE_API int LnReceiveBlockData(int id, char* buf, int size, int* len, int* end) {
    // Both outputs are copied back independently when the function returns, so each ends as 0 or
    // as whatever the Lnk call wrote.
    Out<int> n(len, 0);
    Out<int> e(end, 0);
    return LnkReceiveBlockData(id, buf, size, n.get(), e.get());
}
BUSGATE_API int LnSetCmd(int id, const char* cmd) { return LnkSetCmd(id, cmd); }
BUSGATE_API int LnSetRen(int id, int on) { return LnkSetRen(id, on); }
BUSGATE_API int LnCheckError(int id, int status, const char* msg, char* text) {
    return LnkCheckError(id, status, msg, text);
}
BUSGATE_API int LnSetTerm(int id, int eos, int eot) { return LnkSetTerm(id, eos, eot); }
BUSGATE_API int LnSetEos(int id, int eos) { return LnkSetEos(id, eos); }
BUSGATE_API int LnSetTimeout(int id, int timeout) { return LnkSetTimeout(id, timeout); }
BUSGATE_API int LnSetDma(int id, int on) { return LnkSetDma(id, on); }
BUSGATE_API int LnGetStatusByte(int id, unsigned char* stb) { return LnkGetStatusByte(id, stb); }
BUSGATE_API int LnFinish(int id) { return LnkFinish(id); }
// The count goes to the Lnk search directly, with no local copy.
BUSGATE_API int LnSearchDevices(int wire, DeviceListEntry* list, int max, int* count,
                                const char* option) {
    return LnkSearchDevices(wire, list, max, count, option);
}
BUSGATE_API int LnSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count,
                                  const char* option) {
    return LnkSearchDevicesEx(wire, list, max, count, option);
}
// The time-out is passed in the same units LnkWaitSRQ scales itself.
BUSGATE_API int LnWaitSRQ(int id, unsigned char* stb, int timeout) {
    return LnkWaitSRQ(id, stb, timeout);
}
BUSGATE_API int LnAbortWaitSRQ(int id) { return LnkAbortWaitSRQ(id); }
BUSGATE_API int LnGetWireInfo(int id, int* wire) { return LnkGetWireInfo(id, wire); }
BUSGATE_API int LnEncodeSerialNumber(char* out, int size, const char* serial) {
    return LnkEncodeSerialNumber(out, size, serial);
}
BUSGATE_API int LnDecodeSerialNumber(char* out, int size, const char* hex) {
    return LnkDecodeSerialNumber(out, size, hex);
}

}  // extern "C"
