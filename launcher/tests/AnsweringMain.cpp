// A test build of the launcher, never shipped: its dialogs answer themselves
// as QUORVEL_LAUNCHER_DIALOG_HOOK says ("ok", "cancel", "row:<n>"), after
// noting their texts in the file QUORVEL_LAUNCHER_DIALOG_LOG names.
#include <cstdlib>
#include <string>
#include <vector>

#include "launcher/Dialogs.h"
#include "launcher/Launcher.h"
#include "launcher/Options.h"

int main(int argc, char** argv) {
  const char* answer = std::getenv("QUORVEL_LAUNCHER_DIALOG_HOOK");
  const char* log = std::getenv("QUORVEL_LAUNCHER_DIALOG_LOG");
  quorvel::launcher::AnswerDialogsForTesting(answer ? answer : "", log ? log : "");
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::launcher::Run(quorvel::launcher::ReadOptions(quorvel::launcher::ParseArguments(args)));
}
