// Origin checks: the bridge serves only pages of the program's own origin.
#pragma once

#include <string>

namespace mirel::cef {

// Pages are served on one scheme under one host name that exists only inside
// the program; it is never looked up on a network.
// URI scheme the page archives are served on ("app://<host>/<program>/index.html").
inline constexpr char kScheme[] = "app";

// The one internal host name; the start URL and the scheme handler use it.
inline constexpr char kInternalHost[] = "quorvel.local";

// "app://quorvel.local" - origin of every page the program serves itself.
inline constexpr char kInternalOrigin[] = "app://quorvel.local";

// True when `uri` has exactly the scheme, host and port of `origin`
// ("scheme://host[:port]"); scheme and host compare without case.
bool IsSameOrigin(const std::string& uri, const std::string& origin);

// The program's internal origin ("app://<internal host>").
const std::string& InternalOrigin();

}  // namespace mirel::cef
