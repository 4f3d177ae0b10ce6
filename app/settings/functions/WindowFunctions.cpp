// Window, message and system functions: app.strToMbsArray,
// app.setWindowText, app.showMessage, app.winVer and app.toStrModel.
#include <gtk/gtk.h>

#include <sstream>

#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Registration.h"
#include "app/settings/functions/Services.h"
#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

namespace mirel::cef {

namespace {
namespace fn = quorvel::functions;
}

// ---------------------------------------------------------------- app.strToMbsArray

bool JsStrToMbsArray::Execute(NativeCall& call) {
  // The text is cut at its first NUL before it is converted, since the byte array stands for a
  // NUL-terminated string. Without a NUL, find gives npos and substr keeps the whole text. An
  // empty text gives an empty array.
  JsValueList args = GetNativeArguments(call);
  std::wstring text;
  GetWStringArg(args, 0, text, L"str", true);
  std::string bytes;
  quorvel::platform::WideToCodePage(text.substr(0, text.find(L'\0')), quorvel::platform::AnsiCodePage(),
                                    bytes);
  // The array holds one reference to each number. jsc_value_new_array_from_garray takes none of
  // them over, so the final unref must release the array and its items.
  GPtrArray* items = g_ptr_array_new_with_free_func(g_object_unref);
  // The cast to uint8_t matters where char is signed: the byte 0x82 would otherwise reach the page
  // as -126 instead of 130.
  for (char c : bytes) g_ptr_array_add(items, jsc_value_new_number(call.context, double(uint8_t(c))));
  call.SetReturn(jsc_value_new_array_from_garray(call.context, items));
  g_ptr_array_unref(items);
  return true;
}

// ---------------------------------------------------------------- app.setWindowText

std::string JsSetWindowText::GetJsCode() const {
  // The page's function hands the title to the query with an empty callback, so the page gets
  // neither a result nor a return value.
  return GetJsName() + " = function(title){  app.jsQuery('" + GetQueryName() + "', title, function(){});};";
}

// The lambda holds title and services by reference, so runOnUi has to be done with it before it
// returns. Without a main window the title is dropped and the query still succeeds.
void JsSetWindowText::DoQuery(const BrowserRef&, const picojson::value& arg,
                              const JsQueryCallbackRef& callback) {
  std::wstring title;
  if (!JsonToWString(arg, title)) throw JsArgumentException(MustBeStringText(L"title"));
  const fn::Services& services = fn::GetServices();
  services.runOnUi([&] {
    if (GtkWindow* window = services.mainWindow()) gtk_window_set_title(window, WStringToUtf8(title).c_str());
  });
  callback->Success("null");
}

void RegisterJsStrToMbsArray(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsStrToMbsArray>(jsName));
}
void RegisterJsSetWindowText(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsSetWindowText>(jsName));
}

}  // namespace mirel::cef

