/*
 * Keeps one process-wide library object, named by BUSGATE_VISA_LIBRARY or else libvisa.so, and
 * binds each entry point by name the first time Bound is called. LoadVisa builds on Bound and
 * caches the default resource manager session in g_rm under g_rmLock, so every caller shares one
 * session.
 */
#include "backends/VisaApi.h"

#include <mutex>

#include "backends/RuntimeLibrary.h"

namespace visa {

namespace {

busgate::RuntimeLibrary& Library() {
    static busgate::RuntimeLibrary lib("BUSGATE_VISA_LIBRARY", "libvisa.so");
    return lib;
}

std::mutex g_rmLock;
ViSession g_rm = 0;

}  // namespace

const Api& Bound() {
    return busgate::BindOnce<Api>(Library(), [](busgate::RuntimeLibrary& lib, Api& api) {
        lib.Bind(api.viOpenDefaultRM, "viOpenDefaultRM");
        lib.Bind(api.viFindRsrc, "viFindRsrc");
        lib.Bind(api.viFindNext, "viFindNext");
        lib.Bind(api.viOpen, "viOpen");
        lib.Bind(api.viClose, "viClose");
        lib.Bind(api.viSetAttribute, "viSetAttribute");
        lib.Bind(api.viGetAttribute, "viGetAttribute");
        lib.Bind(api.viRead, "viRead");
        lib.Bind(api.viWrite, "viWrite");
        lib.Bind(api.viReadSTB, "viReadSTB");
        lib.Bind(api.viClear, "viClear");
        lib.Bind(api.viGpibSendIFC, "viGpibSendIFC");
        lib.Bind(api.viGpibControlREN, "viGpibControlREN");
        lib.Bind(api.viEnableEvent, "viEnableEvent");
        lib.Bind(api.viDisableEvent, "viDisableEvent");
        lib.Bind(api.viDiscardEvents, "viDiscardEvents");
        lib.Bind(api.viWaitOnEvent, "viWaitOnEvent");
        lib.Bind(api.viInstallHandler, "viInstallHandler");
        lib.Bind(api.viUninstallHandler, "viUninstallHandler");
        lib.Bind(api.viAssertTrigger, "viAssertTrigger");
        lib.Bind(api.viStatusDesc, "viStatusDesc");
    });
}

bool LoadVisa(ViSession* defaultRm) {
    const Api& a = Bound();
    std::lock_guard<std::mutex> g(g_rmLock);
    // A failed open leaves g_rm at 0, so the next call tries again; once a session is opened it is
    // kept and never closed here.
    if (g_rm == 0 && a.viOpenDefaultRM != nullptr) {
        ViSession rm = 0;
        if (a.viOpenDefaultRM(&rm) >= 0) g_rm = rm;
    }
    *defaultRm = g_rm;
    return g_rm != 0;
}

}  // namespace visa
