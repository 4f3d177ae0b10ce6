// Folder and file functions: app.getFolderPath, app.browseForFolder,
// app.openFolder, app.loadText and app.saveText.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

#include "app/settings/functions/Functions.h"
#include "app/settings/functions/ProgramActions.h"
#include "app/settings/functions/Registration.h"
#include "app/settings/functions/Services.h"
#include "app/settings/functions/TextFiles.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "platform/Folders.h"

namespace mirel::cef {

namespace {

namespace fn = quorvel::functions;

// Lookup tests only whether a key is present in known_, so this number is stored but not compared
// there.
constexpr int kUserDocuments = 1;

// This text is thrown by app.loadText as it is, while the next one goes into the error object of
// app.openFolder.
const wchar_t kFileNotFound[] = L"指定されたファイルが見つかりませんでした。";
const wchar_t kPathNotFound[] = L"指定されたパスが見つかりませんでした。";

// An option member: false when the object has none; a wrong type is refused.
bool OptionBool(JSCValue* options, const char* key, bool& out) {
  // A member that exists but holds undefined or null still counts as present, and is then refused
  // for its type. Only a member that is really absent leaves the caller's default in place.
  if (!jsc_value_object_has_property(options, key)) return false;
  JSCValue* v = jsc_value_object_get_property(options, key);
  bool ok = jsc_value_is_boolean(v);
  if (ok) out = jsc_value_to_boolean(v);
  // Released before the throw below, which would otherwise skip it and leak the value.
  g_object_unref(v);
  if (!ok) throw JsArgumentException(MustBeBoolText(L"option." + Utf8ToWString(key)));
  return true;
}

bool OptionString(JSCValue* options, const char* key, std::wstring& out) {
  if (!jsc_value_object_has_property(options, key)) return false;
  JSCValue* v = jsc_value_object_get_property(options, key);
  bool ok = jsc_value_is_string(v);
  // The text is copied out while the value is still held, since the reference is dropped on the
  // next line.
  const std::string text = ok ? JsWholeString(v) : std::string();
  g_object_unref(v);
  if (!ok) throw JsArgumentException(MustBeStringText(L"option." + Utf8ToWString(key)));
  // An embedded NUL is refused rather than letting the name be cut at it and taken for a shorter,
  // valid one.
  if (text.find('\0') != std::string::npos)
    throw JsArgumentException(ValueInvalidText(L"option." + Utf8ToWString(key)));
  out = Utf8ToWString(text);
  return true;
}

// The whole text of a script string, NUL characters included (a UTF-16 file
// keeps them; the other encodings end the text there).
std::wstring WholeJsText(JSCValue* value) {
  const std::string whole = JsWholeString(value);
  const char* data = whole.data();
  const size_t size = whole.size();
  std::wstring out;
  size_t start = 0;
  // Converts the pieces between NULs one by one and puts each NUL back. For "a", NUL, "b" the
  // first round adds "a" and the NUL and sets start to 2; the second finds no NUL, adds "b" and
  // stops. The test is <= so that an empty string, or the empty rest after a final NUL, still gets
  // its round and leaves by the break.
  while (start <= size) {
    const char* nul = static_cast<const char*>(memchr(data + start, '\0', size - start));
    const size_t end = nul ? size_t(nul - data) : size;
    out += Utf8ToWString(std::string(data + start, end - start));
    if (!nul) break;
    out += L'\0';
    start = end + 1;
  }
  return out;
}

// Both text functions go through this, so they accept the same encoding names and refuse an
// unknown one with the same error.
fn::TextEncoding EncodingOrThrow(const std::wstring& encode) {
  fn::TextEncoding encoding;
  if (!fn::ParseEncoding(encode, encoding)) throw JsArgumentException(ValueInvalidText(L"encode"));
  return encoding;
}

JSCValue* NewString(JSCContext* context, const std::wstring& text) {
  // By length, so that NUL characters of a UTF-16 file stay in the text.
  const std::string utf8 = fn::TextToUtf8(text);
  // g_bytes_new copies the data, so the buffer does not depend on the local string; this
  // function's reference is dropped once the script value exists.
  GBytes* bytes = g_bytes_new(utf8.data(), utf8.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  return value;
}

}  // namespace

// Leaves the output untouched when the JSON value is not a string.
bool JsonToWString(const picojson::value& value, std::wstring& out) {
  if (!value.is<std::string>()) return false;
  out = Utf8ToWString(value.get<std::string>());
  return true;
}

// ---------------------------------------------------------------- app.getFolderPath

JsGetFolderPath::JsGetFolderPath(std::string jsName)
    : JsNativeFunction("JsGetFolderPath", std::move(jsName)) {
  known_[L"UserDoc"] = kUserDocuments;
}

void JsGetFolderPath::SetFolder(const std::wstring& key, const std::wstring& path) {
  named_[key] = path;
}

// Folders given by SetFolder come first, so one registered as "UserDoc" would take the place of
// the system folder. The documents folder is asked for on each call, and an empty answer is an
// execution error with code -2. An unknown key is an argument error instead.
std::wstring JsGetFolderPath::Lookup(const std::wstring& key) const {
  auto named = named_.find(key);
  if (named != named_.end()) return named->second;
  if (known_.count(key)) {
    const std::string docs = quorvel::platform::DocumentsFolder();
    if (docs.empty()) throw JsExecuteException(-2, std::wstring());
    return Utf8ToWString(docs);
  }
  throw JsArgumentException(ValueInvalidText(L"key"));
}

bool JsGetFolderPath::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring key;
  GetWStringArg(args, 0, key, L"key", true);
  call.SetReturn(NewString(call.context, Lookup(key)));
  return true;
}

// ---------------------------------------------------------------- app.browseForFolder

void JsBrowseForFolder::DoQuery(const BrowserRef&, const picojson::value& arg,
                                const JsQueryCallbackRef& callback) {
  if (!arg.is<picojson::object>()) throw JsArgumentException(-1, MustBeObjectText(L"arg"));
  const auto& object = arg.get<picojson::object>();
  std::wstring title, initDir;
  // Both members are optional: a missing or non-text one counts as empty and does not fail the
  // query. Without initDir the dialog picks its own starting folder.
  if (GetJsonWString(object, "title", title) != 0) title.clear();
  if (GetJsonWString(object, "initDir", initDir) != 0) initDir.clear();
  const fn::Services& services = fn::GetServices();
  // This JSON null remains the answer when the user cancels or the dialog has no file name to
  // give, so the page gets a success with null, not an error.
  std::string answer = "null";
  // The lambda captures locals by reference and the answer is read right after the call, so
  // runOnUi has to finish the work before it returns.
  services.runOnUi([&] {
    GtkWindow* owner = services.mainWindow ? services.mainWindow() : nullptr;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(WStringToUtf8(title).c_str(), owner,
                                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel",
                                                    GTK_RESPONSE_CANCEL, "_OK", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    if (!initDir.empty())
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), WStringToUtf8(initDir).c_str());
    gtk_widget_show(dialog);
    // The hook gets the dialog after it is shown but before gtk_dialog_run, which blocks until
    // there is a response.
    if (services.dialogShown) services.dialogShown(GTK_DIALOG(dialog));
    if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      // The caller owns the returned string, or gets null if there is none; g_free accepts both.
      gchar* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      // Serialised as a JSON string, so quotes and backslashes in a folder name are escaped.
      if (folder) answer = picojson::value(std::string(folder)).serialize();
      g_free(folder);
    }
    // Needed after every response, since gtk_dialog_run does not destroy the dialog.
    gtk_widget_destroy(dialog);
  });
  callback->Success(answer);
}

