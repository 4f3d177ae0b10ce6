// What the pages' native functions ask the program to do. The web process
// runs in the engine's sandbox: it can neither start programs nor reach the
// desktop, and sees only the folders the pages need. So the launch and open
// functions check their arguments in the page's call, hand the action to the
// program (RendererEnv::AskProgram) and wait for its answer; the program
// checks the request again and does the work.
#pragma once

#include <string>

namespace mirel::cef {
class RendererEnv;
}

namespace quorvel::functions {

// Answers of an action.
inline constexpr char kActionDone[] = "ok";
inline constexpr char kActionNotFound[] = "notfound";  // no file or folder at the path
inline constexpr char kActionFailed[] = "failed";      // the program could not be started
inline constexpr char kActionRefused[] = "refused";    // an argument the program does not take
// The program ran and ended in failure: this prefix and its exit status
// ("exit:1"; 128 + the signal that ended it; -1 when it could not be waited for).
inline constexpr char kActionExitPrefix[] = "exit:";

// Runs one action in this process; `argument` is a JSON object text:
//   "plotLauncher" {path, append, lang}: the graph launcher of the program
//                  folder, waited for (and the grace time after it); its
//                  failure answers kActionExitPrefix and its exit status;
//   "execute"      {name}: a program of the program folder, by plain name;
//   "openFolder"   {path}: an existing folder with the desktop's program;
//   "openBrowser"  {url}: an http or https address in the system browser.
// Blocks for as long as the work takes (the launcher's whole life).
std::string RunProgramAction(const std::string& action, const std::string& argument);

// In a page's native call: asks the program through `env`, or runs the
// action here where there is no program to ask (no env: tests).
std::string AskProgramAction(mirel::cef::RendererEnv* env, const std::string& action,
                             const std::string& argument);

}  // namespace quorvel::functions
