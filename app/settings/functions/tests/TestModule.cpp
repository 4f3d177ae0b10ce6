// Extension module of the functions' view tests: the program's registration,
// with the application functions linked in.
#include <gmodule.h>

#include "bridge/JsRegistry.h"
#include "bridge/webext/Extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  mirel::cef::InitializeExtension(extension, userData, &mirel::cef::RegisterJsFunctions);
}
