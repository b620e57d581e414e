#pragma once
// Wire 2: one instrument on a serial port. The address names the port
// ("3" is COM3, i.e. /dev/ttyS2, or a device path such as /dev/ttyUSB0)
// followed by one-character codes for baud rate, data format and handshake.
#include <cstdint>
#include <string>

#include "backends/SerialLine.h"
#include "cCOMMBASE.h"

class cRS232 : public cCOMMBASE {
public:
    // What ApplyComSettings turns into the port's line settings.
    struct ComSettings {
        uint8_t baudIndex = 6;
        uint8_t dataBitsIndex = 1;
        uint8_t parityIndex = 0;
        uint8_t stopBitsIndex = 0;
        int32_t xonXoff = 0;
        int32_t dtrDsr = 0;
        int32_t rtsCts = 0;
    };

    cRS232() = default;
    ~cRS232() override;

    int Initialize(const char* address) override;
    int InitializeById(int packed) override;
    int SendByLength(const char* data, int len) override;
    int Send(const char* msg) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTerm(int eos, int eot) override;
    int SetTimeout(int ms) override;
    int Finish() override;
    int SearchDevices(DeviceListEntry* list, int max, int* count, const char* option) override;

    // Codes of the packed form, 0 = keep. Needs an open port.
    int SetCommParameters(int port, int dataBits, int stopBits, int parity, int baud, int handshake);
    int SetPortTimeouts(int readMs, int writeMs);

    // The line settings of a record (pure; for the tables).
    static serialline::Settings LineOf(const ComSettings& s);
    // "/dev/ttyS<index>" for a 0-based port index.
    static std::string PortPath(int index);

    static constexpr int kBaudRates[20] = {110,    300,    600,    1200,   2400,   4800,   9600,
                                           14400,  19200,  38400,  56000,  57600,  115200, 128000,
                                           230400, 256000, 460800, 512000, 921600, 1024000};

    int32_t m_port = 0;
    int32_t m_baud = 6;
    int32_t m_dataBits = 1;
    int32_t m_parity = 0;
    int32_t m_stopBits = 0;
    int32_t m_reserved = 0;
    int m_fd = -1;
    ComSettings m_settings;
    int32_t m_charDelay = 0;
    int32_t m_detail = 0;

private:
    int OpenAndApply();
    // Releases the port's exclusive mode and closes it (fd -1); safe when closed.
    void ClosePort();
    // Codes of the packed form (0 = keep) into the indices and flags.
    int StoreCodes(int port, int data, int stop, int parity, int baud, int handshake);
    int ApplyComSettings();
    int Failure(int code, int err);
    int WriteAll(const char* data, int len);

    std::string m_path;          // empty: the numbered port
    int32_t m_readTimeout = 5000;
    int32_t m_writeTimeout = 2000;
};
