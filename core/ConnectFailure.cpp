/*
 * Turns a failed open's report into a Cause and builds the operator's text lines from it. Classify
 * tests the report in a fixed order: no code, then a socket error, then the login step, then the
 * wire-4 detail values, then the code itself. AddressLine and LoginUser share SplitEther, so the
 * address line and the login name agree on where the user field is. Neither of them ever outputs
 * the password field.
 */
#include "core/ConnectFailure.h"

#include <cerrno>
#include <vector>

#include "core/NumberText.h"

namespace connectfail {

namespace {

// WinSock numbers of the socket errors an open reports.
constexpr int kWsaTimedOut = 10060;
// The WinSock numbers sit beside the POSIX errno values in FromSocketError, so one switch handles
// reports from either platform.
constexpr int kWsaRefused = 10061;
constexpr int kWsaHostUnreachable = 10065;
constexpr int kWsaNetUnreachable = 10051;
constexpr int kWsaReset = 10054;

// Ethernet detail errors of a failed open.
constexpr int kDetailAddress = 1;
constexpr int kDetailHost = 5;

// Splits at every comma and keeps empty fields: "" gives one empty field and "a,,b" gives three.
// The result always has at least one element, so Fields(address)[0] is always valid.
std::vector<std::string> Fields(const std::string& text) {
    std::vector<std::string> out(1);
    for (char c : text) {
        if (c == ',')
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

// A wire-4 address split as busgate splits it: host, port, user; false when
// busgate refuses it, since then no field after the host is known to be
// anything but part of the password.
bool SplitEther(const std::string& address, std::string& host, std::string& port, std::string& user) {
    const std::vector<std::string> f = Fields(address);
    // Three fields are read as host,user,password and four as host,port,user,password. Any other
    // count is refused.
    if (f.size() != 3 && f.size() != 4) return false;
    host = f[0];
    if (f.size() == 3) {
        // The port used when the address has none.
        port = "10001";
        user = f[1];
        return true;
    }
    // A port whose leading integer is a multiple of 65536, such as 0 or 65536, is refused.
    if (numtext::ParseLeadingInt(f[1]) % 65536 == 0) return false;
    port = f[1];
    user = f[2];
    return true;
}

Cause FromSocketError(int systemError) {
    switch (systemError) {
    case kWsaTimedOut: return Cause::NoAnswer;
    case kWsaHostUnreachable:
    case kWsaNetUnreachable:
    case EHOSTUNREACH:
    case ENETUNREACH: return Cause::Unreachable;
    case kWsaRefused: return Cause::Refused;
    case kWsaReset: return Cause::Closed;
    default: return Cause::Other;
    }
}

}  // namespace

Cause Classify(int wire, const LnkOpenFailure& open) {
    if (open.code == 0) return Cause::None;
    // A socket error decides the cause before the code, the login step or the detail are looked
    // at.
    if (open.systemError != 0) return FromSocketError(open.systemError);
    if (open.step == LNK_OPEN_STEP_LOGIN) return Cause::LoginRefused;
    if (wire == 4 && open.detail == kDetailHost) return Cause::NoSuchHost;
    if (wire == 4 && open.detail == kDetailAddress) return Cause::BadAddress;
    switch (open.code) {
    case XLNK_TIMEOUT: return Cause::NoAnswer;
    // On wire 8 a connect failure means refused; on every other wire it means no device.
    case XLNK_CONNECT: return wire == 8 ? Cause::Refused : Cause::NoDevice;
    case XLNK_NO_DEVICE: return Cause::NoDevice;
    case XLNK_PARAMETER: return Cause::BadAddress;
    default: return Cause::Other;
    }
}

// Other falls through to a line built from the raw numbers, for example code 3 with detail 5 gives
// "Cause: communication library error 3, detail 5."
std::string CauseLine(const Failure& f, const std::string& user) {
    const std::string seconds = std::to_string(kOpenTimeoutSeconds);
    switch (f.cause) {
    case Cause::None: return "";
    case Cause::NoAnswer: return "Cause: no answer within the time-out (" + seconds + " s).";
    case Cause::Refused: return "Cause: connection refused (nothing listens at this address and port).";
    case Cause::Unreachable: return "Cause: the address cannot be reached from this computer (no route to host).";
    case Cause::LoginRefused:
        // The anonymous user gets its own wording instead of a hint about a wrong password.
        return user == "anonymous" ? "Cause: login refused (the meter does not accept an anonymous login)."
                                   : "Cause: login refused (wrong user name or password for \"" + user + "\").";
    case Cause::Closed: return "Cause: the other end closed the connection before the login was done.";
    case Cause::NoSuchHost: return "Cause: no such host.";
    case Cause::BadAddress: return "Cause: the address is not valid for this interface.";
    case Cause::NoDevice: return "Cause: no instrument answers at this address.";
    case Cause::WrongFamily: return "";  // the identification's own text says it
    case Cause::NotIdentified: return "Cause: the meter did not identify itself.";
    case Cause::Other: break;
    }
    std::string line = "Cause: communication library error " + std::to_string(f.open.code);
    if (f.open.detail != 0) line += ", detail " + std::to_string(f.open.detail);
    if (f.open.systemError != 0) line += ", system error " + std::to_string(f.open.systemError);
    if (f.open.step == LNK_OPEN_STEP_LOGIN) line += ", during the login";
    return line + ".";
}

std::string AddressLine(int wire, const std::string& address) {
    // On wires other than 4 the address is shown whole.
    if (wire != 4) return "Address tried: " + address;
    std::string host, port, user;
    // When the split is refused, only the first field is shown, since any later field might be
    // part of the password.
    if (!SplitEther(address, host, port, user)) return "Address tried: " + Fields(address)[0];
    return "Address tried: " + host + ":" + port + ", user " + user;
}

std::string LoginUser(int wire, const std::string& address) {
    std::string host, port, user;
    // Gives "" on other wires and for addresses SplitEther refuses.
    return wire == 4 && SplitEther(address, host, port, user) ? user : "";
}

}  // namespace connectfail
