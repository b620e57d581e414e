#pragma once
// Wire 4: the instrument's own Ethernet protocol. A TCP connection (port
// 10001 unless the address names one), a login with a user name and a plain
// password or a CRAM-MD5 answer, and every message framed into blocks.
#include <cstdint>
#include <vector>

#include "backends/EtherFrame.h"
#include "net/SocketUtil.h"
#include "cCOMMBASE.h"

class cEtherComm : public cCOMMBASE {
public:
    cEtherComm();
    ~cEtherComm() override;

    int Initialize(const char* address) override;
    int SendByLength(const char* data, int len) override;
    int SendOnly(const char* data, int len, int end) override;
    int Receive(char* buf, int size, int* len) override;
    int ReceiveOnly(char* buf, int size, int* len) override;
    int CheckEnd() override;
    int GetDetailLastError() override;
    int CheckError(int status, const char* msg, char* text, int size) override;
    int SetTimeout(int ms) override;
    int Finish() override;
    virtual int SetSocketTimeouts(int receiveMs, int sendMs);

    static constexpr int kFieldSize = 128;  // user name and password, NUL included
    static constexpr int kMaxCramUser = 42;  // what the 104-byte CRAM-MD5 answer holds

    // Result of splitting an address text; the password is wiped by the
    // caller once the login is over.
    struct Address {
        char host[1001] = {};
        uint16_t port = 10001;
        char user[kFieldSize] = {};
        char password[kFieldSize] = {};
    };
    // 0 on success; otherwise the detail error the open reports (1 malformed,
    // 4 user name or password too long).
    static int ParseAddress(const char* text, Address* out);

protected:
    bool IsOpen() const override { return m_open == 1 && m_socket >= 0; }

private:
    int SendMessage(const char* data, int len, bool end);
    int DiscardUnfinishedReply();
    sockutil::IoResult ReadBlock(const sockutil::Deadline& dl, bool discard);
    int ReceivePieces(char* buf, int size, int* len);
    int ConnectAndLogin(const in_addr& host);
    bool Login(const sockutil::Deadline& dl);
    bool AnswerIs(const char* buf, int len, int size, const char* want) const;
    void DropReply();
    void CloseConnection();
    void WipeSecrets();
    void NoteFailure(const sockutil::IoResult& r);

    int32_t m_detail = 0;
    int32_t m_recvTimeout = 10000;
    int32_t m_sendTimeout = 10000;
    int m_socket = -1;
    char m_user[kFieldSize] = {};
    char m_password[kFieldSize] = {};
    uint16_t m_port = 10001;
    // The reply block being handed out, and where in it we are.
    std::vector<char> m_reply;
    size_t m_readPos = 0;
    int32_t m_bytesLeft = 0;
    int32_t m_replyState = 2;  // 1 complete, 2 more blocks to come
    bool m_blockUnread = false;  // a block arrived and no receive has seen it yet
    // Socket bytes read ahead of the decoder.
    std::vector<uint8_t> m_in;
    size_t m_inPos = 0;
    size_t m_inEnd = 0;
    busgate::EtherFrameDecoder m_decoder;
    int m_wsaLast = 0;  // WinSock number of the last socket failure
};
