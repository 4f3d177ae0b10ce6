// Text files of the pages: encodings, scrambling, and file access that stays
// beneath the folder a page may use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::functions {

enum class TextEncoding { MbStr, Utf8, Utf16 };

// "mbstr", "utf8" or "utf16" (exact); false for anything else.
bool ParseEncoding(const std::wstring& name, TextEncoding& out);

// The file bytes of a text: "mbstr" the legacy code page and "utf8" UTF-8,
// both up to the text's first NUL and without a marker; "utf16" the bytes
// FF FE and then every UTF-16 code unit, low byte first.
std::string EncodeText(const std::wstring& text, TextEncoding encoding);
// The text of file bytes: "mbstr" and "utf8" up to the first zero byte;
// "utf16" little-endian with a leading FF FE dropped and an odd last byte
// taken as a character with a zero high byte.
std::wstring DecodeText(const std::string& bytes, TextEncoding encoding);

// UTF-8 of the whole text, NUL characters included (a character that has
// none becomes U+FFFD).
std::string TextToUtf8(const std::wstring& text);

// Key text of scrambled page text files (differs from the settings files').
// The scrambling only hides text from a casual look; it is not encryption.
// Built-in key text of scrambled text files (the application setting
// TEXT_FILE_KEY replaces it).
inline constexpr char kTextFileKey[] = "qvtxtf";
// Scrambled bytes, or the scrambler's negative result in *result.
bool ScrambleText(const std::string& in, std::string& out, int* result,
                  const std::string& key = kTextFileKey);
bool UnscrambleText(const std::string& in, std::string& out, int* result,
                    const std::string& key = kTextFileKey);

// Splits a page's relative path ("/" or "\" separators) into its elements.
// Refused (false): empty, absolute, an empty element ("a//b"), "." or "..",
// or a NUL character.
bool SplitPagePath(const std::string& path, std::vector<std::string>& parts);

// Access to base/parts[0]/.../parts[n-1] that never follows a symbolic link
// below base and never leaves it.
class BeneathPath {
 public:
  BeneathPath(std::string base, std::vector<std::string> parts);
  std::string FullPath() const;
  std::string ParentFolder() const;

  enum class Lookup { Missing, Exists, Refused };
  // Whether something is at the path (a link on the way or at the end is Refused).
  Lookup Find() const;
  // Reads a regular file. False when it cannot be opened (missing, a link,
  // not a regular file) or read.
  bool Read(std::string& out) const;
  // Creates the missing folders (mode 0700 below base; base and its parents
  // as the user's ordinary folders). False when that fails.
  bool MakeFolders() const;
  enum class Write { Done, Exists, Failed };
  // Writes the whole file through a temporary file in its folder, synced and
  // then renamed (overwrite) or linked (no overwrite: an existing file is left
  // as it is and Exists is the result). A failure leaves no partial file.
  Write WriteFile(const std::string& bytes, bool overwrite) const;

 private:
  std::string base_;
  std::vector<std::string> parts_;
};

}  // namespace quorvel::functions
