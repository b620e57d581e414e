/* busgate: instrument communication library, public C interface.
 *
 * Three export families: Lnk, xLnk and the older Ln names (the Lnk functions
 * under earlier names).
 *
 * Units: every time-out argument is a count of 100 ms (50 = 5 s), capped at
 * 10000000 (LnkWaitSRQ: above 10000000 waits 1000000). A new connection
 * starts with 30 s whatever its open time-out; a negative open time-out
 * counts as 0. Lengths and sizes are in bytes.
 *
 * Errors:
 * - Lnk: 0 on success, non-zero (1, or a backend's own result) on failure.
 *   The cause is a CommError bit, read with
 *     LnkGetLastError(id)      for calls on an open id (the id's last error,
 *                              rewritten by every call on that id; a free
 *                              id gives ErrNotOpen),
 *     LnkGetInitializeError()  for opens, searches and ids above 127 (one
 *                              process-wide value: the last writer wins).
 *   LnkGetDetailLastError(id) gives the backend's own detail (WinSock number,
 *   address fault), LnkCheckError a text for it.
 * - xLnk: the result itself is the cause: 0 or an XLnkError (10001..10015),
 *   or a device error number (command-class errors from the instrument's
 *   error queue) for the checked Set/Get forms. Calls on one id are
 *   serialised; a failure never maps to 0.
 * - Ln: as Lnk. */
#ifndef BUSGATE_H
#define BUSGATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(BUSGATE_BUILDING)
#define BUSGATE_API __attribute__((visibility("default")))
#else
#define BUSGATE_API
#endif

/* Wires (connection kinds). */
enum WireType {
    WireGpib = 1,
    WireRs232 = 2,
    WireUsb = 3,          /* falls back to 9, then 13 */
    WireEther = 4,
    WireUsbTmc = 5,       /* falls back to 7, then 12 */
    WireEtherUdp = 6,
    WireUsbTmc2 = 7,      /* falls back to 10, then 12 */
    WireVxi11 = 8,
    WireUsb2 = 9,
    WireVisa = 10,
    WireSocketTcp = 11,
    WireUsbTmc3 = 12,
    WireUsb3 = 13
};

/* Causes kept in a connection's last error or the initialise error (Lnk
 * layer); backends may leave other values, which pass through unchanged. */
enum CommError {
    ErrTimeout = 0x1,
    ErrNoDevice = 0x2,
    ErrConnect = 0x4,
    ErrNotOpen = 0x8,
    ErrAlreadyOpen = 0x10,
    ErrInterface = 0x20,
    ErrParameter = 0x40,
    ErrSend = 0x100,
    ErrReceive = 0x200,
    ErrNotBlock = 0x400,
    ErrSystem = 0x1000,
    ErrIllegalId = 0x2000,
    ErrNotSupported = 0x4000,
    ErrBufferTooSmall = 0x8000,
    ErrNoLibrary = 0x10000
};

/* Result codes of the xLnk layer. */
enum XLnkError {
    XLNK_OK = 0,
    XLNK_TIMEOUT = 10001,
    XLNK_NO_DEVICE = 10002,
    XLNK_CONNECT = 10003,
    XLNK_NOT_OPEN = 10004,
    XLNK_ALREADY_OPEN = 10005,
    XLNK_INTERFACE = 10006,
    XLNK_PARAMETER = 10007,
    XLNK_SEND = 10008,
    XLNK_RECEIVE = 10009,
    XLNK_NOT_BLOCK = 10010,
    XLNK_SYSTEM = 10011,
    XLNK_ILLEGAL_ID = 10012,
    XLNK_NOT_SUPPORTED = 10013,
    XLNK_BUFFER_TOO_SMALL = 10014,
    XLNK_NO_LIBRARY = 10015
};

/* One connectable device found by a search: its address text. */
typedef struct DeviceListEntry {
    char address[64];
} DeviceListEntry;

/* The same with the USB vendor and product ids (0 when unknown). */
typedef struct DeviceListEntryEx {
    char address[64];
    uint16_t idVendor;
    uint16_t idProduct;
    char reserved[188];
} DeviceListEntryEx;

