/*
 * Simulates USB meter devices on an in-process bus. ParseSpec turns a text spec into a DeviceSpec,
 * Device builds descriptors from it and answers control, bulk and interrupt transfers, and Bus
 * holds the plugged devices and queues their hot-plug events. Bulk-out data is assembled into a
 * message, using USB-TMC headers for Tmc devices and packet boundaries for Maker devices, and
 * handed to the meter model through Answer. The reply is queued in in_ for BulkIn: a Maker device
 * queues it at once, and a Tmc device queues it only after a request message. All Device state is
 * guarded by mu_, and waiting reads wake on cv_ when data is queued, the device is unplugged or
 * Cancel bumps cancelGen_; most injected faults arm a flag that the next matching transfer or
 * request consumes.
 */
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace simusb {

namespace {

// A BulkIn result alongside kTimeout, kGone and kStall, for a device transfer that does not fit
// the read.
constexpr int kOverflow = -4;

// Writes x little-endian, as USB descriptors need: 0x0200 gives v[at]=0x00 and v[at+1]=0x02. The
// caller must have at+1 in range.
void Put16(std::vector<uint8_t>& v, size_t at, unsigned x) {
    v[at] = static_cast<uint8_t>(x & 0xFF);
    v[at + 1] = static_cast<uint8_t>((x >> 8) & 0xFF);
}

std::string Hex(unsigned x) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << x;
    return s.str();
}

// Base 0 accepts "0x4C01", octal "013" and decimal alike; ok is false when nothing parsed (empty
// text) or characters follow the number, as in "12a".
long Number(const std::string& text, bool& ok) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 0);
    ok = end != text.c_str() && *end == '\0';
    return v;
}

// Appends a newline after every line. With no buffer or a size of 0 or less it returns the full
// length so the caller can size a buffer; otherwise it copies at most size-1 bytes and
// NUL-terminates. For example, {"a","bc"} joins to 5 bytes, and size 4 copies "a\nb" and returns
// 3.
int CopyLines(const std::vector<std::string>& lines, char* text, int size) {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    if (text == nullptr || size <= 0) return static_cast<int>(all.size());
    const size_t n = std::min(all.size(), static_cast<size_t>(size - 1));
    std::memcpy(text, all.data(), n);
    text[n] = '\0';
    return static_cast<int>(n);
}

}  // namespace

// spec is reset first, so nothing from an earlier parse survives. The text before the first colon
// picks the kind; the rest is comma-separated "key" or "key=value" items, and empty items are
// skipped. An unknown key fails the whole parse.
bool ParseSpec(const std::string& text, DeviceSpec& spec, std::string& error) {
    spec = DeviceSpec{};
    const size_t colon = text.find(':');
    const std::string kind = text.substr(0, colon);
    if (kind == "tmc") {
        spec.kind = Kind::Tmc;
    } else if (kind == "maker") {
        spec.kind = Kind::Maker;
        // Maker changes only the default product; vendor keeps kMakerVendor unless the spec sets
        // it.
        spec.product = 0x0101;
    } else {
        error = "unknown device kind: " + kind;
        return false;
    }
    // With no colon there are no items, so "tmc" alone yields all defaults.
    std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
    std::stringstream ss(rest);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item.empty()) continue;
        const size_t eq = item.find('=');
        const std::string key = item.substr(0, eq);
        const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
        bool ok = true;
        if (key == "serial") spec.serial = value;
        else if (key == "nointr") spec.interrupt = false;
        else if (key == "stepped") spec.stepped = true;
        else if (key == "id") spec.usbId = static_cast<int>(Number(value, ok));
        else if (key == "model") spec.modelCode = static_cast<int>(Number(value, ok));
        else if (key == "product") spec.product = static_cast<uint16_t>(Number(value, ok));
        else if (key == "vendor") spec.vendor = static_cast<uint16_t>(Number(value, ok));
        else if (key == "packet") spec.packet = static_cast<int>(Number(value, ok));
        else if (key == "speed") spec.speed = std::strtod(value.c_str(), nullptr);
        else if (key == "config") {
            // Parsed two hex digits at a time, so "0902" gives {0x09, 0x02}; a trailing odd digit
            // is dropped.
            for (size_t k = 0; k + 1 < value.size(); k += 2)
                spec.config.push_back(static_cast<uint8_t>(std::stoul(value.substr(k, 2), nullptr, 16)));
        }
        else ok = false;
        // Checked after every item, so a packet value below 8 fails on the item that set it.
        if (!ok || spec.packet < 8) {
            error = "bad item: " + item;
            return false;
        }
    }
    return true;
}

