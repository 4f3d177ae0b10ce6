// Well-known folders. Paths are narrow UTF-8 texts with "/" separators.
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

// Absolute path of the running executable (/proc/self/exe); empty on failure.
// A module-folder override (below) makes this the override folder joined with
// the executable's file name.
QV_PLATFORM_API std::string ModuleFilePath();

// Folder of the running executable, without a trailing "/"; "/" for an
// executable at the root; empty on failure.
QV_PLATFORM_API std::string ModuleFolder();

// Replaces the module folder for this process (the web-process extension is
// handed the program's folder; tests point it elsewhere). Empty removes it.
QV_PLATFORM_API void SetModuleFolderOverride(const std::string& folder);

// The user's Documents folder: the XDG documents directory, else
// $HOME/Documents; empty when neither is known. Not created here.
QV_PLATFORM_API std::string DocumentsFolder();

// The user's data folder: $XDG_DATA_HOME when it is absolute, else
// $HOME/.local/share; empty without either. Read afresh on each call.
QV_PLATFORM_API std::string UserDataFolder();
// The system's data folders: the absolute entries of $XDG_DATA_DIRS, else
// /usr/local/share and /usr/share.
QV_PLATFORM_API std::vector<std::string> SystemDataFolders();
// The user's configuration folder: $XDG_CONFIG_HOME when it is absolute, else
// $HOME/.config; empty without either.
QV_PLATFORM_API std::string UserConfigFolder();
// The user's cache folder: $XDG_CACHE_HOME when it is absolute, else
// $HOME/.cache; empty without either.
QV_PLATFORM_API std::string UserCacheFolder();

// The per-user runtime folder for lock files and sockets, created with mode
// 0700 when missing: $QUORVEL_RUNTIME_DIR when set, else
// $XDG_RUNTIME_DIR/quorvel, else /tmp/quorvel-<uid>. A folder that is a
// symbolic link, not a directory or not owned by this user is refused: the
// result is then empty. Group and other access bits are removed.
QV_PLATFORM_API std::string RuntimeFolder();

// Makes `folder` (and nothing above it) a private folder as RuntimeFolder does:
// created with mode 0700 when missing, refused (false) when it is a link, not a
// directory or owned by someone else.
QV_PLATFORM_API bool EnsurePrivateFolder(const std::string& folder);

}  // namespace quorvel::platform
