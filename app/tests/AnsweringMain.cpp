// A test build of the program, never shipped: every message box is answered
// at once, as if its OK was pressed. The text still goes to standard error
// (where the program's own message box prints it too), so tests can check
// the start-up errors that come before any view exists.
#include <cstdio>
#include <string>

#include "app/AppTool.h"
#include "app/Program.h"

int main(int argc, char** argv) {
  return mirel::cef::RunProgram(argc, argv, [](mirel::cef::AppTool& app) {
    app.showMessage = [](const std::string& text, bool) { std::fprintf(stderr, "%s\n", text.c_str()); };
  });
}
