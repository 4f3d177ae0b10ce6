// Program launch functions: app.plotLauncher, app.execute, app.openBrowser
// and app.exit. Programs start from an argument vector, never through a shell.

#include "app/settings/functions/ProgramActions.h"

#include <glib.h>

#include <cstring>

#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Registration.h"
#include "app/settings/functions/Services.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace mirel::cef {

namespace {

namespace fn = quorvel::functions;

const char kFileNotFound[] = "指定されたファイルが見つかりませんでした。";
const char kLauncherFailed[] = "グラフランチャーがエラーで終了しました。";

// Ends the native call with an error object that holds only msg. Refused and failed actions both
// end here, so the page can't tell them apart.
[[noreturn]] void ThrowFailed() {
  picojson::object error;
  error["msg"] = picojson::value(std::string("失敗"));
  throw JsExecuteException(0, error);
}

// The caller picks the member that carries the missing item: plotLauncher reports the file under
// "path" as the page gave it, execute reports the full path in the program folder under "name".
[[noreturn]] void ThrowNotFound(const char* member, const std::string& value) {
  picojson::object error;
  error["msg"] = picojson::value(std::string(kFileNotFound));
  error[member] = picojson::value(value);
  throw JsExecuteException(0, error);
}

// An optional argument: false when it is missing or undefined.
bool Present(const JsValueList& args, size_t index) {
  return index < args.size() && !jsc_value_is_undefined(args[index]);
}

// The cast matters: std::tolower is undefined for negative values, which the bytes of non-ASCII
// UTF-8 text have where char is signed.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool IsPlainProgramName(const std::string& name) {
  // The set is built with an explicit length of 3 because a plain literal would end at its NUL.
  // Without separators, and with "." and ".." refused, the name joined to the program folder can't
  // lead out through the path text: "a/b" and "..\\x" both fail.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

bool IsWebAddress(const std::string& url) {
  const std::string head = Lower(url.substr(0, 8));
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// Asks the program and turns its answer into the native function's outcome.
std::string Ask(NativeCall& call, const char* action, const picojson::object& argument) {
  return fn::AskProgramAction(call.env, action, picojson::value(argument).serialize());
}

}  // namespace

// ---------------------------------------------------------------- app.plotLauncher

std::vector<std::string> JsPlotLauncher::LauncherArguments(const std::string& programFolder,
                                                           const std::string& lang, bool append,
                                                           const std::string& path) {
  // Each setting is one element of the vector, so spaces or quotes in a path need no escaping.
  // With folder "/opt/app", language "jpn", append false and path "/d/a b.txt" the result is
  // "/opt/app/PlotLauncher", "lang=jpn", "append=false", "arg=/d/a b.txt".
  return {programFolder + "/PlotLauncher", "lang=" + lang,
          std::string("append=") + (append ? "true" : "false"), "arg=" + path};
}

// Checks the arguments, asks for the action and turns its text answer into a return or an
// exception. The action answers only after the launcher has ended, so the script call lasts that
// long.
bool JsPlotLauncher::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring path, lang = L"eng";
  bool append = true;
  GetWStringArg(args, 0, path, L"path", true);
  if (Present(args, 1)) {
    if (!jsc_value_is_boolean(args[1])) throw JsArgumentException(MustBeBoolText(L"apppend"));
    append = jsc_value_to_boolean(args[1]);
  }
  // A missing or undefined language keeps "eng". A given one may use any case, since it is lowered
  // before the comparison: "JPN" becomes "jpn".
  if (Present(args, 2)) GetWStringArg(args, 2, lang, L"lang", true);
  // The launcher knows these two languages; anything else never reaches it.
  const std::string language = Lower(WStringToUtf8(lang));
  if (language != "eng" && language != "jpn") throw JsArgumentException(ValueInvalidText(L"lang"));
  const std::string file = WStringToUtf8(path);
  picojson::object argument;
  argument["path"] = picojson::value(file);
  argument["append"] = picojson::value(append);
  argument["lang"] = picojson::value(language);
  const std::string answer = Ask(call, "plotLauncher", argument);
  if (answer == fn::kActionNotFound) ThrowNotFound("path", file);
  if (answer.rfind(fn::kActionExitPrefix, 0) == 0) {
    // The launcher ran and failed (no viewer, the viewer refused the file,
    // the choice of a window cancelled): the page learns it and why.
    int64_t status = -1;
    // The number after the prefix is the launcher's exit status. If it can't be read as a number,
    // exitStatus stays -1 and the page still gets the launcher error.
    try {
      status = std::stoll(answer.substr(std::strlen(fn::kActionExitPrefix)));
    } catch (const std::exception&) {
    }
    picojson::object error;
    error["msg"] = picojson::value(std::string(kLauncherFailed));
    error["path"] = picojson::value(file);
    error["exitStatus"] = picojson::value(status);
    throw JsExecuteException(0, error);
  }
  if (answer != fn::kActionDone) ThrowFailed();
  return true;
}

// ---------------------------------------------------------------- app.execute

bool JsExecute::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring name;
  GetWStringArg(args, 0, name, L"name", true);
  // Only a program of the program folder, by its plain name.
  const std::string plain = WStringToUtf8(name);
  if (!IsPlainProgramName(plain)) throw JsArgumentException(ValueInvalidText(L"name"));
  picojson::object argument;
  argument["name"] = picojson::value(plain);
  const std::string answer = Ask(call, "execute", argument);
  // The page passed only a plain name; the error shows the full path that was looked for.
  if (answer == fn::kActionNotFound) ThrowNotFound("name", fn::GetServices().programFolder + "/" + plain);
  if (answer != fn::kActionDone) ThrowFailed();
  return true;
}

