#include "backends/BackendFactory.h"

#include <atomic>

#include "cCOMMBASE.h"

#define BUSGATE_WEAK_FACTORY(name) \
    __attribute__((weak)) cCOMMBASE* name() { return nullptr; }

BUSGATE_WEAK_FACTORY(CreateGpibComm)
BUSGATE_WEAK_FACTORY(CreateRs232Comm)
BUSGATE_WEAK_FACTORY(CreateUsbComm)
BUSGATE_WEAK_FACTORY(CreateEtherComm)
BUSGATE_WEAK_FACTORY(CreateUsbTmcComm)
BUSGATE_WEAK_FACTORY(CreateEtherUdpComm)
BUSGATE_WEAK_FACTORY(CreateUsbTmcComm2)
BUSGATE_WEAK_FACTORY(CreateVxi11Comm)
BUSGATE_WEAK_FACTORY(CreateUsbComm2)
BUSGATE_WEAK_FACTORY(CreateVisaComm)
BUSGATE_WEAK_FACTORY(CreateSocketTcpComm)
BUSGATE_WEAK_FACTORY(CreateUsbTmcComm3)
BUSGATE_WEAK_FACTORY(CreateUsbComm3)

namespace {
std::atomic<BackendFactoryFn> g_replaced[14] = {};
}

BackendFactoryFn ReplaceBackendFactory(int wire, BackendFactoryFn factory) {
    if (wire < 1 || wire > 13) return nullptr;
    return g_replaced[wire].exchange(factory);
}

cCOMMBASE* CreateBackend(int wire) {
    using Factory = cCOMMBASE* (*)();
    static constexpr Factory kFactories[14] = {
        nullptr,           CreateGpibComm,     CreateRs232Comm,   CreateUsbComm,
        CreateEtherComm,   CreateUsbTmcComm,   CreateEtherUdpComm, CreateUsbTmcComm2,
        CreateVxi11Comm,   CreateUsbComm2,     CreateVisaComm,    CreateSocketTcpComm,
        CreateUsbTmcComm3, CreateUsbComm3,
    };
    if (wire < 1 || wire > 13) return nullptr;
    if (BackendFactoryFn f = g_replaced[wire].load()) return f();
    return kFactories[wire]();
}
