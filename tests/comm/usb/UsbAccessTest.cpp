// Descriptor checks and the USB-TMC abort and clear sequences, on their own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "usb/UsbDescriptors.h"
#include "usb/UsbTmcRequests.h"

using namespace busgate::usb;

namespace {

// Reads two hex digits at a time and ignores an odd trailing digit; "0A03" gives {0x0A, 0x03}.
std::vector<uint8_t> Hex(const std::string& h) {
    std::vector<uint8_t> v;
    for (size_t k = 0; k + 1 < h.size(); k += 2) v.push_back(static_cast<uint8_t>(std::stoul(h.substr(k, 2), nullptr, 16)));
    return v;
}

// Pieces of configuration sets.
const std::string kTmcIf = "0904000003FE030100";     // interface 0, 3 endpoints, USB-TMC
const std::string kVendorIf = "0904000002FF000000";  // interface 0, 2 endpoints, vendor class
// Endpoint descriptors: length 7, type 5, then address, attributes and little-endian max packet
// size. kOut is bulk OUT 0x01 and kIn is bulk IN 0x82, both 64 bytes; kIntr is interrupt IN 0x83
// and kOutIntr interrupt OUT 0x03, both 2 bytes.
const std::string kOut = "07050102400000";
const std::string kIn = "07058202400000";
const std::string kIntr = "07058303020001";
const std::string kOutIntr = "07050303020001";

// Prepends a 9-byte configuration header whose little-endian total counts itself plus the body.
// One TMC interface with three endpoints gives 9 + 9 + 21 = 39, so the header starts 09 02 27 00
// 01.
std::vector<uint8_t> Config(int interfaces, const std::string& body) {
    const size_t total = 9 + body.size() / 2;
    char head[32];
    std::snprintf(head, sizeof head, "0902%02X%02X%02X0100C032", static_cast<unsigned>(total & 0xFF),
                  static_cast<unsigned>(total >> 8), interfaces);
    return Hex(head + body);
}

TEST(UsbDescriptors, FindingTheUsbTmcInterface) {
    struct Case {
        const char* name;
        uint8_t deviceClass;
        std::vector<uint8_t> cfg;
        bool found;
        int index;
    };
    // The hand-written headers give 5 or 255 as the total, against a header of 9 bytes and 10
    // bytes actually supplied.
    const Case cases[] = {
        {"one TMC interface", 0, Config(1, kTmcIf + kOut + kIn + kIntr), true, 0},
        {"second of two interfaces", 0, Config(2, "0904000003FF000000" + kOut + kIn + kIntr + kTmcIf + kOut + kIn + kIntr), true, 1},
        {"class 0xFF takes interface 0 unexamined", 0xFF, Config(1, kVendorIf + kOut + kIn), true, 0},
        {"layout not a multiple of the interface count", 0, Config(2, kTmcIf + kOut + kIn + kIntr + "00"), false, -1},
        {"no interface at all", 0, Config(0, ""), false, -1},
        {"total length below the header", 0, Hex("0902050001010000C032"), false, -1},
        {"total beyond what arrived", 0, Hex("0902FF0001010000C032") , false, -1},
        {"no TMC interface", 0, Config(1, kVendorIf + kOut + kIn), false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InterfaceRef ref;
        // CheckClass reports whether a USB-TMC interface was found; ref.index is checked only when
        // one was.
        EXPECT_EQ(CheckClass(c.cfg.data(), static_cast<int>(c.cfg.size()), c.deviceClass, false, &ref), c.found);
        if (c.found) {
            EXPECT_EQ(ref.index, c.index);
        }
    }
    // Over WinUSB the first interface of a class-0xFF device must be USB-TMC itself.
    const auto vendor = Config(1, kVendorIf + kOut + kIn);
    InterfaceRef ref;
    // With the fourth argument true, a class-0xFF device is not accepted unexamined: its
    // vendor-class first interface fails.
    EXPECT_FALSE(CheckClass(vendor.data(), static_cast<int>(vendor.size()), 0xFF, true, &ref));
}

TEST(UsbDescriptors, EndpointRecords) {
    struct Case {
        const char* name;
        std::string body;
        int result;
        uint8_t intrPipe;
    };
    const Case cases[] = {
        {"three endpoints", "0904000003FE030100" + kOut + kIn + kIntr, 0, 2},
        {"two bulk endpoints: no interrupt pipe", "0904000002FE030100" + kOut + kIn, 0, 0xFF},
        {"one endpoint", "0904000001FE030100" + kIn, 1, 0xFF},
        {"OUT interrupt endpoint", "0904000003FE030100" + kOut + kIn + kOutIntr, 1, 0xFF},
        {"two bulk-in, no bulk-out", "0904000002FE030100" + kIn + kIn, 1, 0xFF},
        {"endpoints beyond the set", "0904000003FE030100" + kOut + kIn, 1, 0xFF},
        {"not an endpoint descriptor", "0904000002FE030100" + kOut + "07040102400000", 1, 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cfg = Config(1, c.body);
        InterfaceRef ref;
        // Offset 9 points at the interface descriptor directly after the configuration header.
        ref.offset = 9;
        UsbPipeInfo in, out, intr;
        EXPECT_EQ(GetEndPointInf(cfg.data(), static_cast<int>(cfg.size()), ref, &in, &out, &intr), c.result);
        if (c.result == 0) {
            // Pipes are numbered by role: OUT 0, IN 1, interrupt 2, with 0xFF meaning no interrupt
            // pipe.
            EXPECT_EQ(out.pipe, 0);
            EXPECT_EQ(in.pipe, 1);
            EXPECT_EQ(in.maxPacket, 64);
            EXPECT_EQ(in.address, 0x82);
            EXPECT_EQ(intr.pipe, c.intrPipe);
        }
    }
}

TEST(UsbDescriptors, DescriptorWalkEndsOnBadLengths) {
    UsbPipeInfo in, out, intr;
    const auto good = Config(1, "0904000003FF010000" + kOut + kIn + kIntr);
    EXPECT_EQ(WalkEndpoints(good.data(), static_cast<int>(good.size()), 0, &in, &out, &intr), 0);
    EXPECT_EQ(in.pipe, 1);
    EXPECT_EQ(intr.pipe, 2);
    // A zero length byte would loop for ever; a length past the set reads beyond it.
    for (const std::string& bad : {"0904000003FF010000" + std::string("00050102400000"),
                                   "0904000003FF010000" + std::string("FF050102400000")}) {
        const auto cfg = Config(1, bad);
        // Both a zero length byte and a length running past the set end the walk with result 2.
        EXPECT_EQ(WalkEndpoints(cfg.data(), static_cast<int>(cfg.size()), 0, &in, &out, &intr), 2);
    }
    const auto other = Config(1, "0904010003FF010000" + kOut + kIn);
    // That interface's number is 1 while the walk asks for 0, which gives result 3.
    EXPECT_EQ(WalkEndpoints(other.data(), static_cast<int>(other.size()), 0, &in, &out, &intr), 3);
}

TEST(UsbDescriptors, MakerInterfaceAndIdentification) {
    InterfaceRef ref;
    const auto two = Config(2, kTmcIf + kOut + kIn + kIntr + "0904010003FF010000" + kOut + kIn + kIntr);
    EXPECT_EQ(FindMakerInterface(two.data(), static_cast<int>(two.size()), 0, &ref), 0);
    EXPECT_EQ(ref.index, 1);
    EXPECT_EQ(ref.number, 1);
    const auto uneven = Config(2, kTmcIf + kOut + "00");
    // Two interfaces but a body that doesn't split evenly gives 17; a body that starts with an
    // endpoint instead of an interface gives 27.
    EXPECT_EQ(FindMakerInterface(uneven.data(), static_cast<int>(uneven.size()), 0, &ref), 17);
    const auto notIf = Config(1, kOut + kIn + "00");
    EXPECT_EQ(FindMakerInterface(notIf.data(), static_cast<int>(notIf.size()), 0, &ref), 27);
    std::string text;
    const auto s = Hex("0A033900310051004100");  // "91QA" in UTF-16LE
    ASSERT_TRUE(StringDescriptorText(s.data(), static_cast<int>(s.size()), &text));
    EXPECT_EQ(text, "91QA");
    // One byte is shorter than the string descriptor's two-byte header, so no text is produced.
    EXPECT_FALSE(StringDescriptorText(s.data(), 1, &text));
}

// A scripted device: answers each request with the next status byte.
struct Script {
    std::vector<int> answers;
    size_t next = 0;
    int calls = 0;
    ClassRequestFn Fn() {
        return [this](int, uint8_t, uint16_t, uint16_t, uint8_t* data, uint16_t length) {
            ++calls;
            // Past the last scripted answer the final one repeats; a negative answer makes the
            // request fail with -1, and any other value becomes the status byte with the full
            // length returned.
            const int a = next < answers.size() ? answers[next++] : answers.back();
            if (a < 0) return -1;
            data[0] = static_cast<uint8_t>(a);
            return static_cast<int>(length);
        };
    }
};

TEST(UsbTmcRequests, AbortAndClearSequences) {
    struct Case {
        const char* name;
        std::vector<int> answers;
        bool clear;
        int result;
    };
    const Case cases[] = {
        {"abort: success then pending then success", {0x01, 0x02, 0x02, 0x01}, false, 0},
        {"abort: nothing to abort counts as aborted", {0x80}, false, 0},
        {"abort: not in progress, then aborted", {0x81, 0x81, 0x01, 0x01}, false, 0},
        {"abort: check fails", {0x01, 0x80}, false, 1},
        {"abort: request fails", {-1}, false, 1},
        {"clear: pending then success", {0x01, 0x02, 0x01}, true, 0},
        {"clear: refused", {0x80}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script s{c.answers};
        const Deadline d(1000);
        // The abort names bulk-in endpoint 0x82 with tag 5; every case shares a one-second
        // deadline.
        const int r = c.clear ? UsbTmcInitiateClear(s.Fn(), 0, d, 0) : UsbTmcAbortBulkIn(s.Fn(), 0x82, 5, d);
        EXPECT_EQ(r, c.result);
    }
}

TEST(UsbTmcRequests, ADeviceThatNeverFinishesIsBoundedByTheTimeOut) {
    for (const std::vector<int>& answers : {std::vector<int>{0x81}, std::vector<int>{0x01, 0x02}}) {
        Script s{answers};
        const auto t0 = std::chrono::steady_clock::now();
        // A device stuck at not-in-progress, or pending forever, makes the abort give up with 1
        // once the 200 ms deadline passes, well inside two seconds.
        EXPECT_EQ(UsbTmcAbortBulkIn(s.Fn(), 0x82, 1, Deadline(200)), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    }
    Script s{{0x01, 0x02}};
    // A clear that stays pending past its deadline returns 2, not the 1 of a refused clear.
    EXPECT_EQ(UsbTmcInitiateClear(s.Fn(), 0, Deadline(100), 10), 2);
}

}  // namespace