// ---------------------------------------------------------------- app.openFolder

bool JsOpenFolder::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring path;
  GetWStringArg(args, 0, path, L"path", true);
  // The desktop's program for folders, started by the program (there is no
  // open-with fallback here); the folder is looked for there too, since the
  // page's own process sees only the folders the pages use.
  picojson::object argument;
  argument["path"] = picojson::value(WStringToUtf8(path));
  // Only the "not found" answer becomes an error for the page; with any other answer the function
  // reports success.
  if (fn::AskProgramAction(call.env, "openFolder", picojson::value(argument).serialize()) ==
      fn::kActionNotFound) {
    // Thrown as an object, not as plain text, so the script can read the path apart from the
    // message.
    picojson::object error;
    error["msg"] = picojson::value(WStringToUtf8(kPathNotFound));
    error["path"] = picojson::value(WStringToUtf8(path));
    throw JsExecuteException(0, error);
  }
  return true;
}

// ---------------------------------------------------------------- text files

void JsFileFolderArguments::SetFolders(std::wstring documentFolder, std::wstring shareFolder) {
  documentFolder_ = std::move(documentFolder);
  shareFolder_ = std::move(shareFolder);
}

// Turns the page's tag and relative path into a base folder and the path elements below it.
// BeneathPath takes the two separately, which keeps the trusted folder apart from what the page
// supplied.
void JsFileFolderArguments::ResolvePath(const std::wstring& tag, const std::wstring& path, std::string& base,
                                        std::vector<std::string>& parts) const {
  if (tag == L"doc") {
    // An unset folder stops here; continuing with an empty base would leave the path without the
    // folder it must stay beneath.
    if (documentFolder_.empty()) throw JsExecuteException(L"JsFileFolderArguments::GetFilePath #1");
    base = WStringToUtf8(documentFolder_);
  } else if (tag == L"share") {
    if (shareFolder_.empty()) throw JsExecuteException(L"JsFileFolderArguments::GetFilePath #2");
    base = WStringToUtf8(shareFolder_);
  } else {
    throw JsArgumentException(ValueInvalidText(L"tag"));
  }
  // Only paths beneath the folder: no absolute path, no "..", no empty element.
  if (!fn::SplitPagePath(WStringToUtf8(path), parts)) throw JsArgumentException(ValueInvalidText(L"path"));
}