// Only the meter-related fields go into MeterOptions. spec_ is kept for the descriptors, packet
// sizing and the kind checks in every transfer.
Device::Device(const DeviceSpec& spec) : spec_(spec) {
    qmsim::MeterOptions o;
    o.modelCode = spec.modelCode;
    o.serial = spec.serial;
    o.speed = spec.speed;
    o.stepped = spec.stepped;
    meter_ = std::make_unique<qmsim::MeterModel>(o);
}

// An 18-byte standard device descriptor: USB 2.0, 64-byte endpoint 0, the spec's vendor and
// product, release 0x0100 and one configuration. String indices 1 and 2 are advertised, but
// StringDescriptor returns empty for them, so asking for them stalls. Maker devices declare vendor
// class 0xFF at device level; Tmc leaves the class to the interface.
std::vector<uint8_t> Device::DeviceDescriptor() const {
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 1;
    Put16(d, 2, 0x0200);
    d[4] = spec_.kind == Kind::Maker ? 0xFF : 0x00;
    d[5] = spec_.kind == Kind::Maker ? 0x01 : 0x00;
    d[7] = 64;
    Put16(d, 8, spec_.vendor);
    Put16(d, 10, spec_.product);
    Put16(d, 12, 0x0100);
    d[14] = 1;
    d[15] = 2;
    d[16] = 3;
    d[17] = 1;
    return d;
}

// A non-empty spec config is returned as is, unchecked. Otherwise the size is 9 + 9 + 7 per
// endpoint: 39 bytes with the interrupt endpoint and 32 without; wTotalLength carries that size.
// 0xC0 marks it self-powered, and 50 units of 2 mA give 100 mA.
std::vector<uint8_t> Device::ConfigDescriptor() const {
    if (!spec_.config.empty()) return spec_.config;
    const int eps = spec_.interrupt ? 3 : 2;
    std::vector<uint8_t> c(9 + 9 + 7 * eps, 0);
    c[0] = 9;
    c[1] = 2;
    Put16(c, 2, static_cast<unsigned>(c.size()));
    c[4] = 1;
    c[5] = 1;
    c[7] = 0xC0;
    c[8] = 50;
    uint8_t* i = &c[9];
    i[0] = 9;
    i[1] = 4;
    i[4] = static_cast<uint8_t>(eps);
    // Tmc declares application class 0xFE, subclass 3, protocol 1 (USB488); Maker declares vendor
    // class 0xFF.
    i[5] = spec_.kind == Kind::Tmc ? 0xFE : 0xFF;
    i[6] = spec_.kind == Kind::Tmc ? 0x03 : 0x01;
    i[7] = spec_.kind == Kind::Tmc ? 0x01 : 0x00;
    // The interrupt endpoint is last, so eps = 2 simply leaves it out. Bulk endpoints use
    // attribute 2 and the spec packet size; the interrupt endpoint uses attribute 3, 2 bytes and
    // interval 1.
    const struct { uint8_t addr, attr; int size; } ep[3] = {
        {kBulkOutEp, 2, spec_.packet}, {kBulkInEp, 2, spec_.packet}, {kInterruptEp, 3, 2}};
    for (int k = 0; k < eps; ++k) {
        uint8_t* e = &c[18 + 7 * k];
        e[0] = 7;
        e[1] = 5;
        e[2] = ep[k].addr;
        e[3] = ep[k].attr;
        e[4] = static_cast<uint8_t>(ep[k].size & 0xFF);
        e[5] = static_cast<uint8_t>(ep[k].size >> 8);
        e[6] = ep[k].attr == 3 ? 1 : 0;
    }
    return c;
}

