// Program launch functions: app.plotLauncher, app.execute, app.openBrowser
// and app.exit. Programs start from an argument vector, never through a shell.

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

[[noreturn]] void ThrowFailed() {
  picojson::object error;
  error["msg"] = picojson::value(std::string("失敗"));
  throw JsExecuteException(0, error);
}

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

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// ---------------------------------------------------------------- app.plotLauncher

std::vector<std::string> JsPlotLauncher::LauncherArguments(const std::string& programFolder,
                                                           const std::string& lang, bool append,
                                                           const std::string& path) {
  return {programFolder + "/PlotLauncher", "lang=" + lang,
          std::string("append=") + (append ? "true" : "false"), "arg=" + path};
}

bool JsPlotLauncher::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring path, lang = L"eng";
  bool append = true;
  GetWStringArg(args, 0, path, L"path", true);
  if (Present(args, 1)) {
    if (!jsc_value_is_boolean(args[1])) throw JsArgumentException(MustBeBoolText(L"apppend"));
    append = jsc_value_to_boolean(args[1]);
  }
  if (Present(args, 2)) GetWStringArg(args, 2, lang, L"lang", true);
  // The launcher knows these two languages; anything else never reaches it.
  const std::string language = Lower(WStringToUtf8(lang));
  if (language != "eng" && language != "jpn") throw JsArgumentException(ValueInvalidText(L"lang"));
  const std::string file = WStringToUtf8(path);
  if (!quorvel::platform::PathExists(file)) ThrowNotFound("path", file);
  const fn::Services& services = fn::GetServices();
  const int32_t pid =
      quorvel::platform::StartProgram(LauncherArguments(services.programFolder, language, append, file));
  if (pid < 0) ThrowFailed();
  quorvel::platform::WaitForProgram(pid);
  quorvel::platform::Wait(services.launcherGraceMs);
  return true;
}

// ---------------------------------------------------------------- app.execute

bool JsExecute::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring name;
  GetWStringArg(args, 0, name, L"name", true);
  // Only a program of the program folder, by its plain name.
  const std::string plain = WStringToUtf8(name);
  if (plain.empty() || plain == "." || plain == ".." || plain.find_first_of("/\\") != std::string::npos ||
      name.find(L'\0') != std::wstring::npos)
    throw JsArgumentException(ValueInvalidText(L"name"));
  const std::string program = fn::GetServices().programFolder + "/" + plain;
  if (!quorvel::platform::IsRegularFile(program)) ThrowNotFound("name", program);
  if (quorvel::platform::StartProgram({program}, {.reapWhenDone = true}) < 0) ThrowFailed();
  return true;
}

// ---------------------------------------------------------------- app.exit

std::string JsExit::GetJsCode() const {
  return GetJsName() + " = function(force_exit){  app.jsQuery('" + GetQueryName() +
         "', force_exit, function(){});};";
}

void JsExit::DoQuery(const BrowserRef&, const picojson::value& arg, const JsQueryCallbackRef& callback) {
  bool force = true;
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
  const std::string head = mirel::cef::Lower(address.substr(0, 8));
  if (head.rfind("http://", 0) != 0 && head.rfind("https://", 0) != 0)
    throw mirel::cef::JsArgumentException(ValueInvalidText(L"url"));
  // The user's default browser; there is no open-with fallback here.
  quorvel::functions::GetServices().openUri(address);
  return true;
}

void RegisterJsOpenBrowser(mirel::cef::JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsOpenBrowser>(jsName));
}

}  // namespace mirel::js
