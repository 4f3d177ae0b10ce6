// Every export of the link library and of the TCP link library is a plain C
// symbol of its shared object, nothing else of ours leaks, and the public
// headers use fixed-width integer types only.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && type == "T") names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(LinkExports, EachLibraryListsExactlyItsExports) {
  const struct {
    const char* file;
    std::set<std::string> exports;
  } libs[] = {
      {QV_LIB_WKL766,
       {"QvWKL766_GetConnectNum", "QvWKL766_GetSerial", "QvWKL766_GetSerialPort", "QvWKL766_OpenUSBComm",
        "QvWKL766_OpenLANComm", "QvWKL766_ClearCommBuf", "QvWKL766_SendComm", "QvWKL766_RecvComm",
        "QvWKL766_CloseComm"}},
      {QV_LIB_TCP,
       {"QvTcpCom_Connect", "QvTcpCom_Send", "QvTcpCom_Recv", "QvTcpCom_WaitRecv", "QvTcpCom_DisConnect"}},
  };
  for (const auto& lib : libs) {
    SCOPED_TRACE(lib.file);
    const auto symbols = DefinedDynamicSymbols(lib.file);
    EXPECT_EQ(symbols, lib.exports);  // functions only: C++ of the library stays hidden
  }
}

TEST(LinkExports, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {QV_HEADER_WKL766, QV_HEADER_TCP}) {
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, std::regex("\\b(long|short|int|unsigned)\\b")))
        << header << ": " << m.str();
  }
}

}  // namespace