/* Window messages: a window handle is an opaque pointer to a message sink.
 * busgate calls post(context, msg, wParam, lParam) from its own threads. Like
 * posting a window message, post queues the message and returns at once; it
 * must not wait for a busgate call on the same id (that call may be waiting
 * for the posting thread to end). The sink is copied when a handler starts. */
typedef struct BusgateMessageSink {
    void (*post)(void* context, unsigned int msg, intptr_t wParam, intptr_t lParam);
    void* context;
} BusgateMessageSink;
typedef BusgateMessageSink* BusgateWindow;

/* Service-request callback installed with LnkSetCallback; called from a
 * backend thread as callback(id, status byte, p1, p2). */
typedef void (*LnkSrqCallback)(int id, int stb, int p1, int p2);

/* Device-interface notification header as forwarded with message 0x1400. */
typedef struct BusgateGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
} BusgateGuid;
typedef struct BusgateDeviceInterfaceHeader {
    uint32_t size;
    uint32_t deviceType;  /* 5 = device interface */
    uint32_t reserved;
    BusgateGuid classGuid;
    char name[1];
} BusgateDeviceInterfaceHeader;

#define BUSGATE_DEVICE_CHANGE_MSG 0x1400

/* Why the calling thread's last open failed (xLnkGetOpenFailure). */
typedef struct LnkOpenFailure {
    int code;        /* the xLnk code of that open; 0 after a successful open */
    int detail;      /* the backend's detail error (Ethernet: 1 malformed address,
                        4 connect or login failed, 5 unknown host, 8 no sockets) */
    int systemError; /* socket error in WinSock numbering (10060 timed out,
                        10061 refused, 10054 closed by the peer); 0 none */
    int step;        /* where the open stopped: LNK_OPEN_STEP_* */
} LnkOpenFailure;

#define LNK_OPEN_STEP_NONE 0    /* before any exchange (address, host, library) */
#define LNK_OPEN_STEP_CONNECT 1 /* reaching the instrument */
#define LNK_OPEN_STEP_LOGIN 2   /* the login dialogue after the connect */

/* ---- Lnk ----
 * Opens and searches report their cause through LnkGetInitializeError; every
 * call on an id through LnkGetLastError(id), except LnkCheckEnd (returns 0
 * when the message ended, 1 when more data follows), LnkCheckError and
 * LnkCheckUSB, which leave the last error alone or reset it. */
