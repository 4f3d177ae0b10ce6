/*
 * Turns logger text and numbers into the pieces of an XML document. Narrow bytes are decoded to
 * wide text, ToXmlUtf8 filters and encodes that text, and one of the two escape functions then
 * prepares it for an element or an attribute. Escaping works on UTF-8 bytes, which is possible
 * because the bytes of multi-byte characters are all 0x80 or above and cannot match a markup
 * character.
 */
#include "lib/QvFl/Text.h"

#include <cstdio>
#include <cstring>

#include "base/Base64.h"
#include "platform/CodePage.h"

namespace qvfl {

namespace cp = quorvel::platform;

std::wstring AnsiToWide(std::string_view bytes) {
  // Text ends at the first NUL, so padding or leftovers behind it in a fixed-size field are not
  // decoded.
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::wstring out;
  // A failed conversion gives an empty string, not a partly decoded one.
  if (!cp::CodePageToWide(bytes, cp::kCpAcp, out)) out.clear();
  return out;
}

std::wstring AnsiToWide(const char* text) {
  return text ? AnsiToWide(std::string_view(text)) : std::wstring();
}

// The length is bounded before any string is built, so a field that fills all maxLen bytes needs
// no terminator.
std::wstring AnsiToWide(const uint8_t* bytes, size_t maxLen) {
  size_t n = 0;
  while (n < maxLen && bytes[n] != 0) ++n;
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

std::wstring Utf8ToWide(std::string_view bytes) {
  const size_t nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::wstring out;
  if (!cp::CodePageToWide(bytes, cp::kCpUtf8, out)) out.clear();
  return out;
}

std::string ToXmlUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    const uint32_t c = static_cast<uint32_t>(wc);
    const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
    if (!allowed) continue;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: U+6E29 becomes E6 B8 A9.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// TAB and LF pass through unchanged, but a raw CR would be read back as LF by an XML parser, so it
// goes out as a reference.
std::string EscapeXmlText(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size() + utf8.size() / 8);
  for (char c : utf8) {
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
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Parsers turn raw TAB and LF in attribute values into spaces, so here these need references as
// well; the double quote would end the value.
std::string EscapeXmlAttribute(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (char c : utf8) {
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
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

std::string ToBase64(const uint8_t* data, size_t size) {
  std::string out;
  quorvel::AppendBase64Lines(data, size, "\r\n", out);
  return out;
}

std::wstring KlzFileName(std::wstring_view path) {
  const size_t sep = path.find_last_of(L"/\\");
  if (sep == std::wstring_view::npos) return {};
  return std::wstring(path.substr(sep + 1));
}

std::string PathToUtf8(std::wstring_view path) {
  std::string out;
  if (!cp::WideToCodePage(path, cp::kCpUtf8, out)) out.clear();
  return out;
}

std::string FormatHex8(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08X", v);
  return buf;
}

std::string FormatInt(int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters and the terminator.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
  return buf;
}

std::string FormatU64(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace qvfl
