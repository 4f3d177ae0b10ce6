#pragma once

// Names shared by the shell, the resource scheme handler and the script bridge.
// Pages are served on one scheme under one host name that exists only inside
// the program; it is never looked up on a network.

namespace quorvel::app {

// URI scheme the page archives are served on ("app://<host>/<program>/index.html").
inline constexpr char kScheme[] = "app";

// The one internal host name; the start URL and the scheme handler use it.
inline constexpr char kInternalHost[] = "quorvel.local";

// "app://quorvel.local" - origin of every page the program serves itself.
inline constexpr char kInternalOrigin[] = "app://quorvel.local";

// Extension of the page archive beside the executable ("<program>.appres").
inline constexpr char kArchiveExtension[] = ".appres";

// Application settings file inside the archive or same-named folder.
inline constexpr char kAppSettingsFile[] = "app-settings.txt";

}  // namespace quorvel::app
