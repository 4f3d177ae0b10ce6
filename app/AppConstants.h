#pragma once

// Names shared by the shell, the resource scheme handler and the script bridge.
// Pages are served on one scheme under one host name that exists only inside
// the program; it is never looked up on a network.

#include "bridge/Origin.h"

namespace quorvel::app {

// Scheme, internal host and origin of the pages (defined with the bridge's origin checks).
using mirel::cef::kInternalHost;
using mirel::cef::kInternalOrigin;
using mirel::cef::kScheme;

// Extension of the page archive beside the executable ("<program>.appres").
inline constexpr char kArchiveExtension[] = ".appres";

// Application settings file inside the archive or same-named folder.
inline constexpr char kAppSettingsFile[] = "app-settings.txt";

}  // namespace quorvel::app
