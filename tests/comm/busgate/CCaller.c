/* A plain C caller of libbusgate.so: loads it by name, binds every export
 * and calls each one with bad ids, NULL pointers, negative sizes and a
 * closed handle; then talks to a loopback peer over the raw TCP wire. */
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "busgate.h"

/* Each typedef names an export's signature by its argument kinds, so a dlsym result can be cast
   and called with the right arguments. A typedef that does not match the real export makes a call
   that C cannot check. */
typedef int (*fn_v)(void);
typedef int (*fn_i)(int);
typedef int (*fn_ii)(int, int);
typedef int (*fn_iii)(int, int, int);
typedef int (*fn_is)(int, const char*);
typedef int (*fn_isi)(int, const char*, int);
typedef int (*fn_isii)(int, const char*, int, int);
typedef int (*fn_isiii)(int, const char*, int, int, int);
typedef int (*fn_ibip)(int, char*, int, int*);
typedef int (*fn_ibipp)(int, char*, int, int*, int*);
typedef int (*fn_ip)(int, int*);
typedef int (*fn_iup)(int, unsigned char*);
typedef int (*fn_iupi)(int, unsigned char*, int);
typedef int (*fn_iip)(int, int, int*);
typedef int (*fn_iiss)(int, int, const char*, char*);
typedef int (*fn_open)(int, const char*, int*);
typedef int (*fn_openex)(int, const char*, int*, int);
typedef int (*fn_search)(int, DeviceListEntry*, int, int*, const char*);
typedef int (*fn_searchex)(int, DeviceListEntryEx*, int, int*, const char*);
typedef int (*fn_codec)(char*, int, const char*);
typedef int (*fn_cb)(int, LnkSrqCallback, int, int);
typedef int (*fn_notify)(BusgateWindow, int);
typedef int (*fn_guid)(const BusgateDeviceInterfaceHeader*);
typedef int (*fn_iss)(int, const char*, const char*, int);
typedef int (*fn_query)(int, const char*, char*, int, int*);
typedef int (*fn_srq)(int, unsigned int, BusgateWindow);

/* g_report is the caller's buffer of g_size bytes, and Fail appends one line per failure to it.
   g_failures counts every failure, including those dropped once the buffer is full, and later
   steps read it to skip calls through unbound pointers. */
static char* g_report;
static int g_size;
static int g_failures;

/* Fail counts the failure before checking space. With g_size 10 and 8 bytes used, it counts the
   failure but writes nothing. With 5 bytes used, vsnprintf truncates the message to fit 5 bytes
   including the NUL, and the newline goes in only if one byte is still free. g_report must already
   be NUL-terminated. */
static void Fail(const char* fmt, ...) {
    size_t used = strlen(g_report);
    va_list ap;
    ++g_failures;
    if ((int)used >= g_size - 2) return;
    va_start(ap, fmt);
    vsnprintf(g_report + used, (size_t)g_size - used, fmt, ap);
    va_end(ap);
    used = strlen(g_report);
    if ((int)used < g_size - 1) strcat(g_report, "\n");
}

/* EXPECT_CODE evaluates expr exactly once, then records the expression's source text with the got
   and want values. The do-while makes it a single statement, so it can sit under an unbraced if. */