BUSGATE_API int LnkInitializeEx(int wire, const char* address, int* id, int timeout);
BUSGATE_API int LnkInitialize(int wire, const char* address, int* id);
BUSGATE_API int LnkGetInitializeError(void);
BUSGATE_API int LnkSetIFC(int id, int time);
BUSGATE_API int LnkDeviceClear(int id);
BUSGATE_API int LnkDeviceTrigger(int id);
BUSGATE_API int LnkSend(int id, const char* msg);
BUSGATE_API int LnkSendByLength(int id, const char* data, int len);
BUSGATE_API int LnkSendSetup(int id);
BUSGATE_API int LnkSendOnly(int id, const char* data, int len, int end);
BUSGATE_API int LnkReceive(int id, char* buf, int size, int* len);
BUSGATE_API int LnkReceiveSetup(int id);
BUSGATE_API int LnkReceiveOnly(int id, char* buf, int size, int* len);
BUSGATE_API int LnkReceiveBlockHeader(int id, int* len);
BUSGATE_API int LnkReceiveBlockData(int id, char* buf, int size, int* len, int* end);
BUSGATE_API int LnkCheckEnd(int id);
BUSGATE_API int LnkSetCmd(int id, const char* cmd);
BUSGATE_API int LnkSetRen(int id, int on);
BUSGATE_API int LnkGetLastError(int id);
BUSGATE_API int LnkGetDetailLastError(int id);
BUSGATE_API int LnkCheckError(int id, int status, const char* msg, char* text);
BUSGATE_API int LnkSetTerm(int id, int eos, int eot);
BUSGATE_API int LnkSetEos(int id, int eos);
BUSGATE_API int LnkSetTimeout(int id, int timeout);
BUSGATE_API int LnkSetDma(int id, int on);
BUSGATE_API int LnkGetStatusByte(int id, unsigned char* stb);
BUSGATE_API int LnkGotoLocal(int id);
BUSGATE_API int LnkLocalLockout(int id);
BUSGATE_API int LnkFinish(int id);
BUSGATE_API int LnkSearchDevices(int wire, DeviceListEntry* list, int max, int* count, const char* option);
BUSGATE_API int LnkSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count, const char* option);
BUSGATE_API int LnkWaitSRQ(int id, unsigned char* stb, int timeout);
BUSGATE_API int LnkAbortWaitSRQ(int id);
BUSGATE_API int LnkSetCallback(int id, LnkSrqCallback callback, int p1, int p2);
BUSGATE_API int LnkResetCallback(int id);
BUSGATE_API int LnkSendTestData(int id, const char* data, int len);
BUSGATE_API int LnkReceiveTestData(int id, char* buf, int size, int* len);
BUSGATE_API int LnkInitiateAbortBulkIn(int id, int tag);
BUSGATE_API int LnkInitiateAbortBulkOut(int id, int tag);
BUSGATE_API int LnkCheckAbortBulkInStatus(int id);
BUSGATE_API int LnkCheckAbortBulkOutStatus(int id);
BUSGATE_API int LnkAbortPipe(int id, int pipe);
BUSGATE_API int LnkResetPipe(int id, int pipe);
BUSGATE_API int LnkGetPipeNo(int id, int kind, int* pipe);
BUSGATE_API int LnkCheckUSB(int id);
BUSGATE_API int LnkWriteHeader(int id, int len);
BUSGATE_API int LnkReceiveWithoutWriteHeader(int id, char* buf, int size, int* len, int* end);
BUSGATE_API int LnkGetTagNo(int id, unsigned char* tag);
BUSGATE_API int LnkSendByLength2(int id, const char* data, int copyLen, int len, int addLf);
BUSGATE_API int LnkGetWireInfo(int id, int* wire);
BUSGATE_API int LnkEncodeSerialNumber(char* out, int size, const char* serial);
BUSGATE_API int LnkDecodeSerialNumber(char* out, int size, const char* hex);
BUSGATE_API int LnkDeviceChangeNotify(BusgateWindow hwnd, int on);
BUSGATE_API int LnkCheckGUID(const BusgateDeviceInterfaceHeader* header);

/* ---- Ln (older names) ---- */
BUSGATE_API int LnInitializeEx(int wire, const char* address, int* id, int timeout);
BUSGATE_API int LnInitialize(int wire, const char* address, int* id);
BUSGATE_API int LnGetInitializeError(void);
BUSGATE_API int LnSetIFC(int id, int time);
BUSGATE_API int LnDeviceClear(int id);
BUSGATE_API int LnDeviceTrigger(int id);
BUSGATE_API int LnSend(int id, const char* msg);
BUSGATE_API int LnSendByLength(int id, const char* data, int len);
BUSGATE_API int LnSendSetup(int id);
BUSGATE_API int LnSendOnly(int id, const char* data, int len, int end);
BUSGATE_API int LnReceive(int id, char* buf, int size, int* len);
BUSGATE_API int LnReceiveSetup(int id);
BUSGATE_API int LnReceiveOnly(int id, char* buf, int size, int* len);
BUSGATE_API int LnReceiveBlockHeader(int id, int* len);
BUSGATE_API int LnReceiveBlockData(int id, char* buf, int size, int* len, int* end);
BUSGATE_API int LnCheckEnd(int id);
BUSGATE_API int LnSetCmd(int id, const char* cmd);
BUSGATE_API int LnSetRen(int id, int on);
BUSGATE_API int LnGetLastError(int id);
BUSGATE_API int LnGetDetailLastError(int id);
BUSGATE_API int LnCheckError(int id, int status, const char* msg, char* text);
BUSGATE_API int LnSetTerm(int id, int eos, int eot);
BUSGATE_API int LnSetEos(int id, int eos);
BUSGATE_API int LnSetTimeout(int id, int timeout);
BUSGATE_API int LnSetDma(int id, int on);
BUSGATE_API int LnGetStatusByte(int id, unsigned char* stb);
BUSGATE_API int LnFinish(int id);
BUSGATE_API int LnSearchDevices(int wire, DeviceListEntry* list, int max, int* count, const char* option);
BUSGATE_API int LnSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count, const char* option);
BUSGATE_API int LnWaitSRQ(int id, unsigned char* stb, int timeout);
BUSGATE_API int LnAbortWaitSRQ(int id);
BUSGATE_API int LnCheckUSB(int id);
BUSGATE_API int LnGetWireInfo(int id, int* wire);
BUSGATE_API int LnEncodeSerialNumber(char* out, int size, const char* serial);
BUSGATE_API int LnDecodeSerialNumber(char* out, int size, const char* hex);

