// vxi11sim: a simulated power meter on the VXI-11 protocol. Serves the core
// channel (registered with the portmapper), the abort channel and, on request,
// calls back on the client's interrupt channel. Options:
//   --model CODE      meter model code or name (default 13)
//   --idn TEXT        whole "*IDN?" reply
//   --max-recv N      maxRecvSize announced by create_link (default 4096)
//   --port N          core channel port (default: any free port)
//   --speed X         meter seconds per real second
//   --stepped         the meter clock moves only while the client waits for
//                     an update, so every update is read once on any machine
//   --no-register     do not register with the portmapper
//   --fault KIND@S    a fault of the meter (as qmsim's), e.g. trickle@10
// Prints "vxi11sim ready core=<port> abort=<port>" once it serves.
// A message holding "*OPC" (the command, not the query) raises a service
// request on every link that enabled them, as a meter with *ESE 1;*SRE 32 does.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "sim/MeterModel.h"
#include "sim/SimText.h"

extern "C" {
#include <rpc/pmap_clnt.h>

#include "vxi11.h"
// The rpcgen dispatchers that main registers for the core and abort programs; they decode each
// call and invoke the *_svc handlers below.
void device_core_1(struct svc_req* rqstp, SVCXPRT* transp);
void device_async_1(struct svc_req* rqstp, SVCXPRT* transp);
}

namespace {

// VXI-11 device error codes.
constexpr long kErrNone = 0, kErrInvalidLink = 4, kErrParameter = 5, kErrNoChannel = 6, kErrOutOfResources = 9,
               kErrIoTimeout = 15;
// Request flags tested by write and read: END marks the last chunk of a message, and TermChrSet
// makes read stop at termChar.
constexpr long kFlagEnd = 0x8, kFlagTermChrSet = 0x80;
// Read reason bits, which may be combined. For example, a reply whose last byte is the term
// character gets both CHR and END.
constexpr long kReasonReqCnt = 1, kReasonChr = 2, kReasonEnd = 4;
// A cap of 16 MiB on one buffered incoming message.
constexpr size_t kMaxMessage = 16u << 20;

// State of one link. The link stores its connection's transport, which selects the interrupt
// channel. It holds the bytes of an incoming message not yet ended, the pending reply with a read
// position into it, the service-request settings and the flags read by readstb and read.
struct Link {
    SVCXPRT* xprt = nullptr;
    std::string in;
    std::string out;
    size_t outPos = 0;
    bool srqEnabled = false;
    std::string handle;
    bool rqs = false;
    bool trickle = false;  // the meter's link stalls: one byte per read
};

// Global server state; svc_run calls every handler on one thread, so nothing here is locked.
std::unique_ptr<qmsim::MeterModel> g_model;
std::map<long, Link> g_links;
std::map<SVCXPRT*, CLIENT*> g_intr;
// Link ids grow without reuse, so a destroyed link's id stays invalid.
long g_nextLid = 1;
// Only announced to the client in create_link; the server itself never limits a write by it.
unsigned long g_maxRecv = 4096;
unsigned short g_abortPort = 0;
bool g_registered = false;

// A reply carrying the unknown-link error.
template <class Resp>
Resp* InvalidLink(Resp& r) {
    r.error = kErrInvalidLink;
    return &r;
}

// Pointers into a std::map stay valid until that entry is erased, so handlers may keep one for the
// length of a call.
Link* FindLink(long lid) {
    auto it = g_links.find(lid);
    return it == g_links.end() ? nullptr : &it->second;
}

// Does nothing unless this link's connection has created an interrupt channel. The handle points
// into the link's own string, which outlives the call.
void SendSrq(Link& link) {
    auto it = g_intr.find(link.xprt);
    if (it == g_intr.end()) return;
    Device_SrqParms p{};
    p.handle.handle_len = static_cast<u_int>(link.handle.size());
    p.handle.handle_val = link.handle.data();
    timeval zero{0, 0};
    // One-way call: a zero time-out sends the record and returns at once.
    clnt_call(it->second, device_intr_srq, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_Device_SrqParms)),
              reinterpret_cast<caddr_t>(&p), reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void)), nullptr, zero);
}

