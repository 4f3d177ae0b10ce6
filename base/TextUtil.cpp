/*
 * Converts text between wide, UTF-8 and code-page form, and supplies formatting, JSON, splitting,
 * path and message helpers on top of that. The conversions funnel into ToMultiByte and ToWide,
 * which take C strings, so text behind a first NUL is dropped. Folder functions work on wide paths
 * and convert to UTF-8 just before asking the platform layer. Folder creation climbs through
 * GetParentFolder until a level can be made, then builds back down. No state is kept between
 * calls.
 */
#include "base/TextUtil.h"

#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

// Fills every "%s" of a message pattern with the name.
std::wstring FillName(const wchar_t* pattern, const std::wstring& name) {
  // Inserted names are not scanned again, so a name that itself contains "%s" is kept as it is.
  // Looking at p[1] is fine on the last character, where it reads the terminator.
  std::wstring out;
  for (const wchar_t* p = pattern; *p; ++p) {
    if (p[0] == L'%' && p[1] == L's') {
      out += name;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Start of a path's last element: after the last "/" that is not the final
// character ("/a/b/" has the last element "b/").
size_t LastElementStart(const std::wstring& path) {
  // Trailing slashes are skipped first, so the search starts inside the last element. For "/a/b/"
  // end drops from 5 to 4, the slash found is at 2 and the result is 3. A path of slashes alone
  // gives 0.
  size_t end = path.size();
  while (end > 0 && path[end - 1] == L'/') --end;
  if (end == 0) return 0;
  size_t slash = path.rfind(L'/', end - 1);
  return slash == std::wstring::npos ? 0 : slash + 1;
}

}  // namespace

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so it runs on a copy and the original stays fresh for the
  // real write.
  va_copy(copy, args);
  int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  // A negative count is a format error and 0 is an empty result; both return the empty text.
  if (needed > 0) {
    // One more than the measured length, for the terminator: "42" needs 2 characters and a buffer
    // of 3.
    std::string buffer(static_cast<size_t>(needed) + 1, '\0');
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.c_str());
  }
  va_end(args);
  return out;
}

std::wstring FormatW(const wchar_t* format, ...) {
  // The C library cannot measure wide output, so grow until it fits.
  std::wstring buffer(256, L'\0');
  while (true) {
    va_list args;
    // The list has to be started anew in every round, because the previous attempt consumed it.
    va_start(args, format);
    int n = std::vswprintf(buffer.data(), buffer.size(), format, args);
    va_end(args);
    if (n >= 0 && static_cast<size_t>(n) < buffer.size()) return std::wstring(buffer.c_str());
    // vswprintf reports a short buffer and a bad format alike with a negative value, so size
    // decides. The buffer grows 256, 1024, 4096 and so on; when 4194304 characters do not suffice
    // either, the result is empty.
    if (buffer.size() >= (size_t{1} << 22)) return {};  // a format error, not a lack of room
    buffer.assign(buffer.size() * 4, L'\0');
  }
}

picojson::value SerialToJson(uint32_t serial) {
  return picojson::value(Format("%08X", serial));
}

std::string ToMultiByte(const wchar_t* text, uint32_t codePage) {
  if (!text) return {};
  std::string out;
  // The flag decides, so nothing a failed conversion may have put in out reaches the caller.
  if (!quorvel::platform::WideToCodePage(std::wstring_view(text), codePage, out)) return {};
  return out;
}

std::string WStringToMultiByte(const std::wstring& text, uint32_t codePage) {
  return ToMultiByte(text.c_str(), codePage);
}

std::string WStringToUtf8(const std::wstring& text) {
  return ToMultiByte(text.c_str(), CP_UTF8);
}

std::wstring ToWide(const char* text, uint32_t codePage) {
  if (!text) return {};
  std::wstring out;
  if (!quorvel::platform::CodePageToWide(std::string_view(text), codePage, out)) return {};
  // A conversion never yields NUL from non-NUL bytes, but keep the contract.
  return std::wstring(out.c_str());
}

std::wstring StringToWide(const std::string& text, uint32_t codePage) {
  return ToWide(text.c_str(), codePage);
}

std::wstring Utf8ToWString(const std::string& text) {
  return ToWide(text.c_str(), CP_UTF8);
}

