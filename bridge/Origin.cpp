#include "bridge/Origin.h"

#include <glib.h>

namespace mirel::cef {

namespace {

struct Parts {
  std::string scheme, host;
  int port = -1;
};

bool Split(const std::string& uri, Parts& out) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  bool ok = scheme && host && *host;
  if (ok) {
    gchar* s = g_ascii_strdown(scheme, -1);
    gchar* h = g_ascii_strdown(host, -1);
    out.scheme = s;
    out.host = h;
    g_free(s);
    g_free(h);
    out.port = g_uri_get_port(parsed);
  }
  g_uri_unref(parsed);
  return ok;
}

}  // namespace

bool IsSameOrigin(const std::string& uri, const std::string& origin) {
  Parts a, b;
  if (!Split(uri, a) || !Split(origin, b)) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

const std::string& InternalOrigin() {
  static const std::string origin = kInternalOrigin;
  return origin;
}

}  // namespace mirel::cef
