// PlotLauncher: hands one record file to the graph viewer.
// Usage: PlotLauncher lang=<jpn|eng> append=<true|false> arg=<record file>
#include <string>
#include <vector>

#include "launcher/Launcher.h"
#include "launcher/Options.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quorvel::launcher::Run(quorvel::launcher::ReadOptions(quorvel::launcher::ParseArguments(args)));
}
