#pragma once
// Wire 6: messages as UDP datagrams to one host and port; a datagram from
// any sender is accepted.
#include <netinet/in.h>

#include <cstdint>

#include "net/SocketUtil.h"
#include "cCOMMBASE.h"

class cEtherUDPComm : public cCOMMBASE {
public:
    cEtherUDPComm();
    ~cEtherUDPComm() override;

    int Initialize(const char* address) override;
    int SendByLength(const char* data, int len) override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveSetup() override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int CheckEnd() override;
    int GetDetailLastError() override;
    int SetTimeout(int ms) override;
    int Finish() override;
    virtual int SetSocketTimeouts(int receiveMs, int sendMs);

    static constexpr int kMaxDatagram = 15000;

protected:
    // Datagrams carry no terminator behind a block.
    int BlockTrailer() const override { return 0; }

private:
    // One datagram into buf; *n its length. 0 or the CommError-free failure
    // (the detail is stored).
    bool ReadDatagram(char* buf, int size, int* n, const sockutil::Deadline& dl);
    void Close();

    char m_portText[30] = {};
    int m_socket = -1;
    sockaddr_in m_remote{};
    int32_t m_sendTimeout = 10000;
    int32_t m_recvTimeout = 10000;
    int32_t m_detail = 0;
    char m_datagram[kMaxDatagram] = {};
    int32_t m_offset = 0;
    int32_t m_bytesLeft = 0;
    int32_t m_bufferState = 1;  // 1 empty, 2 bytes left
};