std::u16string WStringToUtf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    uint32_t c = static_cast<uint32_t>(wc);
    // The cast to unsigned turns a negative wchar_t into a huge value, so this one test covers it
    // too.
    if (c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000) {
      // After the subtraction at most 20 bits remain, 10 for each half. U+1F600 becomes 0xF600,
      // whose upper part 0x3D gives 0xD83D and whose lower part 0x200 gives 0xDE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 | (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string ParseJson(picojson::value& out, std::string_view text) {
  std::string error;
  try {
    // Parsing goes into a local value, so out keeps its old content when the text is bad.
    picojson::value value;
    picojson::parse(value, text.begin(), text.end(), &error);
    if (error.empty()) out = std::move(value);
  } catch (const std::exception&) {
    error = "number out of range";
  }
  return error;
}

picojson::value AnsiToJsonString(const std::string& text) {
  return picojson::value(WStringToUtf8(StringToWide(text, CP_ACP)));
}

bool StringEquals(const std::string& a, const std::string& b) {
  return a == b;
}

std::string Trim(const std::string& text, const std::string& set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(set);
  // Once first is found, last exists as well and is not before it. Trimming blanks from "  ab "
  // gives first 2, last 3 and a length of 2.
  return text.substr(first, last - first + 1);
}

std::wstring TrimW(const std::wstring& text, const std::wstring& set) {
  size_t first = text.find_first_not_of(set);
  if (first == std::wstring::npos) return {};
  size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

namespace {
template <class Char>
std::vector<std::basic_string<Char>> SplitText(const Char* text, Char delimiter) {
  std::vector<std::basic_string<Char>> pieces;
  if (!text || *text == Char(0)) return pieces;
  std::basic_string<Char> piece;
  for (const Char* p = text; *p; ++p) {
    if (*p == delimiter) {
      pieces.push_back(std::move(piece));
      // A moved-from string has unspecified content, so it is cleared before the next piece is
      // collected.
      piece.clear();
    } else {
      piece += *p;
    }
  }
  // Added even when empty, so the count is always delimiters plus one: "a,,b" gives "a", "", "b"
  // and "a," gives "a", "".
  pieces.push_back(std::move(piece));
  return pieces;
}
}  // namespace

std::vector<std::string> Split(const char* text, char delimiter) {
  return SplitText(text, delimiter);
}
std::vector<std::string> Split(const std::string& text, char delimiter) {
  return SplitText(text.c_str(), delimiter);
}
std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t delimiter) {
  return SplitText(text.c_str(), delimiter);
}

bool IsAsciiDigitsW(const wchar_t* text) {
  if (!text || !*text) return false;
  for (const wchar_t* p = text; *p; ++p)
    if (*p < L'0' || *p > L'9') return false;
  return true;
}

bool IsAllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

bool IsFormatCharacter(wchar_t c) {
  struct Range {
    wchar_t first, last;
  };
  // Ranges must stay in ascending order without overlaps, because the loop stops at the first
  // range that begins after the character. 0x0606, for instance, passes the range ending at 0x0605
  // and is rejected at 0x061C.
  static constexpr Range kFormat[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F},
  };
  for (const Range& r : kFormat) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

std::wstring GetModuleFilePath() {
  return Utf8ToWString(quorvel::platform::ModuleFilePath());
}

std::wstring GetModuleFolder() {
  std::wstring path = GetModuleFilePath();
  if (path.empty()) return {};
  return GetParentFolder(path);
}

std::wstring GetParentFolder(const wchar_t* path) {
  if (!path || !*path) return {};
  return GetParentFolder(std::wstring(path));
}

std::wstring GetParentFolder(const std::wstring& input) {
  // Going through c_str() cuts the path at its first NUL, as the pointer overload does.
  std::wstring path(input.c_str());
  if (path.empty()) return {};
  size_t start = LastElementStart(path);
  if (start <= 1) return {};
  // Leaves out the separator as well: "/a/b.dat" has start 3, so two characters, "/a", remain.
  return path.substr(0, start - 1);
}

bool IsExistingFolder(const wchar_t* path) {
  if (!path || !*path) return false;
  return quorvel::platform::IsFolder(WStringToUtf8(path));
}

bool IsExistingFolder(const std::wstring& path) {
  return IsExistingFolder(path.c_str());
}

