/*
 * Loads the GPIB driver library at run time and wraps its ib* and 488.2 routines, so each call
 * returns a Status built from sta, err and count. Bound resolves every symbol once through
 * BindOnce, and marks the set complete only when all routines and one full status source were
 * found. Every wrapper goes through Run, which refuses to call anything from an incomplete
 * library. Otherwise Run holds one process-wide recursive mutex across both the call and the
 * status read, so the status returned belongs to that call. Hold gives callers the same mutex, to
 * keep several calls together.
 */
#include "backends/Gpib488.h"

#include <mutex>

#include "backends/RuntimeLibrary.h"

namespace gpib488 {

namespace {

// One function pointer per driver routine used. A pointer left null means its symbol was not
// found, and complete is then false unless it was only an unused status source.
struct Api {
    int (*ibfind)(const char*) = nullptr;
    int (*ibdev)(int, int, int, int, int, int) = nullptr;
    int (*ibeos)(int, int) = nullptr;
    int (*ibeot)(int, int) = nullptr;
    int (*ibtmo)(int, int) = nullptr;
    int (*ibsre)(int, int) = nullptr;
    int (*ibdma)(int, int) = nullptr;
    int (*ibonl)(int, int) = nullptr;
    int (*ibconfig)(int, int, int) = nullptr;
    void (*SendIFC)(int) = nullptr;
    void (*DevClear)(int, Addr) = nullptr;
    void (*Trigger)(int, Addr) = nullptr;
    void (*Send)(int, Addr, const void*, long, int) = nullptr;
    void (*Receive)(int, Addr, void*, long, int) = nullptr;
    void (*ReceiveSetup)(int, Addr) = nullptr;
    void (*RcvRespMsg)(int, void*, long, int) = nullptr;
    void (*SendCmds)(int, const void*, long) = nullptr;
    void (*ReadStatusByte)(int, Addr, short*) = nullptr;
    void (*WaitSRQ)(int, short*) = nullptr;
    // Status of the calling thread where the library offers it, else the
    // process-wide copies (read under the lock).
    int (*threadSta)() = nullptr;
    int (*threadErr)() = nullptr;
    long (*threadCntl)() = nullptr;
    // Pointers to the library's global status variables, read only when the three thread getters
    // are not all bound.
    volatile int* sta = nullptr;
    volatile int* err = nullptr;
    volatile long* cntl = nullptr;
    bool complete = false;
};

busgate::RuntimeLibrary& Library() {
    // A function-local static, constructed on the first call and shared by every wrapper.
    static busgate::RuntimeLibrary lib("BUSGATE_GPIB_LIBRARY", "libgpib.so.0");
    return lib;
}

const Api& Bound() {
    return busgate::BindOnce<Api>(Library(), [](busgate::RuntimeLibrary& lib, Api& a) {
        lib.Bind(a.ibfind, "ibfind");
        lib.Bind(a.ibdev, "ibdev");
        lib.Bind(a.ibeos, "ibeos");
        lib.Bind(a.ibeot, "ibeot");
        lib.Bind(a.ibtmo, "ibtmo");
        lib.Bind(a.ibsre, "ibsre");
        lib.Bind(a.ibdma, "ibdma");
        lib.Bind(a.ibonl, "ibonl");
        lib.Bind(a.ibconfig, "ibconfig");
        lib.Bind(a.SendIFC, "SendIFC");
        lib.Bind(a.DevClear, "DevClear");
        lib.Bind(a.Trigger, "Trigger");
        lib.Bind(a.Send, "Send");
        lib.Bind(a.Receive, "Receive");
        lib.Bind(a.ReceiveSetup, "ReceiveSetup");
        lib.Bind(a.RcvRespMsg, "RcvRespMsg");
        lib.Bind(a.SendCmds, "SendCmds");
        lib.Bind(a.ReadStatusByte, "ReadStatusByte");
        lib.Bind(a.WaitSRQ, "WaitSRQ");
        lib.Bind(a.threadSta, "ThreadIbsta");
        lib.Bind(a.threadErr, "ThreadIberr");
        lib.Bind(a.threadCntl, "ThreadIbcntl");
        lib.Bind(a.sta, "ibsta");
        lib.Bind(a.err, "iberr");
        lib.Bind(a.cntl, "ibcntl");
        // Status is usable when all three thread getters are bound, or all three global variables.
        // A partial mix of the two counts as neither.
        const bool status = (a.threadSta && a.threadErr && a.threadCntl) || (a.sta && a.err && a.cntl);
        a.complete = status && a.ibfind && a.ibdev && a.ibeos && a.ibeot && a.ibtmo && a.ibsre && a.ibdma &&
                     a.ibonl && a.ibconfig && a.SendIFC && a.DevClear && a.Trigger && a.Send && a.Receive &&
                     a.ReceiveSetup && a.RcvRespMsg && a.SendCmds && a.ReadStatusByte && a.WaitSRQ;
    });
}

// Recursive, so a thread that holds the lock through Hold can still call the wrappers without
// deadlocking itself.
std::recursive_mutex g_lock;

Status Read(const Api& a) {
    Status s;
    // Prefers the per-thread getters, using the same all-three test as the bind step.
    if (a.threadSta && a.threadErr && a.threadCntl) {
        s.sta = a.threadSta();
        s.err = a.threadErr();
        s.cnt = a.threadCntl();
    } else {
        s.sta = *a.sta;
        s.err = *a.err;
        s.cnt = *a.cntl;
    }
    return s;
}

// A library that is missing or incomplete reports an error with iberr 0,
// and none of its routines is called.
template <class Call>
Status Run(Call call) {
    const Api& a = Bound();
    // An incomplete library returns at once, without taking the lock or calling any routine.
    if (!a.complete) return Status{kErr, 0, 0};
    // Locking across both the call and the status read stops another thread's call from
    // overwriting the global status in between.
    std::lock_guard<std::recursive_mutex> g(g_lock);
    call(a);
    return Read(a);
}

// The same for the routines that hand back a descriptor.
template <class Call>
Status RunDescriptor(int* ud, Call call) {
    *ud = -1;
    // *ud is preset to -1 just above, so it stays -1 when the library is incomplete and the lambda
    // never runs.
    return Run([&](const Api& a) { *ud = call(a); });
}

}  // namespace

bool Available() { return Bound().complete; }
const char* LibraryFile() { return Library().FileName().c_str(); }
// Locks the same mutex that Run uses. While it is held, other threads' calls wait, and this
// thread's calls still proceed.
std::unique_lock<std::recursive_mutex> Hold() { return std::unique_lock<std::recursive_mutex>(g_lock); }

Status ibfind(const char* name, int* ud) {
    return RunDescriptor(ud, [&](const Api& a) { return a.ibfind(name); });
}
Status ibdev(int board, int pad, int sad, int tmo, int eot, int eos, int* ud) {
    return RunDescriptor(ud, [&](const Api& a) { return a.ibdev(board, pad, sad, tmo, eot, eos); });
}
// These setters' own return values are discarded; the result comes only from the status read
// afterwards.
Status ibeos(int ud, int v) { return Run([&](const Api& a) { a.ibeos(ud, v); }); }
Status ibeot(int ud, int v) { return Run([&](const Api& a) { a.ibeot(ud, v); }); }
Status ibtmo(int ud, int v) { return Run([&](const Api& a) { a.ibtmo(ud, v); }); }
Status ibsre(int ud, int v) { return Run([&](const Api& a) { a.ibsre(ud, v); }); }
Status ibdma(int ud, int v) { return Run([&](const Api& a) { a.ibdma(ud, v); }); }
Status ibonl(int ud, int v) { return Run([&](const Api& a) { a.ibonl(ud, v); }); }
Status ibconfig(int ud, int option, int value) { return Run([&](const Api& a) { a.ibconfig(ud, option, value); }); }
Status SendIFC(int board) { return Run([&](const Api& a) { a.SendIFC(board); }); }
Status DevClear(int board, Addr addr) { return Run([&](const Api& a) { a.DevClear(board, addr); }); }
Status Trigger(int board, Addr addr) { return Run([&](const Api& a) { a.Trigger(board, addr); }); }
Status Send(int board, Addr addr, const void* data, long count, int endMode) {
    return Run([&](const Api& a) { a.Send(board, addr, data, count, endMode); });
}
Status Receive(int board, Addr addr, void* buf, long count, int termination) {
    return Run([&](const Api& a) { a.Receive(board, addr, buf, count, termination); });
}
Status ReceiveSetup(int board, Addr addr) { return Run([&](const Api& a) { a.ReceiveSetup(board, addr); }); }
Status RcvRespMsg(int board, void* buf, long count, int termination) {
    return Run([&](const Api& a) { a.RcvRespMsg(board, buf, count, termination); });
}
Status SendCmds(int board, const void* cmds, long count) {
    return Run([&](const Api& a) { a.SendCmds(board, cmds, count); });
}
Status ReadStatusByte(int board, Addr addr, short* result) {
    return Run([&](const Api& a) { a.ReadStatusByte(board, addr, result); });
}
Status WaitSRQ(int board, short* result) { return Run([&](const Api& a) { a.WaitSRQ(board, result); }); }

}  // namespace gpib488
