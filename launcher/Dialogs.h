// The launcher's GTK dialogs.
//
// Test hook: when QUORVEL_LAUNCHER_DIALOG_HOOK is set, each dialog answers
// itself once shown: "ok", "cancel" or "row:<n>" (chooser line n, then OK).
// With QUORVEL_LAUNCHER_DIALOG_LOG naming a file, the texts the dialog shows
// are appended to it first, one "name=value" per line, ending with "end".
#pragma once

#include <string>
#include <vector>

#include "launcher/Texts.h"

namespace quorvel::launcher {

// Shows the error dialog (warning icon, message, optional link, OK) modally.
// False when no display is available (the message then goes to stderr).
bool ShowErrorDialog(const Texts& texts, const std::string& message, const std::string& link);

// Lets the user pick one of `titles` (first line selected); the chosen index,
// or -1 when cancelled or closed.
int ShowChooser(const Texts& texts, const std::vector<std::string>& titles);

}  // namespace quorvel::launcher
