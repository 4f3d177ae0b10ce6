// The application's script functions: settings, folders and files, program
// launch, window and messages. Each is registered by its entry point in
// Registration.h; the classes are declared here for the tests.
#pragma once

#include <picojson.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/JsFunction.h"

class EncryptFileBase;

namespace mirel::cef {

// True, with out set, when the value is a JSON string.
bool JsonToWString(const picojson::value& value, std::wstring& out);

// ---------------------------------------------------------------- settings

class JsInitAppSettings : public JsNativeFunction {
 public:
  explicit JsInitAppSettings(std::string jsName);
  std::string GetJsCode() const override;
  bool Execute(NativeCall& call) override;
  // The script that fills app.settings from the current settings.
  static std::string BuildSettingsScript();
};

// The four saving queries share this: the data are stored, then saved with
// up to three runs 500 ms apart. One lock per settings file orders every
// change and save of that file.
class JsSettingsSaveBase : public JsQueryFunction {
 public:
  JsSettingsSaveBase(std::string queryName, std::string jsName)
      : JsQueryFunction(std::move(queryName), std::move(jsName), false) {}

 protected:
  // Runs the save of the file (≤ 3 runs) after making its folder; the last result.
  static int SaveWithRetries(::EncryptFileBase& file);
  static void Answer(int result, const JsQueryCallbackRef& callback, const char* successText);
};

class JsCommonSettingsSave : public JsSettingsSaveBase {
 public:
  explicit JsCommonSettingsSave(std::string jsName)
      : JsSettingsSaveBase("JsCommonSettingsSave", std::move(jsName)) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

class JsDevicePasswordsSave : public JsSettingsSaveBase {
 public:
  explicit JsDevicePasswordsSave(std::string jsName)
      : JsSettingsSaveBase("JsDevicePasswordsSave", std::move(jsName)) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

class JsDevicePasswordsUpsert : public JsSettingsSaveBase {
 public:
  explicit JsDevicePasswordsUpsert(std::string jsName)
      : JsSettingsSaveBase("JsDevicePasswordsUpsert", std::move(jsName)) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

class JsProxySettingsSave : public JsSettingsSaveBase {
 public:
  explicit JsProxySettingsSave(std::string jsName)
      : JsSettingsSaveBase("JsProxySettingsSave", std::move(jsName)) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

// ---------------------------------------------------------------- folders and files

class JsGetFolderPath : public JsNativeFunction {
 public:
  explicit JsGetFolderPath(std::string jsName);
  bool Execute(NativeCall& call) override;
  void SetFolder(const std::wstring& key, const std::wstring& path);
  // The path of a key (case matters).
  std::wstring Lookup(const std::wstring& key) const;

 private:
  std::map<std::wstring, int> known_;  // key → known folder
  std::map<std::wstring, std::wstring> named_;
};

class JsBrowseForFolder : public JsQueryFunction {
 public:
  explicit JsBrowseForFolder(std::string jsName)
      : JsQueryFunction("JsBrowseForFolder", std::move(jsName), false) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

class JsOpenFolder : public JsNativeFunction {
 public:
  explicit JsOpenFolder(std::string jsName) : JsNativeFunction("JsOpenFolder", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
};

// The two folders a page's text files live in.
class JsFileFolderArguments {
 public:
  void SetFolders(std::wstring documentFolder, std::wstring shareFolder);
  // The folder of a tag ("doc" or "share") and the checked path elements.
  void ResolvePath(const std::wstring& tag, const std::wstring& path, std::string& base,
                   std::vector<std::string>& parts) const;

 private:
  std::wstring documentFolder_;
  std::wstring shareFolder_;
};

class JsFileLoadText : public JsNativeFunction, public JsFileFolderArguments {
 public:
  explicit JsFileLoadText(std::string jsName) : JsNativeFunction("JsFileLoadText", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
};

class JsFileSaveText : public JsNativeFunction, public JsFileFolderArguments {
 public:
  explicit JsFileSaveText(std::string jsName) : JsNativeFunction("JsFileSaveText", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
};

// ---------------------------------------------------------------- programs

class JsPlotLauncher : public JsNativeFunction {
 public:
  explicit JsPlotLauncher(std::string jsName) : JsNativeFunction("JsPlotLauncher", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
  // The launcher's argument vector.
  static std::vector<std::string> LauncherArguments(const std::string& programFolder, const std::string& lang,
                                                    bool append, const std::string& path);
};

class JsExecute : public JsNativeFunction {
 public:
  explicit JsExecute(std::string jsName) : JsNativeFunction("JsExecute", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
};

class JsExit : public JsQueryFunction {
 public:
  explicit JsExit(std::string jsName) : JsQueryFunction("JsExit", std::move(jsName), false) {}
  std::string GetJsCode() const override;

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

// ---------------------------------------------------------------- window and system

class JsStrToMbsArray : public JsNativeFunction {
 public:
  explicit JsStrToMbsArray(std::string jsName) : JsNativeFunction("JsStrToMbsArray", std::move(jsName)) {}
  bool Execute(NativeCall& call) override;
};

class JsSetWindowText : public JsQueryFunction {
 public:
  explicit JsSetWindowText(std::string jsName)
      : JsQueryFunction("JsSetWindowText", std::move(jsName), false) {}
  std::string GetJsCode() const override;

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg,
               const JsQueryCallbackRef& callback) override;
};

}  // namespace mirel::cef

namespace mirel::js {

class JsOpenBrowser : public mirel::cef::JsNativeFunction {
 public:
  explicit JsOpenBrowser(std::string jsName) : JsNativeFunction("JsOpenBrowser", std::move(jsName)) {}
  bool Execute(mirel::cef::NativeCall& call) override;
};

class JsMessageBox : public mirel::cef::JsQueryFunction {
 public:
  explicit JsMessageBox(std::string jsName)
      : JsQueryFunction("MirelJs.JsMessageBox", std::move(jsName), true) {}
  // Style values of btn and icon (false for a text outside the tables).
  static bool ButtonStyle(const std::string& btn, int& style);
  static bool IconStyle(const std::string& icon, int& style);
  // The answer text of a box result (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7).
  static std::string AnswerText(int result);

 protected:
  void DoQuery(const mirel::cef::BrowserRef& browser, const picojson::value& arg,
               const mirel::cef::JsQueryCallbackRef& callback) override;
};

class JsWinVer : public mirel::cef::JsNativeFunction {
 public:
  explicit JsWinVer(std::string jsName) : JsNativeFunction("JsWinVer", std::move(jsName)) {}
  bool Execute(mirel::cef::NativeCall& call) override;
  // "<system name>, 64-bit" or ", 32-bit" from the os-release text and the
  // kernel's name, release and machine; empty when nothing names the system.
  static std::string DescribeSystem(const std::string& osRelease, const std::string& sysname,
                                    const std::string& release, const std::string& machine);
};

class JsToStrModel : public mirel::cef::JsNativeFunction {
 public:
  explicit JsToStrModel(std::string jsName) : JsNativeFunction("JsToStrModel", std::move(jsName)) {}
  bool Execute(mirel::cef::NativeCall& call) override;
};

}  // namespace mirel::js
