// Reply checks and decoders of the RPC client, over byte records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "comm/rpc/RpcMessage.h"
#include "comm/rpc/Xdr.h"

using namespace rpc;

namespace {
// Each value becomes one 4-byte big-endian XDR word.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> out;
    XdrWriter w(out);
    for (uint32_t v : words) w.U32(v);
    return out;
}

// A heap copy of exactly len bytes, so that a read past the end is caught.
int CheckExact(const std::vector<uint8_t>& rec, size_t len, uint32_t xid) {
    // A length of 0 still allocates one byte, so the pointer is valid while CheckReply is told 0.
    // Heap memory of exactly len bytes lets a sanitizer catch any read past the end.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[len == 0 ? 1 : len]);
    // len must not exceed rec.size().
    std::copy(rec.begin(), rec.begin() + static_cast<long>(len), copy.get());
    return CheckReply(copy.get(), len, xid);
}
}  // namespace

// Each record begins with xid, message type and reply status, and is checked against xid 7. Denied
// replies with reject status 1 map auth status a to -30005 - a, so a = 3 gives -30008. Accepted
// replies map accept status a to -30016 - a, so a = 1 gives -30017.
TEST(RpcReplyCheck, EachFailingTestHasItsCode) {
    struct Case {
        std::vector<uint8_t> rec;
        int code;
    };
    std::vector<Case> cases = {
        {Words({7, 1, 0, 0, 0, 0}), 0},
        {Words({8, 1, 0, 0, 0, 0}), -30002},
        {Words({7, 0, 0, 0, 0, 0}), -30003},
        {Words({7, 1, 2, 0, 0, 0}), -30004},
        {Words({7, 1, 1, 0, 2, 2}), -30005},
        {Words({7, 1, 1, 1, 9}), -30013},
        {Words({7, 1, 1, 3}), -30014},
        {Words({7, 1, 0, 1, 0, 0}), -30015},
        {Words({7, 1, 0, 0, 4, 0}), -30016},
        {Words({7, 1, 0, 0, 0, 6}), -30022},
    };
    for (uint32_t a = 1; a <= 7; ++a) cases.push_back({Words({7, 1, 1, 1, a}), -30005 - static_cast<int>(a)});
    for (uint32_t a = 1; a <= 5; ++a) cases.push_back({Words({7, 1, 0, 0, 0, a}), -30016 - static_cast<int>(a)});
    for (const Case& c : cases) {
        EXPECT_EQ(CheckExact(c.rec, c.rec.size(), 7), c.code) << testing::PrintToString(c.rec);
    }
}

TEST(RpcReplyCheck, TruncatedRecordsAreFormatErrorsNotOverreads) {
    const auto good = Words({7, 1, 0, 0, 0, 0});
    // Every prefix shorter than the whole record, even an empty one, must be a format error and
    // not a read past the end.
    for (size_t len = 0; len < good.size(); ++len) EXPECT_EQ(CheckExact(good, len, 7), kErrFormat) << len;
    const auto denied = Words({7, 1, 1, 1, 2});
    // The prefixes start at 12 bytes, so xid, message type and reply status are always present and
    // only the denied part is cut short.
    for (size_t len = 12; len < denied.size(); ++len) EXPECT_EQ(CheckExact(denied, len, 7), kErrFormat) << len;
}

TEST(XdrEncoding, CallHeaderAndPaddedDeviceName) {
    std::vector<uint8_t> out;
    AppendCallHeader(out, 0x01020304, kCoreProg, kCoreVers, kProcCreateLink);
    // The words are xid, call 0, RPC version 2, program, version 1 and procedure 10, then the
    // flavor and length of an empty credential and an empty verifier.
    EXPECT_EQ(out, Words({0x01020304, 0, 2, 395183, 1, 10, 0, 0, 0, 0}));
    out.clear();
    XdrWriter(out).String("inst0");
    // The length 5, the five bytes, then three zero pad bytes.
    EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 5, 'i', 'n', 's', 't', '0', 0, 0, 0}));
}

TEST(ReadReplyDecode, DataLengthIsCheckedAgainstSpaceAndRecord) {
    // After the 24-byte header come error, reason 4 and a length of 8, followed by the eight data
    // bytes.
    auto rec = Words({9, 1, 0, 0, 0, 0, /*error*/ 0, /*reason*/ 4, /*len*/ 8});
    const std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    auto full = rec;
    full.insert(full.end(), data.begin(), data.end());
    ReadReply r;
    ASSERT_EQ(DecodeReadReply(full.data(), full.size(), 9, 8, &r), kOk);
    EXPECT_EQ(r.reason, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data), r.length), "abcdefgh");
    // More data than the caller has room for.
    EXPECT_EQ(DecodeReadReply(full.data(), full.size(), 9, 7, &r), kErrFormat);
    // A length the record does not hold.
    std::vector<uint8_t> shortRec(full.begin(), full.end() - 4);
    EXPECT_EQ(DecodeReadReply(shortRec.data(), shortRec.size(), 9, 100, &r), kErrFormat);
    // A hostile length near 2^32.
    auto huge = Words({9, 1, 0, 0, 0, 0, 0, 4, 0xFFFFFFFD});
    // The caller's limit is SIZE_MAX here, so only the record's own size can reject this length.
    EXPECT_EQ(DecodeReadReply(huge.data(), huge.size(), 9, SIZE_MAX, &r), kErrFormat);
}

TEST(IntrCallDecode, AcceptsOnlyServiceRequestCallsWithShortHandles) {
    auto call = [](uint32_t prog, uint32_t proc, size_t handleLen) {
        // Message type 0 marks a call. The handle is appended as an XDR string after the 40-byte
        // header.
        auto rec = Words({5, 0, 2, prog, 1, proc, 0, 0, 0, 0});
        XdrWriter(rec).String(std::string(handleLen, 'h'));
        return rec;
    };
    std::string handle;
    auto ok = call(kIntrProg, kProcIntrSrq, 40);
    ASSERT_EQ(DecodeIntrSrqCall(ok.data(), ok.size(), &handle), kOk);
    EXPECT_EQ(handle, std::string(40, 'h'));
    // 40 bytes are accepted and 41 are not, so the limit lies between them.
    auto tooLong = call(kIntrProg, kProcIntrSrq, 41);
    EXPECT_EQ(DecodeIntrSrqCall(tooLong.data(), tooLong.size(), &handle), kErrFormat);
    auto wrongProg = call(kCoreProg, kProcIntrSrq, 4);
    EXPECT_EQ(DecodeIntrSrqCall(wrongProg.data(), wrongProg.size(), &handle), kErrFormat);
    auto wrongProc = call(kIntrProg, 31, 4);
    EXPECT_EQ(DecodeIntrSrqCall(wrongProc.data(), wrongProc.size(), &handle), kErrFormat);
}

TEST(GetPortReplyDecode, PortFollowsTheAcceptedHeader) {
    auto rec = Words({1, 1, 0, 0, 0, 0, 1234});
    uint32_t port = 0;
    ASSERT_EQ(DecodeGetPortReply(rec.data(), rec.size(), 1, &port), kOk);
    EXPECT_EQ(port, 1234u);
    // With one byte gone, the port word is incomplete.
    EXPECT_EQ(DecodeGetPortReply(rec.data(), rec.size() - 1, 1, &port), kErrFormat);
}
