// Digests and encodings of the Ethernet login, against the published vectors
// and against the openssl command-line tool.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "comm/crypto/Base64.h"
#include "comm/crypto/CramMd5.h"
#include "comm/crypto/Md5.h"

using namespace busgate;

namespace {

// Writes each byte as two lowercase hex digits, high nibble first; for example, 0xab gives k[0xab
// >> 4] = 'a' and then k[0xab & 15] = 'b'.
std::string Hex(const unsigned char* p, size_t n) {
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += k[p[i] >> 4];
        s += k[p[i] & 15];
    }
    return s;
}

// Returns the 16-byte digest as 32 hex characters, so it can be compared directly with the
// published digest strings.
std::string Md5Hex(const std::string& s) {
    unsigned char d[16];
    Md5String(d, s.data(), s.size());
    return Hex(d, 16);
}

std::string HmacHex(const std::string& key, const std::string& data) {
    unsigned char d[16];
    HmacMd5(d, key.data(), key.size(), data.data(), data.size());
    return Hex(d, 16);
}

// Sizes the buffer with Base64EncodedSize. A negative result fails the test, and a result of zero
// or less returns an empty string rather than building a string from a negative length.
std::string Encode(const std::string& s) {
    std::vector<char> out(Base64EncodedSize(static_cast<int>(s.size())));
    int n = Base64Encode(out.data(), static_cast<int>(out.size()), s.data(), static_cast<int>(s.size()));
    EXPECT_GE(n, 0);
    return n > 0 ? std::string(out.data(), n) : std::string();
}

// -1 as "<invalid>".
std::string Decode(const std::string& s, int outSize = 4096) {
    // The vector always has at least one element so that data() points somewhere, but outSize is
    // passed on unchanged. This lets a test ask for a buffer that is too small, such as 5 bytes
    // for the 6 bytes of "foobar".
    std::vector<unsigned char> out(outSize > 0 ? outSize : 1);
    int n = Base64Decode(out.data(), outSize, s.data(), s.size());
    if (n < 0) return "<invalid>";
    return std::string(reinterpret_cast<char*>(out.data()), n);
}

// Runs the command through the shell and collects its whole standard output in 4096-byte reads. If
// popen fails, it returns an empty string, which the openssl test at the end treats the same as
// "tool not found".
std::string RunTool(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// Trailing newlines and spaces are removed first, so the token taken is the last word of the text,
// which is where openssl dgst prints the digest.
std::string LastToken(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    auto p = s.rfind(' ');
    return p == std::string::npos ? s : s.substr(p + 1);
}

}  // namespace

TEST(Md5, Rfc1321Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // The input is printed in quotes so that a failure on the empty input can still be seen.
    for (const auto& [in, want] : cases) EXPECT_EQ(Md5Hex(in), want) << '"' << in << '"';
}

TEST(Md5, PiecewiseUpdateMatchesOneCall) {
    std::string data(1000, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 3);
    const std::string want = Md5Hex(data);
    // The steps fall before, on and after the 64-byte block size, so the pieces cross block
    // boundaries at different offsets. std::min shortens the last piece, since 1000 is not a
    // multiple of most of these steps.
    for (size_t step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        Md5Context ctx;
        Md5Init(&ctx);
        for (size_t i = 0; i < data.size(); i += step)
            Md5Update(&ctx, data.data() + i, std::min(step, data.size() - i));
        unsigned char d[16];
        Md5Final(&ctx, d);
        EXPECT_EQ(Hex(d, 16), want) << "step " << step;
    }
}

// The 80-byte key is longer than the 64-byte block, so it is hashed before use; the other keys are
// used as given.
TEST(HmacMd5, Rfc2104AndRfc2202Vectors) {
    struct Case {
        std::string key, data, want;
    } cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    };
    for (const auto& c : cases) EXPECT_EQ(HmacHex(c.key, c.data), c.want) << c.data;
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, enc] : cases) {
        EXPECT_EQ(Encode(plain), enc);
        EXPECT_EQ(Decode(enc), plain);
    }
    // The buffer is prefilled with 'x' so that the check below can tell whether the encoder wrote
    // anything for empty input.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(Base64Encode(out, sizeof out, "", 0), 0);
    EXPECT_EQ(out[0], 'x');  // nothing written for empty input
    EXPECT_EQ(Decode(""), "");
}

