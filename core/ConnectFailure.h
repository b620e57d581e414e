#pragma once
// Why a connection to the meter failed, as a value the driver keeps and the
// operator's text built from it: the cause comes from busgate's open result
// (xLnk code, backend detail, socket error, step), never from a text.
#include <string>

#include "busgate.h"

namespace connectfail {

enum class Cause {
    None,
    NoAnswer,       // nothing within the time-out
    Refused,        // nobody listens there
    Unreachable,    // no route from this computer to the address
    LoginRefused,   // the meter refused the user name or password
    Closed,         // the peer closed the connection before the login ended
    NoSuchHost,
    BadAddress,     // the address text itself is wrong
    NoDevice,       // no instrument at that address (GPIB, USB, RS-232)
    WrongFamily,    // a meter answered, but the identification refused it
    NotIdentified,  // connected, but the identification failed
    Other,
};

struct Failure {
    Cause cause = Cause::None;
    LnkOpenFailure open{};  // busgate's report of a failed open
};

// The cause of a failed open on a wire; an open report without a code (an
// older library) still gives the cause its code alone tells.
Cause Classify(int wire, const LnkOpenFailure& open);

// One line naming the cause; user is the login name (wire 4), "" otherwise.
std::string CauseLine(const Failure& f, const std::string& user);

// The address as the operator may see it: never the password. A wire-4
// address shows its user only where busgate would read it as one.
std::string AddressLine(int wire, const std::string& address);

// The login name in a wire-4 address ("host,user,pw" or "host,port,user,pw");
// "" when the address does not split that way.
std::string LoginUser(int wire, const std::string& address);

// The connection's opening time-out in seconds (the driver's open).
inline constexpr int kOpenTimeoutSeconds = 5;

}  // namespace connectfail
