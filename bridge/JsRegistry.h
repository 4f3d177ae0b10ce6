// What the bridge itself adds to a program's registry. A program's whole
// list of script functions is the program's own (see bridge/README.md):
// the bridge knows no function of the layers above it.
#pragma once

#include <string>

#include "bridge/JsManager.h"

namespace mirel::cef {

// A registration: adds functions and namespace lines to a script manager.
// The program runs its own; each web process runs the one its extension
// module was built with (InitializeExtension).
using RegisterFunctions = void (*)(JsRegistrar& registrar);

// app.getQueryCount: the number of other queries running in the page's window.
void RegisterJsGetQueryCount(JsRegistrar& registrar, const std::string& jsName);

}  // namespace mirel::cef