// Index 0 lists language 0x0409. The serial is written as UTF-16LE with zero high bytes, one
// character per pair.
std::vector<uint8_t> Device::StringDescriptor(int index) const {
    if (index == 0) return {4, 3, 0x09, 0x04};
    if (index != 3) return {};
    std::vector<uint8_t> s(2 + 2 * spec_.serial.size(), 0);
    s[0] = static_cast<uint8_t>(std::min<size_t>(s.size(), 255));
    s[1] = 3;
    for (size_t k = 0; k < spec_.serial.size(); ++k) s[2 + 2 * k] = static_cast<uint8_t>(spec_.serial[k]);
    return s;
}

// A long simulated run keeps only the newest lines.
void Device::Note(const std::string& line) {
    // Dropping half the log at once means the erase runs only once per 10000 lines.
    constexpr size_t kMaxLog = 20000;
    if (log_.size() >= kMaxLog) log_.erase(log_.begin(), log_.begin() + kMaxLog / 2);
    log_.push_back(line);
}

// Device transfers end with a short packet; a full last packet gets a
// zero-length one behind it.
void Device::QueueIn(std::vector<uint8_t> transfer) {
    // A silentAfter_ of 0 discards the transfer, and a positive value counts down, so "silent:2"
    // lets two transfers through and drops the rest; -1 never silences.
    if (silentAfter_ == 0) return;
    if (silentAfter_ > 0) --silentAfter_;
    // releaseAt_ gates every queued transfer in BulkIn, not only this one.
    if (delayNext_ > 0) {
        releaseAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delayNext_);
        delayNext_ = 0;
    }
    // Computed before the "short" cut: with packet 64, a 128-byte transfer cut to 10 bytes still
    // gets a zero-length transfer queued behind it.
    const bool full = !transfer.empty() && transfer.size() % static_cast<size_t>(spec_.packet) == 0;
    if (shortNext_ >= 0) {
        transfer.resize(std::min(transfer.size(), static_cast<size_t>(shortNext_)));
        shortNext_ = -1;
    }
    // The held transfer bypasses in_ and gets no zero-length follower; Cancel or a timed-out
    // BulkIn releases it.
    if (lateArmed_) {
        lateArmed_ = false;
        lateHeld_ = true;
        late_ = std::move(transfer);
        return;
    }
    in_.push_back(std::move(transfer));
    if (full) in_.emplace_back();
    cv_.notify_all();
}

// The block fault builds a definite-length block of N digits cycling 0-9, so "block:12" gives
// "#212012345678901\n". The meter still processes the message, so its state advances as usual.
void Device::Answer(const std::string& message) {
    Note("msg " + message);
    std::string text;
    if (blockNext_ >= 0) {
        const std::string digits = std::to_string(blockNext_);
        text = "#" + std::to_string(digits.size()) + digits;
        for (long k = 0; k < blockNext_; ++k) text.push_back(static_cast<char>('0' + k % 10));
        text += "\n";
        blockNext_ = -1;
        (void)meter_->Process(message);
    } else {
        const qmsim::Response r = meter_->Process(message);
        // Messages without a reply queue nothing.
        if (r.kind != qmsim::Response::Kind::Reply) return;
        text = r.text + "\n";
    }
    // A Maker device queues the reply at once; a Tmc device keeps it in reply_ until the host
    // sends a request message (id 2).
    if (spec_.kind == Kind::Maker) {
        if (endlessArmed_) {  // BulkIn makes up the packets from now on
            endlessArmed_ = false;
            // From here on, BulkIn serves endless packets in place of this reply.
            endless_ = true;
            cv_.notify_all();
            return;
        }
        QueueIn(std::vector<uint8_t>(text.begin(), text.end()));
        return;
    }
    reply_ += text;
    replyReady_ = true;
}

