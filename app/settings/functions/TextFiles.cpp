/*
 * Converts page text to and from file bytes, scrambles those bytes, and reaches files by a
 * relative path under a base folder. EncodeText and DecodeText are counterparts for the three
 * encodings that ParseEncoding names. SplitPagePath checks a page's path and cuts it into parts,
 * from which a BeneathPath is made. That object keeps base and parts separate and hands both to
 * the platform calls, whose results it maps to its own answers.
 */
#include "app/settings/functions/TextFiles.h"

#include <cerrno>
#include <limits>

#include "base/Scrambler.h"
#include "base/TextUtil.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace quorvel::functions {

namespace {

// Values that are no character (surrogates, or above 0x10FFFF) become U+FFFD, so the output stays
// valid UTF-8. U+20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Without a NUL, find returns npos and substr keeps the whole text.
std::wstring UpToNul(const std::wstring& text) {
  return text.substr(0, text.find(L'\0'));
}

// An input of 100 bytes gets a buffer of 264. A negative count means failure: result still
// receives it, but out keeps its old content.
bool Scramble(bool forward, const std::string& in, std::string& out, int* result, const std::string& key) {
  // Room for twice the input plus 64 bytes (the largest int when that overflows).
  size_t capacity = in.size() <= (size_t(std::numeric_limits<int>::max()) - 64) / 2
                        ? in.size() * 2 + 64
                        : size_t(std::numeric_limits<int>::max());
  // The work goes into a separate buffer, so in and out may be the same string.
  std::string buffer(capacity, '\0');
  const auto* src = reinterpret_cast<const uint8_t*>(in.data());
  auto* dst = reinterpret_cast<uint8_t*>(buffer.data());
  int n = forward ? quorvel::ScrambleData(src, in.size(), dst, capacity, key)
                  : quorvel::UnscrambleData(src, in.size(), dst, capacity, key);
  if (result) *result = n;
  if (n < 0) return false;
  buffer.resize(size_t(n));
  out = std::move(buffer);
  return true;
}

}  // namespace

// Names must match exactly, in lower case; for an unknown name out is left unchanged.
bool ParseEncoding(const std::wstring& name, TextEncoding& out) {
  if (name == L"mbstr")
    out = TextEncoding::MbStr;
  else if (name == L"utf8")
    out = TextEncoding::Utf8;
  else if (name == L"utf16")
    out = TextEncoding::Utf16;
  else
    return false;
  return true;
}

std::string EncodeText(const std::wstring& text, TextEncoding encoding) {
  std::string out;
  switch (encoding) {
    case TextEncoding::MbStr:
      quorvel::platform::WideToCodePage(UpToNul(text), quorvel::platform::AnsiCodePage(), out);
      break;
    case TextEncoding::Utf8:
      out = TextToUtf8(UpToNul(text));
      break;
    case TextEncoding::Utf16: {
      // UTF-16 starts with the byte order mark FF FE and then stores the low byte first, so "A"
      // becomes 41 00. Unlike the other two encodings, the text is not cut at a NUL.
      out = "\xFF\xFE";
      for (char16_t u : WStringToUtf16(text)) {
        out += char(u & 0xFF);
        out += char(u >> 8);
      }
      break;
    }
  }
  return out;
}

std::wstring DecodeText(const std::string& bytes, TextEncoding encoding) {
  std::wstring out;
  switch (encoding) {
    case TextEncoding::MbStr:
      // Going through c_str() ends the text at the first zero byte, as UpToNul does when encoding.
      quorvel::platform::CodePageToWide(std::string_view(bytes.c_str()), quorvel::platform::AnsiCodePage(),
                                        out);
      break;
    case TextEncoding::Utf8:
      out = Utf8ToWString(std::string(bytes.c_str()));
      break;
    case TextEncoding::Utf16: {
      size_t i = 0;
      // The mark is skipped when present; without it the bytes are still read low byte first.
      if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE) i = 2;
      std::vector<uint32_t> units;
      for (; i < bytes.size(); i += 2) {
        uint32_t lo = uint8_t(bytes[i]);
        // An odd last byte counts as a unit with a zero high byte: 41 00 42 gives 0x0041 and
        // 0x0042.
        uint32_t hi = i + 1 < bytes.size() ? uint8_t(bytes[i + 1]) : 0;
        units.push_back(lo | (hi << 8));
      }
      for (size_t k = 0; k < units.size(); ++k) {
        uint32_t u = units[k];
        if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units.size() && units[k + 1] >= 0xDC00 &&
            units[k + 1] <= 0xDFFF) {
          // A surrogate pair makes one wide character: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
          // 0x1F600. The extra ++k steps over the second half.
          out += wchar_t(0x10000 + ((u - 0xD800) << 10) + (units[k + 1] - 0xDC00));
          ++k;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
          out += wchar_t(0xFFFD);  // a lone surrogate has no character
        } else {
          out += wchar_t(u);
        }
      }
      break;
    }
  }
  return out;
}