bool JsFileLoadText::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring tag, path;
  JSCValue* options = nullptr;
  GetWStringArg(args, 0, tag, L"tag", true);
  GetWStringArg(args, 1, path, L"path", true);
  GetObjectArg(args, 2, options, L"option");
  bool encrypt = false;
  // The encoding used when the option object has no "encode"; app.saveText starts from the same
  // one, so a file saved and loaded without options is read as it was written.
  std::wstring encode = L"mbstr";
  OptionBool(options, "encrypt", encrypt);
  OptionString(options, "encode", encode);

  std::string base;
  std::vector<std::string> parts;
  ResolvePath(tag, path, base, parts);
  quorvel::functions::BeneathPath file(base, parts);
  const auto found = file.Find();
  if (found == fn::BeneathPath::Lookup::Missing) throw JsExecuteException(kFileNotFound);
  std::string bytes;
  // Anything found that is not a plain hit, and a read that fails, give the same message with the
  // full path. Only a missing file has its own text.
  if (found != fn::BeneathPath::Lookup::Exists || !file.Read(bytes))
    throw JsExecuteException(L"ファイルオープンできませんでした。'" + Utf8ToWString(file.FullPath()) + L"'");
  // Undoes the steps of app.saveText in reverse: unscramble the bytes first, then decode them as
  // text. The option must match the one used when saving, as nothing here detects a scrambled
  // file.
  if (encrypt) {
    int result = 0;
    std::string plain;
    if (!fn::UnscrambleText(bytes, plain, &result, fn::GetServices().textFileKey))
      throw JsExecuteException(FormatW(L"JsFileLoadText::LoadData #1(%d)", result));
    bytes = std::move(plain);
  }
  // The encoding name is checked only at this point, so a missing or unreadable file is reported
  // before an unknown encoding.
  call.SetReturn(NewString(call.context, fn::DecodeText(bytes, EncodingOrThrow(encode))));
  return true;
}

