#pragma once
// Wire 11: plain text over a TCP connection, messages ended by the common
// terminator kind.
#include <cstdint>
#include <vector>

#include "cCOMMBASE.h"

class cSocketTcpComm : public cCOMMBASE {
public:
    cSocketTcpComm();
    ~cSocketTcpComm() override;

    int Initialize(const char* address) override;
    int DeviceClear() override;
    int SendByLength(const char* data, int len) override;
    int Receive(char* buf, int size, int* len) override;
    int CheckEnd() override;
    int SetTerm(int eos, int eot) override;
    int SetTimeout(int ms) override;
    int Finish() override;

protected:
    bool IsOpen() const override { return m_open == 1 && m_socket >= 0; }
    // Exactly size bytes: from the read-ahead buffer, then from the socket.
    int ReadBlockBytes(char* buf, int size, int* got) override;

private:
    bool GracefulClose();
    bool IsTerminator(const char* buf, int n) const;

    int m_socket = -1;
    int32_t m_endSeen = 0;
    char m_host[256] = {};
    const char* m_portText = m_host;
    // Bytes read from the socket but not yet handed out.
    std::vector<char> m_in;
    size_t m_inPos = 0;
    size_t m_inEnd = 0;
};
