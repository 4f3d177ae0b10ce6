#include "platform/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace quorvel::platform {
namespace {

struct CodePageName {
  uint32_t codePage;
  const char* iconvName;
};

// Code pages this platform converts, by their iconv names. 932 must be CP932:
// the C library's SHIFT_JIS maps 0x5C and 0x8160 to other characters.
constexpr CodePageName kCodePages[] = {
    {437, "CP437"},        {850, "CP850"},         {866, "CP866"},         {874, "CP874"},
    {932, "CP932"},        {936, "CP936"},         {949, "CP949"},         {950, "CP950"},
    {1250, "CP1250"},      {1251, "CP1251"},       {1252, "CP1252"},       {1253, "CP1253"},
    {1254, "CP1254"},      {1255, "CP1255"},       {1256, "CP1256"},       {1257, "CP1257"},
    {1258, "CP1258"},      {20127, "ASCII"},       {20866, "KOI8-R"},      {20932, "EUC-JP"},
    {28591, "ISO-8859-1"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"}, {51932, "EUC-JP"},
    {51949, "EUC-KR"},     {54936, "GB18030"},     {65000, "UTF-7"},       {65001, "UTF-8"},
};

const char* LookUp(uint32_t codePage) {
  for (const auto& entry : kCodePages)
    if (entry.codePage == codePage) return entry.iconvName;
  return nullptr;
}

// Language and territory of the locale that governs character types.
std::string LocaleName() {
  for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(var);
    if (value && *value) return value;
  }
  return {};
}

uint32_t CodePageOfLocale(const std::string& locale) {
  std::string lang = locale.substr(0, locale.find_first_of("_.@"));
  std::string territory;
  if (auto us = locale.find('_'); us != std::string::npos)
    territory = locale.substr(us + 1, locale.find_first_of(".@", us + 1) - us - 1);
  if (lang == "ja") return 932;
  if (lang == "ko") return 949;
  if (lang == "zh") return (territory == "TW" || territory == "HK" || territory == "MO") ? 950 : 936;
  if (lang == "ru") return 1251;
  return 1252;
}

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// Runs the conversion over all input. onInvalid is called with the input
// position of a sequence iconv refuses (EILSEQ) or that is cut short
// (EINVAL); it appends a replacement and returns how many input bytes to skip.
template <class OnInvalid>
bool Convert(Converter& conv, const char* in, size_t inLen, std::string& out, OnInvalid onInvalid) {
  out.clear();
  char buffer[1024];
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inLen;
  while (true) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    size_t rc = inLeft ? iconv(conv.get(), &inPtr, &inLeft, &outPtr, &outLeft)
                       : iconv(conv.get(), nullptr, nullptr, &outPtr, &outLeft);  // flush shift state
    int err = errno;
    out.append(buffer, outPtr - buffer);
    if (rc != static_cast<size_t>(-1)) {
      if (inLeft == 0 && outPtr == buffer) return true;
      continue;
    }
    if (err == E2BIG) continue;
    if (err == EILSEQ || err == EINVAL) {
      // Return a stateful encoding (ISO-2022-JP) to its initial shift state
      // so that the replacement is read as itself.
      outPtr = buffer;
      outLeft = sizeof buffer;
      if (iconv(conv.get(), nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
        out.append(buffer, outPtr - buffer);
      size_t skip = onInvalid(out, inPtr - in, inLeft);
      if (skip > inLeft) skip = inLeft;
      inPtr += skip;
      inLeft -= skip;
      continue;
    }
    return false;
  }
}

// The Windows single-byte code pages carry the bytes they leave undefined
// (some of 0x80-0x9F) as the C1 control characters of the same value; the C
// library refuses them. True when `byte` is such a byte of `codePage`.
bool IsUndefinedC1Byte(uint32_t codePage, uint8_t byte) {
  if (codePage < 1250 || codePage > 1258 || byte < 0x80 || byte > 0x9F) return false;
  Converter conv("WCHAR_T", LookUp(codePage));
  if (!conv.ok()) return false;
  char in = static_cast<char>(byte);
  char* inPtr = &in;
  size_t inLeft = 1;
  wchar_t out;
  char* outPtr = reinterpret_cast<char*>(&out);
  size_t outLeft = sizeof out;
  return iconv(conv.get(), &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) && errno == EILSEQ;
}

// Code pages where every character below 0x80 is its own single byte in
// any text made of nothing else; UTF-7 ('+') and ISO-2022-JP (ESC) give
// some of those bytes a meaning of their own. Such text needs no converter.
bool AsciiIsItself(uint32_t codePage) {
  return codePage != kCpUtf7 && codePage != 50220;
}

}  // namespace

uint32_t AnsiCodePage() {
  if (const char* forced = std::getenv("QUORVEL_CODEPAGE"); forced && *forced) {
    char* end = nullptr;
    unsigned long value = std::strtoul(forced, &end, 10);
    if (end && *end == '\0' && value != 0 && value != kCpUtf7 && LookUp(static_cast<uint32_t>(value)))
      return static_cast<uint32_t>(value);
  }
  return CodePageOfLocale(LocaleName());
}

uint32_t ResolveCodePage(uint32_t codePage) {
  return codePage == kCpAcp ? AnsiCodePage() : codePage;
}

const char* CodePageIconvName(uint32_t codePage) {
  return LookUp(ResolveCodePage(codePage));
}

bool WideToCodePage(std::wstring_view text, uint32_t codePage, std::string& out, bool* usedDefault) {
  out.clear();
  if (usedDefault) *usedDefault = false;
  const uint32_t cp = ResolveCodePage(codePage);
  const char* name = LookUp(cp);
  if (!name) return false;
  if (text.empty()) return true;
  if (AsciiIsItself(cp) &&
      std::all_of(text.begin(), text.end(), [](wchar_t c) { return c >= 0 && c < 0x80; })) {
    out.assign(text.begin(), text.end());
    return true;
  }
  Converter conv(name, "WCHAR_T");
  if (!conv.ok()) return false;
  const bool unicode = cp == kCpUtf8 || cp == kCpUtf7;
  bool defaulted = false;
  auto replace = [&](std::string& o, size_t at, size_t) -> size_t {
    const wchar_t c = text[at / sizeof(wchar_t)];
    if (c >= 0x80 && c <= 0x9F && IsUndefinedC1Byte(cp, static_cast<uint8_t>(c))) {
      o += static_cast<char>(c);
      return sizeof(wchar_t);
    }
    defaulted = true;
    if (unicode && cp == kCpUtf8) {
      o += "\xEF\xBF\xBD";
    } else if (unicode) {
      o += "+//0-";  // U+FFFD in UTF-7
    } else {
      o += '?';
    }
    return sizeof(wchar_t);
  };
  bool ok =
      Convert(conv, reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t), out, replace);
  if (!ok) {
    out.clear();
    return false;
  }
  if (usedDefault) *usedDefault = defaulted;
  return true;
}