TEST(Base64, LineBreakAfterEvery72ndCharacter) {
    // 54 bytes: exactly 72 characters, followed by CR LF all the same.
    std::string e54 = Encode(std::string(54, 'A'));
    // 54 bytes form 18 groups of 3, which gives 18 × 4 = 72 characters, plus CR LF: 74 in all.
    ASSERT_EQ(e54.size(), 74u);
    EXPECT_EQ(e54.substr(72), "\r\n");
    // 55 bytes are the 72 characters, CR LF, and one leftover byte that is padded to "QQ==": 72 +
    // 2 + 4 = 78.
    std::string e55 = Encode(std::string(55, 'A'));
    ASSERT_EQ(e55.size(), 78u);
    EXPECT_EQ(e55.substr(72, 2), "\r\n");
    EXPECT_EQ(e55.substr(74), "QQ==");
    // 108 bytes give 144 characters, which is two full lines, each followed by CR LF: 148 in all.
    EXPECT_EQ(Encode(std::string(108, 'z')).size(), 144u + 4u);
    // Decoding ignores the breaks, and a text a server broke anywhere.
    EXPECT_EQ(Decode(e55), std::string(55, 'A'));
    EXPECT_EQ(Decode("Zm9v\r\nYmFy\r\n"), "foobar");
    EXPECT_EQ(Decode("Zm\r\n9vY\nmFy"), "foobar");
}

TEST(Base64, RejectsMalformedTextAndSmallBuffers) {
    // Every entry here fails. Some lengths are not a multiple of 4, some have '=' in the first or
    // second place, and some have characters outside the alphabet. A space is rejected even though
    // CR and LF are skipped.
    const char* bad[] = {"Zm9", "Zg=", "Z===", "====", "Zm9v!A==", "Zm9v Zg==", "Zm=!"};
    for (const char* b : bad) EXPECT_EQ(Decode(b), "<invalid>") << b;
    // Each group stands alone: '=' third gives one byte, '=' fourth two, and
    // a padded group may be followed by more groups.
    const std::pair<const char*, const char*> groups[] = {
        {"Zg==Zg==", "ff"}, {"Zm=v", "f"}, {"Zm8=Zm9v", "fofoo"}, {"Zg==\r\nZm9v", "ffoo"}};
    for (const auto& [text, plain] : groups) EXPECT_EQ(Decode(text), plain) << text;
    // Decoding needs room only for the 6 output bytes and no terminator. Encoding, below, needs 9
    // bytes for its 8 characters.
    EXPECT_EQ(Decode("Zm9vYmFy", 5), "<invalid>");
    EXPECT_EQ(Decode("Zm9vYmFy", 6), "foobar");
    char small[8];
    EXPECT_EQ(Base64Encode(small, sizeof small, "foobar", 6), -1);  // 8 chars + NUL
    char exact[9];
    EXPECT_EQ(Base64Encode(exact, sizeof exact, "foobar", 6), 8);
    EXPECT_STREQ(exact, "Zm9vYmFy");
}

