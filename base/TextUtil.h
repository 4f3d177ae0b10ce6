// Text, path and conversion helpers shared by the whole program.
//
// Wide text is std::wstring (UTF-32 here). Narrow text is either UTF-8 (file
// names, paths, JSON) or bytes in a code page; code page 0 (CP_ACP) is the
// legacy code page of this installation (quorvel::platform::AnsiCodePage()),
// 65001 (CP_UTF8) is UTF-8. Paths use "/" as separator.
//
// None of these functions throws for bad input; failures give an empty text,
// false or an empty vector. All are reentrant.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr uint32_t CP_ACP = 0;
inline constexpr uint32_t CP_UTF7 = 65000;
inline constexpr uint32_t CP_UTF8 = 65001;

// printf-style formatting into a text of any length (measured first).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for wide text. Note the C library's wide printf: %ls takes a wide
// text, %s a narrow one.
std::wstring FormatW(const wchar_t* format, ...);

// JSON string of eight upper-case hexadecimal digits ("000000FF").
picojson::value SerialToJson(uint32_t serial);

// Wide text up to its first NUL to the code page; characters the code page
// cannot hold become its default character; empty for an unknown code page.
std::string ToMultiByte(const wchar_t* text, uint32_t codePage);
std::string WStringToMultiByte(const std::wstring& text, uint32_t codePage);
std::string WStringToUtf8(const std::wstring& text);

// Narrow text up to its first NUL in the code page to wide text; invalid
// sequences become U+FFFD; empty for an unknown code page.
std::wstring ToWide(const char* text, uint32_t codePage);
std::wstring StringToWide(const std::string& text, uint32_t codePage);
std::wstring Utf8ToWString(const std::string& text);  // StringToWide(text, CP_UTF8)

// UTF-16 code units of wide (UTF-32) text: characters above U+FFFF become
// surrogate pairs, values beyond U+10FFFF become U+FFFD.
std::u16string WStringToUtf16(const std::wstring& text);

// Legacy-code-page text as a JSON string value (which holds UTF-8).
picojson::value AnsiToJsonString(const std::string& text);
// Parses JSON text into out; returns the error text, empty on success. A
// number beyond any double (1e999), for which the JSON library throws, is an
// error like any other, so outside text can never throw through a caller.
std::string ParseJson(picojson::value& out, std::string_view text);

bool StringEquals(const std::string& a, const std::string& b);

// The text without leading and trailing characters of the set.
std::string Trim(const std::string& text, const std::string& set);
std::wstring TrimW(const std::wstring& text, const std::wstring& set);

// Pieces between delimiters, empty pieces kept; an empty text gives none.
// The text ends at its first NUL.
std::vector<std::string> Split(const char* text, char delimiter);
std::vector<std::string> Split(const std::string& text, char delimiter);
std::vector<std::wstring> SplitW(const std::wstring& text, wchar_t delimiter);

// True when the text is not empty and every character is an ASCII digit.
bool IsAsciiDigitsW(const wchar_t* text);
bool IsAllDigits(const std::string& text);

// Unicode's invisible format characters (general category Cf, Unicode 15):
// direction marks, embeddings, overrides and isolates, joiners, the soft
// hyphen, the byte-order mark, tag characters and their like.
bool IsFormatCharacter(wchar_t c);

// The running executable's path and folder (see quorvel::platform::Folders).
// The folder of an executable at the root "/" is the empty text, so
// folder + L"/" + name still names the file.
std::wstring GetModuleFilePath();
std::wstring GetModuleFolder();

// The part of a path before the separator that precedes its last element:
// "/a/b.dat" gives "/a"; empty when the last element starts at the first or
// second character ("b.dat", "/b.dat") or the path is null or empty.
std::wstring GetParentFolder(const wchar_t* path);
std::wstring GetParentFolder(const std::wstring& path);

// True when the path names a directory (links followed).
bool IsExistingFolder(const wchar_t* path);
bool IsExistingFolder(const std::wstring& path);

namespace quorvel {
// Makes the folder and every missing parent; true when it exists afterwards.
// With `made`, the folders this call made are added to it, outermost first
// (also when it then fails), so that a caller can take them away again.
bool MakeSpecifyFolderW(const wchar_t* path, std::vector<std::wstring>* made = nullptr);
inline bool MakeSpecifyFolderW(const std::wstring& path, std::vector<std::wstring>* made = nullptr) {
  return MakeSpecifyFolderW(path.c_str(), made);
}
}  // namespace quorvel

// Message texts of script errors; each fills '%s' with the name (or path).
std::wstring NotFoundText(const std::wstring& name);        // "'%s' is not found."
std::wstring MustBeStringText(const std::wstring& name);    // "'%s' must have type string."
std::wstring MustBeArrayText(const std::wstring& name);     // "'%s' must have type array."
std::wstring MustBeObjectText(const std::wstring& name);    // "'%s' must have type object."
std::wstring MustBeBoolText(const std::wstring& name);      // "'%s' must have type bool."
std::wstring MustBeFunctionText(const std::wstring& name);  // "'%s' must have type function."
std::wstring ValueInvalidText(const std::wstring& name);    // "'%s' value is invalid."
std::wstring TypeInvalidText(const std::wstring& name);     // "'%s' type is invalid."
std::wstring NotSupportedText(const std::wstring& name);    // "'%s' is not supported."
std::wstring UndefinedMacroText(const std::wstring& name);  // undefined save-path macro
// The file-creation error, followed by the path in single quotes when the
// path is not empty.
std::wstring FileCreateErrorText(const std::wstring& path = {});
std::wstring FolderCreateErrorText(const std::wstring& folder);
std::wstring FileExistsErrorText();
// What kept a file from being made, as the pages' answers name it, from the
// errno the system gave: "notWritable" (no writing in the folder),
// "nameTooLong" (the name or path is longer than the file system takes),
// "noSpace", "badName" (a character the file system refuses), "exists"
// (something took the name meanwhile), "other".
const char* FileErrorCause(int systemError);