/* ---- xLnk ----
 * Wires 1..11 only (12 and 13 are reached as fallbacks). Set, SetBinary, Get
 * and GetBinary drain the instrument's error queue before and after; the NE
 * forms skip that (GetBinaryNE still empties it after a good block), the NES
 * forms let the instrument settle with "*IDN?" instead. Numbers the drain
 * finds that are not command-class errors wait for xLnkGetErrorQueue. */
BUSGATE_API int xLnkInitialize(int wire, const char* address, int* id);
BUSGATE_API int xLnkInitializeEx(int wire, const char* address, int* id, int timeout);
/* Fills *out with the cause of the calling thread's last open (any Lnk, Ln
 * or xLnk open); other threads' opens do not change it. NULL: 10007. */
BUSGATE_API int xLnkGetOpenFailure(LnkOpenFailure* out);
BUSGATE_API int xLnkFinish(int id);
BUSGATE_API int xLnkSend(int id, const char* msg);
BUSGATE_API int xLnkSendByLength(int id, const char* data, int len);
BUSGATE_API int xLnkSendSetup(int id);
BUSGATE_API int xLnkSendOnly(int id, const char* data, int len, int end);
BUSGATE_API int xLnkReceive(int id, char* buf, int size, int* len);
BUSGATE_API int xLnkReceiveSetup(int id);
BUSGATE_API int xLnkReceiveOnly(int id, char* buf, int size, int* len);
BUSGATE_API int xLnkReceiveBlockHeader(int id, int* len);
BUSGATE_API int xLnkReceiveBlockData(int id, char* buf, int size, int* len, int* end);
BUSGATE_API int xLnkCheckEnd(int id);
BUSGATE_API int xLnkDeviceClear(int id);
BUSGATE_API int xLnkSetRen(int id, int on);
BUSGATE_API int xLnkSetTerm(int id, int eos, int eot);
BUSGATE_API int xLnkSetTimeout(int id, int timeout);
BUSGATE_API int xLnkGetWireInfo(int id, int* wire);
BUSGATE_API int xLnkGetLastError(int id);
BUSGATE_API int xLnkSearchDevices(int wire, DeviceListEntry* list, int max, int* count, const char* option);
BUSGATE_API int xLnkSearchDevicesEx(int wire, DeviceListEntryEx* list, int max, int* count, const char* option);
BUSGATE_API int xLnkSet(int id, const char* cmd);
BUSGATE_API int xLnkSetBinary(int id, const char* cmd, const char* data, int len);
BUSGATE_API int xLnkGet(int id, const char* query, char* buf, int size, int* len);
BUSGATE_API int xLnkGetBinary(int id, const char* query, char* buf, int size, int* len);
BUSGATE_API int xLnkGetErrorQueue(int id);
BUSGATE_API int xLnkSetNE(int id, const char* cmd);
BUSGATE_API int xLnkSetBinaryNE(int id, const char* cmd, const char* data, int len);
BUSGATE_API int xLnkGetNE(int id, const char* query, char* buf, int size, int* len);
BUSGATE_API int xLnkGetBinaryNE(int id, const char* query, char* buf, int size, int* len);
BUSGATE_API int xLnkSetNES(int id, const char* cmd);
BUSGATE_API int xLnkSetBinaryNES(int id, const char* cmd, const char* data, int len);
BUSGATE_API int xLnkLock(int id);
BUSGATE_API int xLnkUnlock(int id);
BUSGATE_API int xLnkCreateSRQHandler(int id, unsigned int msg, BusgateWindow hwnd);
BUSGATE_API int xLnkDleateSRQHandler(int id);

#ifdef __cplusplus
}
#endif

#endif /* BUSGATE_H */