// A valid header is at least 12 bytes, and byte 2 is the inverse of the tag in byte 1. A bad
// header is logged and still reported as fully taken; the transfer size is little-endian in bytes
// 4-7.
int Device::TmcOut(const uint8_t* d, int len) {
    if (len < 12 || static_cast<uint8_t>(~d[1]) != d[2]) {
        Note("out bad header");
        return len;
    }
    const uint32_t size = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<uint32_t>(d[7]) << 24);
    const uint8_t tag = d[1];
    switch (d[0]) {
    case 1: {
        // The payload is capped by both the claimed size and the bytes actually sent, so alignment
        // padding is not appended; size 5 in a 20-byte transfer takes 5 bytes.
        const size_t n = std::min<size_t>(size, static_cast<size_t>(len - 12));
        Note("out msg tag=" + std::to_string(tag) + " size=" + std::to_string(size) +
             " eom=" + std::to_string(d[8] & 1) + " len=" + std::to_string(len));
        message_.append(reinterpret_cast<const char*>(d + 12), n);
        // Only the end-of-message bit answers; messages split across transfers accumulate in
        // message_.
        if (d[8] & 1) {
            const std::string m = message_;
            message_.clear();
            Answer(m);
        }
        break;
    }
    case 2: {
        Note("out request tag=" + std::to_string(tag) + " size=" + std::to_string(size));
        // The abort-in request (3) compares its tag with lastTag_.
        lastTag_ = tag;
        if (emptyNext_) {
            emptyNext_ = false;
            QueueIn({});
            break;
        }
        // Nothing to say, or silent: the host times out (a silent device
        // keeps its reply, so an abort finds a transfer in progress).
        if (!replyReady_ || silentAfter_ == 0) break;
        // The reply is split at the host's requested size unless "oversize" is armed, and the
        // remainder stays ready for the next request. A 100-byte reply asked for with size 40
        // sends 40 bytes without EOM and leaves 60.
        const size_t n = oversize_ ? reply_.size() : std::min<size_t>(size, reply_.size());
        const bool eom = n == reply_.size();
        std::vector<uint8_t> t(12 + n, 0);
        t[0] = 2;
        // The inverse byte matches the wrong tag, so only the tag itself mismatches the request.
        t[1] = wrongTag_ ? static_cast<uint8_t>(tag - 1) : tag;
        t[2] = static_cast<uint8_t>(~t[1]);
        // "liar" adds 100 to the claimed TransferSize while only n bytes follow.
        const uint32_t claimed = static_cast<uint32_t>(n) + (liar_ ? 100u : 0u);
        for (int k = 0; k < 4; ++k) t[4 + k] = static_cast<uint8_t>(claimed >> (8 * k));
        t[8] = eom ? 1 : 0;
        // The loop below pads the transfer to a multiple of 4, so n = 5 gives 20 bytes.
        std::memcpy(t.data() + 12, reply_.data(), n);
        while (t.size() % 4) t.push_back(0);
        wrongTag_ = oversize_ = liar_ = false;
        reply_.erase(0, n);
        if (eom) replyReady_ = false;
        QueueIn(std::move(t));
        break;
    }
    // Trigger is only logged.
    case 128:
        Note("out trigger tag=" + std::to_string(tag));
        break;
    default:
        Note("out msgid " + std::to_string(d[0]));
        break;
    }
    return len;
}

// There is no header here; bytes accumulate until a packet shorter than spec_.packet arrives. A
// 64-byte message with packet 64 is answered only after a following zero-length out.
int Device::MakerOut(const uint8_t* d, int len) {
    message_.append(reinterpret_cast<const char*>(d), static_cast<size_t>(len));
    Note("out " + std::to_string(len));
    if (len < spec_.packet) {  // a short or empty packet ends the message
        const std::string m = message_;
        message_.clear();
        Answer(m);
    }
    return len;
}

// mu_ is held through parsing and Answer, including the meter's Process, so other transfers wait
// for it. An unplugged device takes nothing.
int Device::BulkOut(const uint8_t* data, int len) {
    std::lock_guard<std::mutex> g(mu_);
    if (!present_) return kGone;
    return spec_.kind == Kind::Tmc ? TmcOut(data, len) : MakerOut(data, len);
}

