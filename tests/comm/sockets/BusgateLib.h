/*
 * Loads libbusgate, first from the build folder's lib directory and then by bare name through the
 * loader, and resolves its exported Lnk entry points into typed function pointers. Load must
 * return true before any pointer is called. Query then pairs Send and Receive on one connection id
 * for a single request and its reply.
 */
#pragma once
// libbusgate.so loaded by name and the exports the network tests call,
// bound as the program binds them.
#include <string>

#include "busgate.h"
#include "TestSupport.h"
#include "platform/DynamicLibrary.h"

struct BusgateLib {
    platform::DynamicLibrary lib;
    // Each pointer takes its type from the declaration in busgate.h, so every call is checked
    // against that header; it stays null until Load resolves it.
    decltype(&xLnkInitialize) Initialize = nullptr;
    decltype(&xLnkInitializeEx) InitializeEx = nullptr;
    decltype(&xLnkFinish) Finish = nullptr;
    decltype(&xLnkSend) Send = nullptr;
    decltype(&xLnkSendOnly) SendOnly = nullptr;
    decltype(&xLnkReceive) Receive = nullptr;
    decltype(&xLnkCheckEnd) CheckEnd = nullptr;
    decltype(&xLnkSetTerm) SetTerm = nullptr;
    decltype(&xLnkSetTimeout) SetTimeout = nullptr;
    decltype(&LnkCheckEnd) LnkCheckEndFn = nullptr;
    decltype(&LnkGetInitializeError) GetInitializeError = nullptr;
    decltype(&LnkGetDetailLastError) GetDetailLastError = nullptr;
    decltype(&LnkCheckError) CheckError = nullptr;

    // By full path from the build folder: under the sanitizers dlopen does
    // not search the test program's run path.
    bool Load() {
        const std::string name = platform::PlatformLibraryName("busgate.dll");
        // If the build-folder file does not load, the bare name lets the loader's own search path
        // find the library.
        if (!lib.Load(testsupport::BuildDir() + "/lib/" + name) && !lib.Load(name)) return false;
        Initialize = lib.Function<decltype(Initialize)>("xLnkInitialize");
        InitializeEx = lib.Function<decltype(InitializeEx)>("xLnkInitializeEx");
        Finish = lib.Function<decltype(Finish)>("xLnkFinish");
        Send = lib.Function<decltype(Send)>("xLnkSend");
        SendOnly = lib.Function<decltype(SendOnly)>("xLnkSendOnly");
        Receive = lib.Function<decltype(Receive)>("xLnkReceive");
        CheckEnd = lib.Function<decltype(CheckEnd)>("xLnkCheckEnd");
        SetTerm = lib.Function<decltype(SetTerm)>("xLnkSetTerm");
        SetTimeout = lib.Function<decltype(SetTimeout)>("xLnkSetTimeout");
        LnkCheckEndFn = lib.Function<decltype(LnkCheckEndFn)>("LnkCheckEnd");
        GetInitializeError = lib.Function<decltype(GetInitializeError)>("LnkGetInitializeError");
        GetDetailLastError = lib.Function<decltype(GetDetailLastError)>("LnkGetDetailLastError");
        CheckError = lib.Function<decltype(CheckError)>("LnkCheckError");
        // True only when every one of the thirteen exports was found; pointers that were found
        // stay set even when this returns false.
        return Initialize && InitializeEx && Finish && Send && SendOnly && Receive && CheckEnd && SetTerm &&
               SetTimeout && LnkCheckEndFn && GetInitializeError && GetDetailLastError && CheckError;
    }

    // The whole reply of one query (empty and rc set on failure).
    std::string Query(int id, const std::string& q, int* rc = nullptr, int size = 1000) {
        int r = Send(id, q.c_str());
        std::string buf(static_cast<size_t>(size), '\0');
        int len = 0;
        // Receive runs only after a successful Send; otherwise r keeps Send's failure code for the
        // caller.
        if (r == 0) r = Receive(id, buf.data(), size, &len);
        if (rc) *rc = r;
        // The buffer is cut to the reply's length: with size 1000 and len 12, twelve characters
        // remain. On failure or a zero length the result is empty.
        buf.resize(r == 0 && len > 0 ? static_cast<size_t>(len) : 0);
        return buf;
    }
};
