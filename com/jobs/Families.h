#pragma once
// The device families of the jobs, one row each (Families.cpp), and what is
// derived from the rows: the searcher slots and their order, the families a
// USB search asks for and its request keys, the answer's model filters, the
// logger search's steps and optical probes, the download dispatch of
// app.com.getRecord, the registration and the file types the pages show.
// README.md says how a family is added.

#include "bridge/JsManager.h"
#include "com/jobs/Models.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace mirel::com {

class SearchUsbBase;

// The names by which code refers to a family; the table (Families.cpp) holds
// one row for each, in an order of its own.
enum class FamilyId : uint8_t {
  WKL766C,
  WKL766NW,
  WKL766AW,
  WKL766MBS,
  WKL766DC,
  WKL766BC,
  WKL766BW,
  WKL766BM,
  WKL732,
  WKL730,
  KL3wf,
  KL3nw,
  KL3wb,
  KL366W,
  KL3Ui,
  KL39U,
  KL32Ui,
  KL30Ui,
  KL76U8,
  KL73DCi,
  KL3A,
  KL2,
  KL29,
  WKL766B,
  kCount
};
inline constexpr std::size_t kFamilyCount = static_cast<std::size_t>(FamilyId::kCount);

// How the family's loggers are reached.
enum class Reach : uint8_t {
  Usb,        // the logger itself, on USB or behind its USB-serial bridge
  Station,    // a base station: the logger held to its optical window
  Cable,      // an optical cable or a collector: the logger in front of it
  Bluetooth,  // the logger over Bluetooth LE only
};

// A model a logger in front of a cable may be, and the extension of its files.
struct WindowModel {
  Model model;
  const char* extension;
};

// The USB-serial bridge behind which the family's searcher finds its devices.
struct UsbBridge {
  // Its section of usb-ids.ini; null: none. A section with a product only is
  // that product under the vendor of either base-station link section.
  const char* section;
  // What the logger search's list calls a port of it that cannot be taken.
  const char* shown;
  // Identifying its loggers needs the USB device itself (the chip's latch).
  bool latch;
};

// What a password of the family's loggers looks like, as its download reads
// the text the user types.
enum class PasswordForm : uint8_t {
  None,         // its download takes no password
  FourDigits,   // exactly four digits
  Number,       // digits: a number up to 4294967295
  EightDigits,  // one to eight digits
};

using SearcherFactory = std::shared_ptr<SearchUsbBase> (*)();
using FamilyRegistrar = void (*)(cef::JsRegistrar&);

struct DeviceFamily {
  FamilyId id;
  const char* name;  // the family's own name (tests, the pages)
  const char* ns;    // its script namespace: app.com.<ns>
  std::span<const Model> models;
  Reach reach;
  // The namespace's function that downloads a request of one of the models
  // (over a base station, the optical one; one with "wireless" goes to
  // getRecordViaWireless); null when only bleJob does.
  const char* job;
  // The function for a request over Bluetooth LE (comInfo.com 4), or null.
  const char* bleJob;
  // Its keys in an app.com.searchUSB request (besides "all"), in the order
  // they are read: of several present, the last decides.
  std::span<const char* const> searchKeys;
  // app.com.searchUSB lists its searcher's devices of its models.
  bool listed;
  // Makes its searcher; families that share one name the same factory. Null:
  // no searcher (found over Bluetooth LE).
  SearcherFactory searcher;
  // The app.com.searchLogger step that searches it (1 first; 0 none). The
  // families of one step are searched together.
  int searchStep;
  // Adds its jobs to the script object; families that share a registration
  // name the same one, called once, at its first row.
  FamilyRegistrar registrar;
  // The extension of the files its download saves; null when the logger in
  // front of the cable decides (windowModels).
  const char* extension;
  std::span<const WindowModel> windowModels;
  // Its download always takes the logger's password, whether or not the
  // logger says it is locked.
  bool alwaysPassword;
  // Its USB-serial bridge; families that share one name the same.
  UsbBridge bridge;
  // The form of its loggers' password over Bluetooth LE.
  PasswordForm passwordForm = PasswordForm::None;

  bool Optical() const { return reach == Reach::Station || reach == Reach::Cable; }
  // One of its models has the code (0 is no code) or, for a model known by
  // its designation alone, the designation.
  bool HasModelCode(uint32_t code) const;
  bool HasModel(const std::wstring& designation) const;
  // A device of its searcher's list is one of its models: by code, or by
  // designation for a model without one.
  bool Covers(uint32_t code, const std::wstring& designation) const;
  // The extension of a file of a logger in front of it (Cable), by its model.
  const char* ExtensionOf(std::string_view windowModel) const;
};

// The table, in row order.
std::span<const DeviceFamily> Families();
const DeviceFamily& FamilyOf(FamilyId id);
// The family one of whose models has the code, or null (0 is no code).
const DeviceFamily* FamilyOfCode(uint32_t code);
// The extension of the files of the family with a model of the code;
// `fallback` when no family has one.
std::wstring ExtensionOfCode(uint32_t code, const wchar_t* fallback);

// "app.com.<ns>.<function>"; JobNameOf names the family's own job (the
// row's job); AppendNamespace adds the lines that make sure app.com and
// app.com.<ns> exist, as a family's registration does before its jobs.
std::string JsNameOf(FamilyId id, const char* function);
std::string JobNameOf(FamilyId id);
void AppendNamespace(cef::JsRegistrar& registrar, FamilyId id);

// The searcher slots: one per distinct searcher factory, in row order.
int SearcherSlotCount();
// The slot of the family's searcher; -1 when it has none.
int SearcherSlotOf(FamilyId id);

// A set of families (the families a search asks for).
class FamilySet {
 public:
  bool Has(FamilyId id) const { return m_bits.test(static_cast<std::size_t>(id)); }
  void Set(FamilyId id, bool on = true) { m_bits.set(static_cast<std::size_t>(id), on); }
  bool Empty() const { return m_bits.none(); }
  bool operator==(const FamilySet&) const = default;

 private:
  std::bitset<kFamilyCount> m_bits;
};

// The file types of the families as the pages read them: a JSON array with,
// per family in row order, {"name", "ns", "models": [designations], "reach":
// "usb" | "station" | "cable" | "bluetooth", "bluetooth": downloads over
// Bluetooth LE, "extension": text or null, "windows": {model: extension},
// "password": its download always takes the logger's password,
// "passwordForm": "fourDigits" | "number" | "eightDigits" | null}.
std::string FamiliesJson();

}  // namespace mirel::com
