// The exports of the collector-family libraries: second names are one
// function, the two SetTableWriteReq of the serial and the USB collector
// library do not clash (their headers compile together and both libraries
// load into one process), and the public headers use fixed-width types.
// (Each library's export list is checked against tests/exports-<library>.txt
// by cmake/CheckExports.cmake.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "lib/collector/WKL73U_01_DLL.h"

namespace {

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
