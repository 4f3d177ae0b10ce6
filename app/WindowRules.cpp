/*
 * Holds the window's decisions as functions that keep no state and compute only from their
 * arguments. OriginOf reduces an address to its lower-case scheme, host and port; IsWebAddress
 * tests that result for http or https, and DecideNavigation uses both to sort a target. The proxy
 * functions build the browser's setting, match a challenger with the stored proxy and word the
 * warning, while DecideKey maps a key press to an action.
 */
#include "app/WindowRules.h"

#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <cctype>

namespace mirel::cef {

std::string OriginOf(const std::string& url) {
  auto sep = url.find("://");
  if (sep == std::string::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  std::string origin = url.substr(0, end);
  // Scheme and host compare without regard to case.
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // User information is not part of the origin.
  auto at = origin.rfind('@');
  if (at != std::string::npos && at > sep) origin = origin.substr(0, sep + 3) + origin.substr(at + 1);
  return origin;
}

bool IsWebAddress(const std::string& url) {
  const std::string origin = OriginOf(url);
  for (const std::string scheme : {"http://", "https://"}) {
    // A host must follow; blanks and control characters make no address.
    if (origin.rfind(scheme, 0) == 0 && origin.size() > scheme.size())
      return std::none_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  }
  return false;
}

Navigation DecideNavigation(const std::string& target, const std::vector<std::string>& insideOrigins,
                            bool newWindow) {
  if (!newWindow && (target == "about:blank" || target == "about:srcdoc")) return Navigation::Inside;
  // Whole origins, so that a longer host or another port is not taken for the same.
  const std::string origin = OriginOf(target);
  // An address without "://" has an empty origin, and so would such an entry of insideOrigins;
  // without this check the two would count as equal.
  if (!origin.empty()) {
    for (const std::string& inside : insideOrigins)
      if (origin == OriginOf(inside)) return Navigation::Inside;
  }
  return IsWebAddress(target) ? Navigation::Outside : Navigation::Nowhere;
}

ProxyPreference MakeProxyPreference(bool enable, const std::string& host, uint32_t port) {
  if (!enable) return {"system", ""};
  return {"fixed_servers", host + ":" + std::to_string(port)};
}

bool ProxyCredentialsApply(bool enable, bool auth, const std::string& storedHost, uint32_t storedPort,
                           const std::string& requestHost, uint32_t requestPort) {
  if (!enable || !auth) return false;
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  return lower(storedHost) == lower(requestHost) && storedPort == requestPort;
}

std::string ProxyAuthWarning(const std::string& host, uint32_t port) {
  return host + ":" + std::to_string(port) + "プロキシには認証が必要です。\n" +
         "Quorvel Deskのプロキシ設定を確認して下さい。";
}

KeyAction DecideKey(uint32_t keyval, bool control, bool shift, bool devToolsAvailable) {
  // Shift gives the upper-case keyval, but with Caps Lock on it can be the lower-case one, so both
  // count.
  if ((keyval == GDK_KEY_I || keyval == GDK_KEY_i) && control && shift)
    return devToolsAvailable ? KeyAction::DevTools : KeyAction::Swallow;
  if (keyval == GDK_KEY_F5) return devToolsAvailable ? KeyAction::Reload : KeyAction::Swallow;
  return KeyAction::Pass;
}

}  // namespace mirel::cef
