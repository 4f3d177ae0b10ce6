// The library's five second names are the functions of their first names.
// (The export list itself, names and linkage, is checked against
// tests/exports-KL7xLumCom_01_DLL.txt by cmake/CheckExports.cmake.)
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(KL7xExports, SecondNamesAreTheFunctionsOfTheirFirstNames) {
  void* library = dlopen(QV_LIB_KL7X, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const std::pair<const char*, const char*> secondNames[] = {
      {"QvKL73C_Get7sCode_LumCom", "QvKL73C_GetW7Code_LumCom"},
      {"QvKL73U_Get7sCode_LumCom", "QvKL73U_GetW7Code_LumCom"},
      {"QvKL73C_Get7sRawData_LumCom", "QvKL73C_GetW7RawData_LumCom"},
      {"QvKL76C_Get77iEEPROM_LumCom", "QvKL76C_Get7iEEPROM_LumCom"},
      {"QvKL76U_Get77iEEPROM_LumCom", "QvKL76U_Get7iEEPROM_LumCom"},
  };
  for (const auto& [second, first] : secondNames) {
    void* function = dlsym(library, first);
    ASSERT_NE(function, nullptr) << first;
    EXPECT_EQ(dlsym(library, second), function) << second;
  }
  dlclose(library);
}

}  // namespace
