// Well-known folders. Paths are narrow UTF-8 texts with "/" separators.
#pragma once

#include <cstddef>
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

// The per-user runtime folder for lock files, sockets and the serial port
// map, and what is wrong with it. The folder is $QUORVEL_RUNTIME_DIR when set;
// else $XDG_RUNTIME_DIR/quorvel when XDG_RUNTIME_DIR is a private folder of
// this user; else $HOME/.cache/quorvel-run-<host hash> (the password
// database's home when HOME is not set), so that every process of the user
// finds the same folder without a shared temporary folder that another user
// could take first. The folder is made with mode 0700 when missing; it is
// used only when it is a real folder (not a link) of this user with mode
// 0700; its path may have any length (the sockets made in it are reached
// through its descriptor when their path is too long for a socket address).
// `problem` is then empty;
// otherwise it says what is wrong, as words that follow "it" ("is a
// symbolic link", "belongs to another user (uid 65534)", ...).
struct RuntimeFolderState {
  std::string folder;
  std::string problem;
};
QV_PLATFORM_API RuntimeFolderState CheckRuntimeFolder();

// The runtime folder when it is usable, else empty.
QV_PLATFORM_API std::string RuntimeFolder();

// Makes `folder` (and nothing above it) a private folder: created with mode
// 0700 when missing, refused (false) when it is a link, not a directory or
// owned by someone else; group and other access of a folder of ours are
// removed (the browser's folders, folders inside the runtime folder).
QV_PLATFORM_API bool EnsurePrivateFolder(const std::string& folder);

}  // namespace quorvel::platform
