#pragma once
// Wire 10 (and the second candidate of wire 7): an instrument reached through
// a VISA library. The address is a VISA resource name, or the serial number
// of one of the maker's USB instruments.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "backends/VisaApi.h"
#include "cCOMMBASE.h"

class cNIVISA : public cCOMMBASE {
public:
    struct UsbResourceInfo {
        int32_t board = 0;
        uint16_t vendor = 0;
        uint16_t product = 0;
        char serial[64] = {};
        int32_t interfaceNumber = 0;
    };

    cNIVISA() = default;
    ~cNIVISA() override;

    int Initialize(const char* address) override;
    int SetIFC(int time) override;
    int DeviceClear() override;
    int DeviceTrigger() override;
    int SendByLength(const char* data, int len) override;
    int Send(const char* msg) override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int ReceiveBlockData(char* buf, int size, int* len, int* end) override;
    int CheckEnd() override;
    int SetRen(int on) override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTerm(int eos, int eot) override;
    int SetEos(int eos) override;
    int SetTimeout(int ms) override;
    int GetStatusByte(unsigned char* stb) override;
    int Finish() override;
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override;
    int SearchDevicesEx(DeviceListEntryEx* list, int max, int* count, const char* option) override;
    int WaitSRQ(unsigned char* stb, int ms) override;
    int AbortWaitSRQ() override;
    int SetCallback(int id, LnkSrqCallback callback, int p1, int p2) override;
    int ResetCallback() override;

    static char* ToUpper(char* text);
    // 0 and the record filled, or 1 when the name is no USB resource name.
    static int ParseUsbResource(const char* name, UsbResourceInfo* record);
    // The resource kind by the words of its name: 1 GPIB, 2 serial, 7 USB,
    // 8 TCPIP, 0 unknown.
    static int KindOf(const char* resourceName);

    static constexpr const char* kMakerPattern = "USB?*::0x1F5C::?*::?*::INSTR";

    int32_t m_kind = 0;
    int32_t m_readState = 1;
    std::atomic<int32_t> m_waiting{0};
    int32_t m_mechanism = 0;
    visa::ViSession m_session = 0;
    int32_t m_visaTimeout = 3000;
    uint16_t m_termEnable = 0;
    uint8_t m_termChar = 0x0A;
    uint16_t m_sendEnd = 1;
    std::atomic<int32_t> m_status{0};  // also set by the service-request thread

private:
    // The outcome of a VISA call: only negative statuses are failures.
    int Outcome(visa::ViStatus s, int failure);
    int SetAttribute(visa::ViAttr attr, visa::ViAttrState value);
    int SetTermAttributes(uint8_t termChar, uint16_t enable);
    template <class Entry, class Fill>
    int Search(Entry* list, int max, int* count, const char* option, Fill fill);
    static visa::ViStatus SrqHandler(visa::ViSession vi, visa::ViEventType type, visa::ViEvent event, void* user);

    std::mutex m_callbackLock;  // the callback fields, read by the VISA thread
    LnkSrqCallback m_callback = nullptr;
    int32_t m_callbackId = 0;
    int32_t m_callbackP1 = 0;
    int32_t m_callbackP2 = 0;
};
