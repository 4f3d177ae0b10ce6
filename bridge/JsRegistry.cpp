#include "bridge/JsRegistry.h"

#include <picojson.h>

namespace mirel::cef {

namespace {

// app.getQueryCount: the number of other queries running in the page's window.
class JsGetQueryCount : public JsQueryFunction {
 public:
  explicit JsGetQueryCount(std::string jsName)
      : JsQueryFunction("JsGetQueryCount", std::move(jsName), false) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value&,
               const JsQueryCallbackRef& callback) override {
    size_t running = browser ? browser->RunningQueryCount() : 0;
    int64_t others = running > 0 ? int64_t(running) - 1 : 0;  // less this request itself
    callback->Success(picojson::value(others).serialize());
  }
};

}  // namespace

void RegisterJsFunctions(JsRegistrar& registrar) {
  registrar.AppendCode("app.settings=app.settings||{};");
  RegisterJsInitAppSettings(registrar, "app.initAppSettings");
  registrar.AppendCode("app.uty=app.uty||{};");
  registrar.AddQuery(std::make_shared<JsGetQueryCount>("app.getQueryCount"));
  mirel::cef::RegisterJsStrToMbsArray(registrar, "app.strToMbsArray");
  mirel::cef::RegisterJsSetWindowText(registrar, "app.setWindowText");
  mirel::cef::RegisterJsBrowseForFolder(registrar, "app.browseForFolder");
  mirel::cef::RegisterJsOpenFolder(registrar, "app.openFolder");
  mirel::cef::RegisterJsPlotLauncher(registrar, "app.plotLauncher");
  mirel::cef::RegisterJsExecute(registrar, "app.execute");
  mirel::cef::RegisterJsExit(registrar, "app.exit");
  mirel::cef::RegisterJsFileLoadText(registrar, "app.loadText");
  mirel::cef::RegisterJsFileSaveText(registrar, "app.saveText");
  mirel::cef::RegisterJsGetFolderPath(registrar, "app.getFolderPath");
  mirel::js::RegisterJsMessageBox(registrar, "app.showMessage");
  mirel::js::RegisterJsWinVer(registrar, "app.winVer");
  mirel::js::RegisterJsToStrModel(registrar, "app.toStrModel");
  mirel::js::RegisterJsOpenBrowser(registrar, "app.openBrowser");
  mirel::cef::RegisterJsCommonSettingsSave(registrar, "app.saveSettings");
  mirel::cef::RegisterJsDevicePasswordsSave(registrar, "app.saveDevicePasswords");
  mirel::cef::RegisterJsDevicePasswordsUpsert(registrar, "app.upsertDevicePasswords");
  mirel::cef::RegisterJsProxySettingsSave(registrar, "app.saveProxySettings");
  mirel::com::RegisterComJsFunctions(registrar);
  mirel::com::RegisterWKL766JsFunctions(registrar);
  mirel::com::RegisterWKL732JsFunctions(registrar);
  mirel::com::RegisterWKL730JsFunctions(registrar);
  mirel::com::RegisterKL3wfJsFunctions(registrar);
  mirel::com::RegisterKL366WJsFunctions(registrar);
  mirel::com::RegisterKL3UiJsFunctions(registrar);
  mirel::com::RegisterKL39UJsFunctions(registrar);
  mirel::com::RegisterKL32UiJsFunctions(registrar);
  mirel::com::RegisterKL30UiJsFunctions(registrar);
  mirel::com::RegisterKL76U8JsFunctions(registrar);
  mirel::com::RegisterKL73DCiJsFunctions(registrar);
  mirel::com::RegisterBleJsFunctions(registrar);
}

}  // namespace mirel::cef