TEST(CramMd5, Rfc2195Example) {
    const std::string challenge = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
    char out[kCramResponseBuffer];
    ASSERT_EQ(MakeCramMd5Response(out, sizeof out, "tim", "tanstaaftanstaaf", challenge.data(),
                                  challenge.size()),
              0);
    EXPECT_STREQ(out, "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
    // The same challenge broken into lines by the server.
    const std::string broken = challenge.substr(0, 20) + "\r\n" + challenge.substr(20);
    char out2[kCramResponseBuffer];
    ASSERT_EQ(MakeCramMd5Response(out2, sizeof out2, "tim", "tanstaaftanstaaf", broken.data(), broken.size()), 0);
    EXPECT_STREQ(out, out2);
}

TEST(CramMd5, Limits) {
    char out[kCramResponseBuffer];
    // The limit cases below show that a decoded challenge and a password of 64 bytes are accepted,
    // and 65 bytes are refused.
    const std::string c64 = Encode(std::string(64, 'c'));
    const std::string c65 = Encode(std::string(65, 'c'));
    const std::string p64(64, 'p'), p65(65, 'p');
    struct Case {
        std::string user, password, challenge;
        int want;
    } cases[] = {
        {"u", p64, c64, 0},
        {"u", p65, c64, -1},
        {"u", "pw", c65, -1},
        {std::string(42, 'u'), "pw", c64, 0},   // 75 bytes -> 100 chars + CR LF + NUL = 103
        {std::string(43, 'u'), "pw", c64, -1},  // would need 107 bytes
        {"u", "pw", "not base64!", -1},
        {"u", "pw", "Zm9", -1},  // incomplete group
        {"u", "", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeCramMd5Response(out, sizeof out, c.user.c_str(), c.password.c_str(),
                                      c.challenge.data(), c.challenge.size()),
                  c.want)
            << c.user.size() << " " << c.password.size() << " " << c.challenge;
    }
    // Exactly the received bytes are decoded: a full buffer without NUL stops there.
    const std::string body = "Zm9vYmFy";
    std::string withTail = body + "garbage";
    // Only body.size() bytes are passed, so the trailing text lies outside the range that is
    // decoded.
    ASSERT_EQ(MakeCramMd5Response(out, sizeof out, "u", "pw", withTail.data(), body.size()), 0);
}

TEST(CramMd5, ResponseDecodesToUserAndHexDigest) {
    const std::string challenge = Encode("<12345.67890@meter>");
    char out[kCramResponseBuffer];
    ASSERT_EQ(MakeCramMd5Response(out, sizeof out, "user21charactersxxxxx", "secret",
                                  challenge.data(), challenge.size()),
              0);
    // The response is a NUL-terminated string, and its trailing CR LF is skipped when it is
    // decoded.
    std::string text = Decode(out);
    EXPECT_EQ(text, "user21charactersxxxxx " + HmacHex("secret", "<12345.67890@meter>"));
    // 21 + 33 = 54 bytes: 72 characters and the line break at the end.
    EXPECT_EQ(std::string(out).size(), 74u);
}

// Our code against an independent implementation, over random inputs.
TEST(CryptoAgainstOpenssl, DigestsAndBase64) {
    // `command -v` prints nothing when openssl is not on the path, so the test is skipped.
    if (RunTool("command -v openssl").empty()) GTEST_SKIP() << "openssl not installed";
    testsupport::TempDir dir;
    // The fixed seed makes the random data and keys the same on every run.
    std::mt19937 rng(12345);
    // The lengths cover empty input, the 55/56/64-byte padding and block boundaries, and 4099
    // bytes, which is more than the default 4096-byte decode buffer.
    for (size_t len : {0u, 1u, 55u, 56u, 64u, 119u, 1000u, 4099u}) {
        std::string data(len, '\0');
        for (auto& ch : data) ch = static_cast<char>(rng());
        const std::string path = dir.File("in.bin");
        testsupport::WriteFile(path, data);

        EXPECT_EQ(LastToken(RunTool("openssl dgst -md5 -hex < " + path)), Md5Hex(data)) << len;

        // Key lengths of len % 90 + 1 run from 1 to 90, within keyBytes' 128 bytes. For example,
        // len 64 gives a 65-byte key, just over the block size, so that key is hashed first.
        std::string key(len % 90 + 1, '\0');
        for (auto& ch : key) ch = static_cast<char>(rng());
        unsigned char keyBytes[128];
        // The key is copied as unsigned bytes for Hex. Passing it as hexkey lets any byte,
        // including NUL, reach openssl on the command line.
        for (size_t i = 0; i < key.size(); ++i) keyBytes[i] = static_cast<unsigned char>(key[i]);
        EXPECT_EQ(LastToken(RunTool("openssl dgst -md5 -mac HMAC -macopt hexkey:" +
                                    Hex(keyBytes, key.size()) + " < " + path)),
                  HmacHex(key, data))
            << len;

        // openssl breaks lines at 64 with LF; compare without breaks.
        std::string theirs = RunTool("openssl base64 -A < " + path);
        while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
        std::string ours = Encode(data);
        std::string oursFlat;
        // CR and LF are dropped from our output so that only the encoded characters are compared
        // with openssl's single line.
        for (char ch : ours)
            if (ch != '\r' && ch != '\n') oursFlat += ch;
        EXPECT_EQ(oursFlat, theirs) << len;
        // The buffer is 8192 bytes because the 4099-byte case would overflow Decode's default of
        // 4096.
        EXPECT_EQ(Decode(theirs, 8192), data) << len;
    }
}