// True if any "*OPC" is not followed by '?', including one at the very end. "*OPC?" gives false;
// "*RST;*OPC" and "*OPC?;*OPC" give true.
bool RaisesSrq(const std::string& msg) {
    for (size_t at = msg.find("*OPC"); at != std::string::npos; at = msg.find("*OPC", at + 1)) {
        if (at + 4 >= msg.size() || msg[at + 4] != '?') return true;
    }
    return false;
}

// Swapping the message out leaves link.in empty for the next one. Only a reply replaces the
// output, and it resets the read position, so an older unread reply is lost. The trickle flag is
// taken from every response.
void HandleMessage(Link& link) {
    std::string msg;
    msg.swap(link.in);
    qmsim::Response r = g_model->Process(msg);
    link.trickle = r.trickle;
    if (r.kind == qmsim::Response::Kind::Reply) {
        link.out = r.text + "\n";
        link.outPos = 0;
    }
    // The request goes to every link that enabled service requests, not only the link that sent
    // the message.
    if (RaisesSrq(msg)) {
        for (auto& [lid, l] : g_links) {
            if (!l.srqEnabled) continue;
            l.rqs = true;
            SendSrq(l);
        }
    }
}

void Unregister() {
    if (g_registered) pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
}

// Only _exit here: the registration stays with the portmapper until the next start's pmap_unset
// removes it.
void OnSignal(int) {
    // Nothing else is safe here; the next start clears the registration.
    _exit(0);
}

int BadValue(const std::string& option) {
    std::fprintf(stderr, "vxi11sim: bad value for %s\n", option.c_str());
    return 2;
}

// Port 0 lets the kernel choose, and getsockname reads back the chosen port into *bound.
// SO_REUSEADDR allows a restart on a fixed port without waiting for old connections to time out.
int ListenTcp(unsigned short port, unsigned short* bound) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    sa.sin_port = htons(port);
    socklen_t l = sizeof sa;
    // libtirpc does not listen() on a socket it is handed.
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &l) != 0) {
        close(fd);
        return -1;
    }
    *bound = ntohs(sa.sin_port);
    return fd;
}

}  // namespace

