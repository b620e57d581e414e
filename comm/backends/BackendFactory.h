#pragma once
// The wire table: one row per wire with its backend factory and every fact
// the export layers and the library state decide on (fallbacks, search,
// which wire-specific exports reach the backend, unload).
//
// Adding a wire:
//   1. backends/cFooComm.{h,cpp}: `class cFooComm : public cCOMMBASE`, and in
//      the .cpp `cCOMMBASE* CreateFooComm() { return new cFooComm(); }`.
//   2. comm/foo.cmake: target_sources(busgate_obj PRIVATE ...) and the link
//      needs of the backend; tests in tests/comm/foo.cmake.
//   3. Its WireType value in busgate.h, the factory's declaration below and
//      its row in kWireTraits (BackendFactory.cpp) with the traits; nothing
//      else in the export layers names a wire.
// A backend whose driver library is missing at run time fails its open with
// ErrNoLibrary, so the fallback chains go on to the next candidate.
#include <cstdint>

class cCOMMBASE;

cCOMMBASE* CreateGpibComm();          // wire 1  cNICOMM2
cCOMMBASE* CreateRs232Comm();         // wire 2  cRS232
cCOMMBASE* CreateUsbComm();           // wire 3  cUSBComm
cCOMMBASE* CreateEtherComm();         // wire 4  cEtherComm
cCOMMBASE* CreateUsbTmcComm();        // wire 5  cUSBTMCComm
cCOMMBASE* CreateEtherUdpComm();      // wire 6  cEtherUDPComm
cCOMMBASE* CreateUsbTmcComm2();       // wire 7  cUSBTMCComm2
cCOMMBASE* CreateVxi11Comm();         // wire 8  cVXI11Comm
cCOMMBASE* CreateUsbComm2();          // wire 9  cUSBComm2
cCOMMBASE* CreateVisaComm();          // wire 10 cNIVISA
cCOMMBASE* CreateSocketTcpComm();     // wire 11 cSocketTcpComm
cCOMMBASE* CreateUsbTmcComm3();       // wire 12 cUSBTMCComm3
cCOMMBASE* CreateUsbComm3();          // wire 13 cUSBComm3

using BackendFactoryFn = cCOMMBASE* (*)();

// Wires are numbered 1..kWireCount.
constexpr int kWireCount = 13;

// What a wire offers beyond the common operations; bits of WireTraits::traits.
enum WireTrait : uint32_t {
    kOpensById = 1u << 0,          // address -> leading number -> InitializeById
    kClearsInterface = 1u << 1,    // a good open is followed by SetIFC(1), which must succeed
    kPasswordInAddress = 1u << 2,  // the row keeps the address without its last field
    kReportsMoreData = 1u << 3,    // LnkReceive turns "more data follows" into ErrBufferTooSmall
    kServiceRequests = 1u << 4,    // WaitSRQ really waits: the xLnk handler thread may run
    kPipes = 1u << 5,              // AbortPipe, ResetPipe, GetPipeNo
    kChecksUsb = 1u << 6,          // CheckUSB
    kLocalLockout = 1u << 7,       // GotoLocal, LocalLockout
    kRawUsbTmc = 1u << 8,          // the raw USB-TMC header exports
    kFinishAtUnload = 1u << 9,     // unload calls Finish before deleting the backend
    kExtended = 1u << 10,          // reachable by the xLnk opens and searches
    kExSearchClearsCount = 1u << 11,  // the Ex search sets *count to 0 before searching
    kEncodedSerials = 1u << 12,    // addresses and search entries are hex-encoded serial numbers
};

struct WireTraits {
    BackendFactoryFn factory;  // built-in backend of this wire
    int chain[3];              // open candidates in order (this wire first), 0 = none
    int search[3];             // backends whose searches serve this wire, 0 = none;
                               // more than one: their lists are joined
    uint32_t traits;           // WireTrait bits

    bool Has(WireTrait t) const { return (traits & t) != 0; }
};

// The row of a wire 1..13, or nullptr.
const WireTraits* WireTraitsOf(int wire);
// True when wire is 1..13 and its row has the trait.
bool WireHas(int wire, WireTrait t);

// The backend object of a wire 1..13 (nullptr when not available or the
// wire is out of range). Searches use the same factories on a fresh object.
cCOMMBASE* CreateBackend(int wire);

// Replaces the factory of one wire inside the process (nullptr restores the
// built-in one); returns the previous replacement. Lets a program or test
// plug a transport in without rebuilding the library. Not exported.
BackendFactoryFn ReplaceBackendFactory(int wire, BackendFactoryFn factory);
