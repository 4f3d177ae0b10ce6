// Answers requests on the program's page scheme from the page archives
// ("<name>.appres" beside the executable) or from folders of the same name.
//
// This part knows nothing of the browser: it maps a request URL to a
// response (status, MIME type, body or file). The browser glue lives in
// ResourceScheme.h. Used from one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/resource/ZipLoader.h"

namespace quorvel::resource {

// Parts of a start URL "<scheme>://<host>/<root>/...". Each is set only when
// the URL has the separator that ends it.
struct BaseUrl {
  std::string scheme;
  std::string host;
  std::string root;  // first path segment: the default archive
};
BaseUrl ParseBaseUrl(const std::string& url);

// Drops the fragment (from the first "#") and then the query (from the first "?").
std::string CutQueryAndFragment(const std::string& url);

// Turns every %XX escape into the byte XX; other text stays as it is.
// Malformed escapes are kept literally.
std::string PercentDecode(const std::string& text);

// Splits a decoded URL into archive name and path inside it. On the base's
// host, the request goes to the root archive, with or without the root
// segment, when its path is longer than the root; otherwise the first path
// segment names the archive. False when the URL has no archive segment.
bool SplitUrl(const std::string& url, const BaseUrl& base, std::string& archive, std::string& path);

// True when `path` (decoded, relative to an archive or its folder) stays
// inside it: no "..", no backslash, no NUL, not absolute, no drive prefix.
bool IsSafeResourcePath(const std::string& path);

// MIME type of a file extension (without the dot, compared without regard to
// case); empty when unknown.
std::string MimeTypeForExtension(const std::string& extension);
// Text after the last dot of the last path segment; empty when there is none.
std::string GetFileExtension(const std::string& path);

// Escapes &, <, >, " and ' for HTML text.
std::string HtmlEscape(const std::string& text);

struct Response {
  int status = 200;
  std::string statusText = "OK";
  std::string mimeType;  // may be empty (archive entry of unknown type)
  std::vector<uint8_t> body;
};

inline constexpr char kNotFoundText[] = "resource not found.";

// Content security policy sent with every answer of the page scheme: the
// pages load scripts, styles, images, fonts, frames and data from the
// internal origin only, run no inline script or eval'd text, embed no
// plug-ins, and can be framed only by pages of that origin.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; object-src 'none'; base-uri 'self'; "
    "form-action 'self'; frame-ancestors 'self'";

class ResourceResolver {
 public:
  // Opens every "*.appres" file of `programFolder`; archives that cannot be
  // opened are skipped. `startUrl` gives scheme, host and root.
  ResourceResolver(std::string programFolder, const std::string& startUrl);

  // Answers one request URL (as the browser reports it).
  Response Resolve(const std::string& url);

  // The reader of archive `name` (ASCII letters compared without case), or null.
  std::shared_ptr<zip::ZipLoader> FindArchive(const std::string& name) const;

  static Response NotFound(const std::string& url);

 private:
  bool ReadFromArchive(zip::ZipLoader& reader, std::string path, Response& out);
  bool ReadFromFile(const std::string& archive, std::string path, Response& out);

  std::string folder_;
  BaseUrl base_;
  std::map<std::string, std::shared_ptr<zip::ZipLoader>> archives_;
};

}  // namespace quorvel::resource
