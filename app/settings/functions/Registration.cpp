/*
 * Ties each application script function to the name pages call it by. The calls run in one fixed
 * sequence, and the two namespace lines are added ahead of the functions that follow them. Nothing
 * is kept here: whatever is registered goes into the registrar passed in.
 */
#include "app/settings/functions/Registration.h"

#include "bridge/JsRegistry.h"

namespace quorvel::functions {

void RegisterAppJsFunctions(mirel::cef::JsRegistrar& registrar) {
  using namespace mirel::cef;
  // The "||{}" keeps an app.settings object that already exists, so running this line again does
  // not empty it.
  registrar.AppendCode("app.settings=app.settings||{};");
  RegisterJsInitAppSettings(registrar, "app.initAppSettings");
  registrar.AppendCode("app.uty=app.uty||{};");
  RegisterJsGetQueryCount(registrar, "app.getQueryCount");
  RegisterJsStrToMbsArray(registrar, "app.strToMbsArray");
  RegisterJsSetWindowText(registrar, "app.setWindowText");
  RegisterJsBrowseForFolder(registrar, "app.browseForFolder");
  RegisterJsOpenFolder(registrar, "app.openFolder");
  RegisterJsPlotLauncher(registrar, "app.plotLauncher");
  RegisterJsExecute(registrar, "app.execute");
  RegisterJsExit(registrar, "app.exit");
  RegisterJsFileLoadText(registrar, "app.loadText");
  RegisterJsFileSaveText(registrar, "app.saveText");
  RegisterJsGetFolderPath(registrar, "app.getFolderPath");
  // These four are in mirel::js, which the using directive above does not cover.
  mirel::js::RegisterJsMessageBox(registrar, "app.showMessage");
  mirel::js::RegisterJsWinVer(registrar, "app.winVer");
  mirel::js::RegisterJsToStrModel(registrar, "app.toStrModel");
  mirel::js::RegisterJsOpenBrowser(registrar, "app.openBrowser");
  RegisterJsCommonSettingsSave(registrar, "app.saveSettings");
  RegisterJsDevicePasswordsSave(registrar, "app.saveDevicePasswords");
  RegisterJsDevicePasswordsUpsert(registrar, "app.upsertDevicePasswords");
  RegisterJsProxySettingsSave(registrar, "app.saveProxySettings");
}

}  // namespace quorvel::functions
