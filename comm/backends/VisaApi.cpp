#include "backends/VisaApi.h"

#include <mutex>

#include "backends/RuntimeLibrary.h"

namespace visa {

namespace {

busgate::RuntimeLibrary& Library() {
    static busgate::RuntimeLibrary lib("BUSGATE_VISA_LIBRARY", "libvisa.so");
    return lib;
}

template <class F>
void BindTo(F& f, const char* name) {
    f = Library().Function<F>(name);
}

std::mutex g_rmLock;
ViSession g_rm = 0;

}  // namespace

const Api& Bound() {
    static Api api;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!Library().Load()) return;
        BindTo(api.viOpenDefaultRM, "viOpenDefaultRM");
        BindTo(api.viFindRsrc, "viFindRsrc");
        BindTo(api.viFindNext, "viFindNext");
        BindTo(api.viOpen, "viOpen");
        BindTo(api.viClose, "viClose");
        BindTo(api.viSetAttribute, "viSetAttribute");
        BindTo(api.viGetAttribute, "viGetAttribute");
        BindTo(api.viRead, "viRead");
        BindTo(api.viWrite, "viWrite");
        BindTo(api.viReadSTB, "viReadSTB");
        BindTo(api.viClear, "viClear");
        BindTo(api.viGpibSendIFC, "viGpibSendIFC");
        BindTo(api.viGpibControlREN, "viGpibControlREN");
        BindTo(api.viEnableEvent, "viEnableEvent");
        BindTo(api.viDisableEvent, "viDisableEvent");
        BindTo(api.viDiscardEvents, "viDiscardEvents");
        BindTo(api.viWaitOnEvent, "viWaitOnEvent");
        BindTo(api.viInstallHandler, "viInstallHandler");
        BindTo(api.viUninstallHandler, "viUninstallHandler");
        BindTo(api.viAssertTrigger, "viAssertTrigger");
        BindTo(api.viStatusDesc, "viStatusDesc");
    });
    return api;
}

bool LoadVisa(ViSession* defaultRm) {
    const Api& a = Bound();
    std::lock_guard<std::mutex> g(g_rmLock);
    if (g_rm == 0 && a.viOpenDefaultRM != nullptr) {
        ViSession rm = 0;
        if (a.viOpenDefaultRM(&rm) >= 0) g_rm = rm;
    }
    *defaultRm = g_rm;
    return g_rm != 0;
}

}  // namespace visa