namespace mirel::js {

namespace {

namespace fn = quorvel::functions;
using mirel::cef::JsArgumentException;
using mirel::cef::JsExecuteException;

// The box's style values, as the pages know them.
constexpr int kOk = 0, kOkCancel = 1, kYesNo = 4;
// In DoQuery these values only link the page's words to the GTK choices. The page sends and
// receives words, not numbers.
constexpr int kIconError = 0x10, kIconQuestion = 0x20, kIconWarning = 0x30, kIconInformation = 0x40;
constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

// A member of another type counts as missing: {btn: 5} falls back to "ok" and raises no error.
std::string MemberText(const picojson::object& o, const char* key, const char* fallback) {
  auto it = o.find(key);
  return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>()
                                                       : std::string(fallback);
}

// PRETTY_NAME wins wherever it stands, so a NAME found earlier is kept only until the end of the
// text. An empty value is passed over: with NAME=Alpine and PRETTY_NAME="" the result is Alpine.
// Without either key it is empty.
std::string OsReleaseName(const std::string& text) {
  std::istringstream in(text);
  std::string line, name;
  while (std::getline(in, line)) {
    for (const char* key : {"PRETTY_NAME=", "NAME="}) {
      // The key must start the line, so "PRETTY_NAME=" is not also taken for "NAME=", and a key
      // such as CODENAME does not match.
      if (line.rfind(key, 0) == 0 && (name.empty() || std::string(key) == "PRETTY_NAME=")) {
        std::string value = Trim(line.substr(std::string(key).size()), " \t\r");
        // Quotes go only as a matching pair around the value. The size test keeps a lone quote
        // character from counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
          value = value.substr(1, value.size() - 2);
        if (!value.empty()) name = value;
        if (std::string(key) == "PRETTY_NAME=" && !value.empty()) return name;
      }
    }
  }
  return name;
}

}  // namespace

// The words are matched exactly, in lower case. On false, style is left as it was.
bool JsMessageBox::ButtonStyle(const std::string& btn, int& style) {
  if (btn == "ok")
    style = kOk;
  else if (btn == "okcancel")
    style = kOkCancel;
  else if (btn == "yesno")
    style = kYesNo;
  else
    return false;
  return true;
}

// An empty word is valid and means no icon. It gives 0, which no case in DoQuery's switch matches,
// so the box stays GTK_MESSAGE_OTHER.
bool JsMessageBox::IconStyle(const std::string& icon, int& style) {
  if (icon.empty())
    style = 0;
  else if (icon == "warning")
    style = kIconWarning;
  else if (icon == "information")
    style = kIconInformation;
  else if (icon == "question")
    style = kIconQuestion;
  else if (icon == "error")
    style = kIconError;
  else
    return false;
  return true;
}

std::string JsMessageBox::AnswerText(int result) {
  switch (result) {
    case kIdOk:
      return "ok";
    case kIdCancel:
      return "cancel";
    case kIdYes:
      return "yes";
    case kIdNo:
      return "no";
    default:
      return "";
  }
}

// Both words are checked before the UI thread is involved, so a bad argument shows no box. If both
// are wrong, btn is the one reported.
void JsMessageBox::DoQuery(const mirel::cef::BrowserRef&, const picojson::value& arg,
                           const mirel::cef::JsQueryCallbackRef& callback) {
  const picojson::object& o = mirel::cef::ArgAsObject(arg);
  const std::string title = MemberText(o, "title", "");
  const std::string msg = MemberText(o, "msg", "");
  int buttons = 0, icon = 0;
  if (!ButtonStyle(MemberText(o, "btn", "ok"), buttons)) throw JsArgumentException(ValueInvalidText(L"btn"));
  if (!IconStyle(MemberText(o, "icon", ""), icon)) throw JsArgumentException(ValueInvalidText(L"icon"));

  const fn::Services& services = fn::GetServices();
  // Set only once a box exists. It tells a missing main window, which raises an error, from a box
  // that was answered.
  bool shown = false;
  int result = 0;
  // The lambda writes to locals that are read right after this call, so runOnUi must return only
  // when the box has been answered.
  services.runOnUi([&] {
    GtkWindow* owner = services.mainWindow();
    if (!owner) return;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    switch (icon) {
      case kIconWarning:
        type = GTK_MESSAGE_WARNING;
        break;
      case kIconInformation:
        type = GTK_MESSAGE_INFO;
        break;
      case kIconQuestion:
        type = GTK_MESSAGE_QUESTION;
        break;
      case kIconError:
        type = GTK_MESSAGE_ERROR;
        break;
    }
    GtkButtonsType set = buttons == kOkCancel ? GTK_BUTTONS_OK_CANCEL
                         : buttons == kYesNo  ? GTK_BUTTONS_YES_NO
                                              : GTK_BUTTONS_OK;
    // The message goes in as an argument of "%s", so a percent sign in it, as in "50%", is shown
    // as text and not read as a format.
    GtkWidget* box =
        gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                               set, "%s", msg.c_str());
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    gtk_widget_show(box);
    shown = true;
    // The hook is optional and must come before gtk_dialog_run, which does not return until the
    // box has a response.
    if (services.dialogShown) services.dialogShown(GTK_DIALOG(box));
    const gint response = gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
    switch (response) {
      case GTK_RESPONSE_OK:
        result = kIdOk;
        break;
      case GTK_RESPONSE_CANCEL:
        result = kIdCancel;
        break;
      case GTK_RESPONSE_YES:
        result = kIdYes;
        break;
      case GTK_RESPONSE_NO:
        result = kIdNo;
        break;
      default:
        // Closed by the window manager: the answer of the box's way out.
        result = buttons == kOk ? kIdOk : buttons == kOkCancel ? kIdCancel : kIdNo;
    }
  });
  if (!shown) throw JsExecuteException(-1, std::wstring());
  // Serializing puts the answer in JSON quotes: a click on Yes reaches the callback as "yes",
  // quotes included.
  callback->Success(picojson::value(AnswerText(result)).serialize());
}

