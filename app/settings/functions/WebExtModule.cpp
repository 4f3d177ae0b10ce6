// Entry point of the program's web-process extension module
// (build/bin/webext/libqvwebext.so): the bridge's renderer side with the
// application's native functions. The device jobs are not in it: their
// stubs come from the program as data (bridge/README.md).
#include <gmodule.h>

#include "app/settings/functions/Registration.h"
#include "bridge/webext/Extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  mirel::cef::InitializeExtension(extension, userData, &quorvel::functions::RegisterAppJsFunctions);
}
