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

// The origin's parts, parsed once per thread for the origin last asked
// about (a program checks every message against the same one).
const Parts* OriginParts(const std::string& origin) {
  struct Cache {
    bool filled = false;
    std::string origin;
    Parts parts;
    bool ok = false;
  };
  thread_local Cache cache;
  if (!cache.filled || cache.origin != origin) {
    cache.parts = Parts();
    cache.ok = Split(origin, cache.parts);
    cache.origin = origin;
    cache.filled = true;
  }
  return cache.ok ? &cache.parts : nullptr;
}

}  // namespace

bool IsSameOrigin(const std::string& uri, const std::string& origin) {
  // The answers for the last few addresses asked about are kept as well: a
  // query is checked by its document's address and origin, its view's and its
  // frame's address, mostly the same few texts each time.
  struct Answer {
    std::string uri, origin;
    bool same = false;
  };
  constexpr size_t kKept = 4;
  thread_local Answer kept[kKept];
  thread_local size_t filled = 0, next = 0;
  for (size_t i = 0; i < filled; ++i)
    if (kept[i].uri == uri && kept[i].origin == origin) return kept[i].same;
  Parts a;
  const Parts* b = Split(uri, a) ? OriginParts(origin) : nullptr;
  const bool same = b && a.scheme == b->scheme && a.host == b->host && a.port == b->port;
  kept[next] = Answer{uri, origin, same};
  next = (next + 1) % kKept;
  if (filled < kKept) ++filled;
  return same;
}

const std::string& InternalOrigin() {
  static const std::string origin = kInternalOrigin;
  return origin;
}

}  // namespace mirel::cef