// cancelGen_ is captured so that a later Cancel ends this wait. A timeoutMs of 0 or below polls
// once without waiting, unlike Control, where 0 waits as long as the device takes.
int Device::BulkIn(uint8_t* buf, int len, int timeoutMs) {
    std::unique_lock<std::mutex> g(mu_);
    const unsigned gen = cancelGen_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto readable = [&] { return (!in_.empty() || endless_) && std::chrono::steady_clock::now() >= releaseAt_; };
    while (present_ && cancelGen_ == gen && !readable() && std::chrono::steady_clock::now() < end)
        cv_.wait_until(g, in_.empty() ? end : std::min(end, releaseAt_));
    const bool got = readable();
    // Unplugging wins over queued data.
    if (!present_) return kGone;
    if (!got) {
        // Only a read that actually waited releases the "late" reply, so the next read gets it; a
        // zero-timeout poll does not.
        if (lateHeld_ && timeoutMs > 0) {  // the held reply arrives now, too late for this read
            lateHeld_ = false;
            in_.push_back(std::move(late_));
        }
        return kTimeout;
    }
    if (in_.empty()) {  // endless: as many full packets as the read holds
        // The read length is rounded down to whole packets and filled with '7': len 150 with
        // packet 64 returns 128.
        const int n = len - len % spec_.packet;
        if (n == 0) return kOverflow;
        std::memset(buf, '7', static_cast<size_t>(n));
        return n;
    }
    std::vector<uint8_t>& t = in_.front();
    // When len is a packet multiple, a longer transfer is delivered over several reads: with
    // packet 64, a 100-byte transfer gives 64 then 36 bytes. When it is not, a transfer longer
    // than len is dropped; len 50 gets kOverflow.
    if (len % spec_.packet != 0 && t.size() > static_cast<size_t>(len)) {
        in_.pop_front();  // a packet larger than the read: lost, as on a real bus
        return kOverflow;
    }
    const size_t n = std::min(t.size(), static_cast<size_t>(len));
    if (n > 0) std::memcpy(buf, t.data(), n);
    t.erase(t.begin(), t.begin() + static_cast<long>(n));
    // A zero-length entry copies nothing, is popped here and returns 0.
    if (t.empty()) in_.pop_front();
    return static_cast<int>(n);
}

// It wakes on unplug, a queued notification or Cancel. The oldest notification is cut to len, and
// any bytes beyond len are lost.
int Device::InterruptIn(uint8_t* buf, int len, int timeoutMs) {
    std::unique_lock<std::mutex> g(mu_);
    const unsigned gen = cancelGen_;
    cv_.wait_for(g, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                 [&] { return !present_ || !intr_.empty() || cancelGen_ != gen; });
    if (!present_) return kGone;
    if (intr_.empty()) return kTimeout;
    const size_t n = std::min(intr_.front().size(), static_cast<size_t>(len));
    std::memcpy(buf, intr_.front().data(), n);
    intr_.pop_front();
    return static_cast<int>(n);
}

// Only reads already waiting see the new generation; later reads capture it afresh.
void Device::Cancel() {
    std::lock_guard<std::mutex> g(mu_);
    if (lateHeld_) {  // the host gave up on the read: the held reply arrives now
        lateHeld_ = false;
        in_.push_back(std::move(late_));
    }
    ++cancelGen_;
    cv_.notify_all();
}