// ---------------------------------------------------------------- app.exit

std::string JsExit::GetJsCode() const {
  return GetJsName() + " = function(force_exit){  app.jsQuery('" + GetQueryName() +
         "', force_exit, function(){});};";
}

void JsExit::DoQuery(const BrowserRef&, const picojson::value& arg, const JsQueryCallbackRef& callback) {
  bool force = true;
  // Null counts as no argument and keeps the forced close; any other value that isn't a boolean is
  // an error, raised before the callback is answered.
  if (arg.is<bool>())
    force = arg.get<bool>();
  else if (!arg.is<picojson::null>())
    throw JsArgumentException(0, L"'arg' must have type boolean.");
  // The answer is queued before the close is asked for, so it reaches the
  // page before the window goes (a forced close does not wait for it).
  callback->Success("null");
  const fn::Services& services = fn::GetServices();
  services.runOnUi([&] { services.closeMain(force); });
}

// ---------------------------------------------------------------- registration

void RegisterJsPlotLauncher(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsPlotLauncher>(jsName));
}
void RegisterJsExecute(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsExecute>(jsName));
}
void RegisterJsExit(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsExit>(jsName));
}

}  // namespace mirel::cef

namespace mirel::js {

bool JsOpenBrowser::Execute(mirel::cef::NativeCall& call) {
  mirel::cef::JsValueList args = mirel::cef::GetNativeArguments(call);
  std::wstring url;
  mirel::cef::GetWStringArg(args, 0, url, L"url", true);
  const std::string address = WStringToUtf8(url);
  if (!mirel::cef::IsWebAddress(address)) throw mirel::cef::JsArgumentException(ValueInvalidText(L"url"));
  // The user's default browser; there is no open-with fallback here.
  picojson::object argument;
  argument["url"] = picojson::value(address);
  mirel::cef::Ask(call, "openBrowser", argument);
  return true;
}

void RegisterJsOpenBrowser(mirel::cef::JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsOpenBrowser>(jsName));
}

}  // namespace mirel::js

namespace quorvel::functions {

namespace {

// A missing member and one of another type both give an empty string, so the callers' checks for
// empty or unlisted values cover these cases too.
std::string Member(const picojson::object& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace

// Does the work behind the script functions and reports it as a text answer instead of throwing.
// Input that isn't a JSON object, or that breaks an action's rules, is refused before anything
// starts.
std::string RunProgramAction(const std::string& action, const std::string& argument) {
  picojson::value parsed;
  if (!::ParseJson(parsed, argument).empty() || !parsed.is<picojson::object>()) return kActionRefused;
  const picojson::object& o = parsed.get<picojson::object>();
  const Services& services = GetServices();
  // Every argument is checked again here: the program does only what the
  // functions allow, whatever a web process asks.
  if (action == "plotLauncher") {
    const std::string path = Member(o, "path"), lang = Member(o, "lang");
    auto append = o.find("append");
    // The append flag is required here, though optional for the page, because
    // JsPlotLauncher::Execute has already filled in its default.
    if (path.empty() || HasNul(path) || (lang != "eng" && lang != "jpn") || append == o.end() ||
        !append->second.is<bool>())
      return kActionRefused;
    if (!platform::PathExists(path)) return kActionNotFound;
    const int32_t pid = platform::StartProgram(mirel::cef::JsPlotLauncher::LauncherArguments(
        services.programFolder, lang, append->second.get<bool>(), path));
    if (pid < 0) return kActionFailed;
    // The status is needed for the answer, so this blocks until the launcher ends. The grace time
    // then passes before either answer, success or failure.
    const int32_t status = platform::WaitForProgram(pid);
    platform::Wait(services.launcherGraceMs);
    // Status 0 means done. Status 3 gives the exit prefix followed by "3", which
    // JsPlotLauncher::Execute reads back as exitStatus 3.
    return status == 0 ? std::string(kActionDone) : kActionExitPrefix + std::to_string(status);
  }
  if (action == "execute") {
    const std::string name = Member(o, "name");
    if (!mirel::cef::IsPlainProgramName(name)) return kActionRefused;
    const std::string program = services.programFolder + "/" + name;
    if (!platform::IsRegularFile(program)) return kActionNotFound;
    // Nobody waits for this program, so it is started with reaping on; otherwise its ended process
    // would stay as a zombie. Done means started, not finished.
    return platform::StartProgram({program}, {.reapWhenDone = true}) < 0 ? kActionFailed : kActionDone;
  }
  if (action == "openFolder") {
    const std::string path = Member(o, "path");
    if (path.empty() || HasNul(path)) return kActionRefused;
    if (!platform::IsFolder(path)) return kActionNotFound;
    // GLib needs an absolute path and returns null for a relative one, which ends as
    // kActionFailed. The returned string belongs to this code; g_free accepts null as well.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    const bool opened = uri && services.openUri(uri);
    g_free(uri);
    return opened ? kActionDone : kActionFailed;
  }
  if (action == "openBrowser") {
    const std::string url = Member(o, "url");
    // IsWebAddress looks only at the first characters, so a NUL further on needs its own check.
    if (!mirel::cef::IsWebAddress(url) || HasNul(url)) return kActionRefused;
    return services.openUri(url) ? kActionDone : kActionFailed;
  }
  return kActionRefused;
}

std::string AskProgramAction(mirel::cef::RendererEnv* env, const std::string& action,
                             const std::string& argument) {
  std::string answer;
  // Without an environment, or when AskProgram returns false, the action runs in the calling
  // process, under the same checks and with the same answers.
  if (env && env->AskProgram(action, argument, answer)) return answer;
  return RunProgramAction(action, argument);
}

}  // namespace quorvel::functions
