// Origin checks: the bridge serves only pages of the program's own origin.
#pragma once

#include <string>

namespace mirel::cef {

// True when `uri` has exactly the scheme, host and port of `origin`
// ("scheme://host[:port]"); scheme and host compare without case.
bool IsSameOrigin(const std::string& uri, const std::string& origin);

// The program's internal origin ("app://<internal host>").
const std::string& InternalOrigin();

}  // namespace mirel::cef