// The answer is built in r and then cut to length; a null data still returns that count. After an
// initiate, each check-status request answers 0x02 while pendingLeft_ lasts: with "pending:2" and
// a clear, two status checks get 0x02 and the third gets 0x01.
int Device::ClassRequest(uint8_t request, uint16_t value, uint8_t* data, uint16_t length) {
    std::vector<uint8_t> r;
    auto pendingOr = [&](uint8_t done) -> uint8_t {
        if (pendingLeft_ > 0) {
            --pendingLeft_;
            return 0x02;
        }
        return done;
    };
    switch (request) {
    case 1:  // INITIATE_ABORT_BULK_OUT
        message_.clear();
        // The injected count moves into pendingLeft_, so it applies to one initiate only.
        pendingLeft_ = pendingAnswers_;
        pendingAnswers_ = 0;
        // The answer is a status plus the tag echoed from the low byte of wValue.
        r = {0x01, static_cast<uint8_t>(value)};
        break;
    case 2:
        r = {pendingOr(0x01), 0, 0, 0, 0, 0, 0, 0};
        break;
    case 3: {  // INITIATE_ABORT_BULK_IN: drop what waits, end with a short packet
        // Moved to answerLate_, which Control applies outside the lock; it delays every outcome of
        // this request, mismatch included.
        answerLate_ = std::exchange(slowAbort_, 0);
        // A transfer counts as in progress if data is queued, a "late" reply is held or reply text
        // waits.
        const bool inProgress = !in_.empty() || lateHeld_ || replyReady_;
        if (inProgress && value != lastTag_) {
            // Another transfer than the one in progress: nothing is aborted.
            Note("abort in tag=" + std::to_string(value) + " not in progress (holds " +
                 std::to_string(lastTag_) + ")");
            // A mismatched tag leaves silence, pending counts and queued data untouched.
            r = {0x81, static_cast<uint8_t>(value)};
            break;
        }
        // Only an abort that names lastTag_, or one made when nothing is in progress, lifts
        // "silent".
        silentAfter_ = -1;
        pendingLeft_ = pendingAnswers_;
        pendingAnswers_ = 0;
        if (!inProgress) {
            r = {0x80, static_cast<uint8_t>(value)};
            break;
        }
        in_.clear();
        lateHeld_ = false;
        late_.clear();
        reply_.clear();
        replyReady_ = false;
        // The empty transfer makes a read blocked in BulkIn return 0.
        in_.emplace_back();
        cv_.notify_all();
        r = {0x01, static_cast<uint8_t>(value)};
        break;
    }
    case 4:
        // The second byte is 1 while in_ still holds data, such as the abort's zero-length
        // transfer.
        r = {pendingOr(0x01), static_cast<uint8_t>(in_.empty() ? 0 : 1), 0, 0, 0, 0, 0, 0};
        break;
    case 5:  // INITIATE_CLEAR
        // Clear drops everything queued or pending, including the held "late" reply, and lifts
        // silence.
        silentAfter_ = -1;
        message_.clear();
        reply_.clear();
        replyReady_ = false;
        in_.clear();
        lateHeld_ = false;
        pendingLeft_ = pendingAnswers_;
        pendingAnswers_ = 0;
        r = {0x01};
        break;
    case 6:
        r = {pendingOr(0x01), 0};
        break;
    case 128:  // READ_STATUS_BYTE
        // The status byte comes from "stb:X" and persists until another stb fault changes it.
        r = {0x01, static_cast<uint8_t>(value), stb_};
        break;
    case 160:
        // Request 160 records remote enable from wValue; 161 and 162 are only acknowledged.
        ren_ = value != 0;
        r = {0x01};
        break;
    case 161:
    case 162:
        r = {0x01};
        break;
    default:
        return kStall;
    }
    const size_t n = std::min(r.size(), static_cast<size_t>(length));
    if (data != nullptr && n > 0) std::memcpy(data, r.data(), n);
    return static_cast<int>(n);
}

// Respond runs under the lock, and the sleep happens after it is released, so bulk traffic goes on
// while a slow answer waits. With "slowabort:500" and timeoutMs 200, the call sleeps 200 ms and
// returns kTimeout, although the abort has already taken effect.
int Device::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                    uint16_t length, int timeoutMs) {
    int n = 0, lateMs = 0;
    {
        std::lock_guard<std::mutex> g(mu_);
        n = Respond(requestType, request, value, index, data, length);
        // Exchanged so the delay applies to this one request only.
        lateMs = std::exchange(answerLate_, 0);
    }
    if (lateMs <= 0) return n;
    // The device has acted already; only its answer waits. A host that
    // gives up first sees a time-out.
    const bool late = timeoutMs > 0 && timeoutMs < lateMs;
    std::this_thread::sleep_for(std::chrono::milliseconds(late ? timeoutMs : lateMs));
    return late ? kTimeout : n;
}

