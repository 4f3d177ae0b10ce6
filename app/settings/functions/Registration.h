// Registration of the application's script functions (settings, folders and
// files, program launch, window and messages).
#pragma once

#include <string>

#include "bridge/JsManager.h"

namespace quorvel::functions {

// Adds, in this fixed order: the "app.settings" namespace line,
// app.initAppSettings, the "app.uty" namespace line, app.getQueryCount and
// the application functions app.strToMbsArray ... app.saveProxySettings.
// Both processes run it: the program (first in its whole list, see
// app/ScriptFunctions.h), and the web-process module, whose native functions
// are these (libqvwebext.so).
void RegisterAppJsFunctions(mirel::cef::JsRegistrar& registrar);

}  // namespace quorvel::functions

// Each adds its function under jsName.
namespace mirel::cef {
void RegisterJsInitAppSettings(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsStrToMbsArray(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsSetWindowText(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsBrowseForFolder(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsOpenFolder(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsPlotLauncher(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsExecute(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsExit(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsFileLoadText(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsFileSaveText(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsGetFolderPath(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsCommonSettingsSave(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsDevicePasswordsSave(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsDevicePasswordsUpsert(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsProxySettingsSave(JsRegistrar& registrar, const std::string& jsName);
}  // namespace mirel::cef

namespace mirel::js {
void RegisterJsMessageBox(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsWinVer(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsToStrModel(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsOpenBrowser(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
}  // namespace mirel::js