std::string TextToUtf8(const std::wstring& text) {
  std::string out;
  // A negative wchar_t turns into a huge char32_t and so ends up as U+FFFD.
  for (wchar_t c : text) AppendUtf8(out, char32_t(c));
  return out;
}

bool ScrambleText(const std::string& in, std::string& out, int* result, const std::string& key) {
  return Scramble(true, in, out, result, key);
}
bool UnscrambleText(const std::string& in, std::string& out, int* result, const std::string& key) {
  return Scramble(false, in, out, result, key);
}

// Takes relative paths only, with either slash as separator: "a\b/c.txt" gives a, b and c.txt.
// Empty parts are refused, so "a//b" and "a/" fail, as do "." and "..". After a refusal parts may
// hold the pieces before the bad one, so use it only on true.
bool SplitPagePath(const std::string& path, std::vector<std::string>& parts) {
  parts.clear();
  if (path.empty() || path[0] == '/' || path[0] == '\\' || path.find('\0') != std::string::npos) return false;
  std::string part;
  // Running i up to size() itself closes the last part, which has no separator after it.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (part.empty() || part == "." || part == "..") return false;
      parts.push_back(part);
      part.clear();
    } else {
      part += path[i];
    }
  }
  return !parts.empty();
}

BeneathPath::BeneathPath(std::string base, std::vector<std::string> parts)
    : base_(std::move(base)), parts_(std::move(parts)) {}

std::string BeneathPath::FullPath() const {
  std::string out = base_;
  for (const auto& p : parts_) out += "/" + p;
  return out;
}

std::string BeneathPath::ParentFolder() const {
  std::string out = base_;
  // Written as i + 1 < size() because size() - 1 would wrap around for empty parts; the result is
  // then the base alone.
  for (size_t i = 0; i + 1 < parts_.size(); ++i) out += "/" + parts_[i];
  return out;
}

BeneathPath::Lookup BeneathPath::Find() const {
  switch (quorvel::platform::FindBeneath(base_, parts_)) {
    case quorvel::platform::BeneathLookup::kExists:
      return Lookup::Exists;
    case quorvel::platform::BeneathLookup::kMissing:
      return Lookup::Missing;
    // Any other lookup result counts as refused, so it is not mistaken for a missing file.
    default:
      return Lookup::Refused;
  }
}

bool BeneathPath::Read(std::string& out) const {
  return quorvel::platform::ReadBeneath(base_, parts_, out);
}

bool BeneathPath::MakeFolders() const {
  // The base folder is made first, as the next call works beneath it.
  if (base_.empty() || !quorvel::MakeSpecifyFolderW(Utf8ToWString(base_))) return false;
  return quorvel::platform::MakeFoldersBeneath(base_, parts_);
}

BeneathPath::Write BeneathPath::WriteFile(const std::string& bytes, bool overwrite) const {
  // Without parts there is no file name, only the base folder.
  if (parts_.empty()) return Write::Failed;
  // The result is 0 or an errno value. A folder under the name gives Exists without overwrite, but
  // Failed with it.
  const int error = quorvel::platform::WriteBeneath(base_, parts_, bytes, overwrite);
  if (error == 0) return Write::Done;
  // Something under the name (a folder counts) when no overwrite was asked.
  if (!overwrite && (error == EEXIST || error == EISDIR)) return Write::Exists;
  return Write::Failed;
}

}  // namespace quorvel::functions
