// Extension module of the bridge's tests: the program's extension with the
// tests' functions registered in place of the program's.
#include <gmodule.h>

#include "bridge/tests/TestFunctions.h"
#include "bridge/webext/Extension.h"

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* userData) {
  mirel::cef::InitializeExtension(extension, userData, &bridgetest::RegisterTestFunctions);
}
