// What the two halves of the process pair offer the functions by themselves.
// These functions are linked into the program and into the web-process
// extension module; each half supplies part of what they need, and the links
// to the half that is absent stay unresolved (weak) and read as "nothing".
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace quorvel::functions {

struct ProcessFacts {
  std::string programFolder;
  std::string documentFolder;
  std::string shareFolder;
  std::string appName;
  std::string appVersion;
  std::string settingsFileKey;  // empty: the built-in default
  std::string textFileKey;      // empty: the built-in default
};

// In the web process: what the program handed over at start; false elsewhere.
bool WebProcessFacts(ProcessFacts& out);
// In the program: its folders and application settings; false elsewhere.
bool ProgramFacts(ProcessFacts& out);
// The program's way to run work on the frame's thread; empty elsewhere.
std::function<void(std::function<void()>)> ProgramRunOnUi();
// The program's frame window; null elsewhere or before it exists.
GtkWindow* ProgramMainWindow();
// The frame's close request (asks the page before it closes).
void ProgramClose(bool force);

}  // namespace quorvel::functions
