#pragma once

// Decisions of the browser window that do not need a window: which popups
// stay inside the program, the proxy the browser uses, which proxy gets the
// stored credentials, and what a key does.

#include <cstdint>
#include <string>

namespace mirel::cef {

// "scheme://host[:port]" of an address; empty when it has no "://".
std::string OriginOf(const std::string& url);

// True when a popup to `target` opens as a window of the program: its scheme,
// host and port equal the main page's. A main address without "://" or
// without a "/" after the host lets every popup open.
bool PopupStaysInside(const std::string& mainUrl, const std::string& target);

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
