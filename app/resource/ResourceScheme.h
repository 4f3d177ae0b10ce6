// Serves the program's pages to the browser on the internal scheme.
#pragma once

#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace quorvel::resource {

// Registers the page scheme (secure and CORS-enabled) on `context`, answering
// from the page archives and folders of `programFolder`. `startUrl` gives the
// default archive (its first path segment); when empty, the start URL is
// "<scheme>://<internal host>/<executable base name>/index.html".
// Call once per context, before the first load.
void RegisterResourceScheme(WebKitWebContext* context, const std::string& programFolder,
                            const std::string& startUrl = {});

// The default start URL for the running executable.
std::string DefaultStartUrl();

}  // namespace quorvel::resource
