// Fuzz target: the application settings text and the JSON checks of the
// user settings files (envelope and data), fed with untrusted bytes.
//
// The first byte chooses the reader:
//   0     "app-settings.txt" as read from an archive (bytes as they stand)
//   1     "app-settings.txt" as read from a folder (text-mode bytes)
//   2..4  the JSON envelope of the common / passwords / proxy settings file
//   5..7  the data member alone for the same three files
// The rest is the input. The files' readers are reached after unscrambling,
// so the JSON text is given plain.
#include "app/AppSettings.h"
#include "app/settings/SettingsFiles.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::cef {
// The archive reader glue lives with the shell; archives are not read here.
bool ReadArchiveEntry(const std::string&, const std::string&, std::vector<uint8_t>&, std::string& why) {
  why = "not available";
  return false;
}
}  // namespace mirel::cef

namespace {

void ReadSettingsText(std::string_view bytes, bool textMode) {
  using namespace mirel::cef;
  AppSettings settings;
  settings.SetProgram("/nonexistent-fuzz-folder", "fuzz");
  try {
    settings.Apply(ParseAppSettingsText(textMode ? TextModeBytes(bytes) : std::string(bytes)));
  } catch (const AppSettingsException& e) {
    // Every rejection names a kind the message table knows.
    if (e.Kind() < 0 || e.Kind() > 4 || e.MessagePart().empty()) std::abort();
    return;
  }
  if (settings.windowWidth < 0 || settings.windowHeight < 0) std::abort();
}

std::unique_ptr<EncryptFileBase> MakeFile(int which) {
  switch (which) {
    case 0:
      return std::make_unique<CommonSettingsFile>();
    case 1:
      return std::make_unique<DevicePasswordsFile>();
    default:
      return std::make_unique<ProxySettingsFile>();
  }
}

void ReadSettingsJson(std::string_view bytes, int which, bool envelope) {
  picojson::value value;
  if (!ParseJson(value, bytes).empty()) return;
  auto file = MakeFile(which);
  try {
    if (envelope)
      file->DoParseFile(value, "");
    else
      file->DoParseData(value, "data");
  } catch (const mirel::cef::JsArgumentException&) {
    return;
  }
  // Whatever was accepted is written back and must read back the same.
  picojson::value written = file->ToEnvelope();
  auto again = MakeFile(which);
  try {
    again->DoParseFile(written, "");
  } catch (const mirel::cef::JsArgumentException&) {
    std::abort();
  }
  if (again->ToJson().serialize() != file->ToJson().serialize()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int choice = data[0] % 8;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  if (choice < 2)
    ReadSettingsText(bytes, choice == 1);
  else if (choice < 5)
    ReadSettingsJson(bytes, choice - 2, true);
  else
    ReadSettingsJson(bytes, choice - 5, false);
  return 0;
}
