// Code-page conversion over the C library's iconv.
//
// Wide text is std::wstring (UTF-32 on this platform). Narrow text is bytes in
// a numbered code page: 65001 is UTF-8, 0 is the legacy ("ANSI") code page of
// this installation (AnsiCodePage()), the other numbers are the usual
// single- and double-byte code pages (932, 936, 949, 950, 1250-1258, ...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace quorvel::platform {

inline constexpr uint32_t kCpAcp = 0;  // the legacy code page, AnsiCodePage()
inline constexpr uint32_t kCpUtf7 = 65000;
inline constexpr uint32_t kCpUtf8 = 65001;

// The legacy code page: the number in QUORVEL_CODEPAGE when it is set to a
// code page this platform can convert, else chosen from the locale's
// language (LC_ALL, LC_CTYPE, LANG): ja 932, zh_CN 936, ko 949, zh_TW 950,
// ru 1251, anything else 1252.
QV_PLATFORM_API uint32_t AnsiCodePage();

// 0 resolves to AnsiCodePage(); every other number is returned unchanged.
QV_PLATFORM_API uint32_t ResolveCodePage(uint32_t codePage);

// The iconv name of a code page (932 is "CP932", never "SHIFT_JIS"; 65001
// "UTF-8"); 0 resolves first. Null for a code page this platform does not
// convert.
QV_PLATFORM_API const char* CodePageIconvName(uint32_t codePage);

// Wide text to the code page. Characters the code page cannot hold become its
// default character ('?'; for UTF-8 and UTF-7 a lone surrogate becomes
// U+FFFD), and *usedDefault (when given) is set. False, with out cleared, for
// an unsupported code page. NUL characters are converted like any other.
QV_PLATFORM_API bool WideToCodePage(std::wstring_view text, uint32_t codePage, std::string& out,
                                    bool* usedDefault = nullptr);

// Bytes in the code page to wide text. Invalid or incomplete sequences become
// U+FFFD, one per offending byte. False, with out cleared, for an unsupported
// code page.
QV_PLATFORM_API bool CodePageToWide(std::string_view bytes, uint32_t codePage, std::wstring& out);

// True when the byte starts a two-byte character in the code page (0
// resolved): 932 0x81-0x9F and 0xE0-0xFC; 936, 949 and 950 0x81-0xFE. Always
// false for single-byte code pages and for UTF-8.
QV_PLATFORM_API bool IsLeadByte(uint32_t codePage, uint8_t byte);

// The longest prefix of at most maxBytes bytes that does not end inside a
// character of the code page (two-byte characters, UTF-8 sequences), walking
// from the start of the text.
QV_PLATFORM_API size_t FitToBytes(std::string_view bytes, size_t maxBytes, uint32_t codePage);

}  // namespace quorvel::platform
