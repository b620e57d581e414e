/*
 * Runs the driver's device search and, for VXI-11, first works out the broadcast address that
 * search needs. Search copies at most kMaxEntries results into entries and into the caller's
 * array. GetLocalAddressAndMask picks one local IPv4 interface, and BroadcastOf sets all host bits
 * of that interface's address.
 */
#include "core/DeviceSearch.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/QMConnect.h"

DeviceSearch::DeviceSearch(QMConnect& driver) : driver_(driver) {}

bool DeviceSearch::Search(DeviceListEntry* out, int* count) {
    std::string broadcast;
    // Only VXI-11 needs a broadcast address. If none can be found the search fails before the
    // driver is called, and other wires pass an empty string.
    if (driver_.wire == WireVxi11) {
        broadcast = GetBroadcastAddress();
        if (broadcast.empty()) return false;
    }
    this->count = 0;
    const bool ok = driver_.SearchDevices(entries, &this->count, broadcast);
    // Clamped to 0..127 so the copy below stays within entries and within the caller's 127-entry
    // array.
    if (this->count < 0) this->count = 0;
    if (this->count > kMaxEntries) this->count = kMaxEntries;
    if (count) *count = this->count;
    if (out)
        for (int i = 0; i < this->count; ++i) out[i] = entries[i];
    return ok;
}

std::string DeviceSearch::BroadcastOf(const LocalAddress& a) {
    const uint32_t b = a.address | ~a.mask;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (b >> 24) & 0xFFu, (b >> 16) & 0xFFu, (b >> 8) & 0xFFu,
                  b & 0xFFu);
    return text;
}

std::string DeviceSearch::GetBroadcastAddress() {
    LocalAddress a;
    if (!GetLocalAddressAndMask(a)) return "";
    return BroadcastOf(a);
}

const char* DeviceSearch::AddressToString(int family, const void* address, char* text, size_t size) {
    if (!address || !text || size == 0) return nullptr;
    return inet_ntop(family, address, text, static_cast<socklen_t>(size));
}

bool DeviceSearch::GetLocalAddressAndMask(LocalAddress& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    struct Candidate { uint32_t address, mask; bool up, loopback; };
    Candidate interfaces[20];
    int n = 0;
    // At most 20 IPv4 interfaces are kept; any after that are ignored.
    for (ifaddrs* i = list; i && n < 20; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
        // Stored in host byte order, so the comparisons below and BroadcastOf can use plain
        // integers.
        interfaces[n++] = {ntohl(a->sin_addr.s_addr), ntohl(m->sin_addr.s_addr), (i->ifa_flags & IFF_UP) != 0,
                           (i->ifa_flags & IFF_LOOPBACK) != 0};
    }
    freeifaddrs(list);

    // The interface that carries the host's own address. A name that
    // resolves to the loopback interface says nothing about the network:
    // then the first interface that is up and not the loopback one is used,
    // as also for names that resolve to an address no interface carries
    // (127.0.1.1). The loopback interface is the last resort.
    bool found = false;
    int loopback = -1;
    char host[257] = {};
    // One byte is held back and the array is zeroed, so the name stays terminated even if it was
    // cut short.
    if (gethostname(host, sizeof host - 1) == 0) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &res) == 0) {
            for (addrinfo* r = res; r; r = r->ai_next) {
                if (r->ai_family != AF_INET) continue;
                const uint32_t addr = ntohl(reinterpret_cast<const sockaddr_in*>(r->ai_addr)->sin_addr.s_addr);
                if (addr == 0) continue;
                for (int k = 0; k < n; ++k) {
                    if (interfaces[k].address != addr) continue;
                    if (interfaces[k].loopback) {
                        loopback = k;
                    } else {
                        out.address = addr;
                        out.mask = interfaces[k].mask;
                        found = true;
                    }
                    break;
                }
                // The loop stops after the first IPv4 address whether or not an interface matched
                // it.
                break;  // only the first resolved IPv4 address is the host's
            }
            freeaddrinfo(res);
        }
    }
    for (int k = 0; k < n && !found; ++k) {
        // An interface with a zero mask is skipped, since it gives no network to broadcast on.
        if (interfaces[k].up && !interfaces[k].loopback && interfaces[k].mask != 0) {
            out.address = interfaces[k].address;
            out.mask = interfaces[k].mask;
            found = true;
        }
    }
    // The loopback interface is used only when the host name resolved to it and no other interface
    // qualified.
    if (!found && loopback >= 0) {
        out.address = interfaces[loopback].address;
        out.mask = interfaces[loopback].mask;
        found = true;
    }
    return found;
}
