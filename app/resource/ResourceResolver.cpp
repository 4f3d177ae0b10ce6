/*
 * Turns a request URL into a response with a status, a MIME type and a body. The constructor opens
 * the archives once and keeps their readers in a map under lower-case names. Resolve then cuts,
 * decodes, splits and checks each URL, in that order, and reads the path from the opened archive
 * of that name or, when there is none, from a folder. Whatever fails on the way ends in the same
 * 404 page.
 */
#include "app/resource/ResourceResolver.h"

#include "platform/Files.h"

namespace quorvel::resource {
namespace {

constexpr char kArchiveSuffix[] = ".appres";
constexpr char kDefaultDocument[] = "index.html";

// Changes only A to Z, whatever the locale; bytes of UTF-8 names stay as they are. Map keys and
// lookups both go through it, so they must keep using the same folding.
std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The first test keeps the unsigned subtraction from wrapping when `at` lies past the end.
bool StartsWith(const std::string& s, size_t at, const std::string& prefix) {
  return s.size() >= at && s.size() - at >= prefix.size() && s.compare(at, prefix.size(), prefix) == 0;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name becomes part of a folder path, so it must be one plain path element. The explicit
// length 3 makes the NUL one of the characters searched for; without it the string would end
// before the NUL.
bool IsSafeArchiveName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

}  // namespace

BaseUrl ParseBaseUrl(const std::string& url) {
  BaseUrl b;
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return b;
  b.scheme = url.substr(0, sep);
  const size_t hostEnd = url.find('/', sep + 3);
  if (hostEnd == std::string::npos) return b;
  b.host = url.substr(sep + 3, hostEnd - sep - 3);
  const size_t rootEnd = url.find('/', hostEnd + 1);
  if (rootEnd == std::string::npos) return b;
  b.root = url.substr(hostEnd + 1, rootEnd - hostEnd - 1);
  return b;
}

std::string CutQueryAndFragment(const std::string& url) {
  std::string s = url.substr(0, url.find('#'));
  return s.substr(0, s.find('?'));
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must be inside the text, so a trailing "%4" is kept literally. The output is not
    // scanned again: "%2541" becomes "%41", not "A".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool SplitUrl(const std::string& url, const BaseUrl& base, std::string& archive, std::string& path) {
  archive.clear();
  path.clear();
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return false;
  const size_t h = sep + 3;
  if (StartsWith(url, h, base.host + "/")) {
    size_t c = h + base.host.size() + 1;
    if (url.size() - c >= base.root.size() + 1) {
      if (StartsWith(url, c, base.root + "/")) c += base.root.size() + 1;
      archive = base.root;
      path = url.substr(c);
      return true;
    }
  }
  const size_t b = url.find('/', h);
  if (b == std::string::npos) return false;
  const size_t d = url.find('/', b + 1);
  if (d == std::string::npos) return false;
  archive = url.substr(b + 1, d - b - 1);
  path = url.substr(d + 1);
  return true;
}

// Expects decoded text: an escaped ".." would pass as an ordinary name here, so Resolve decodes
// first.
bool IsSafeResourcePath(const std::string& path) {
  if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
  if (!path.empty() && path[0] == '/') return false;
  if (path.size() >= 2 && path[1] == ':') return false;  // "C:..." names a drive elsewhere
  size_t start = 0;
  // Compares whole segments, so "a/../b" is refused but "a..b" is accepted. A last segment without
  // a slash after it is checked too, since `end` then becomes the path's length.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

std::string GetFileExtension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder name: "a.b/c" has no extension.
  if (dot == std::string::npos || dot < nameStart) return {};
  return path.substr(dot + 1);
}

std::string MimeTypeForExtension(const std::string& extension) {
  // A fixed table keeps answers the same on every machine, whatever its
  // shared MIME database holds.
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"txt", "text/plain"},
      {"xml", "text/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"webp", "image/webp"},
      {"bmp", "image/bmp"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"woff", "application/x-font-woff"},
      {"woff2", "application/x-font-woff2"},
      {"map", "application/json"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"csv", "text/csv"},
      {"mp3", "audio/mpeg"},
      {"wav", "audio/wav"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
  };
  auto it = kTypes.find(AsciiLower(extension));
  return it == kTypes.end() ? std::string() : it->second;
}

// Works through the input once, so the "&" of an inserted entity is not escaped again.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Folders named like an archive are passed over here; they are read on request by ReadFromFile.
// Files added later are not noticed, as the listing is done only once.
ResourceResolver::ResourceResolver(std::string programFolder, const std::string& startUrl)
    : folder_(std::move(programFolder)), base_(ParseBaseUrl(startUrl)) {
  const std::string suffix = kArchiveSuffix;
  for (const auto& entry : quorvel::platform::ListFolder(folder_)) {
    const std::string& name = entry.name;
    // "<name>.appres" with a name before the suffix, a regular file or a link to one.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string path = folder_ + "/" + name;
    if (!quorvel::platform::IsRegularFile(path)) continue;
    auto reader = std::make_shared<zip::ZipLoader>();
    if (reader->OpenUtf8(path) != zip::kOpenOk) continue;
    // Names that differ only in ASCII case share one key, and the one listed later replaces the
    // earlier.
    archives_[AsciiLower(name.substr(0, name.size() - suffix.size()))] = std::move(reader);
  }
}

std::shared_ptr<zip::ZipLoader> ResourceResolver::FindArchive(const std::string& name) const {
  auto it = archives_.find(AsciiLower(name));
  return it == archives_.end() ? nullptr : it->second;
}

Response ResourceResolver::NotFound(const std::string& url) {
  Response r;
  r.status = 404;
  r.statusText = kNotFoundText;
  r.mimeType = "text/html";
  const std::string html =
      std::string("<html><body>") + kNotFoundText + "<br>" + HtmlEscape(url) + "</body></html>";
  r.body.assign(html.begin(), html.end());
  return r;
}

Response ResourceResolver::Resolve(const std::string& url) {
  // The query and fragment are cut before decoding, so that an escaped "%3F" or "%23" stays part
  // of the path as "?" or "#".
  const std::string decoded = PercentDecode(CutQueryAndFragment(url));
  std::string archive, path;
  Response r;
  if (SplitUrl(decoded, base_, archive, path) && IsSafeResourcePath(path)) {
    // An opened archive takes precedence over a folder: an entry it lacks is answered with 404,
    // without a look at the disk.
    if (auto reader = FindArchive(archive)) {
      if (ReadFromArchive(*reader, path, r)) return r;
    } else if (IsSafeArchiveName(archive) && ReadFromFile(archive, path, r)) {
      return r;
    }
  }
  // Shows the URL as it was requested, not the decoded form; NotFound escapes it for HTML.
  return NotFound(url);
}

bool ResourceResolver::ReadFromArchive(zip::ZipLoader& reader, std::string path, Response& out) {
  // An empty path names the archive's top folder: serve its default document.
  if (path.empty() || path.back() == '/') path += kDefaultDocument;
  const uint8_t* entry = reader.Find(path);
  if (!entry) return false;
  std::vector<uint8_t> data;
  if (reader.Read(entry, data) != zip::kReadOk) return false;
  // Set only after the entry has been read, so a failed read leaves `out` unchanged. The fresh
  // Response carries status 200.
  out = Response{};
  out.mimeType = MimeTypeForExtension(GetFileExtension(path));
  out.body = std::move(data);
  return true;
}

bool ResourceResolver::ReadFromFile(const std::string& archive, std::string path, Response& out) {
  // Each element below the pages folder is opened without following links:
  // a link in the folder (on the way or at the end) answers "not found".
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    // Without a further slash, find gives npos and min turns it into the path's length. "a/b.js"
    // becomes "a" and "b.js"; "a/" becomes just "a", and the default document is added below.
    const size_t end = std::min(path.find('/', start), path.size());
    if (end == start) return false;  // "a//b"
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  // Unlike an archive, a folder does not serve its default document for an empty path.
  if (parts.empty()) return false;  // the folder's top folder
  if (path.back() == '/') parts.push_back(kDefaultDocument);
  std::string data;
  if (!quorvel::platform::ReadBeneath(folder_ + "/" + archive + kArchiveSuffix, parts, data)) return false;
  out = Response{};
  out.mimeType = MimeTypeForExtension(GetFileExtension(parts.back()));
  // Files of unknown type are served as HTML here, while ReadFromArchive leaves the type empty.
  if (out.mimeType.empty()) out.mimeType = "text/html";
  out.body.assign(data.begin(), data.end());
  return true;
}

}  // namespace quorvel::resource
