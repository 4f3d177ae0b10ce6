// Each library exports exactly the names of its model, as plain C symbols;
// the driver layer and the chip runtime export the operations the device
// libraries import.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> DefinedFunctions(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (!pipe) return names;
  char line[1024];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && (type == "T" || type == "W" || type == "i")) names.insert(name);
  }
  pclose(pipe);
  return names;
}

const char* const kAll[] = {"CancelDownload",
                            "GetBattery",
                            "GetChName",
                            "GetConctMachInfo",
                            "GetCurrent",
                            "GetFirmVersion",
                            "GetMacCode",
                            "GetRadioCommSettings",
                            "GetRcvStatus",
                            "GetRecData",
                            "GetRecNum",
                            "GetRecTbl",
                            "IsConnect",
                            "RecStop",
                            "SetChName",
                            "SetDsp",
                            "SetRadioCommSettings",
                            "SetRecTblRecStart",
                            "SetUnit",
                            "SwitchLock"};
const char* const kLight[] = {
    "ConvertIllumiToData", "ConvertIntegIlmToData", "ConvertIntegUvToData", "ConvertUvToData",
    "GetCalibrationIU",    "GetCalibrationTH",      "GetHistoryIU",         "GetHistoryTH",
    "NormalizeIllumiData", "NormalizeIntegIlmData", "NormalizeIntegUvData", "NormalizeUvData",
    "SetCalibrationIU",    "SetCalibrationTH",      "SetHistoryIU",         "SetHistoryTH"};
const char* const kCo2[] = {"ConvertCO2ToData",    "GetAirPressureSetting", "GetAutoCalibSetting",
                            "GetCalibrationCh1",   "GetCalibrationCh2Ch3",  "GetHistoryCh1",
                            "GetHistoryCh2Ch3",    "NormalizeCO2Data",      "SetAirPressureSetting",
                            "SetAutoCalibSetting", "SetCalibrationCh1",     "SetCalibrationCh2Ch3",
                            "SetHistoryCh1",       "SetHistoryCh2Ch3"};

TEST(DisplayExports, EachLibraryExportsExactlyItsNames) {
  const struct {
    const char* file;
    const char* prefix;
    bool light;
    std::set<std::string> extra;
    size_t count;
  } libs[] = {
      {QV_LIB_WKL732, "QvWKL732Com_", true, {"GetComInfo", "SetComInfo"}, 38},
      {QV_LIB_KL32UI, "QvKl32UiCom_", true, {"GetMacName", "SetMacName"}, 38},
      {QV_LIB_KL30UI, "QvKl30UiCom_", false, {"GetMacName", "SetMacName"}, 36},
      {QV_LIB_WKL730, "QvWKL730Com_", false, {"GetComInfo", "SetComInfo", "GetRfVersion"}, 37},
  };
  for (const auto& lib : libs) {
    SCOPED_TRACE(lib.file);
    std::set<std::string> expected;
    for (const char* n : kAll) expected.insert(lib.prefix + std::string(n));
    if (lib.light)
      for (const char* n : kLight) expected.insert(lib.prefix + std::string(n));
    else
      for (const char* n : kCo2) expected.insert(lib.prefix + std::string(n));
    for (const auto& n : lib.extra) expected.insert(lib.prefix + n);
    EXPECT_EQ(expected.size(), lib.count);
    EXPECT_EQ(DefinedFunctions(lib.file), expected);  // nothing else leaks, mangled names included
  }
}

TEST(DisplayExports, DriverLayerAndChipRuntime) {
  const auto serial = DefinedFunctions(QV_LIB_SERIAL);
  for (const char* n :
       {"Qv766UsbSerialEx_CheckPort", "Qv766UsbSerialEx_OpenComm", "Qv766UsbSerialEx_CloseComm",
        "Qv766UsbSerialEx_FlushComm", "Qv766UsbSerialEx_WriteComm", "Qv766UsbSerialEx_ReadComm",
        "Qv766UsbSerialEx_ReadCommWait"})
    EXPECT_TRUE(serial.count(n)) << n;
  EXPECT_EQ(DefinedFunctions(QV_LIB_CP210X), std::set<std::string>{"CP210xRT_ReadLatch"});
}

}  // namespace
