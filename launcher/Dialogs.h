// The launcher's GTK dialogs.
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

// Test builds only (the program never calls it): each dialog answers itself
// once shown, with "ok", "cancel" or "row:<n>" (chooser line n, then OK);
// an empty answer turns this off. With logPath set, the texts the dialog
// shows are appended to that file first, one "name=value" per line, ending
// with "end".
void AnswerDialogsForTesting(std::string answer, std::string logPath);

}  // namespace quorvel::launcher
