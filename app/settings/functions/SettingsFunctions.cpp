// app.initAppSettings and the four queries that store and save the user
// settings files.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Registration.h"
#include "app/settings/functions/Services.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "platform/Clock.h"

namespace mirel::cef {

namespace {

namespace fn = quorvel::functions;

// The pause between two save runs.
constexpr int32_t kRetryDelayMs = 500;

// One lock per settings file, held from the change of its data to the end of
// its save, whichever function changes it.
std::mutex& FileLock(const EncryptFileBase& file) {
  static std::mutex guard;
  static std::map<const EncryptFileBase*, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(guard);
  auto& entry = locks[&file];
  if (!entry) entry = std::make_unique<std::mutex>();
  return *entry;
}

picojson::value DataOf(const EncryptFileBase& file) {
  picojson::value envelope = file.ToEnvelope();
  if (envelope.is<picojson::object>()) {
    const auto& o = envelope.get<picojson::object>();
    auto it = o.find("data");
    if (it != o.end()) return it->second;
  }
  return picojson::value();
}

std::string DataText(const EncryptFileBase& file, const char* empty) {
  picojson::value data = DataOf(file);
  return data.is<picojson::null>() ? std::string(empty) : data.serialize();
}

void EnsureShareFolder(const EncryptFileBase& file) {
  std::wstring folder = GetParentFolder(Utf8ToWString(file.Path()));
  if (folder.empty()) return;
  // The settings files' folder is private to the user.
  if (!EnsureSettingsFolder(WStringToUtf8(folder))) throw JsExecuteException(FolderCreateErrorText(folder));
}

}  // namespace

// ---------------------------------------------------------------- app.initAppSettings

JsInitAppSettings::JsInitAppSettings(std::string jsName)
    : JsNativeFunction("JsInitAppSettings", std::move(jsName)) {}

std::string JsInitAppSettings::GetJsCode() const {
  return GetJsName() + " = function(){ return eval(" + kNativeDispatcher + "('" + GetNativeName() +
         "', arguments));};";
}

std::string JsInitAppSettings::BuildSettingsScript() {
  // The page gets what is on disk now, so a later page never shows (and
  // saves back) settings older than the last save.
  fn::RefreshOwnSettings();
  const fn::Services& services = fn::GetServices();
  picojson::object env;
  env["title"] = picojson::value(services.appName);
  env["version"] = picojson::value(services.appVersion);
  std::string script = "app.settings=app.settings||{};";
  script += "app.settings.env=" + picojson::value(env).serialize() + ";";
  script += "app.settings.common=" + DataText(fn::CommonSettings(), "{}") + ";";
  script += "app.settings.password=" + DataText(fn::DevicePasswords(), "[]") + ";";
  script += "app.settings.proxy=" + DataText(fn::ProxySettings(), "{}") + ";";
  return script;
}

bool JsInitAppSettings::Execute(NativeCall& call) {
  const std::string script = BuildSettingsScript();
  // The pages' content security policy allows no eval of text, so the
  // settings script runs here, in the calling page, and the stub's eval gets
  // its value (what eval of the text would have given): a value that is not
  // a string passes eval unchanged.
  JSCValue* value = jsc_context_evaluate(call.context, script.c_str(), gssize(script.size()));
  if (JSCException* e = jsc_context_get_exception(call.context)) {
    const std::string message = jsc_exception_get_message(e);
    jsc_context_clear_exception(call.context);
    if (value) g_object_unref(value);
    throw JsExecuteException(Utf8ToWString(message));
  }
  call.SetReturn(value ? value : jsc_value_new_undefined(call.context));
  return true;
}

// ---------------------------------------------------------------- saving

int JsSettingsSaveBase::SaveWithRetries(EncryptFileBase& file) {
  int result = -1;
  for (int run = 0; run < 3; ++run) {
    if (run > 0) quorvel::platform::Wait(kRetryDelayMs);
    result = file.SaveAndStamp();
    if (result == 0) break;
  }
  return result;
}

void JsSettingsSaveBase::Answer(int result, const JsQueryCallbackRef& callback, const char* successText) {
  if (result == 0)
    callback->Success(successText);
  else
    callback->Failure(result, Format("%d", result));
}

void JsCommonSettingsSave::DoQuery(const BrowserRef&, const picojson::value& arg,
                                   const JsQueryCallbackRef& callback) {
  const auto data = CommonSettingsFile::ParseData(ArgAsObject(arg), "arg");
  fn::RefreshOwnSettings(true);
  CommonSettingsFile& file = fn::CommonSettings();
  int result;
  {
    std::lock_guard<std::mutex> lock(FileLock(file));
    file.Replace(data);
    EnsureShareFolder(file);
    result = SaveWithRetries(file);
  }
  // Answered outside the lock: the answer may wake code that saves again.
  Answer(result, callback, "0");
}

void JsDevicePasswordsSave::DoQuery(const BrowserRef&, const picojson::value& arg,
                                    const JsQueryCallbackRef& callback) {
  auto items = DevicePasswordsFile::ParseItems(ArgAsArray(arg), "arg");
  fn::RefreshOwnSettings(true);
  DevicePasswordsFile& file = fn::DevicePasswords();
  int result;
  {
    std::lock_guard<std::mutex> lock(FileLock(file));
    file.Replace(std::move(items));
    EnsureShareFolder(file);
    result = SaveWithRetries(file);
  }
  Answer(result, callback, "0");
}

void JsProxySettingsSave::DoQuery(const BrowserRef&, const picojson::value& arg,
                                  const JsQueryCallbackRef& callback) {
  const auto data = ProxySettingsFile::ParseData(ArgAsObject(arg), "arg");
  fn::RefreshOwnSettings(true);
  ProxySettingsFile& file = fn::ProxySettings();
  int result;
  {
    std::lock_guard<std::mutex> lock(FileLock(file));
    file.Replace(data);
    EnsureShareFolder(file);
    result = SaveWithRetries(file);
  }
  if (const auto& changed = fn::GetServices().proxyChanged) changed();
  Answer(result, callback, "null");
}

void JsDevicePasswordsUpsert::DoQuery(const BrowserRef& browser, const picojson::value& arg,
                                      const JsQueryCallbackRef& callback) {
  auto added = DevicePasswordsFile::ParseItems(ArgAsArray(arg), "arg");
  fn::RefreshOwnSettings(true);
  DevicePasswordsFile& file = fn::DevicePasswords();
  int result = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(FileLock(file));
    file.LoadIfChanged();
    std::vector<DevicePasswordsFile::Item> items = file.Copy();
    for (const auto& item : added) {
      auto it =
          std::find_if(items.begin(), items.end(), [&](const auto& s) { return s.serial == item.serial; });
      if (it == items.end()) {
        items.push_back(item);
        changed = true;
      } else if (it->model != item.model || it->password != item.password) {
        it->model = item.model;
        it->password = item.password;
        changed = true;
      }
    }
    if (changed) {
      file.Replace(std::move(items));
      EnsureShareFolder(file);
      result = SaveWithRetries(file);
      // Published under the lock (sending only queues it), so the page gets
      // the lists in the order they were saved and keeps the newest.
      if (browser) EvalInRenderer("app.settings.password=" + DataText(file, "[]") + ";", browser);
    }
  }
  // Answered outside the lock.
  if (!changed) {
    callback->Success("0");
    return;
  }
  Answer(result, callback, "0");
}

// ---------------------------------------------------------------- registration

void RegisterJsInitAppSettings(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsInitAppSettings>(jsName));
}
void RegisterJsCommonSettingsSave(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsCommonSettingsSave>(jsName));
}
void RegisterJsDevicePasswordsSave(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsDevicePasswordsSave>(jsName));
}
void RegisterJsDevicePasswordsUpsert(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsDevicePasswordsUpsert>(jsName));
}
void RegisterJsProxySettingsSave(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsProxySettingsSave>(jsName));
}

}  // namespace mirel::cef
