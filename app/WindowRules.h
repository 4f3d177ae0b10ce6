#pragma once

// Decisions of the browser window that do not need a window: which popups
// stay inside the program, the proxy the browser uses, which proxy gets the
// stored credentials, and what a key does.

#include <cstdint>
#include <string>
#include <vector>

namespace mirel::cef {

// "scheme://host[:port]" of an address; empty when it has no "://".
std::string OriginOf(const std::string& url);

// Where a navigation of the program's views, or a new window they ask for,
// goes. Inside: the address is on one of `insideOrigins` (the internal
// origin, and the start address's origin when a developer start address is
// in use); a frame may also show about:blank and about:srcdoc, which carry no
// address of their own (a new window may not). Outside: any other http or
// https address, which goes to the system browser (the rule of
// app.openBrowser). Nowhere: every other address (file:, data:, other
// schemes, other hosts or ports of the page scheme).
enum class Navigation { Inside, Outside, Nowhere };
Navigation DecideNavigation(const std::string& target, const std::vector<std::string>& insideOrigins,
                            bool newWindow);

// True for the addresses the system browser may be given: http and https.
bool IsWebAddress(const std::string& url);

struct ProxyPreference {
  std::string mode;    // "fixed_servers" or "system"
  std::string server;  // "host:port" or empty
};
ProxyPreference MakeProxyPreference(bool enable, const std::string& host, uint32_t port);

// The stored credentials are given only to the configured proxy: proxy use
// and authentication on, and the challenger's host and port equal the stored.
bool ProxyCredentialsApply(bool enable, bool auth, const std::string& storedHost, uint32_t storedPort,
                           const std::string& requestHost, uint32_t requestPort);

// Warning shown when a proxy asks for credentials that are not stored.
std::string ProxyAuthWarning(const std::string& host, uint32_t port);

enum class KeyAction { Pass, DevTools, Reload, Swallow };
// Ctrl+Shift+I opens the developer tools and F5 reloads, both only with the
// developer-tools marker; F5 is swallowed without it. Other modifiers are ignored.
KeyAction DecideKey(uint32_t keyval, bool control, bool shift, bool devToolsAvailable);

}  // namespace mirel::cef