// An unplugged device returns kGone before logging; every other request is logged first.
int Device::Respond(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                    uint16_t length) {
    if (!present_) return kGone;
    Note("ctrl " + Hex(requestType) + " " + std::to_string(request) + " v=" + std::to_string(value) +
         " i=" + Hex(index) + " n=" + std::to_string(length));
    // A standard GET_DESCRIPTOR: the high byte of wValue is the type and the low byte the index,
    // and wIndex is ignored. Unknown types and empty strings stall.
    if (requestType == 0x80 && request == 6) {
        const int type = value >> 8;
        std::vector<uint8_t> d = type == 1   ? DeviceDescriptor()
                                 : type == 2 ? ConfigDescriptor()
                                 : type == 3 ? StringDescriptor(value & 0xFF)
                                             : std::vector<uint8_t>{};
        if (d.empty()) return kStall;
        const size_t n = std::min(d.size(), static_cast<size_t>(length));
        if (data != nullptr) std::memcpy(data, d.data(), n);
        return static_cast<int>(n);
    }
    // The vendor identification request, on Maker devices only: 30 bytes with usbId little-endian
    // at offset 2 and zeros elsewhere. "idshort" gives 2 bytes and no id, once.
    if (requestType == 0xC3 && request == 1 && spec_.kind == Kind::Maker) {
        std::vector<uint8_t> r(idShort_ ? 2 : 30, 0);
        if (r.size() >= 4) Put16(r, 2, static_cast<unsigned>(spec_.usbId));
        idShort_ = false;
        const size_t n = std::min(r.size(), static_cast<size_t>(length));
        if (data != nullptr) std::memcpy(data, r.data(), n);
        return static_cast<int>(n);
    }
    // Class requests to an interface (0xA1) or an endpoint (0xA2) reach ClassRequest only on Tmc
    // devices; every other request stalls.
    if ((requestType == 0xA1 || requestType == 0xA2) && spec_.kind == Kind::Tmc)
        return ClassRequest(request, value, data, length);
    return kStall;
}

// Waiting reads wake and return kGone. Queued data stays, but every transfer checks present_
// first.
void Device::Unplug() {
    std::lock_guard<std::mutex> g(mu_);
    present_ = false;
    cv_.notify_all();
}

bool Device::Present() const {
    std::lock_guard<std::mutex> g(mu_);
    return present_;
}

// Takes "name" or "name:arg"; the arg goes through Number, so "stb:0x40" works, and a bad arg
// returns false with nothing changed. Without a colon the arg is 0, so a bare "short" cuts to 0
// bytes.
bool Device::Inject(const std::string& fault) {
    std::lock_guard<std::mutex> g(mu_);
    const size_t colon = fault.find(':');
    const std::string name = fault.substr(0, colon);
    bool ok = true;
    const long arg = colon == std::string::npos ? 0 : Number(fault.substr(colon + 1), ok);
    if (!ok) return false;
    if (name == "late") lateArmed_ = true;
    else if (name == "short") shortNext_ = static_cast<int>(arg);
    else if (name == "oversize") oversize_ = true;
    else if (name == "liar") liar_ = true;
    else if (name == "wrongtag") wrongTag_ = true;
    else if (name == "empty") emptyNext_ = true;
    else if (name == "pending") pendingAnswers_ = static_cast<int>(arg);
    else if (name == "stb") stb_ = static_cast<uint8_t>(arg);
    else if (name == "block") blockNext_ = arg;
    else if (name == "idshort") idShort_ = true;
    else if (name == "delay") delayNext_ = static_cast<int>(arg);
    else if (name == "silent") silentAfter_ = static_cast<int>(arg);
    else if (name == "endless") endlessArmed_ = true;
    else if (name == "slowabort") slowAbort_ = static_cast<int>(arg);
    else if (name == "srq") {
        // Queues a 2-byte notification, 0x81 followed by the status byte, and wakes InterruptIn.
        intr_.push_back({0x81, static_cast<uint8_t>(arg)});
        cv_.notify_all();
    } else return false;
    return true;
}

// Returns a copy, so callers read it without holding the lock.
std::vector<std::string> Device::Log() const {
    std::lock_guard<std::mutex> g(mu_);
    return log_;
}

void Device::ClearLog() {
    std::lock_guard<std::mutex> g(mu_);
    log_.clear();
}

// A function-local static, so the initialiser runs once even with concurrent first calls. Empty or
// unparsable specs in the variable are skipped without a report.
Bus& Bus::Instance() {
    static Bus* bus = [] {
        auto* b = new Bus;  // lives as long as the library; never destroyed under a user
        if (const char* env = std::getenv(EnvironmentName())) {
            std::stringstream ss(env);
            std::string one, error;
            while (std::getline(ss, one, ';')) {
                DeviceSpec spec;
                if (!one.empty() && ParseSpec(one, spec, error)) b->Plug(spec);
            }
        }
        return b;
    }();
    return *bus;
}

// The device is built outside the lock; the arrival event is queued with it.
std::shared_ptr<Device> Bus::Plug(const DeviceSpec& spec) {
    auto d = std::make_shared<Device>(spec);
    std::lock_guard<std::mutex> g(mu_);
    devices_.push_back(d);
    events_.push_back({true, d});
    return d;
}