bool CodePageToWide(std::string_view bytes, uint32_t codePage, std::wstring& out) {
  out.clear();
  const char* name = CodePageIconvName(codePage);
  if (!name) return false;
  if (bytes.empty()) return true;
  const uint32_t cp = ResolveCodePage(codePage);
  if (AsciiIsItself(cp) &&
      std::all_of(bytes.begin(), bytes.end(), [](char b) { return static_cast<uint8_t>(b) < 0x80; })) {
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  Converter conv("WCHAR_T", name);
  if (!conv.ok()) return false;
  std::string raw;
  auto replace = [&](std::string& o, size_t at, size_t) -> size_t {
    const uint8_t b = static_cast<uint8_t>(bytes[at]);
    const wchar_t c = IsUndefinedC1Byte(cp, b) ? static_cast<wchar_t>(b) : 0xFFFD;
    o.append(reinterpret_cast<const char*>(&c), sizeof c);
    return 1;
  };
  if (!Convert(conv, bytes.data(), bytes.size(), raw, replace)) return false;
  out.resize(raw.size() / sizeof(wchar_t));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(wchar_t));
  return true;
}

bool IsLeadByte(uint32_t codePage, uint8_t byte) {
  switch (ResolveCodePage(codePage)) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

size_t FitToBytes(std::string_view bytes, size_t maxBytes, uint32_t codePage) {
  const uint32_t cp = ResolveCodePage(codePage);
  if (bytes.size() <= maxBytes) return bytes.size();
  size_t pos = 0;
  while (pos < maxBytes) {
    size_t width = 1;
    const uint8_t b = static_cast<uint8_t>(bytes[pos]);
    if (cp == kCpUtf8) {
      if (b >= 0xC0) {
        width = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        // A broken sequence counts byte by byte.
        for (size_t k = 1; k < width; ++k)
          if (pos + k >= bytes.size() || (static_cast<uint8_t>(bytes[pos + k]) & 0xC0) != 0x80) width = 1;
      }
    } else if (IsLeadByte(cp, b) && pos + 1 < bytes.size()) {
      width = 2;
    }
    if (pos + width > maxBytes) break;
    pos += width;
  }
  return pos;
}

}  // namespace quorvel::platform
