/*
 * Runs a TCP listener for one shared MeterModel: an accept thread takes connections and gives each
 * its own thread in a std::list of Conn slots. That thread serves either the framed Ethernet
 * protocol with a login or LF-terminated text lines, passes each message to MeterModel::Process
 * and carries out the Response it returns. The eventfd that Stop() writes is never read here, so
 * once written it stays readable and wakes the accept poll and every WaitReadable at once.
 * Connections mark themselves done; the accept thread joins and closes them before admitting the
 * next client, and Stop() does this for all of them.
 */
#include "sim/QmsimServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

#include "comm/crypto/Base64.h"
#include "comm/crypto/Md5.h"

namespace qmsim {

namespace {

// These are the fixed texts of the login exchange. Each is sent as one whole frame, except
// kCramOk, which is compared with the client's whole reply.
constexpr const char* kGreeting = "Welcome to Ctl server.";
constexpr const char* kAskPassword = "Password?";
constexpr const char* kAskCram = "AUTHENTICATE CRAM-MD5.";
constexpr const char* kCramOk = "AUTHENTICATE CRAM-MD5 OK.";
constexpr const char* kReady = "Ctl server is ready.";
constexpr const char* kRefused = "Login incorrect.";

// Loops until every byte is out, since send may take only part of the data. EINTR retries, while
// an error or a zero count reports failure. MSG_NOSIGNAL makes a send to a closed peer fail with
// an error instead of raising SIGPIPE.
bool SendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Gives monotonic milliseconds for the login and read deadlines, so changes of the wall clock do
// not shift them.
int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Wraps one payload in a frame from EncodeFrame and sends the frame whole.
bool SendBlock(int fd, const std::string& payload) { return SendAll(fd, EncodeFrame(payload, true)); }

// A reply of a meter whose link stalls: one byte at a time, until the
// client goes away or the server stops.
bool SendTrickled(int fd, const std::string& data, const std::atomic<bool>& stopping) {
    // The stop flag is checked before each byte, but the sleep itself is not woken. Sending 10
    // bytes with a gap after each takes 10 × 200 ms = 2 s.
    for (char c : data) {
        if (stopping || !SendAll(fd, std::string(1, c))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTrickleGapMs));
    }
    return true;
}

// Same length and bytes, without an early exit that would leak where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
    // A length mismatch starts diff at 1, and the shorter string is padded with zeros. For
    // example, "ab" against "abc" compares 3 positions and returns false.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff |= x ^ y;
    }
    return diff == 0;
}

// Builds a challenge of the form "<number.seconds@qmsim>" from a random number below 100000 and
// the wall-clock seconds. The client receives it Base64-encoded and must sign it as the HMAC
// message.
std::string MakeChallenge() {
    std::random_device rd;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return "<" + std::to_string(rd() % 100000u) + "." +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count()) + "@qmsim>";
}

