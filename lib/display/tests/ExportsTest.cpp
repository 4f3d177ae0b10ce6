// The driver layer exports the operations the display libraries import.
// (Each display library's export list is checked against
// tests/exports-<library>.txt by cmake/CheckExports.cmake.)
#include <dlfcn.h>
#include <gtest/gtest.h>

namespace {

TEST(DisplayExports, DriverLayer) {
  void* serial = dlopen(QV_LIB_SERIAL, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(serial, nullptr) << dlerror();
  for (const char* n :
       {"Qv766UsbSerialEx_CheckPort", "Qv766UsbSerialEx_OpenComm", "Qv766UsbSerialEx_CloseComm",
        "Qv766UsbSerialEx_FlushComm", "Qv766UsbSerialEx_WriteComm", "Qv766UsbSerialEx_ReadComm",
        "Qv766UsbSerialEx_ReadCommWait"})
    EXPECT_NE(dlsym(serial, n), nullptr) << n;
  dlclose(serial);
}

}  // namespace