// Only a present device is unplugged, so a second Unplug queues no second departure. The device
// stays in devices_, which keeps indices stable.
void Bus::Unplug(int index) {
    std::shared_ptr<Device> d = At(index);
    if (!d || !d->Present()) return;
    d->Unplug();
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back({false, d});
}

// Each device is unplugged so holders of its shared_ptr wake with kGone. No departure events are
// queued, pending ones are dropped, and indices restart at 0.
void Bus::Clear() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& d : devices_) d->Unplug();
    devices_.clear();
    events_.clear();
    failing_.clear();
    calls_.clear();
}

// Takes the Bus lock and then each device's lock; Unplug releases the device lock before taking
// the Bus lock, so the two are never held in the opposite order.
std::vector<std::shared_ptr<Device>> Bus::Present() const {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<Device>> out;
    for (const auto& d : devices_)
        if (d->Present()) out.push_back(d);
    return out;
}

// Null for an index outside the devices ever plugged since the last Clear.
std::shared_ptr<Device> Bus::At(int index) const {
    std::lock_guard<std::mutex> g(mu_);
    if (index < 0 || index >= static_cast<int>(devices_.size())) return nullptr;
    return devices_[static_cast<size_t>(index)];
}

int Bus::Count() const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(devices_.size());
}

bool Bus::NextEvent(Event& e) {
    std::lock_guard<std::mutex> g(mu_);
    if (events_.empty()) return false;
    e = events_.front();
    events_.pop_front();
    return true;
}

// An empty name clears every failing call.
void Bus::FailCall(const std::string& name) {
    std::lock_guard<std::mutex> g(mu_);
    if (name.empty()) failing_.clear();
    else failing_.push_back(name);
}

// An exact string match against the names registered so far.
bool Bus::ShouldFail(const char* name) const {
    std::lock_guard<std::mutex> g(mu_);
    return std::find(failing_.begin(), failing_.end(), name) != failing_.end();
}

// Unlike Device::Note, the call log is never trimmed.
void Bus::Note(const std::string& line) {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(line);
}

std::vector<std::string> Bus::CallLog() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

}  // namespace simusb

using simusb::Bus;

extern "C" {

// The new device is last in devices_, so the third plug returns index 2. A bad spec gives -1, and
// the parse error is discarded.
__attribute__((visibility("default"))) int SimUsb_Plug(const char* spec) {
    simusb::DeviceSpec s;
    std::string error;
    if (spec == nullptr || !simusb::ParseSpec(spec, s, error)) return -1;
    Bus::Instance().Plug(s);
    return Bus::Instance().Count() - 1;
}

// Returns -1 for an unknown index; unplugging a device that is already gone still returns 0.
__attribute__((visibility("default"))) int SimUsb_Unplug(int index) {
    if (!Bus::Instance().At(index)) return -1;
    Bus::Instance().Unplug(index);
    return 0;
}

__attribute__((visibility("default"))) void SimUsb_Clear(void) { Bus::Instance().Clear(); }

// Returns 0 when the fault is accepted, and -1 for an unknown index, a null fault or a rejected
// fault.
__attribute__((visibility("default"))) int SimUsb_Inject(int index, const char* fault) {
    auto d = Bus::Instance().At(index);
    return d && fault && d->Inject(fault) ? 0 : -1;
}

__attribute__((visibility("default"))) void SimUsb_FailCall(const char* name) {
    Bus::Instance().FailCall(name ? name : "");
}

// A negative index selects the Bus call log. Pass a null text to learn the length, then allocate
// one byte more for the NUL.
__attribute__((visibility("default"))) int SimUsb_Log(int index, char* text, int size) {
    if (index < 0) return simusb::CopyLines(Bus::Instance().CallLog(), text, size);
    auto d = Bus::Instance().At(index);
    return d ? simusb::CopyLines(d->Log(), text, size) : -1;
}

// Copies the meter model's transcript lines; -1 for an unknown index.
__attribute__((visibility("default"))) int SimUsb_Transcript(int index, char* text, int size) {
    auto d = Bus::Instance().At(index);
    return d ? simusb::CopyLines(d->Meter().Transcript(), text, size) : -1;
}

}  // extern "C"
