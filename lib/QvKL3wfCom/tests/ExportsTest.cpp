// Every export of the library is a plain C symbol of the shared object, no
// other function is exported, and the public headers use fixed-width types.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/TestSupport.h"

namespace {

std::set<std::string> DefinedDynamicFunctions(const std::string& library) {
  std::set<std::string> names;
  FILE* pipe = popen(("nm -D --defined-only '" + library + "'").c_str(), "r");
  if (!pipe) return names;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::istringstream fields(line);
    std::string address, type, name;
    if (fields >> address >> type >> name && (type == "T" || type == "W")) names.insert(name);
  }
  pclose(pipe);
  return names;
}

// The exports by group: enumeration; download and record table; recording
// control and status; limits, calibration, names, history, transmission and
// LAN; proxy, time, device information, Bluetooth LE, access points,
// certificates and time server.
const char* const kExports[] = {
    "IsConnect",
    "GetConctMachInfo",
    //
    "GetRecData",
    "GetRecData_3A",
    "GetRcvStatus",
    "CancelCom",
    "GetRecTbl_3A",
    "SetRecTblRecStart_3A",
    "SetRecTbl",
    "SetRecTbl_KL37",
    "SetRecTblRecStart",
    "SetRecTblRecStart_KL37",
    "GetRecTbl",
    "GetRecTbl_KL37",
    "GetRecTbl2",
    "SetRecTblByte",
    "GetRecTblByte",
    //
    "StartRec",
    "ReservStartRec",
    "RecStop",
    "GetCurrent",
    "GetRecNum",
    "GetMacCode",
    "SetUnit",
    "SetDsp",
    "GetBattery",
    "GetRomRevision",
    "GetRomRevision_3A",
    //
    "SetLimit",
    "GetLimit",
    "SetLimit_3A",
    "GetLimit_3A",
    "ClearWarning_3A",
    "SetCalibration",
    "GetCalibration",
    "SetName",
    "GetName",
    "SetHistory",
    "GetHistory",
    "SetAutoTransmitTime",
    "GetAutoTransmitTime",
    "SetAutoSendAddress",
    "GetAutoSendAddress",
    "SetAutoSendAddress_3A",
    "GetAutoSendAddress_3A",
    "SetWirelessLan",
    "SetWirelessLan_WithoutPw",
    "GetWirelessLan",
    "GetWlPassword",
    "Set3nwLanSettings",
    "Get3nwLanSettings",
    //
    "SetProxy",
    "GetProxy",
    "SetTimeInfo",
    "GetTimeInfo",
    "GetDateTime_3A",
    "SetDateTime",
    "GetRegiCode",
    "GetMacAddr",
    "GetLog",
    "SetBatteryAlarm",
    "GetBatteryAlarm",
    "SetBleEnable",
    "GetBleSettings",
    "InitDevSettings",
    "StartApScan",
    "StopApScan",
    "GetAPInfo",
    "SetButtonLock",
    "ClearMaxMin",
    "SetMaxMinClearTimer",
    "GetMaxMinClearTimer",
    "SetCertificate",
    "SetCertTable",
    "GetCertTable",
    "SetSntpInfo",
    "GetSntpInfo",
    "DeleteCertTable",
    "InitBleInfo",
};

TEST(KL3wfExports, TheLibraryListsEveryExportAndNothingElse) {
  const auto symbols = DefinedDynamicFunctions(QV_LIB_KL3WF);
  ASSERT_FALSE(symbols.empty());
  std::set<std::string> expected;
  for (const char* name : kExports) expected.insert(std::string("QvKL3wfCom_") + name);
  EXPECT_EQ(expected.size(), 79u);
  for (const auto& name : expected) EXPECT_TRUE(symbols.count(name)) << name;
  for (const auto& name : symbols) EXPECT_TRUE(expected.count(name)) << "unexpected export " << name;
}

TEST(KL3wfExports, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKL3wfCom.h", "KL3wfLayouts.h"}) {
    EXPECT_TRUE(qvtest::UsesFixedWidthTypes(header));
  }
}

}  // namespace
