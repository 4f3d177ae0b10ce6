// Golden files of the record layouts: the tests build a file from a small
// fixture and compare it byte for byte with tests/golden/<name>. Set
// QV_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change
// (then review the difference before committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace golden {

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string HexDiff(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      std::ostringstream s;
      s << "first difference at byte " << i << ": " << std::hex << (static_cast<unsigned>(a[i]) & 0xFF)
        << " vs " << (static_cast<unsigned>(b[i]) & 0xFF);
      return s.str();
    }
  }
  return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

inline void Expect(const std::string& name, const std::string& bytes) {
  std::string path = "tests/golden/" + name;
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  if (update && *update == '1') WriteAll(path, bytes);
  std::string expected = ReadAll(path);
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_TRUE(expected == bytes) << name << ": " << HexDiff(expected, bytes);
}

// True when xmllint accepts the file as well-formed XML.
inline bool XmlLintAccepts(const std::string& path) {
  std::string cmd = "xmllint --noout '" + path + "' 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// A fresh, empty folder under the system's temporary folder.
inline std::string TempFolder() {
  std::string pattern = ::testing::TempDir() + "qvfile.XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  char* made = mkdtemp(buf.data());
  return made ? std::string(made) : std::string();
}

}  // namespace golden
