// The program's whole list of script functions.
#pragma once

#include "bridge/JsManager.h"

namespace mirel::cef {

// Registers every script-visible function of the program, in this fixed
// order: the application functions (quorvel::functions::RegisterAppJsFunctions),
// then the device jobs, family by family (com/jobs/Registration.h). Runs once
// in the program, before the first page loads; the code that builds `app`
// from it goes to the web processes as data.
void RegisterJsFunctions(JsRegistrar& registrar);

}  // namespace mirel::cef
