#include "app/ScriptFunctions.h"

#include "app/settings/functions/Registration.h"
#include "com/jobs/Registration.h"

namespace mirel::cef {

void RegisterJsFunctions(JsRegistrar& registrar) {
  quorvel::functions::RegisterAppJsFunctions(registrar);
  // The device families in their fixed order; a family's registration goes
  // in its place once its jobs exist: Com, WKL766, WKL732, WKL730, KL3wf,
  // KL366W, KL3Ui, KL39U, KL32Ui, KL30Ui, KL76U8, KL73DCi, Ble.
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
