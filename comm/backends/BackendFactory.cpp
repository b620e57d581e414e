/*
 * Keeps one table row per wire number, holding the built-in factory, the open fallback chain, the
 * search sources and the trait bits, with row 0 standing for no wire. Beside the table, each wire
 * has an atomic override slot. Every lookup checks the wire against 1..kWireCount and yields
 * nullptr or false outside that range. CreateBackend prefers an installed override and otherwise
 * calls the row's factory, so a single wire's transport can be swapped inside the process.
 */
#include "backends/BackendFactory.h"

#include <atomic>

#include "busgate.h"
#include "cCOMMBASE.h"

namespace {

// Trait set of wire 7, the only row carrying kRawUsbTmc, so it alone passes the raw USB-TMC export
// checks.
constexpr uint32_t kUsbTmc2Traits = kReportsMoreData | kServiceRequests | kPipes | kChecksUsb | kLocalLockout |
                                    kRawUsbTmc | kExtended | kEncodedSerials;

// Index = wire; row 0 stands for no wire.
constexpr WireTraits kWireTraits[kWireCount + 1] = {
    {nullptr, {}, {}, 0},
    /* 1  GPIB     */ {CreateGpibComm, {WireGpib}, {}, kClearsInterface | kServiceRequests | kExtended},
    /* 2  RS-232   */ {CreateRs232Comm, {WireRs232}, {WireRs232}, kFinishAtUnload | kExtended},
    /* 3  USB      */ {CreateUsbComm, {WireUsb, WireUsb2, WireUsb3}, {}, kOpensById | kFinishAtUnload | kExtended},
    /* 4  Ethernet */ {CreateEtherComm, {WireEther}, {}, kPasswordInAddress | kExtended},
    /* 5  USB-TMC  */ {CreateUsbTmcComm, {WireUsbTmc, WireUsbTmc2, WireUsbTmc3}, {WireUsbTmc2},
                       kFinishAtUnload | kExtended | kEncodedSerials},
    /* 6  UDP      */ {CreateEtherUdpComm, {WireEtherUdp}, {}, kExtended},
    /* 7  USB-TMC2 */ {CreateUsbTmcComm2, {WireUsbTmc2, WireVisa, WireUsbTmc3}, {WireUsbTmc2, WireVisa, WireUsbTmc3},
                       kUsbTmc2Traits},
    /* 8  VXI-11   */ {CreateVxi11Comm, {WireVxi11}, {WireVxi11}, kReportsMoreData | kServiceRequests | kExtended},
    /* 9  USB2     */ {CreateUsbComm2, {WireUsb2}, {}, kOpensById | kPipes | kChecksUsb | kExtended},
    /* 10 VISA     */ {CreateVisaComm, {WireVisa}, {WireVisa}, kServiceRequests | kExtended},
    /* 11 TCP      */ {CreateSocketTcpComm, {WireSocketTcp}, {}, kExtended},
    /* 12 USB-TMC3 */ {CreateUsbTmcComm3, {WireUsbTmc3}, {WireUsbTmc3},
                       kReportsMoreData | kServiceRequests | kLocalLockout | kExSearchClearsCount | kEncodedSerials},
    /* 13 USB3     */ {CreateUsbComm3, {WireUsb3}, {WireUsb3}, kOpensById | kPipes},
};

// One slot per table index, with nullptr meaning no override. The slots are atomic, so replacing a
// factory and creating a backend can run on different threads without racing on the pointer.
std::atomic<BackendFactoryFn> g_replaced[kWireCount + 1] = {};

bool InRange(int wire) { return wire >= 1 && wire <= kWireCount; }

}  // namespace

const WireTraits* WireTraitsOf(int wire) { return InRange(wire) ? &kWireTraits[wire] : nullptr; }

bool WireHas(int wire, WireTrait t) { return InRange(wire) && kWireTraits[wire].Has(t); }

BackendFactoryFn ReplaceBackendFactory(int wire, BackendFactoryFn factory) {
    if (!InRange(wire)) return nullptr;
    // The previous override is returned, so the caller can put it back later.
    return g_replaced[wire].exchange(factory);
}

cCOMMBASE* CreateBackend(int wire) {
    if (!InRange(wire)) return nullptr;
    // A non-null override wins; the table's factory is used only when none is installed.
    if (BackendFactoryFn f = g_replaced[wire].load()) return f();
    return kWireTraits[wire].factory();
}
