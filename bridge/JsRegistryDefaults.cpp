// Weak, empty definitions of the registration entry points; the modules that
// own the functions replace them with their own definitions (see JsRegistry.h).
#include "bridge/JsRegistry.h"

// The linker prefers an ordinary definition of the same symbol over a weak one. Where a program
// links none, the empty body satisfies the reference, so the program still links without that
// module.
#define QV_WEAK __attribute__((weak))

// Calling an empty default leaves the registrar unchanged and reports nothing, so the function is
// simply absent from the generated script. An overriding definition must have the same namespace,
// name and parameter types; otherwise it is a different symbol and callers still reach this one.
QV_WEAK void mirel::cef::RegisterJsInitAppSettings(JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsStrToMbsArray(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsSetWindowText(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsBrowseForFolder(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsOpenFolder(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsPlotLauncher(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsExecute(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsExit(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsFileLoadText(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsFileSaveText(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsGetFolderPath(mirel::cef::JsRegistrar&, const std::string&) {}
// The namespace is part of the symbol: these four belong to mirel::js, and a definition of the
// same name in mirel::cef would not replace them.
QV_WEAK void mirel::js::RegisterJsMessageBox(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::js::RegisterJsWinVer(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::js::RegisterJsToStrModel(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::js::RegisterJsOpenBrowser(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsCommonSettingsSave(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsDevicePasswordsSave(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsDevicePasswordsUpsert(mirel::cef::JsRegistrar&, const std::string&) {}
QV_WEAK void mirel::cef::RegisterJsProxySettingsSave(mirel::cef::JsRegistrar&, const std::string&) {}
// From here on the functions receive no script name, so an overriding definition has to supply the
// names it registers itself. A definition kept in a static library replaces the default only if
// its object file is really linked in, since a weak definition already satisfies the reference and
// does not pull it from the archive.
QV_WEAK void mirel::com::RegisterComJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterWKL766JsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterWKL732JsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterWKL730JsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL3wfJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL366WJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL3UiJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL39UJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL32UiJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL30UiJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL76U8JsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterKL73DCiJsFunctions(mirel::cef::JsRegistrar&) {}
QV_WEAK void mirel::com::RegisterBleJsFunctions(mirel::cef::JsRegistrar&) {}