std::string Base64(const std::string& bytes) {
    // The buffer is one byte longer than Base64EncodedSize reports and is then cut to the count
    // the encoder returns. A non-positive count gives an empty string.
    std::string out(static_cast<size_t>(busgate::Base64EncodedSize(static_cast<int>(bytes.size()))) + 1, '\0');
    const int n = busgate::Base64Encode(out.data(), static_cast<int>(out.size()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

// Checks "user hex-digest" (Base64) against HMAC-MD5(password, challenge).
bool CheckCramAnswer(const std::string& answer, const std::string& challenge, const std::string& user,
                     const std::string& password) {
    // Capping the answer at 1024 characters keeps its decoded bytes, about three quarters as many,
    // within the 1024-byte buffer.
    if (answer.size() > 1024) return false;
    unsigned char decoded[1024];
    const int n = busgate::Base64Decode(decoded, sizeof decoded, answer.data(), answer.size());
    if (n <= 0) return false;
    const std::string text(reinterpret_cast<const char*>(decoded), static_cast<size_t>(n));
    // The split is at the last blank, so a user name may itself contain blanks. An answer without
    // any blank is refused.
    const auto blank = text.rfind(' ');
    if (blank == std::string::npos) return false;
    uint8_t digest[busgate::kMd5DigestSize];
    busgate::HmacMd5(digest, password.data(), password.size(), challenge.data(), challenge.size());
    // The expected digest is the MD5-sized HMAC written as lower-case hex digits, two per byte, so
    // an answer in upper-case hex does not match.
    static const char* hex = "0123456789abcdef";
    std::string expected;
    for (uint8_t b : digest) {
        expected.push_back(hex[b >> 4]);
        expected.push_back(hex[b & 15]);
    }
    // The raw digest is wiped here, and the expected hex text after the comparison, so neither
    // stays in memory.
    busgate::SecureWipe(digest, sizeof digest);
    // Both compared in full, whichever differs.
    const bool userOk = SameSecret(text.substr(0, blank), user);
    const bool digestOk = SameSecret(text.substr(blank + 1), expected);
    const bool ok = userOk && digestOk;
    busgate::SecureWipe(expected.data(), expected.size());
    return ok;
}

}  // namespace

QmsimServer::QmsimServer(std::shared_ptr<MeterModel> model, ServerOptions options)
    : model_(std::move(model)), opt_(std::move(options)) {}

QmsimServer::~QmsimServer() { Stop(); }

// If the server is already listening, Start returns true without changes. Every failure goes
// through fail, which appends strerror(errno) to the reason and closes whichever descriptors were
// opened.
bool QmsimServer::Start(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        if (listenFd_ >= 0) ::close(listenFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
        listenFd_ = wakeFd_ = -1;
        return false;
    };
    if (listenFd_ >= 0) return true;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(opt_.port);
    if (::inet_pton(AF_INET, opt_.bindAddress.c_str(), &addr.sin_addr) != 1) {
        // inet_pton returns 0 for a malformed text without setting errno, so EINVAL is set here
        // for fail's message.
        errno = EINVAL;
        return fail("bad bind address '" + opt_.bindAddress + "'");
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return fail("eventfd");
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return fail("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return fail("cannot bind port " + std::to_string(opt_.port));
    if (::listen(listenFd_, 16) != 0) return fail("listen");
    // With port 0 the kernel picks an ephemeral port; getsockname reads it back so that Port()
    // reports the real one.
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The flag is cleared so that the server can be started again after Stop().
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void QmsimServer::Stop() {
    // Returns at once when the server is not listening, so a second Stop(), or the destructor
    // after Stop(), does nothing.
    if (listenFd_ < 0) return;
    stopping_ = true;
    // Writing the eventfd wakes the accept thread, which is joined first so that no new connection
    // is added while the list is emptied.
    const uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
    if (acceptThread_.joinable()) acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Shutdown unblocks threads stuck in send or recv; those waiting in poll are already woken
        // by the eventfd. ReapLocked then joins each thread, including one sleeping through a
        // trickle gap.
        for (auto& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
        ReapLocked(true);
    }
    ::close(listenFd_);
    ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
}

// The caller must hold mu_. Each thread is joined before its descriptor is closed, so the number
// cannot be reused while the thread still uses it. With all false, only slots marked done are
// taken.
void QmsimServer::ReapLocked(bool all) {
    for (auto it = conns_.begin(); it != conns_.end();) {
        if (all || it->done) {
            if (it->thread.joinable()) it->thread.join();
            ::close(it->fd);
            it = conns_.erase(it);
        } else {
            ++it;
        }
    }
}

void QmsimServer::AcceptLoop() {
    while (!stopping_) {
        // Both descriptors are polled so that Stop() can end an accept wait that has no timeout.
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A wake or a stop takes precedence over a pending connection.
        if (stopping_ || (p[1].revents & POLLIN)) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors and the like: pause instead of spinning on the ready listener.
            pollfd w{wakeFd_, POLLIN, 0};
            ::poll(&w, 1, 10);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::lock_guard<std::mutex> lock(mu_);
        // Finished connections are reaped first so that their slots count as free. For example,
        // with maxConnections 16 and one of 16 slots done, the new client is admitted.
        ReapLocked(false);
        // A client over the limit is closed at once, without a greeting, and is not counted in
        // AcceptedCount().
        if (conns_.size() >= opt_.maxConnections) {
            ::close(fd);
            continue;
        }
        ++accepted_;
        // std::list keeps each Conn at a fixed address while others are added or erased, so the
        // thread can hold a reference to its own slot.
        Conn& c = conns_.emplace_back();
        c.fd = fd;
        // If the thread cannot be created, the slot is removed again and the client is closed.
        try {
            c.thread = std::thread([this, &c] { Serve(c); });
        } catch (const std::system_error&) {
            ::close(fd);
            conns_.pop_back();
        }
    }
}

void QmsimServer::Serve(Conn& c) {
    // The protocol is fixed for the whole server by its options; ServeLines has no login.
    if (opt_.protocol == Protocol::Ether) ServeEther(c.fd);
    else ServeLines(c.fd);
    // Marked before the peer can see the close, so that its slot is free by then.
    c.done = true;
    ::shutdown(c.fd, SHUT_RDWR);
}

// Returns true when fd is readable, hung up or in error, leaving recv to tell data from closure.
// It returns false on timeout, poll failure, a stop or a wake; a deadline of 0 waits without
// limit.
bool QmsimServer::WaitReadable(int fd, int64_t deadlineMs) {
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int wait = -1;
        if (deadlineMs > 0) {
            const int64_t left = deadlineMs - SteadyMs();
            if (left <= 0) return false;
            // The remaining time is capped at 2^30 ms so that it fits poll's int timeout.
            wait = static_cast<int>(std::min<int64_t>(left, 1 << 30));
        }
        const int n = ::poll(p, 2, wait);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (stopping_ || (p[1].revents & POLLIN)) return false;
        if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) return true;
    }
}

bool QmsimServer::ReadMessage(int fd, FrameDecoder& dec, std::string& msg, int64_t deadlineMs) {
    for (;;) {
        // The decoder is asked first, because one recv may have delivered more than one message,
        // and the rest is already buffered.
        switch (dec.Next(msg)) {
            case FrameDecoder::Status::Message: return true;
            // An oversized frame ends the connection as a broken stream.
            case FrameDecoder::Status::Oversized: return false;
            case FrameDecoder::Status::NeedMore: break;
        }
        if (!WaitReadable(fd, deadlineMs)) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dec.Feed(buf, static_cast<size_t>(n));
    }
}

bool QmsimServer::Login(int fd, FrameDecoder& dec) {
    std::string user, msg;
    // One deadline covers every step of the login. A zero or negative timeout still allows one
    // millisecond.
    const int64_t deadline = SteadyMs() + std::max(1, opt_.loginTimeoutMs);
    if (!SendBlock(fd, kGreeting) || !ReadMessage(fd, dec, user, deadline)) return false;
    // These flags are fixed from the user line before the second prompt. anonymous needs
    // allowAnonymous, named needs a configured non-empty user name, and cram offers the challenge
    // to any non-empty user line.
    const bool anonymous = user == "anonymous" && opt_.allowAnonymous;
    const bool named = !opt_.user.empty() && user == opt_.user;
    const bool cram = opt_.cramMd5 && !user.empty();
    if (!SendBlock(fd, cram ? kAskCram : kAskPassword) || !ReadMessage(fd, dec, msg, deadline)) return false;
    bool ok = false;
    // The challenge is issued only when the client answers the offer with exactly kCramOk. Any
    // other reply falls to the branches below, where a named user is then refused.
    if (cram && msg == kCramOk) {
        const std::string challenge = MakeChallenge();
        std::string answer;
        if (!SendBlock(fd, Base64(challenge)) || !ReadMessage(fd, dec, answer, deadline)) return false;
        // Even a correct digest is refused unless the first line named the configured user, and
        // the user inside the answer must match as well.
        ok = named && CheckCramAnswer(answer, challenge, opt_.user, opt_.password);
    } else if (anonymous) {
        ok = true;  // any password, also after a CRAM-MD5 offer
    } else if (named && !cram) {
        ok = SameSecret(msg, opt_.password);
    }
    // A refused client gets kRefused and the connection ends; there is no second attempt.
    if (!ok) {
        SendBlock(fd, kRefused);
        return false;
    }
    // The count is raised before kReady is sent, so LoggedInCount() includes a client that
    // vanishes at that moment.
    ++loggedIn_;
    return SendBlock(fd, kReady);
}

void QmsimServer::ServeEther(int fd) {
    FrameDecoder dec;
    if (!Login(fd, dec)) return;
    std::string msg;
    // ReadMessage is called without a deadline, so after the login an idle client is kept until it
    // closes or the server stops.
    while (ReadMessage(fd, dec, msg)) {
        const Response r = model_->Process(msg);
        switch (r.kind) {
            case Response::Kind::Reply:
            case Response::Kind::Nothing: {
                // Every message is answered by a block; a command by an empty one.
                const std::string frame =
                    EncodeFrame(r.kind == Response::Kind::Reply ? r.text + "\n" : std::string(), true);
                // The trickle flag slows the whole encoded frame, framing bytes included.
                if (!(r.trickle ? SendTrickled(fd, frame, stopping_) : SendAll(fd, frame))) return;
                break;
            }
            // Silent sends nothing and goes on reading, so the client waits for a reply that never
            // comes.
            case Response::Kind::Silent:
                break;
            // Returning lets Serve mark the slot done and shut the socket down.
            case Response::Kind::Drop:
                return;
        }
    }
}

void QmsimServer::ServeLines(int fd) {
    std::string pending;
    char buf[65536];
    for (;;) {
        size_t nl;
        // Every complete line already buffered is handled before more is read. The line excludes
        // the LF, and a CR before it is left for Process.
        while ((nl = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            const Response r = model_->Process(line);
            if (r.kind == Response::Kind::Drop) return;
            // Only Reply sends anything on this protocol; unlike the framed protocol, a command
            // gets no output.
            if (r.kind == Response::Kind::Reply &&
                !(r.trickle ? SendTrickled(fd, r.text + "\n", stopping_) : SendAll(fd, r.text + "\n")))
                return;
        }
        // This is checked after complete lines are taken, so only an unterminated tail counts
        // against maxLineBytes.
        if (pending.size() > opt_.maxLineBytes) return;  // no line end in sight: garbage
        if (!WaitReadable(fd)) return;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace qmsim
