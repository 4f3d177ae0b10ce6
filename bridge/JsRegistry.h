// The registry of every script-visible function, and the registration entry
// points of the functions that other modules build.
//
// RegisterJsFunctions adds, in this fixed order: the "app.settings" namespace
// line, app.initAppSettings, the "app.uty" namespace line, the application
// functions (app.getQueryCount ... app.saveProxySettings), then calls the
// device-function registrations (mirel::com::RegisterComJsFunctions ...
// mirel::com::RegisterBleJsFunctions).
//
// Entry points declared here and defined elsewhere: this module gives each a
// weak, empty definition, so the program links and runs before the module
// that owns the functions exists. That module defines the same function
// (same name, namespace and signature, no attribute); the linker then takes
// its strong definition over the weak one. The owning module's objects must be
// linked in whole (an OBJECT library, or
// "$<LINK_LIBRARY:WHOLE_ARCHIVE,target>" for a static library), because
// nothing else pulls them out of an archive once a weak definition exists.
#pragma once

#include <string>

#include "bridge/JsManager.h"

namespace mirel::cef {

// Registers every script-visible function in the registry's order. Runs once
// per process (the program and each web process), before any page loads.
void RegisterJsFunctions(JsRegistrar& registrar);

// Application functions: each adds its function under jsName.
void RegisterJsInitAppSettings(JsRegistrar& registrar, const std::string& jsName);
void RegisterJsStrToMbsArray(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsSetWindowText(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsBrowseForFolder(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsOpenFolder(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsPlotLauncher(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsExecute(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsExit(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsFileLoadText(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsFileSaveText(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsGetFolderPath(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
}  // namespace mirel::cef

namespace mirel::js {

void RegisterJsMessageBox(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsWinVer(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsToStrModel(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsOpenBrowser(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
}  // namespace mirel::js

namespace mirel::cef {

void RegisterJsCommonSettingsSave(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsDevicePasswordsSave(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsDevicePasswordsUpsert(mirel::cef::JsRegistrar& registrar, const std::string& jsName);
void RegisterJsProxySettingsSave(mirel::cef::JsRegistrar& registrar, const std::string& jsName);

}  // namespace mirel::cef

namespace mirel::com {

// Device functions, called last, in this order.
void RegisterComJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterWKL766JsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterWKL732JsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterWKL730JsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL3wfJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL366WJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL3UiJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL39UJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL32UiJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL30UiJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL76U8JsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterKL73DCiJsFunctions(mirel::cef::JsRegistrar& registrar);
void RegisterBleJsFunctions(mirel::cef::JsRegistrar& registrar);

}  // namespace mirel::com