bool JsFileSaveText::Execute(NativeCall& call) {
  JsValueList args = GetNativeArguments(call);
  std::wstring tag, path, data;
  JSCValue* options = nullptr;
  GetWStringArg(args, 0, tag, L"tag", true);
  GetWStringArg(args, 1, path, L"path", true);
  // The text is taken whole: a UTF-16 file keeps its NUL characters.
  if (args.size() <= 2) throw JsArgumentException(NotFoundText(L"data"));
  if (!jsc_value_is_string(args[2])) throw JsArgumentException(MustBeStringText(L"data"));
  // WholeJsText is used instead of GetWStringArg, which is why the two checks above, for presence
  // and for type, are made by hand.
  data = WholeJsText(args[2]);
  GetObjectArg(args, 3, options, L"option");
  bool overwrite = false, encrypt = false;
  std::wstring encode = L"mbstr";
  OptionBool(options, "overwrite", overwrite);
  OptionBool(options, "encrypt", encrypt);
  OptionString(options, "encode", encode);

  std::string base;
  std::vector<std::string> parts;
  ResolvePath(tag, path, base, parts);
  fn::BeneathPath file(base, parts);
  const auto found = file.Find();
  if (found == fn::BeneathPath::Lookup::Refused) throw JsExecuteException(FileCreateErrorText());
  // Refuses early, before any folder is made or text converted. It is not the final word, because
  // the file may appear after this check; WriteFile is therefore given the overwrite flag too and
  // can still answer Exists.
  if (!overwrite && found == fn::BeneathPath::Lookup::Exists) throw JsExecuteException(FileExistsErrorText());
  if (!file.MakeFolders())
    throw JsExecuteException(FolderCreateErrorText(Utf8ToWString(file.ParentFolder())));

  // Encoding comes before scrambling, since the scrambler works on the bytes that would otherwise
  // go into the file.
  std::string bytes = fn::EncodeText(data, EncodingOrThrow(encode));
  if (encrypt) {
    int result = 0;
    std::string scrambled;
    if (!fn::ScrambleText(bytes, scrambled, &result, fn::GetServices().textFileKey))
      throw JsExecuteException(FormatW(L"JsFileSaveText::WriteData #1(%d)", result));
    bytes = std::move(scrambled);
  }
  switch (file.WriteFile(bytes, overwrite)) {
    case fn::BeneathPath::Write::Done:
      return true;
    case fn::BeneathPath::Write::Exists:
      throw JsExecuteException(FileExistsErrorText());
    // Leaves the switch for the common create error below, which also keeps an unlisted result
    // from passing as success.
    case fn::BeneathPath::Write::Failed:
      break;
  }
  throw JsExecuteException(FileCreateErrorText());
}

// ---------------------------------------------------------------- registration

void RegisterJsGetFolderPath(JsRegistrar& registrar, const std::string& jsName) {
  auto function = std::make_shared<JsGetFolderPath>(jsName);
  const fn::Services& services = fn::GetServices();
  // Both folders are copied into the function at registration, so the services have to be filled
  // in before this runs; a later change to them is not seen.
  function->SetFolder(L"AppDoc", Utf8ToWString(services.documentFolder));
  function->SetFolder(L"ModuleDir", Utf8ToWString(services.programFolder));
  registrar.AddNative(function);
}

void RegisterJsBrowseForFolder(JsRegistrar& registrar, const std::string& jsName) {
  // Registered as a query, not as a native function: it answers through a callback, while the
  // other functions here return their result directly.
  registrar.AddQuery(std::make_shared<JsBrowseForFolder>(jsName));
}

void RegisterJsOpenFolder(JsRegistrar& registrar, const std::string& jsName) {
  registrar.AddNative(std::make_shared<JsOpenFolder>(jsName));
}

void RegisterJsFileLoadText(JsRegistrar& registrar, const std::string& jsName) {
  auto function = std::make_shared<JsFileLoadText>(jsName);
  const fn::Services& services = fn::GetServices();
  // Must name the same two folders as the registration of app.saveText, so that a tag and path
  // used for saving find the same file on loading.
  function->SetFolders(Utf8ToWString(services.documentFolder), Utf8ToWString(services.shareFolder));
  registrar.AddNative(function);
}

void RegisterJsFileSaveText(JsRegistrar& registrar, const std::string& jsName) {
  auto function = std::make_shared<JsFileSaveText>(jsName);
  const fn::Services& services = fn::GetServices();
  function->SetFolders(Utf8ToWString(services.documentFolder), Utf8ToWString(services.shareFolder));
  registrar.AddNative(function);
}

}  // namespace mirel::cef
