// The library's exports: all 233 names, 225 with C linkage and 8 with C++
// linkage, and the five second names at the address of their first name.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

struct Symbol {
  std::string address;
  std::string demangled;
};

// Defined functions of the library: symbol -> address and demangled name.
std::map<std::string, Symbol> Exports() {
  std::map<std::string, Symbol> out;
  auto read = [](const char* flags) {
    std::vector<std::pair<std::string, std::string>> lines;
    FILE* pipe = popen(("nm -D --defined-only " + std::string(flags) + " '" QV_LIB_KL7X "'").c_str(), "r");
    if (!pipe) return lines;
    char line[2048];
    while (fgets(line, sizeof line, pipe)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      const size_t first = text.find(' ');
      if (first == std::string::npos || first + 3 > text.size()) continue;
      const char type = text[first + 1];
      if (type == 'T' || type == 'W') lines.emplace_back(text.substr(0, first), text.substr(first + 3));
    }
    pclose(pipe);
    return lines;
  };
  const auto raw = read("");
  const auto demangled = read("-C");
  for (size_t i = 0; i < raw.size() && i < demangled.size(); ++i)
    out[raw[i].second] = {raw[i].first, demangled[i].second};
  return out;
}

TEST(KL7xExports, AllNamesWithTheirLinkageAndTheSecondNames) {
  const auto exports = Exports();
  ASSERT_EQ(exports.size(), 233u);
  std::set<std::string> decorated;
  std::map<std::string, int> families;
  for (const auto& [symbol, s] : exports) {
    const std::string name = s.demangled.substr(0, s.demangled.find('('));
    if (symbol.rfind("_Z", 0) == 0) decorated.insert(name);
    families[name.substr(0, name.find('_') + 1)]++;
  }
  EXPECT_EQ(decorated,
            (std::set<std::string>{"QvKL76C_MyPacket_LumCom", "QvKL76U_InitKL76U", "QvKL76U_WROpMemory",
                                   "QvKL76U_Get7sTableWrPermit_LumCom", "QvKL76U_GetW7MemoReadByte_LumCom",
                                   "QvKL76U_GetW7MemoWriteByte_LumCom", "QvKL76U_Send7BrkCmd_LumCom",
                                   "QvKL76U_SendW7BrkCmd_LumCom"}));
  EXPECT_EQ(families,
            (std::map<std::string, int>{
                {"QvKL76C_", 60}, {"QvKL76U_", 72}, {"QvKL73C_", 60}, {"QvKL73U_", 39}, {"QvKLCOMMON_", 2}}));

  const std::pair<const char*, const char*> secondNames[] = {
      {"QvKL73C_Get7sCode_LumCom", "QvKL73C_GetW7Code_LumCom"},
      {"QvKL73U_Get7sCode_LumCom", "QvKL73U_GetW7Code_LumCom"},
      {"QvKL73C_Get7sRawData_LumCom", "QvKL73C_GetW7RawData_LumCom"},
      {"QvKL76C_Get77iEEPROM_LumCom", "QvKL76C_Get7iEEPROM_LumCom"},
      {"QvKL76U_Get77iEEPROM_LumCom", "QvKL76U_Get7iEEPROM_LumCom"},
  };
  for (const auto& [second, first] : secondNames) {
    ASSERT_TRUE(exports.count(second) && exports.count(first)) << second;
    EXPECT_EQ(exports.at(second).address, exports.at(first).address) << second;
  }
  // The main program's twelve.
  for (const char* family : {"QvKL76C_", "QvKL73C_"}) {
    for (const char* stem : {"DLLInit", "GetW7SRNumber_LumCom", "Get7sHeader_LumCom", "Get7sRawData_LumCom",
                             "Get7sChgComSpeed_LumCom", "Get77iAplMemoAll_LumCom"})
      EXPECT_TRUE(exports.count(std::string(family) + stem)) << family << stem;
  }
}

}  // namespace