extern "C" {

Create_LinkResp* create_link_1_svc(Create_LinkParms* argp, struct svc_req* rqstp) {
    // rpcgen-style handlers return a pointer to a static reply, which must stay valid until the
    // dispatcher has encoded it. Hence every handler uses statics and resets them per call.
    static Create_LinkResp r;
    r = {};
    (void)argp;
    long lid = g_nextLid++;
    // The link is bound to the connection it was created on.
    g_links[lid].xprt = rqstp->rq_xprt;
    r.error = kErrNone;
    r.lid = lid;
    r.abortPort = g_abortPort;
    r.maxRecvSize = g_maxRecv;
    return &r;
}

Device_WriteResp* device_write_1_svc(Device_WriteParms* argp, struct svc_req*) {
    static Device_WriteResp r;
    r = {};
    Link* link = FindLink(argp->lid);
    if (link == nullptr) return InvalidLink(r);
    // Adding past the cap discards the whole partial message, not just this chunk, and the client
    // must start again.
    if (link->in.size() + argp->data.data_len > kMaxMessage) {
        link->in.clear();
        r.error = kErrOutOfResources;
        return &r;
    }
    link->in.append(argp->data.data_val, argp->data.data_len);
    r.size = argp->data.data_len;
    // Without END the chunk only accumulates; a message is processed once, when its last chunk
    // arrives.
    if (argp->flags & kFlagEnd) HandleMessage(*link);
    return &r;
}

Device_ReadResp* device_read_1_svc(Device_ReadParms* argp, struct svc_req*) {
    static Device_ReadResp r;
    // A static string holds the bytes, because the reply points into it after this function
    // returns.
    static std::string data;
    r = {};
    data.clear();
    Link* link = FindLink(argp->lid);
    if (link == nullptr) return InvalidLink(r);
    size_t avail = link->out.size() - link->outPos;
    // With nothing to read the call fails at once with a time-out error; it never waits for a
    // reply.
    if (avail == 0) {
        r.error = kErrIoTimeout;
        return &r;
    }
    size_t n = std::min<size_t>(avail, argp->requestSize);
    // A trickling link gives at most one byte per call, after a fixed pause.
    if (link->trickle) {
        n = std::min<size_t>(n, 1);
        usleep(qmsim::kTrickleGapMs * 1000);
    }
    // Cuts the chunk just after the first term character within it. For "1.23\n" with term
    // character '\n' and size 8, the chunk is all 5 bytes, with CHR and END set.
    if (argp->flags & kFlagTermChrSet) {
        const void* hit = std::memchr(link->out.data() + link->outPos, static_cast<unsigned char>(argp->termChar), n);
        if (hit != nullptr) {
            n = static_cast<size_t>(static_cast<const char*>(hit) - (link->out.data() + link->outPos)) + 1;
            r.reason |= kReasonChr;
        }
    }
    data.assign(link->out, link->outPos, n);
    link->outPos += n;
    // A drained reply is cleared. Otherwise REQCNT is set when exactly the requested count was
    // given. For example, size 3 on "1.23\n" gives "1.2" with REQCNT; the next read gives "3\n"
    // with END.
    if (link->outPos == link->out.size()) {
        r.reason |= kReasonEnd;
        link->out.clear();
        link->outPos = 0;
    } else if (n == argp->requestSize) {
        r.reason |= kReasonReqCnt;
    }
    r.data.data_len = static_cast<u_int>(data.size());
    r.data.data_val = data.data();
    return &r;
}

Device_ReadStbResp* device_readstb_1_svc(Device_GenericParms* argp, struct svc_req*) {
    static Device_ReadStbResp r;
    r = {};
    Link* link = FindLink(argp->lid);
    if (link == nullptr) return InvalidLink(r);
    unsigned char stb = link->outPos < link->out.size() ? 0x10 : 0x00;  // MAV
    if (link->rqs) stb |= 0x60;                                          // RQS and ESB
    // Reading the status clears the request, so a second read shows at most MAV until another
    // "*OPC" arrives.
    link->rqs = false;
    r.stb = stb;
    return &r;
}

// Answers with success for a known link and with the unknown-link error otherwise; this check is
// all that trigger, remote, local, lock, unlock and abort do.
static Device_Error* GenericOk(long lid) {
    static Device_Error r;
    r.error = FindLink(lid) != nullptr ? kErrNone : kErrInvalidLink;
    return &r;
}

Device_Error* device_trigger_1_svc(Device_GenericParms* argp, struct svc_req*) { return GenericOk(argp->lid); }

Device_Error* device_clear_1_svc(Device_GenericParms* argp, struct svc_req*) {
    // Clear drops buffered input and the pending reply, but keeps the service-request settings and
    // any raised request.
    if (Link* link = FindLink(argp->lid)) {
        link->in.clear();
        link->out.clear();
        link->outPos = 0;
    }
    return GenericOk(argp->lid);
}

Device_Error* device_remote_1_svc(Device_GenericParms* argp, struct svc_req*) { return GenericOk(argp->lid); }
Device_Error* device_local_1_svc(Device_GenericParms* argp, struct svc_req*) { return GenericOk(argp->lid); }
Device_Error* device_lock_1_svc(Device_LockParms* argp, struct svc_req*) { return GenericOk(argp->lid); }
Device_Error* device_unlock_1_svc(Device_Link* argp, struct svc_req*) { return GenericOk(*argp); }

Device_Error* device_enable_srq_1_svc(Device_EnableSrqParms* argp, struct svc_req*) {
    static Device_Error r;
    Link* link = FindLink(argp->lid);
    if (link == nullptr) return InvalidLink(r);
    link->srqEnabled = argp->enable != 0;
    // The handle is copied because the arguments are freed after the call, and SendSrq later needs
    // it.
    link->handle.assign(argp->handle.handle_val != nullptr ? argp->handle.handle_val : "", argp->handle.handle_len);
    r.error = kErrNone;
    return &r;
}

Device_DocmdResp* device_docmd_1_svc(Device_DocmdParms* argp, struct svc_req*) {
    static Device_DocmdResp r;
    static std::string echo;
    r = {};
    if (FindLink(argp->lid) == nullptr) return InvalidLink(r);
    // Every docmd is answered by echoing its input, whatever the command number.
    echo.assign(argp->data_in.data_in_val != nullptr ? argp->data_in.data_in_val : "", argp->data_in.data_in_len);
    r.data_out.data_out_len = static_cast<u_int>(echo.size());
    r.data_out.data_out_val = echo.data();
    return &r;
}

Device_Error* destroy_link_1_svc(Device_Link* argp, struct svc_req*) {
    static Device_Error r;
    // The connection's interrupt channel is not touched; it belongs to the connection, not the
    // link.
    r.error = g_links.erase(*argp) != 0 ? kErrNone : kErrInvalidLink;
    return &r;
}

Device_Error* create_intr_chan_1_svc(Device_RemoteFunc* argp, struct svc_req* rqstp) {
    static Device_Error r;
    // Only TCP interrupt channels can be made.
    if (argp->progFamily != DEVICE_TCP) {
        r.error = kErrParameter;
        return &r;
    }
    // A second create on the same connection replaces the earlier client.
    auto old = g_intr.find(rqstp->rq_xprt);
    if (old != g_intr.end()) {
        clnt_destroy(old->second);
        g_intr.erase(old);
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    // hostAddr arrives in host order and is converted for the socket address.
    sa.sin_addr.s_addr = htonl(static_cast<uint32_t>(argp->hostAddr));
    sa.sin_port = htons(argp->hostPort);
    int sock = RPC_ANYSOCK;
    CLIENT* c = clnttcp_create(&sa, argp->progNum, argp->progVers, &sock, 0, 0);
    if (c == nullptr) {
        r.error = kErrNoChannel;
        return &r;
    }
    g_intr[rqstp->rq_xprt] = c;
    r.error = kErrNone;
    return &r;
}

Device_Error* destroy_intr_chan_1_svc(void*, struct svc_req* rqstp) {
    static Device_Error r;
    auto it = g_intr.find(rqstp->rq_xprt);
    if (it == g_intr.end()) {
        r.error = kErrNoChannel;
        return &r;
    }
    clnt_destroy(it->second);
    g_intr.erase(it);
    r.error = kErrNone;
    return &r;
}

Device_Error* device_abort_1_svc(Device_Link* argp, struct svc_req*) { return GenericOk(*argp); }

// The interrupt program is the client's side; the server never serves it.
void* device_intr_srq_1_svc(Device_SrqParms*, struct svc_req*) { return nullptr; }

}  // extern "C"

namespace {
// Printed by --help; it repeats the option list in the file's opening comment.
const char kUsage[] =
    "Usage: vxi11sim [options]\n"
    "Simulated QM power meter serving the meter's command set over VXI-11.\n"
    "It registers its core channel with the local portmapper, so rpcbind must be\n"
    "running (as root: rpcbind) unless --no-register is given.\n"
    "\n"
    "  --model M           model code 0..34 or a model name, as qmsim's (default 13)\n"
    "  --idn TEXT          whole reply to *IDN?\n"
    "  --max-recv N        maxRecvSize announced by create_link (default 4096)\n"
    "  --port N            core channel port (default: any free port)\n"
    "  --speed F           meter seconds per real second (default 1)\n"
    "  --stepped           the meter clock moves only while the client waits for an\n"
    "                      update, so every update is read once on any machine\n"
    "  --no-register       do not register with the portmapper: only for a client\n"
    "                      given the --port (busgate asks the portmapper)\n"
    "  --fault KIND@S      a fault of the meter, as qmsim's (e.g. trickle@10)\n"
    "  --help              this text\n"
    "\n"
    "vxi11sim prints \"vxi11sim ready core=<port> abort=<port>\" once it serves and\n"
    "stops on SIGINT or SIGTERM.\n";
}  // namespace

int main(int argc, char** argv) {
    qmsim::MeterOptions opts;
    unsigned short port = 0;
    bool doRegister = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        long long n = 0;
        // Takes the option's value, or ends the program with status 2 when the option is the last
        // argument.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vxi11sim: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--model") {
            auto code = qmsim::ModelCodeFromText(next());
            if (!code) {
                std::fprintf(stderr, "vxi11sim: unknown model\n");
                return 2;
            }
            opts.modelCode = *code;
        } else if (a == "--idn") {
            opts.idnText = next();
        } else if (a == "--max-recv") {
            // A value that does not parse must not quietly become 0.
            if (!qmsim::ParseInt(next(), 1, 0xFFFFFFFFLL, n)) return BadValue(a);
            g_maxRecv = static_cast<unsigned long>(n);
        } else if (a == "--port") {
            if (!qmsim::ParseInt(next(), 0, 65535, n)) return BadValue(a);
            port = static_cast<unsigned short>(n);
        } else if (a == "--speed") {
            if (!qmsim::ParseDouble(next(), opts.speed) || opts.speed <= 0) return BadValue(a);
        } else if (a == "--stepped") {
            opts.stepped = true;
        } else if (a == "--no-register") {
            doRegister = false;
        } else if (a == "--fault") {
            qmsim::Fault f;
            std::string why;
            if (!qmsim::ParseFault(next(), f, why)) {
                std::fprintf(stderr, "vxi11sim: %s\n", why.c_str());
                return 2;
            }
            opts.faults.push_back(f);
        } else {
            std::fprintf(stderr, "vxi11sim: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // Ignoring SIGPIPE makes writes to a client that has gone fail with an error instead of ending
    // the server.
    signal(SIGPIPE, SIG_IGN);
    g_model = std::make_unique<qmsim::MeterModel>(opts);

    unsigned short corePort = 0;
    int cs = ListenTcp(port, &corePort);
    // The abort channel always takes a free port and is only made known through create_link's
    // abortPort.
    int as = ListenTcp(0, &g_abortPort);
    if (cs < 0 || as < 0) {
        std::perror("vxi11sim: listen");
        return 1;
    }
    // Both transports are built on sockets that are already listening, which keeps the ports
    // chosen above.
    SVCXPRT* core = svctcp_create(cs, 0, 0);
    SVCXPRT* abortx = svctcp_create(as, 0, 0);
    if (core == nullptr || abortx == nullptr) {
        std::fprintf(stderr, "vxi11sim: cannot create the RPC transports\n");
        return 1;
    }
    if (doRegister) {
        // Removes a registration left by an earlier run that ended by signal, so svc_register does
        // not fail.
        pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        if (!svc_register(core, DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1, IPPROTO_TCP)) {
            std::fprintf(stderr, "vxi11sim: cannot register with the portmapper (is rpcbind running?)\n");
            return 1;
        }
        g_registered = true;
    } else if (!svc_register(core, DEVICE_CORE, DEVICE_CORE_VERSION, device_core_1, 0)) {
        return 1;
    }
    if (!svc_register(abortx, DEVICE_ASYNC, DEVICE_ASYNC_VERSION, device_async_1, 0)) return 1;
    // Handlers are installed only after registration, so a signal never leaves a registration that
    // this run made unnoticed.
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    std::printf("vxi11sim ready core=%u abort=%u\n", corePort, g_abortPort);
    // Flushed so that a parent reading a pipe sees the ready line before the server blocks.
    std::fflush(stdout);
    // svc_run returns only on failure, so reaching the next line means an error exit with status
    // 1.
    svc_run();
    Unregister();
    return 1;
}
