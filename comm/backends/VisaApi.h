#pragma once
// The VISA library, bound at run time by name, with the default resource
// manager session opened once and kept for the life of the process. An entry
// point the library lacks stays empty; callers test the ones they need.
#include <cstdint>

namespace visa {

using ViStatus = int32_t;
using ViSession = uint32_t;
using ViObject = uint32_t;
using ViFindList = uint32_t;
using ViAttr = uint32_t;
using ViAttrState = uint64_t;  // pointer-sized on 64-bit systems
using ViEventType = uint32_t;
using ViEvent = uint32_t;
using ViHndlr = ViStatus (*)(ViSession, ViEventType, ViEvent, void*);

constexpr ViStatus kSuccess = 0;
constexpr ViStatus kError = static_cast<ViStatus>(0xBFFF0000);
constexpr ViStatus kErrorTmo = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kSuccessTermChar = 0x3FFF0005;
constexpr ViStatus kSuccessMaxCnt = 0x3FFF0006;
constexpr ViAttr kAttrRsrcName = 0xBFFF0002;
constexpr ViAttr kAttrSendEndEn = 0x3FFF0016;
constexpr ViAttr kAttrTermChar = 0x3FFF0018;
constexpr ViAttr kAttrTmoValue = 0x3FFF001A;
constexpr ViAttr kAttrTermCharEn = 0x3FFF0038;
constexpr ViEventType kEventServiceReq = 0x3FFF200B;
constexpr uint16_t kQueue = 1;
constexpr uint16_t kHandler = 2;

struct Api {
    ViStatus (*viOpenDefaultRM)(ViSession*) = nullptr;
    ViStatus (*viFindRsrc)(ViSession, const char*, ViFindList*, uint32_t*, char*) = nullptr;
    ViStatus (*viFindNext)(ViFindList, char*) = nullptr;
    ViStatus (*viOpen)(ViSession, const char*, uint32_t, uint32_t, ViSession*) = nullptr;
    ViStatus (*viClose)(ViObject) = nullptr;
    ViStatus (*viSetAttribute)(ViObject, ViAttr, ViAttrState) = nullptr;
    ViStatus (*viGetAttribute)(ViObject, ViAttr, void*) = nullptr;
    ViStatus (*viRead)(ViSession, unsigned char*, uint32_t, uint32_t*) = nullptr;
    ViStatus (*viWrite)(ViSession, const unsigned char*, uint32_t, uint32_t*) = nullptr;
    ViStatus (*viReadSTB)(ViSession, uint16_t*) = nullptr;
    ViStatus (*viClear)(ViSession) = nullptr;
    ViStatus (*viGpibSendIFC)(ViSession) = nullptr;
    ViStatus (*viGpibControlREN)(ViSession, uint16_t) = nullptr;
    ViStatus (*viEnableEvent)(ViSession, ViEventType, uint16_t, uint32_t) = nullptr;
    ViStatus (*viDisableEvent)(ViSession, ViEventType, uint16_t) = nullptr;
    ViStatus (*viDiscardEvents)(ViSession, ViEventType, uint16_t) = nullptr;
    ViStatus (*viWaitOnEvent)(ViSession, ViEventType, uint32_t, ViEventType*, ViEvent*) = nullptr;
    ViStatus (*viInstallHandler)(ViSession, ViEventType, ViHndlr, void*) = nullptr;
    ViStatus (*viUninstallHandler)(ViSession, ViEventType, ViHndlr, void*) = nullptr;
    ViStatus (*viAssertTrigger)(ViSession, uint16_t) = nullptr;
    ViStatus (*viStatusDesc)(ViObject, ViStatus, char*) = nullptr;
};

// The bound entry points (all empty when the library is missing).
const Api& Bound();
// Loads and binds once, then opens the default session until that works.
// False when the library is missing or the session cannot be opened.
bool LoadVisa(ViSession* defaultRm);

}  // namespace visa
