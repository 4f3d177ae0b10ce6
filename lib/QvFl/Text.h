// Text helpers of the record-file library: code-page decoding, UTF-8 for the
// XML writer, base64 and number texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvfl {

// Narrow text in the ANSI code page, up to its first NUL byte (or maxLen).
std::wstring AnsiToWide(const char* text);
std::wstring AnsiToWide(const uint8_t* bytes, size_t maxLen);
std::wstring AnsiToWide(std::string_view bytes);
std::wstring Utf8ToWide(std::string_view bytes);

// UTF-8 for the XML writer. Characters that XML 1.0 cannot carry (C0 controls
// other than TAB, LF and CR, surrogates, U+FFFE, U+FFFF, values beyond
// U+10FFFF) are dropped, so a device name can never make the file unreadable.
std::string ToXmlUtf8(std::wstring_view text);

// Text content escaped as the XML serializer does: & < > and CR.
std::string EscapeXmlText(std::string_view utf8);
// Attribute values: & < > " and TAB, LF, CR as references.
std::string EscapeXmlAttribute(std::string_view utf8);

// Standard base64 in lines of 64 characters, each line (the last one too)
// ended by CR LF; empty input gives an empty text.
std::string ToBase64(const uint8_t* data, size_t size);
inline std::string ToBase64(const std::vector<uint8_t>& d) {
  return ToBase64(d.data(), d.size());
}

// The `name` of the `file` element: the part of the path after its last
// separator ('/' or '\\'). Empty (the attribute is left out) when the path
// holds no separator or ends in one; never the folders of the path.
std::wstring KlzFileName(std::wstring_view path);

// UTF-8 of a whole wide path, for the file system.
std::string PathToUtf8(std::wstring_view path);

std::string FormatHex8(uint32_t v);  // "%08X"
std::string FormatInt(int64_t v);    // "%d"
std::string FormatU64(uint64_t v);   // "%I64u", "%u"

}  // namespace qvfl