// The name comes first with the kernel in brackets. If one of them is missing, the other stands
// alone without brackets. If both are missing the result is empty, so a bare ", 32-bit" is never
// returned.
std::string JsWinVer::DescribeSystem(const std::string& osRelease, const std::string& sysname,
                                     const std::string& release, const std::string& machine) {
  std::string name = OsReleaseName(osRelease);
  std::string kernel = Trim(sysname + " " + release, " ");
  if (name.empty() && kernel.empty()) return {};
  std::string line = name.empty() ? kernel : kernel.empty() ? name : name + " (" + kernel + ")";
  // x86_64, aarch64 and ppc64le all contain "64". s390x is a 64-bit machine whose name does not,
  // so it is named separately.
  const bool is64 = machine.find("64") != std::string::npos || machine == "s390x";
  return line + ", " + (is64 ? "64-bit" : "32-bit");
}

bool JsWinVer::Execute(mirel::cef::NativeCall& call) {
  const auto names = quorvel::platform::GetSystemNames();
  const std::string text = DescribeSystem(names.osRelease, names.sysname, names.release, names.machine);
  call.SetReturn(jsc_value_new_string(call.context, text.c_str()));
  return true;
}

bool JsToStrModel::Execute(mirel::cef::NativeCall& call) {
  mirel::cef::JsValueList args = mirel::cef::GetNativeArguments(call);
  uint32_t serial = 0;
  mirel::cef::GetSerialArg(args, serial, L"serial");
  // The unit code: a whole number 0..255 or a text of decimal digits only.
  unsigned unit = 0;
  // A missing, undefined or null unit code leaves unit at 0 and is no error.
  if (args.size() > 1 && !jsc_value_is_undefined(args[1]) && !jsc_value_is_null(args[1])) {
    bool ok = false;
    if (jsc_value_is_number(args[1])) {
      double d = jsc_value_to_double(args[1]);
      // The range is tested before the conversion, because converting a double that unsigned
      // cannot hold is undefined. NaN fails the first comparison, and 1.5 fails the last one, as
      // it becomes 1.
      ok = d >= 0 && d <= 255 && double(unsigned(d)) == d;
      if (ok) unit = unsigned(d);
    } else if (jsc_value_is_string(args[1])) {
      const std::string digits = mirel::cef::JsWholeString(args[1]);
      // Leading zeros do not count against the three digits a code can have.
      const size_t first = digits.find_first_not_of('0');
      const std::string significant = first == std::string::npos ? "0" : digits.substr(first);
      // The order counts: std::stoul runs only on at most three digits, so it can neither throw
      // nor overflow. "0181" becomes "181" and passes, "00256" becomes "256" and is refused.
      ok = IsAllDigits(digits) && significant.size() <= 3 && std::stoul(significant) <= 255;
      if (ok) unit = unsigned(std::stoul(significant));
    }
    if (!ok) throw JsArgumentException(ValueInvalidText(L"unitCode"));
  }
  const std::string model = WStringToUtf8(quorvel::com::ToStrModel(serial, uint8_t(unit)));
  call.SetReturn(jsc_value_new_string(call.context, model.c_str()));
  return true;
}

// The box is a query because it answers through a callback. The two functions below are native and
// set their return value directly.
void RegisterJsMessageBox(mirel::cef::JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddQuery(std::make_shared<JsMessageBox>(jsName));
}
void RegisterJsWinVer(mirel::cef::JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsWinVer>(jsName));
}
void RegisterJsToStrModel(mirel::cef::JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsToStrModel>(jsName));
}

}  // namespace mirel::js
