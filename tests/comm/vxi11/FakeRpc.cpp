/*
 * Runs a fake ONC RPC server over TCP for tests. A background thread polls a stop pipe, a
 * listening socket and the accepted connections. For each readable connection it reads one
 * record-marked call, joining its fragments, and parses the header into a Call. It appends that
 * Call to a log shared under mu_, then hands it to the streamer or handler and sends back the
 * bytes they return unchanged. The free helpers build XDR words, opaques, accepted-reply headers
 * and record marks, so handlers can write well-formed or split replies. FakeInstrument joins two
 * servers: a portmapper that answers with the core server's port, and a core server whose replies
 * are driven by knobs held under mu.
 */
#include "FakeRpc.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "LoopbackPeer.h"

namespace vxitest {

namespace {
// Decodes a big-endian 32-bit word, the byte order of both XDR and record marks; bytes 00 00 01 02
// give 258.
uint32_t Load(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// recv may return fewer bytes than asked, so this loops. It returns false on end of stream (0) or
// on an error (negative), and the buffer is then only partly filled.
bool ReadExact(int fd, uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = recv(fd, p, n, 0);
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The low 31 bits of each 4-byte mark give the fragment length, and the top bit flags the last
// fragment. Fragments are appended to rec until the flagged one arrives; mark 0x80000010 means 16
// bytes and last. A zero-length fragment adds nothing and the loop goes on.
bool ReadRecord(int fd, std::vector<uint8_t>& rec) {
    rec.clear();
    for (;;) {
        uint8_t m[4];
        if (!ReadExact(fd, m, 4)) return false;
        uint32_t mark = Load(m);
        size_t at = rec.size();
        // The vector grows first so the fragment is read straight into its tail; at is the old
        // end.
        rec.resize(at + (mark & 0x7FFFFFFF));
        if (!ReadExact(fd, rec.data() + at, mark & 0x7FFFFFFF)) return false;
        if (mark & 0x80000000u) return true;
    }
}
}  // namespace

// Gives 0 instead of reading past the end when params holds fewer than 4*(i+1) bytes, so asking
// for an absent field yields 0.
uint32_t Call::Word(size_t i) const { return params.size() >= 4 * (i + 1) ? Load(params.data() + 4 * i) : 0; }

// Takes word wordIndex as an XDR length and returns that many bytes that follow it. With a length
// of 5 at index 3, the bytes start at offset 16. A length that runs past params yields an empty
// string, and the padding is not checked.
std::string Call::Opaque(size_t wordIndex) const {
    uint32_t n = Word(wordIndex);
    size_t at = 4 * (wordIndex + 1);
    if (at + n > params.size()) return {};
    return std::string(reinterpret_cast<const char*>(params.data() + at), n);
}

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// Writes the length, then the bytes, then zeros up to a multiple of 4. (4 - size % 4) % 4 is 3 for
// 5 bytes and 0 for 8, so "inst0" takes 12 bytes.
void PutOpaque(std::vector<uint8_t>& out, const std::string& data) {
    PutWord(out, static_cast<uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), (4 - data.size() % 4) % 4, uint8_t(0));
}

// Writes the 24-byte header of a successful ONC RPC reply: xid, message type 1 (reply), reply
// status 0 (accepted), an empty verifier (flavor 0, length 0) and accept status 0, then the body.
std::vector<uint8_t> AcceptedReply(uint32_t xid, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> r;
    for (uint32_t w : {xid, 1u, 0u, 0u, 0u, 0u}) PutWord(r, w);
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

std::vector<uint8_t> Marked(const std::vector<uint8_t>& rec) { return MarkedFragments(rec, {}); }

// Each listed size becomes a fragment without the last flag; the rest of rec goes into a final
// fragment with the top bit set. A 56-byte record split {5, 0, 30} gets marks 5, 0, 30 and then
// 0x80000015. The sizes must not add up to more than rec.size().
std::vector<uint8_t> MarkedFragments(const std::vector<uint8_t>& rec, const std::vector<size_t>& pieces) {
    std::vector<uint8_t> out;
    size_t at = 0;
    for (size_t p : pieces) {
        PutWord(out, static_cast<uint32_t>(p));
        out.insert(out.end(), rec.begin() + at, rec.begin() + at + p);
        at += p;
    }
    PutWord(out, 0x80000000u | static_cast<uint32_t>(rec.size() - at));
    out.insert(out.end(), rec.begin() + at, rec.end());
    return out;
}

// On any failure it returns early, so listen_ stays -1, Ok() is false and no thread starts. port_
// comes back from the bind, so port 0 gives the ephemeral port actually chosen.
FakeRpcServer::FakeRpcServer(uint16_t port) {
    if (pipe(stop_) != 0) return;
    const auto s = testsupport::BindSocket(SOCK_STREAM, 8, INADDR_ANY, port, true);
    if (s.fd < 0) return;
    listen_ = s.fd;
    port_ = static_cast<uint16_t>(s.port);
    // The thread starts last because Run reads listen_ and stop_.
    thread_ = std::thread([this] { Run(); });
}

// One byte on the pipe wakes Run's poll and ends its loop. The join comes before any descriptor is
// closed, so the thread never polls a closed one.
FakeRpcServer::~FakeRpcServer() {
    if (thread_.joinable()) {
        char c = 1;
        ssize_t n = write(stop_[1], &c, 1);
        (void)n;
        thread_.join();
    }
    if (listen_ >= 0) close(listen_);
    for (int fd : stop_)
        if (fd >= 0) close(fd);
}

// Run copies the handler and streamer under this lock for each call, so a change applies from the
// next call on.
void FakeRpcServer::SetStreamer(Streamer s) {
    std::lock_guard<std::mutex> g(mu_);
    streamer_ = std::move(s);
}

void FakeRpcServer::SetHandler(Handler h) {
    std::lock_guard<std::mutex> g(mu_);
    handler_ = std::move(h);
}

// Returns a copy, so the caller can look at it while the thread keeps appending.
std::vector<Call> FakeRpcServer::Calls() const {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
}

std::vector<Call> FakeRpcServer::CallsOf(uint32_t proc) const {
    std::vector<Call> out;
    for (const Call& c : Calls())
        if (c.proc == proc) out.push_back(c);
    return out;
}

void FakeRpcServer::ClearCalls() {
    std::lock_guard<std::mutex> g(mu_);
    calls_.clear();
}

// The poll set is rebuilt every pass: the stop pipe at index 0, the listener at 1 and the
// connections from 2. A connection accepted in this pass is only polled from the next one.
void FakeRpcServer::Run() {
    std::vector<int> conns;
    for (;;) {
        std::vector<pollfd> p{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        for (int c : conns) p.push_back({c, POLLIN, 0});
        // An interrupted poll is retried; any other poll error ends the thread.
        if (poll(p.data(), p.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event on the pipe, including a hangup, stops the server.
        if (p[0].revents) break;
        if (p[1].revents & POLLIN) {
            int c = accept(listen_, nullptr, nullptr);
            if (c >= 0) conns.push_back(c);
        }
        for (size_t i = 2; i < p.size(); ++i) {
            if (!p[i].revents) continue;
            int fd = p[i].fd;
            std::vector<uint8_t> rec;
            // The end of the stream, a read error, or a record shorter than the 40-byte call
            // header drops the connection. Erasing it from conns leaves p untouched, so the loop
            // goes on.
            if (!ReadRecord(fd, rec) || rec.size() < 40) {
                close(fd);
                conns.erase(std::find(conns.begin(), conns.end(), fd));
                continue;
            }
            Call c;
            // The offsets 0, 12, 16 and 20 are the xid, program, version and procedure. The
            // parameters are taken from byte 40, where they begin when the credential and the
            // verifier are both empty.
            c.xid = Load(rec.data());
            c.prog = Load(rec.data() + 12);
            c.vers = Load(rec.data() + 16);
            c.proc = Load(rec.data() + 20);
            c.params.assign(rec.begin() + 40, rec.end());
            // Both are copied under the lock and called outside it, so they can sleep or read the
            // log without blocking the test thread.
            Handler h;
            Streamer st;
            {
                std::lock_guard<std::mutex> g(mu_);
                calls_.push_back(c);
                h = handler_;
                st = streamer_;
            }
            if (st && st(c, fd)) continue;
            // With no handler, or an empty result, nothing is sent and the client waits until it
            // times out. MSG_NOSIGNAL turns a send to a closed peer into an error instead of
            // SIGPIPE.
            std::vector<uint8_t> out = h ? h(c) : std::vector<uint8_t>{};
            if (!out.empty()) {
                ssize_t n = send(fd, out.data(), out.size(), MSG_NOSIGNAL);
                (void)n;
            }
        }
    }
    for (int c : conns) close(c);
}

FakeInstrument::FakeInstrument() {
    // Any portmapper call whose first parameter is 395183, the core program number, gets the core
    // server's port; any other gets 0, meaning not registered. The procedure number is not
    // checked.
    pmap.SetHandler([this](const Call& c) {
        std::vector<uint8_t> body;
        PutWord(body, c.Word(0) == 395183 ? core.Port() : 0);
        return Marked(AcceptedReply(c.xid, body));
    });
    core.SetHandler([this](const Call& c) { return Handle(c); });
}

// Runs entirely under mu, so tests change knobs under the same lock. A non-empty override result
// is sent as it is; otherwise a body is built for the procedure and wrapped as a single-fragment
// accepted reply.
std::vector<uint8_t> FakeInstrument::Handle(const Call& c) {
    std::lock_guard<std::mutex> g(mu);
    if (override) {
        auto raw = override(c);
        if (!raw.empty()) return raw;
    }
    std::vector<uint8_t> body;
    switch (c.proc) {
    case 10:  // create_link
        // The words are error 0, link id 7, abort port 0 and maxRecvSize.
        for (uint32_t w : {0u, 7u, 0u, maxRecvSize}) PutWord(body, w);
        break;
    case 11: {  // device_write
        std::string data = c.Opaque(4);
        PutWord(body, static_cast<uint32_t>(writeError));
        // For "*RST" this reports 4, or 0 with writeReportsZero, or 5 with writeReportsMore.
        PutWord(body, writeReportsZero ? 0u : static_cast<uint32_t>(data.size() + (writeReportsMore ? 1 : 0)));
        break;
    }
    case 12: {  // device_read
        // Word 1 is the requested size. Scripted steps come first; after them at most request
        // bytes of output are served. The reason is 4 (END) once output is used up and 1
        // otherwise. With output "123456789\n" and a request of 8, this gives "12345678" with
        // reason 1, then "9\n" with reason 4. Empty output gives no data with reason 4.
        uint32_t request = c.Word(1);
        ReadStep s;
        if (!reads.empty()) {
            s = reads.front();
            reads.erase(reads.begin());
        } else {
            s.data = output.substr(0, request);
            output.erase(0, s.data.size());
            s.reason = output.empty() ? 4 : 1;
        }
        PutWord(body, static_cast<uint32_t>(s.error));
        PutWord(body, static_cast<uint32_t>(s.reason));
        PutOpaque(body, s.data);
        break;
    }
    case 13:  // device_readstb
        PutWord(body, 0);
        PutWord(body, stb);
        break;
    case 14:
        // The reply body is only the error word taken from triggerError.
        PutWord(body, static_cast<uint32_t>(triggerError));
        break;
    case 22:  // device_docmd
        PutWord(body, 0);
        PutOpaque(body, c.Opaque(6));
        break;
    default:
        // Every other procedure gets a body that is just an error word of 0.
        PutWord(body, 0);
        break;
    }
    return Marked(AcceptedReply(c.xid, body));
}

}  // namespace vxitest
