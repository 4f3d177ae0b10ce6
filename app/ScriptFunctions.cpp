#include "app/ScriptFunctions.h"

#include "app/settings/functions/Registration.h"
#include "com/jobs/Registration.h"

namespace mirel::cef {

void RegisterJsFunctions(JsRegistrar& registrar) {
  quorvel::functions::RegisterAppJsFunctions(registrar);
  // The device jobs: app.com and every family of the family table, in its order.
  mirel::com::RegisterDeviceJsFunctions(registrar);
}

}  // namespace mirel::cef