namespace quorvel {

bool MakeSpecifyFolderW(const wchar_t* path, std::vector<std::wstring>* made) {
  if (!path || !*path) return false;
  if (IsExistingFolder(path)) return true;
  std::string narrow = WStringToUtf8(path);
  // The path itself is not empty here, so an empty result means that the conversion failed.
  if (narrow.empty()) return false;
  // Only a folder this call's own mkdir made counts as made.
  auto makeOne = [&] {
    const int error = quorvel::platform::MakeFolder(narrow, 0777);
    if (error == 0 && made) made->emplace_back(path);
    return error;
  };
  const int error = makeOne();
  if (error == 0) return true;
  if (error == EEXIST) return IsExistingFolder(path);  // made meanwhile, or a file of that name
  if (error != ENOENT) return false;                   // no rights, ...: making a parent will not help
  // The parent is always shorter than the path, even with a trailing slash ("/a/b/" gives "/a"),
  // so the recursion ends. It also stops with false when no parent is left, as for "b".
  std::wstring parent = GetParentFolder(path);
  if (parent.empty() || !MakeSpecifyFolderW(parent.c_str(), made)) return false;
  // With only "/a" present, "/a/b/c" first fails, the recursion makes "/a/b" and this second try
  // makes "/a/b/c", which is why made lists the outer folder first. The folder check accepts one
  // that somebody else made in between.
  return makeOne() == 0 || IsExistingFolder(path);
}

}  // namespace quorvel

std::wstring NotFoundText(const std::wstring& name) {
  return FillName(L"'%s' is not found.", name);
}
std::wstring MustBeStringText(const std::wstring& name) {
  return FillName(L"'%s' must have type string.", name);
}
std::wstring MustBeArrayText(const std::wstring& name) {
  return FillName(L"'%s' must have type array.", name);
}
std::wstring MustBeObjectText(const std::wstring& name) {
  return FillName(L"'%s' must have type object.", name);
}
std::wstring MustBeBoolText(const std::wstring& name) {
  return FillName(L"'%s' must have type bool.", name);
}
std::wstring MustBeFunctionText(const std::wstring& name) {
  return FillName(L"'%s' must have type function.", name);
}
std::wstring ValueInvalidText(const std::wstring& name) {
  return FillName(L"'%s' value is invalid.", name);
}
std::wstring TypeInvalidText(const std::wstring& name) {
  return FillName(L"'%s' type is invalid.", name);
}
std::wstring NotSupportedText(const std::wstring& name) {
  return FillName(L"'%s' is not supported.", name);
}
std::wstring UndefinedMacroText(const std::wstring& name) {
  return FillName(
      L"\u672A\u5B9A\u7FA9\u306E\u30DE\u30AF\u30ED %s \u304C\u898B\u3064\u304B\u308A\u307E\u3057\u305F\u3002",
      name);
}
std::wstring FileCreateErrorText(const std::wstring& path) {
  std::wstring text =
      L"\u30D5\u30A1\u30A4\u30EB\u3092\u4F5C\u6210\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002";
  // Appended here rather than filled into a pattern, so that an empty path leaves no pair of empty
  // quotes.
  if (!path.empty()) text += L"'" + path + L"'";
  return text;
}
std::wstring FolderCreateErrorText(const std::wstring& folder) {
  return FillName(
      L"\u30D5\u30A9\u30EB\u30C0\u3092\u4F5C\u6210\u3067\u304D\u307E\u305B\u3093\u3067\u3057\u305F\u3002'%s'",
      folder);
}
// The returned names are string literals, so callers need not free or copy them. They are part of
// what pages receive, so changing one changes that interface.
const char* FileErrorCause(int systemError) {
  switch (systemError) {
    case EACCES:
    case EPERM:
    case EROFS:
      return "notWritable";
    case ENAMETOOLONG:
      return "nameTooLong";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "noSpace";
    case EINVAL:
    case EILSEQ:
      return "badName";
    case EEXIST:
      return "exists";
    default:
      return "other";
  }
}

std::wstring FileExistsErrorText() {
  return L"\u6307\u5B9A\u3057\u305F\u30D5\u30A1\u30A4\u30EB\u306F\u65E2\u306B\u5B58\u5728\u3057\u307E\u3059"
         L"\u3002";
}
