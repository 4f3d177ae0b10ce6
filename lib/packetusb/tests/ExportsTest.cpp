// Every export of each library is a plain C symbol of the shared object, and
// the public headers use fixed-width integer types only.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Runs nm through a shell and splits each output line into address, type and name. The quotes keep
// a path with spaces in one argument. If the pipe cannot be opened or nm prints nothing, the set
// comes back empty, so a caller has to check for that itself.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    // T marks a global function and W a weak one; data symbols are dropped. A function built
    // without C linkage would be listed as _Z20QvKl39UCom_IsConnectv and so miss its plain name.
    if (fields >> address >> type >> name && (type == "T" || type == "W")) names.insert(name);
  }
  pclose(pipe);
  return names;
}

const char* const kCommon[] = {
    "IsConnect",      "GetConctMachInfo", "StartRec",          "ReservStartRec", "RecStop",
    "GetCurrent",     "GetRecNum",        "GetMacCode",        "SetUnit",        "SetDsp",
    "GetBattery",     "SetRecTbl",        "SetRecTblRecStart", "GetRecTbl",      "GetRecTbl2",
    "SetRecTblByte",  "GetRecTblByte",    "SetLimit",          "GetLimit",       "SetCalibration",
    "GetCalibration", "SetCalibTime",     "GetCalibTime",      "SetMacName",     "GetMacName",
    "SetHistory",     "GetHistory",       "GetRecData",        "GetRcvStatus",   "CancelCom",
};

TEST(PacketExports, EachLibraryListsEveryExportWithCLinkage) {
  // What one model has alone stands in its own row under only and in the other row under absent,
  // so a new model-specific export needs both entries. With the 30 common names this makes 32
  // expected exports for the first library and 33 for the second.
  const struct {
    const char* file;
    const char* prefix;
    std::set<std::string> only;
    std::set<std::string> absent;
  } libs[] = {
      {QV_LIB_KL39U,
       "QvKl39UCom_",
       {"SetPressMode", "GetPressMode"},
       {"GetRomRevision", "SetComMode", "GetComMode"}},
      {QV_LIB_KL3U,
       "QvKl3UCom_",
       {"GetRomRevision", "SetComMode", "GetComMode"},
       {"SetPressMode", "GetPressMode"}},
  };
  for (const auto& lib : libs) {
    SCOPED_TRACE(lib.file);
    const auto symbols = DefinedDynamicSymbols(lib.file);
    // Stops here because the absent checks below would pass on an empty set.
    ASSERT_FALSE(symbols.empty());
    std::set<std::string> expected;
    for (const char* name : kCommon) expected.insert(lib.prefix + std::string(name));
    for (const auto& name : lib.only) expected.insert(lib.prefix + name);
    for (const auto& name : expected) EXPECT_TRUE(symbols.count(name)) << name;
    for (const auto& name : lib.absent) EXPECT_FALSE(symbols.count(lib.prefix + name)) << name;
    // Nothing else leaks: every other defined function is no export of ours.
    for (const auto& name : symbols) {
      if (name.rfind("Qv", 0) == 0) EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
    }
  }
}

TEST(PacketExports, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKl39UCom.h", "QvKl3UCom.h", "PacketCodes.h", "KL3URecTblBlock.h"}) {
    // The names are relative, so the test has to run in the folder that holds the headers.
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comments aside, no plain int, long, short or unsigned appears.
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    std::smatch m;
    // The word boundaries let int32_t and uint16_t pass, since their int touches a digit or
    // another letter, while a bare int matches.
    EXPECT_FALSE(std::regex_search(text, m, std::regex("\\b(long|short|int|unsigned)\\b")))
        << header << ": " << m.str();
  }
}

}  // namespace
