// The exports of the four collector-family libraries: exactly these names,
// plain ones with C linkage and decorated ones with C++ linkage; the two
// SetTableWriteReq of the serial and the USB collector library do not clash
// (their headers compile together and both libraries load into one process).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "lib/collector/WKL73U_01_DLL.h"

namespace {

// Defined functions of a library: mangled name -> demangled name.
std::map<std::string, std::string> DefinedFunctions(const std::string& library) {
  std::map<std::string, std::string> out;
  auto read = [&](const char* flags) {
    std::vector<std::string> names;
    FILE* pipe = popen(("nm -D --defined-only " + std::string(flags) + " '" + library + "'").c_str(), "r");
    if (!pipe) return names;
    char line[1024];
    while (fgets(line, sizeof line, pipe)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // "address type name...", the demangled name may hold blanks.
      const size_t first = text.find(' ');
      if (first == std::string::npos || first + 3 > text.size()) continue;
      const char type = text[first + 1];
      if (type == 'T' || type == 'W') names.push_back(text.substr(first + 3));
    }
    pclose(pipe);
    return names;
  };
  const auto raw = read("");
  const auto demangled = read("-C");
  for (size_t i = 0; i < raw.size() && i < demangled.size(); ++i) out[raw[i]] = demangled[i];
  return out;
}

struct Expected {
  std::set<std::string> plain;  // C linkage: the symbol is the name
  std::set<std::string> cxx;    // C++ linkage: a decorated symbol of this function name
};

void CheckExports(const std::string& library, const Expected& expected) {
  SCOPED_TRACE(library);
  const auto functions = DefinedFunctions(library);
  ASSERT_FALSE(functions.empty());
  std::set<std::string> plainFound, cxxFound;
  for (const auto& [symbol, demangled] : functions) {
    if (symbol.rfind("_Z", 0) == 0) {
      const std::string name = demangled.substr(0, demangled.find('('));
      EXPECT_TRUE(expected.cxx.count(name)) << "unexpected decorated export " << demangled;
      cxxFound.insert(name);
    } else {
      EXPECT_TRUE(expected.plain.count(symbol)) << "unexpected plain export " << symbol;
      plainFound.insert(symbol);
    }
  }
  for (const auto& name : expected.plain)
    EXPECT_TRUE(plainFound.count(name)) << "missing plain export " << name;
  for (const auto& name : expected.cxx)
    EXPECT_TRUE(cxxFound.count(name)) << "missing decorated export " << name;
}

TEST(CollectorExports, EachLibraryExportsItsNamesWithTheirLinkage) {
  CheckExports(QV_LIB_CMNRS, {{"QvW7RS_WKLOpenComm", "QvW7RS_WKLCloseComm", "QvW7RS_WKLFlushComm",
                               "QvW7RS_WKLWriteComm", "QvW7RS_WKLReadComm"},
                              {}});
  CheckExports(QV_LIB_WKL73C, {{
                                   // Link and port.
                                   "DllInitFunc",
                                   "DllEndFunc",
                                   "GetRecvAllData",
                                   "GetLastErrState",
                                   "ClearError",
                                   "ClearCancellFlag",
                                   "BaudRateSet",
                                   "BaudRateSetA",
                                   "Wr_Send_BreakCommand",
                                   "WKLOpenComm",
                                   "WKLCloseComm",
                                   "CloseComm",
                                   "WKLWriteComm",
                                   "WKLReadComm",
                                   "WKLFlushComm",
                                   "WKLGetStatus",
                                   "WKLSetStatus",
                                   // Logger commands.
                                   "W7RecStart",
                                   "W7RevRecStart",
                                   "W7RecStop",
                                   "W7CrntDataGet",
                                   "W7GetCrtData",
                                   "W7GetDataCount",
                                   "W7MachineCodeGet",
                                   "W77iMachineCodeGet",
                                   "W7MachineNameGet",
                                   "W7UnitSet",
                                   "WKLDisplayChange",
                                   "W78PT_SelectSensor",
                                   "W7DataSetStart",
                                   "DataSetStart_KL77i",
                                   "W7DataSetStart_KL7S",
                                   "W7ComReq",
                                   "W7ComCancel",
                                   "W7InitDataGet",
                                   "W7DataGet1",
                                   "W7DataGetEvent",
                                   "W7DataGet2",
                                   "W7HeaderWriteReq",
                                   "W7HeaderSetByte",
                                   "W7HeaderGetByte",
                                   "W7WriteSetTable",
                                   "W7HeaderGetAll",
                                   "W7MemoSetAll",
                                   "W7MemoGetAll",
                                   "W7iSetUserMemo",
                                   "W7iGetUserMemo",
                                   "W7iSetUserMemoAll",
                                   "W7iGetUserMemoAll",
                                   "W77iAplMemoSetAll",
                                   "W77iAplMemoGetAll",
                                   "W7iGetSecID",
                                   "W7iSetSecID",
                                   "W7iCertifcSecID",
                                   "W7iSetIrDA",
                                   "W7iGetIrDA",
                                   "W7iGetEEPROM",
                                   "W77iSetAdj",
                                   "W77iGetAdj",
                                   "W77iSetAdjHist",
                                   "W77iGetAdjHist",
                                   "W77iSetSensor",
                                   "W77iGetSensor",
                                   "W7iGetEEPROMTest",
                                   "W77iSetEEPROM",
                                   "W77iGetEEPROM",
                                   "W77iSetCheckMode_ON",
                                   "W77iSetCheckMode_OFF",
                                   "W77iGetCode_Test",
                                   "W77iInitSensorSettings",
                                   "W77iInitPulseSensorSettings",
                                   "W7SRNumberGet",
                                   "W7ChgSpeed",
                                   "W7ClearArmTime",
                                   "W7GetArmTime",
                                   // Collector commands.
                                   "MachineCodeGet",
                                   "ReqCommand",
                                   "MemoCheck",
                                   "TimeSet2",
                                   "TimeSetEng",
                                   "PowerSet",
                                   "CheckModeSet",
                                   "GroupListGet",
                                   "MachineListGet",
                                   "NewMachineSet",
                                   "MachineIDDelete",
                                   "MachineNameDelete",
                                   "W7MachineAllDelete",
                                   "DataDelete",
                                   "FreqChannelGet",
                                   "DataNameListCheck",
                                   "SetMachineCountMode",
                                   "WRLimitData",
                                   "SetTableWriteReq",
                                   "MonitorWOutRead",
                                   "MonitorWOutWrite",
                                   "MonitorOutTableWrite",
                                   "MonitorStateWr_Set",
                                   "MonitorWOutPut",
                                   "MonitorDataRead",
                                   "DataListHeaderGet",
                                   "InitDataGet",
                                   "DataListGetOneCycle",
                                   "Common_DataListGet",
                                   "Common_GetDataHeader",
                                   "CommonDataListGetOneCycle",
                                   "Common_RecStart",
                                   "Common_RecStart2",
                                   "Common_TrendTemplGet",
                                   "Common_TemplUnitSet",
                                   "Common_MCodeGet",
                                   // Remote-unit commands.
                                   "Wr_Remote_RealScan",
                                   "Wr_Remote_Search",
                                   "Wr_Temp_Get",
                                   "Wr_Remote_Data_Get",
                                   "Wr_Remote_Data_Get_Start",
                                   "Wr_Remote_Data_Get_OneCycle",
                                   "Wr_Com_Cancel",
                                   "Wr_RecState_Set",
                                   "Wr_Rec_Start",
                                   "Wr_Memo_Write",
                                   "Wr_Memo_Read",
                               },
                               {"W7HeaderSetAll"}});
  CheckExports(QV_LIB_CMNUSB,
               {{},
                {"QvW7USB_DLLInit", "QvW7USB_SetPortKind", "QvW7USB_SetSearchCount", "QvW7USB_IsConnect",
                 "QvW7USB_WKLOpenComm", "QvW7USB_WKLCloseComm", "QvW7USB_WKLFlushComm",
                 "QvW7USB_WKLWriteComm", "QvW7USB_WKLReadComm", "QvW7USB_Cycle_Port", "Sb_AsyncRW"}});
  CheckExports(QV_LIB_WKL73U, {{},
                               {
                                   "WKLOpenComm_USB",
                                   "WKLCloseComm_USB",
                                   "WKLFlushComm_USB",
                                   "WKLWriteComm_USB",
                                   "WKLReadComm_USB",
                                   "CommandSet_USB",
                                   "GetLastErrState_USB",
                                   "GetRecvAllData_USB",
                                   "GetRecvLocalData_USB",
                                   "DllInitFunc_USB",
                                   "DllEndFunc_USB",
                                   // Pass-through.
                                   "W7RecStart_USB",
                                   "W7RevRecStart_USB",
                                   "W7RecStop_USB",
                                   "W7GetCrtData_USB",
                                   "W7GetDataCount_USB",
                                   "W7MachineCodeGet_USB",
                                   "W7MachineNameGet_USB",
                                   "WKLDisplayChange_USB",
                                   "W78PT_SelectSensor_USB",
                                   "W7DataSetStart_USB",
                                   "W7DataSetStartKL7S_USB",
                                   "W7DataGetReq1_USB",
                                   "W7DataGet1_USB",
                                   "W7TableWrPermitUSB",
                                   "W7WriteSetTableUSB",
                                   "W7HeaderGetAll_USB",
                                   "W7MemoSetAll_USB",
                                   "W7MemoGetAll_USB",
                                   "W7iSetUserMemo_USB",
                                   "W7iGetUserMemo_USB",
                                   "W7iSetUserMemoAll_USB",
                                   "W7iGetUserMemoAll_USB",
                                   "W7iGetSecID_USB",
                                   "W7iSetSecID_USB",
                                   "W7iCertifcSecID_USB",
                                   "W7iSetIrDA_USB",
                                   "W7iGetIrDA_USB",
                                   "W7iGetEEPROM_USB",
                                   "W7iGetEEPROM_TEST_USB",
                                   "W7SRNumberGet_USB",
                                   "W7ChgSpeed_USB",
                                   "W7ClearArmTime_USB",
                                   "W7GetArmTime_USB",
                                   // Native.
                                   "MachineCodeGet_USB",
                                   "NewMachineSet_USB",
                                   "MachineNameDelete_USB",
                                   "MachineIDDelete_USB",
                                   "AllMachineDelete_USB",
                                   "GetGroupList_USB",
                                   "GetRegistList_USB",
                                   "TimeSet_USB",
                                   "MemoCheck_USB",
                                   "DataAllHeaderGet_USB",
                                   "DataHeaderGet_USB",
                                   "DataGetFrom73U_USB",
                                   "DataDelete_USB",
                                   "SetTableWriteReq",
                                   "SetMachineCountModeWrite_USB",
                                   "SetMachineCountModeRead_USB",
                                   "MonitorWOutWrite_USB",
                                   "MonitorWOutRead_USB",
                                   "WriteLimitData_USB",
                                   "ReadLimitData_USB",
                                   "CommonDataGet_USB",
                                   "CommonGetDataHeader_USB",
                                   "CommonDataListGetOneCycle_USB",
                                   "CommonRecStart_USB",
                                   "CommonRecStart2_USB",
                                   "CommonTemplUnitSet_USB",
                                   "CommonMCodeGet_USB",
                               }});
}

TEST(CollectorExports, SecondNamesAreOneFunction) {
  void* serial = dlopen(QV_LIB_WKL73C, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(serial, nullptr) << dlerror();
  EXPECT_EQ(dlsym(serial, "WKLDisplayChange"), dlsym(serial, "W78PT_SelectSensor"));
  dlclose(serial);
}

TEST(CollectorExports, BothSetTableWriteReqLoadTogether) {
  // Both declarations in one translation unit: the serial one takes a signed
  // value with C linkage, the USB one an unsigned value with C++ linkage.
  int32_t (*serialForm)(int32_t) = &SetTableWriteReq;
  int32_t (*usbForm)(uint32_t) = &SetTableWriteReq;
  EXPECT_NE(reinterpret_cast<void*>(serialForm), reinterpret_cast<void*>(usbForm));
  // Loaded into one process, each library keeps its own.
  void* serial = dlopen(QV_LIB_WKL73C, RTLD_NOW | RTLD_GLOBAL);
  void* usb = dlopen(QV_LIB_WKL73U, RTLD_NOW | RTLD_GLOBAL);
  ASSERT_NE(serial, nullptr) << dlerror();
  ASSERT_NE(usb, nullptr) << dlerror();
  void* plain = dlsym(serial, "SetTableWriteReq");
  void* decorated = dlsym(usb, "_Z16SetTableWriteReqj");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(decorated, nullptr);
  EXPECT_NE(plain, decorated);
  EXPECT_EQ(dlsym(usb, "SetTableWriteReq"), nullptr);  // the USB library defines no plain one
  dlclose(usb);
  dlclose(serial);
}

TEST(CollectorExports, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvW7_CmnRSDLL.h", "WKL73C_01_DLL.h", "QvW7_CmnUSBDLL.h", "WKL73U_01_DLL.h",
                             "PcGetDataAll.h", "PcGetDataAllUsb.h"}) {
    FILE* f = fopen(header, "r");
    ASSERT_NE(f, nullptr) << header;
    std::string text;
    char line[1024];
    while (fgets(line, sizeof line, f)) {
      std::string l(line);
      const size_t comment = l.find("//");
      if (comment != std::string::npos) l.erase(comment);
      text += l;
    }
    fclose(f);
    for (const char* word :
         {" int ", " long ", " short ", " unsigned ", "(int ", "(long ", "(short ", "(unsigned "})
      EXPECT_EQ(text.find(word), std::string::npos) << header << " uses" << word;
  }
}

}  // namespace
