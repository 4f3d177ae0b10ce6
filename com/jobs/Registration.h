// Registration of the device jobs, one entry point per family. The program
// calls them, after the application functions, in the order of its list
// (app/ScriptFunctions.cpp). Each adds its family's namespace lines and query
// functions to the program's registry, and makes the family's searchers.
// They never run in a web process: the stubs they make reach the pages as
// data (bridge/README.md), so a job may add queries, and natives only when
// their code is script alone (JsNativeFunction::GetJsCode without the
// native dispatcher, as app.com.getRecord).
#pragma once

#include "bridge/JsManager.h"

namespace mirel::com {

// "app.com": app.com.searchUSB, app.com.searchLogger, app.com.getRecord.
void RegisterComJsFunctions(cef::JsRegistrar& registrar);
// The packet USB families: app.com.KL3Ui.getRecord, app.com.KL39U.getRecord.
void RegisterKL3UiJsFunctions(cef::JsRegistrar& registrar);
void RegisterKL39UJsFunctions(cef::JsRegistrar& registrar);

}  // namespace mirel::com