#define EXPECT_CODE(expr, want)                                                  \
    do {                                                                         \
        int got_ = (expr);                                                       \
        if (got_ != (want)) Fail("%s: got %d, want %d", #expr, got_, (int)(want)); \
    } while (0)

static void* g_lib;

/* Sym records a missing export but still returns NULL. Every bound pointer can therefore be NULL,
   and callers test g_failures before calling through one. */
static void* Sym(const char* name) {
    void* p = dlsym(g_lib, name);
    if (p == NULL) Fail("missing export %s", name);
    return p;
}

/* BIND declares a local named after the export with a trailing underscore. For example, BIND(fn_i,
   xLnkFinish) declares xLnkFinish_ of type fn_i, bound through Sym. */
#define BIND(type, name) type name##_ = (type)Sym(#name)

/* busgate_c_caller looks up each name here and requires the list to hold exactly 125 entries.
   Adding or removing a name means changing that constant as well. */
static const char* const kNames[] = {
    "LnkInitializeEx", "LnkInitialize", "LnkGetInitializeError", "LnkSetIFC", "LnkDeviceClear",
    "LnkDeviceTrigger", "LnkSend", "LnkSendByLength", "LnkSendSetup", "LnkSendOnly", "LnkReceive",
    "LnkReceiveSetup", "LnkReceiveOnly", "LnkReceiveBlockHeader", "LnkReceiveBlockData",
    "LnkCheckEnd", "LnkSetCmd", "LnkSetRen", "LnkGetLastError", "LnkGetDetailLastError",
    "LnkCheckError", "LnkSetTerm", "LnkSetEos", "LnkSetTimeout", "LnkSetDma", "LnkGetStatusByte",
    "LnkGotoLocal", "LnkLocalLockout", "LnkFinish", "LnkSearchDevices", "LnkSearchDevicesEx",
    "LnkWaitSRQ", "LnkAbortWaitSRQ", "LnkSetCallback", "LnkResetCallback", "LnkSendTestData",
    "LnkReceiveTestData", "LnkInitiateAbortBulkIn", "LnkInitiateAbortBulkOut",
    "LnkCheckAbortBulkInStatus", "LnkCheckAbortBulkOutStatus", "LnkAbortPipe", "LnkResetPipe",
    "LnkGetPipeNo", "LnkCheckUSB", "LnkWriteHeader", "LnkReceiveWithoutWriteHeader", "LnkGetTagNo",
    "LnkSendByLength2", "LnkGetWireInfo", "LnkEncodeSerialNumber", "LnkDecodeSerialNumber",
    "LnkDeviceChangeNotify", "LnkCheckGUID",
    "LnInitializeEx", "LnInitialize", "LnGetInitializeError", "LnSetIFC", "LnDeviceClear",
    "LnDeviceTrigger", "LnSend", "LnSendByLength", "LnSendSetup", "LnSendOnly", "LnReceive",
    "LnReceiveSetup", "LnReceiveOnly", "LnReceiveBlockHeader", "LnReceiveBlockData", "LnCheckEnd",
    "LnSetCmd", "LnSetRen", "LnGetLastError", "LnGetDetailLastError", "LnCheckError", "LnSetTerm",
    "LnSetEos", "LnSetTimeout", "LnSetDma", "LnGetStatusByte", "LnFinish", "LnSearchDevices",
    "LnSearchDevicesEx", "LnWaitSRQ", "LnAbortWaitSRQ", "LnCheckUSB", "LnGetWireInfo",
    "LnEncodeSerialNumber", "LnDecodeSerialNumber",
    "xLnkInitialize", "xLnkInitializeEx", "xLnkFinish", "xLnkSend", "xLnkSendByLength",
    "xLnkSendSetup", "xLnkSendOnly", "xLnkReceive", "xLnkReceiveSetup", "xLnkReceiveOnly",
    "xLnkReceiveBlockHeader", "xLnkReceiveBlockData", "xLnkCheckEnd", "xLnkDeviceClear",
    "xLnkSetRen", "xLnkSetTerm", "xLnkSetTimeout", "xLnkGetWireInfo", "xLnkGetLastError",
    "xLnkSearchDevices", "xLnkSearchDevicesEx", "xLnkSet", "xLnkSetBinary", "xLnkGet",
    "xLnkGetBinary", "xLnkGetErrorQueue", "xLnkSetNE", "xLnkSetBinaryNE", "xLnkGetNE",
    "xLnkGetBinaryNE", "xLnkSetNES", "xLnkSetBinaryNES", "xLnkLock", "xLnkUnlock",
    "xLnkCreateSRQHandler", "xLnkDleateSRQHandler",
};

/* Every call that takes an id, with the id given: each must fail cleanly. */
static void BadIdCalls(int id, int lnkWant, int xWant) {
    /* These are out-arguments for the calls below. buf is 16 bytes, matching the size 16 passed to
       every receive. */
    char buf[16];
    int len = 0, end = 0, wire = 0;
    unsigned char stb = 0, tag = 0;
    const char* prefixes[2] = {"Lnk", "Ln"};
    int p;
    /* The same call list runs twice: once with the Lnk prefix and once with the Ln prefix. */
    for (p = 0; p < 2; ++p) {
        char name[64];
/* CALL uses dlsym directly, not Sym. A missing Ln variant is therefore skipped silently, while a
   missing Lnk variant counts as a failure (p == 0). Every export that is found must return
   lnkWant. */
#define CALL(suffix, type, ...)                                                   \
    do {                                                                          \
        type f_;                                                                  \
        snprintf(name, sizeof name, "%s%s", prefixes[p], suffix);                 \
        f_ = (type)dlsym(g_lib, name);                                            \
        if (f_ != NULL) {                                                         \
            int got_ = f_(__VA_ARGS__);                                           \
            if (got_ != lnkWant) Fail("%s(id %d): got %d", name, id, got_);     \
        } else if (p == 0) {                                                      \
            Fail("missing %s", name);                                             \
        }                                                                         \
    } while (0)
        CALL("SetIFC", fn_ii, id, 1);
        CALL("DeviceClear", fn_i, id);
        CALL("DeviceTrigger", fn_i, id);
        CALL("Send", fn_is, id, "X");
        CALL("SendByLength", fn_isi, id, "X", 1);
        CALL("SendSetup", fn_i, id);
        CALL("SendOnly", fn_isii, id, "X", 1, 1);
        CALL("Receive", fn_ibip, id, buf, 16, &len);
        CALL("ReceiveSetup", fn_i, id);
        CALL("ReceiveOnly", fn_ibip, id, buf, 16, &len);
        CALL("ReceiveBlockHeader", fn_ip, id, &len);
        CALL("ReceiveBlockData", fn_ibipp, id, buf, 16, &len, &end);
        CALL("CheckEnd", fn_i, id);
        CALL("SetCmd", fn_is, id, "X");
        CALL("SetRen", fn_ii, id, 1);
        CALL("CheckError", fn_iiss, id, 1, "m", buf);
        CALL("SetTerm", fn_iii, id, 2, 1);
        CALL("SetEos", fn_ii, id, 10);
        CALL("SetTimeout", fn_ii, id, 10);
        CALL("SetDma", fn_ii, id, 0);
        CALL("GetStatusByte", fn_iup, id, &stb);
        CALL("GotoLocal", fn_i, id);
        CALL("LocalLockout", fn_i, id);
        /* Finish sits in the middle of the list, and the calls after it use the same id. Each one
           must still fail with lnkWant after Finish has run on that id. */
        CALL("Finish", fn_i, id);
        CALL("WaitSRQ", fn_iupi, id, &stb, 1);
        CALL("AbortWaitSRQ", fn_i, id);
        CALL("ResetCallback", fn_i, id);
        CALL("SendTestData", fn_isi, id, "X", 1);
        CALL("ReceiveTestData", fn_ibip, id, buf, 16, &len);
        CALL("InitiateAbortBulkIn", fn_ii, id, 1);
        CALL("InitiateAbortBulkOut", fn_ii, id, 1);
        CALL("CheckAbortBulkInStatus", fn_i, id);
        CALL("CheckAbortBulkOutStatus", fn_i, id);
        CALL("AbortPipe", fn_ii, id, 1);
        CALL("ResetPipe", fn_ii, id, 1);
        CALL("GetPipeNo", fn_iip, id, 0, &len);
        CALL("CheckUSB", fn_i, id);
        CALL("WriteHeader", fn_ii, id, 4);
        CALL("ReceiveWithoutWriteHeader", fn_ibipp, id, buf, 16, &len, &end);
        CALL("GetTagNo", fn_iup, id, &tag);
        CALL("SendByLength2", fn_isiii, id, "X", 1, 1, 1);
        CALL("GetWireInfo", fn_ip, id, &wire);
#undef CALL
    }
    {
        /* If any x-prefixed export is missing, Sym has already counted it. The g_failures check
           below then returns before any call through a NULL pointer. */
        BIND(fn_is, xLnkSend);
        BIND(fn_isi, xLnkSendByLength);
        BIND(fn_i, xLnkSendSetup);
        BIND(fn_isii, xLnkSendOnly);
        BIND(fn_ibip, xLnkReceive);
        BIND(fn_i, xLnkReceiveSetup);
        BIND(fn_ibip, xLnkReceiveOnly);
        BIND(fn_ip, xLnkReceiveBlockHeader);
        BIND(fn_ibipp, xLnkReceiveBlockData);
        BIND(fn_i, xLnkCheckEnd);
        BIND(fn_i, xLnkDeviceClear);
        BIND(fn_ii, xLnkSetRen);
        BIND(fn_iii, xLnkSetTerm);
        BIND(fn_ii, xLnkSetTimeout);
        BIND(fn_ip, xLnkGetWireInfo);
        BIND(fn_is, xLnkSet);
        BIND(fn_iss, xLnkSetBinary);
        BIND(fn_query, xLnkGet);
        BIND(fn_query, xLnkGetBinary);
        BIND(fn_i, xLnkGetErrorQueue);
        BIND(fn_is, xLnkSetNE);
        BIND(fn_iss, xLnkSetBinaryNE);
        BIND(fn_query, xLnkGetNE);
        BIND(fn_query, xLnkGetBinaryNE);
        BIND(fn_is, xLnkSetNES);
        BIND(fn_iss, xLnkSetBinaryNES);
        BIND(fn_i, xLnkFinish);
        BIND(fn_i, xLnkDleateSRQHandler);
        BIND(fn_srq, xLnkCreateSRQHandler);
        /* g_failures is global, so this also skips every x call when any earlier check in the run
           has failed. */
        if (g_failures) return;
        /* The x-prefixed forms report XLNK_* codes, while the Lnk and Ln forms above return 1.
           That is why the two families get separate expected values. */
        EXPECT_CODE(xLnkCreateSRQHandler_(id, 1, NULL), xWant);
        EXPECT_CODE(xLnkSend_(id, "X"), xWant);
        EXPECT_CODE(xLnkSendByLength_(id, "X", 1), xWant);
        EXPECT_CODE(xLnkSendSetup_(id), xWant);
        EXPECT_CODE(xLnkSendOnly_(id, "X", 1, 1), xWant);
        EXPECT_CODE(xLnkReceive_(id, buf, 16, &len), xWant);
        EXPECT_CODE(xLnkReceiveSetup_(id), xWant);
        EXPECT_CODE(xLnkReceiveOnly_(id, buf, 16, &len), xWant);
        EXPECT_CODE(xLnkReceiveBlockHeader_(id, &len), xWant);
        EXPECT_CODE(xLnkReceiveBlockData_(id, buf, 16, &len, &end), xWant);
        EXPECT_CODE(xLnkCheckEnd_(id), xWant);
        EXPECT_CODE(xLnkDeviceClear_(id), xWant);
        EXPECT_CODE(xLnkSetRen_(id, 1), xWant);
        EXPECT_CODE(xLnkSetTerm_(id, 2, 1), xWant);
        EXPECT_CODE(xLnkSetTimeout_(id, 10), xWant);
        EXPECT_CODE(xLnkGetWireInfo_(id, &wire), xWant);
        EXPECT_CODE(xLnkSet_(id, "X"), xWant);
        EXPECT_CODE(xLnkSetBinary_(id, "X", "AB", 2), xWant);
        EXPECT_CODE(xLnkGet_(id, "X?", buf, 16, &len), xWant);
        EXPECT_CODE(xLnkGetBinary_(id, "X?", buf, 16, &len), xWant);
        EXPECT_CODE(xLnkGetErrorQueue_(id), xWant);
        EXPECT_CODE(xLnkSetNE_(id, "X"), xWant);
        EXPECT_CODE(xLnkSetBinaryNE_(id, "X", "AB", 2), xWant);
        EXPECT_CODE(xLnkGetNE_(id, "X?", buf, 16, &len), xWant);
        EXPECT_CODE(xLnkGetBinaryNE_(id, "X?", buf, 16, &len), xWant);
        EXPECT_CODE(xLnkSetNES_(id, "X"), xWant);
        EXPECT_CODE(xLnkSetBinaryNES_(id, "X", "AB", 2), xWant);
        /* xLnkFinish runs before xLnkDleateSRQHandler, and both must still report xWant for the
           same id. */
        EXPECT_CODE(xLnkFinish_(id), xWant);
        EXPECT_CODE(xLnkDleateSRQHandler_(id), xWant);
    }
}

/* Unconnected runs with no connection open. It covers initialisation, search, the serial-number
   codec, callback, notify and GUID entry points with bad arguments, then runs BadIdCalls on ids
   out of range and on one that was never opened. */
static void Unconnected(void) {
    BIND(fn_v, LnkGetInitializeError);
    BIND(fn_i, LnkGetLastError);
    BIND(fn_i, LnkGetDetailLastError);
    BIND(fn_open, LnkInitialize);
    BIND(fn_openex, LnkInitializeEx);
    BIND(fn_open, LnInitialize);
    BIND(fn_openex, LnInitializeEx);
    BIND(fn_open, xLnkInitialize);
    BIND(fn_openex, xLnkInitializeEx);
    BIND(fn_search, LnkSearchDevices);
    BIND(fn_searchex, LnkSearchDevicesEx);
    BIND(fn_search, xLnkSearchDevices);
    BIND(fn_searchex, xLnkSearchDevicesEx);
    BIND(fn_codec, LnkEncodeSerialNumber);
    BIND(fn_codec, LnkDecodeSerialNumber);
    BIND(fn_codec, LnEncodeSerialNumber);
    BIND(fn_codec, LnDecodeSerialNumber);
    BIND(fn_cb, LnkSetCallback);
    BIND(fn_notify, LnkDeviceChangeNotify);
    BIND(fn_guid, LnkCheckGUID);
    BIND(fn_i, xLnkGetLastError);
    BIND(fn_i, xLnkLock);
    BIND(fn_i, xLnkUnlock);
    BIND(fn_srq, xLnkCreateSRQHandler);
    BIND(fn_ip, LnkGetWireInfo);
    DeviceListEntry list[2];
    DeviceListEntryEx listEx[2];
    char out[8];
    int id = 0, count = 0;
    BusgateDeviceInterfaceHeader header;
    if (g_failures) return;

    /* Before any failing call the initialise error reads 0. After the failed LnkInitialize below,
       with its NULL id pointer, it reads ErrParameter. */
    EXPECT_CODE(LnkGetInitializeError_(), 0);
    /* Id 5 is in range but not open, so it reports ErrNotOpen. Id 200 is out of range, so it
       reports ErrIllegalId. */
    EXPECT_CODE(LnkGetLastError_(5), ErrNotOpen);
    EXPECT_CODE(LnkGetDetailLastError_(200), ErrIllegalId);
    EXPECT_CODE(LnkInitialize_(WireSocketTcp, "127.0.0.1,1", NULL), 1);
    EXPECT_CODE(LnkGetInitializeError_(), ErrParameter);
    EXPECT_CODE(LnInitialize_(WireSocketTcp, "127.0.0.1,1", NULL), 1);
    /* A failed LnInitializeEx with wire 0 still writes -1 through the id pointer. */
    EXPECT_CODE(LnInitializeEx_(0, "x", &id, 1), 1);
    EXPECT_CODE(id, -1);
    EXPECT_CODE(LnkInitializeEx_(99, NULL, &id, 1), 1);
    EXPECT_CODE(LnkInitialize_(WireSocketTcp, NULL, &id), 1);
    /* The x forms of initialise return XLNK_PARAMETER, where the Lnk and Ln forms return 1. */
    EXPECT_CODE(xLnkInitialize_(12, "x", &id), XLNK_PARAMETER);
    EXPECT_CODE(xLnkInitializeEx_(WireSocketTcp, "x", NULL, 1), XLNK_PARAMETER);
    /* Both search failures return 1; the cause is read back from the initialise error. WireGpib
       gives ErrNotSupported, while wire 0 gives ErrSystem. */
    EXPECT_CODE(LnkSearchDevices_(WireGpib, list, 2, &count, NULL), 1);
    EXPECT_CODE(LnkGetInitializeError_(), ErrNotSupported);
    EXPECT_CODE(LnkSearchDevices_(0, list, 2, &count, NULL), 1);
    EXPECT_CODE(LnkGetInitializeError_(), ErrSystem);
    EXPECT_CODE(LnkSearchDevices_(WireVxi11, NULL, 2, &count, NULL), 1);
    EXPECT_CODE(LnkSearchDevicesEx_(WireVxi11, listEx, -1, &count, NULL), 1);
    /* xLnkSearchDevices on WireEther must return XLNK_ILLEGAL_ID. A NULL count pointer and a count
       of -3 must each return XLNK_PARAMETER. */
    EXPECT_CODE(xLnkSearchDevices_(WireEther, list, 2, &count, NULL), XLNK_ILLEGAL_ID);
    EXPECT_CODE(xLnkSearchDevicesEx_(WireVxi11, listEx, 2, NULL, NULL), XLNK_PARAMETER);
    EXPECT_CODE(xLnkSearchDevices_(WireVxi11, list, -3, &count, NULL), XLNK_PARAMETER);
    /* The codec returns its cause directly, not 1. A NULL output gives ErrParameter, size -8 gives
       ErrBufferTooSmall, and a NULL input gives ErrParameter. */
    EXPECT_CODE(LnkEncodeSerialNumber_(NULL, 8, "a"), ErrParameter);
    EXPECT_CODE(LnkEncodeSerialNumber_(out, -8, "a"), ErrBufferTooSmall);
    EXPECT_CODE(LnkDecodeSerialNumber_(out, 8, NULL), ErrParameter);
    /* The round trip must fit in out's 8 bytes: the six-character encoded text plus its NUL, then
       "abc" back again. */
    EXPECT_CODE(LnEncodeSerialNumber_(out, 8, "abc"), 0);
    EXPECT_CODE(strcmp(out, "616263"), 0);
    EXPECT_CODE(LnDecodeSerialNumber_(out, 8, "616263"), 0);
    EXPECT_CODE(strcmp(out, "abc"), 0);
    EXPECT_CODE(LnkSetCallback_(200, NULL, 0, 0), 1);
    /* With a NULL window, flag 0 must give ErrSystem and flag 1 must give ErrParameter. */
    EXPECT_CODE(LnkDeviceChangeNotify_(NULL, 0), ErrSystem);
    EXPECT_CODE(LnkDeviceChangeNotify_(NULL, 1), ErrParameter);
    EXPECT_CODE(LnkCheckGUID_(NULL), 1);
    /* The header is zeroed so that only deviceType is set (to 2), and it must still be rejected
       with 1. */
    memset(&header, 0, sizeof header);
    header.deviceType = 2;
    EXPECT_CODE(LnkCheckGUID_(&header), 1);
    /* Ids 128 and -1 are illegal for the x forms. For id 3, which is in range but not open, unlock
       returns 0 while creating an SRQ handler returns XLNK_NOT_OPEN. */
    EXPECT_CODE(xLnkGetLastError_(128), XLNK_ILLEGAL_ID);
    EXPECT_CODE(xLnkLock_(-1), XLNK_ILLEGAL_ID);
    EXPECT_CODE(xLnkUnlock_(3), 0);
    EXPECT_CODE(xLnkCreateSRQHandler_(3, 1, NULL), XLNK_NOT_OPEN);
    /* A NULL out-pointer on LnkGetWireInfo returns 1, and the initialise error reads ErrParameter
       right after. */
    EXPECT_CODE(LnkGetWireInfo_(3, NULL), 1);
    EXPECT_CODE(LnkGetInitializeError_(), ErrParameter);

    /* Ids 128 and -5 fall outside the table and must give XLNK_ILLEGAL_ID. Id 9 is in range but
       not open and must give XLNK_NOT_OPEN. The Lnk and Ln forms return 1 in every case. */
    BadIdCalls(128, 1, XLNK_ILLEGAL_ID);
    BadIdCalls(-5, 1, XLNK_ILLEGAL_ID);
    BadIdCalls(9, 1, XLNK_NOT_OPEN);
    /* After every call on id 9, Finish included, its last error must still read ErrNotOpen. */
    EXPECT_CODE(LnkGetLastError_(9), ErrNotOpen);
}

/* A real connection over the raw TCP wire to the caller's echo peer. */
static void Connected(int port) {
    BIND(fn_open, xLnkInitialize);
    BIND(fn_is, xLnkSend);
    BIND(fn_ibip, xLnkReceive);
    BIND(fn_i, xLnkFinish);
    BIND(fn_ii, xLnkSetTimeout);
    BIND(fn_ip, xLnkGetWireInfo);
    BIND(fn_query, xLnkGetNE);
    BIND(fn_ibip, LnkReceive);
    BIND(fn_i, LnkGetLastError);
    BIND(fn_ibipp, LnkReceiveBlockData);
    char address[64], buf[64];
    int id = -1, len = 0, wire = 0;
    /* This skips the connected checks when binding failed or any earlier check failed. */
    if (g_failures) return;
    snprintf(address, sizeof address, "127.0.0.1,%d", port);
    EXPECT_CODE(xLnkInitialize_(WireSocketTcp, address, &id), 0);
    /* If the open failed, id keeps -1 and there is nothing connected left to test. */
    if (id < 0) return;
    EXPECT_CODE(xLnkGetWireInfo_(id, &wire), 0);
    EXPECT_CODE(wire, WireSocketTcp);
    EXPECT_CODE(xLnkSetTimeout_(id, 20), 0);
    /* The size passed is 63, one less than buf, so the NUL written next always fits. A len of 0 or
       less puts the NUL at buf[0]. The peer echoes the bytes back, so the reply starts with
       "PING?". */
    EXPECT_CODE(xLnkGetNE_(id, "PING?", buf, (int)sizeof buf - 1, &len), 0);
    buf[len > 0 ? len : 0] = 0;
    if (strncmp(buf, "PING?", 5) != 0) Fail("echo reply '%s'", buf);
    /* Bad arguments on an open id. */
    EXPECT_CODE(LnkReceive_(id, NULL, 8, &len), 1);
    EXPECT_CODE(LnkGetLastError_(id), ErrParameter);
    EXPECT_CODE(LnkReceive_(id, buf, -1, &len), 1);
    EXPECT_CODE(LnkReceiveBlockData_(id, buf, 8, &len, NULL), 1);
    EXPECT_CODE(xLnkSend_(id, NULL), XLNK_PARAMETER);
    /* Once Finish has closed the id, every call on it, x forms included, must report not-open.
       BadIdCalls then repeats the whole call list on that id. */
    EXPECT_CODE(xLnkFinish_(id), 0);
    /* The handle is closed now. */
    EXPECT_CODE(xLnkSend_(id, "X"), XLNK_NOT_OPEN);
    EXPECT_CODE(xLnkReceive_(id, buf, 8, &len), XLNK_NOT_OPEN);
    EXPECT_CODE(LnkGetLastError_(id), ErrNotOpen);
    BadIdCalls(id, 1, XLNK_NOT_OPEN);
}

/* busgate_c_caller clears the report, loads the library, checks that every listed name resolves,
   runs the unconnected checks, and runs the connected checks only when port > 0. It then unloads
   the library and returns the failure count; report needs at least one byte. */
int busgate_c_caller(const char* library, int port, char* report, int size) {
    size_t i;
    g_report = report;
    g_size = size;
    g_failures = 0;
    report[0] = 0;
    /* RTLD_NOW resolves all symbols at load time, so an unresolved symbol fails here rather than
       at first call. RTLD_LOCAL keeps the library's symbols out of the global scope. */
    g_lib = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (g_lib == NULL) {
        /* Nothing was loaded, so it returns without calling dlclose. */
        Fail("dlopen %s: %s", library, dlerror());
        return g_failures;
    }
    for (i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) Sym(kNames[i]);
    if (sizeof kNames / sizeof kNames[0] != 125) Fail("name list holds %d", (int)(sizeof kNames / sizeof kNames[0]));
    Unconnected();
    if (port > 0) Connected(port);
    dlclose(g_lib);
    return g_failures;
}
