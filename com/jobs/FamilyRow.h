#pragma once
// The columns of a row of the family table (FamilyRows.h). Plain data only:
// the build also compiles the rows into the generator of the lists that the
// lower layers read (gen/FamilyLists.cpp), so nothing here needs code of the
// jobs. Families.h adds what is derived from the rows.

#include "com/jobs/DisplayResults.h"
#include "com/jobs/Models.h"
#include "platform/UsbIds.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace mirel::com {

// A short list held in the row itself, so that a row names its models, keys
// and simulators in place. More items than it holds do not compile.
template <typename T, std::size_t N>
class RowList {
 public:
  constexpr RowList() = default;
  constexpr RowList(std::initializer_list<T> items) {
    if (items.size() > N) throw "more items than a row's list holds";
    for (const T& item : items) m_items[m_size++] = item;
  }
  constexpr const T* begin() const { return m_items; }
  constexpr const T* end() const { return m_items + m_size; }
  constexpr std::size_t size() const { return m_size; }
  constexpr bool empty() const { return m_size == 0; }
  constexpr const T& operator[](std::size_t i) const { return m_items[i]; }
  constexpr const T& front() const { return m_items[0]; }

 private:
  T m_items[N]{};
  std::size_t m_size = 0;
};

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

// What a password of the family's loggers looks like, as its download reads
// the text the user types.
enum class PasswordForm : uint8_t {
  None,         // its download takes no password
  FourDigits,   // exactly four digits
  Number,       // digits: a number up to 4294967295
  EightDigits,  // one to eight digits
};

// The USB-serial bridge behind which the family's searcher finds its devices.
struct UsbBridge {
  // Its section of usb-ids.ini; null: none. Families that share a section
  // share the whole bridge.
  const char* section = nullptr;
  // The keys the section takes: its own vendor and product, or a product
  // only (a base-station family, under the vendor of either link section).
  quorvel::platform::IdKeys keys = quorvel::platform::IdKeys::VendorAndProduct;
  // What the section names, in the messages about the file.
  const char* device = nullptr;
  // What the logger search's list calls a port of it that cannot be taken.
  const char* shown = nullptr;
  // Identifying its loggers needs the USB device itself (the chip's latch).
  bool latch = false;
};

// One row. Columns a row leaves out are empty, null, zero or false.
struct FamilyRow {
  const char* name = nullptr;  // the family's own name: FamilyId::<name>, tests, the pages
  const char* ns = nullptr;    // its script namespace: app.com.<ns>
  RowList<Model, 10> models{};
  Reach reach = Reach::Usb;
  // The namespace's function that downloads a request of one of the models
  // (over a base station, the optical one; one with "wireless" goes to
  // getRecordViaWireless); null when only bleJob does.
  const char* job = nullptr;
  // The function for a request over Bluetooth LE (comInfo.com 4), or null.
  const char* bleJob = nullptr;
  // Its keys in an app.com.searchUSB request (besides "all"), in the order
  // they are read: of several present, the last decides.
  RowList<const char*, 4> searchKeys{};
  // app.com.searchUSB lists its searcher's devices of its models.
  bool listed = false;
  // The function of its jobs that makes its searcher,
  //   std::shared_ptr<SearchUsbBase> <searcher>();
  // families that share one name the same. Null: no searcher (found over
  // Bluetooth LE). The build declares the function from this name.
  const char* searcher = nullptr;
  // The app.com.searchLogger step that searches it (1 first; 0 none). The
  // families of one step are searched together.
  int searchStep = 0;
  // The function of its jobs that adds them to the script object,
  //   void <registrar>(cef::JsRegistrar&);
  // families that share one name the same one, called once, at its first
  // row. The build declares the function from this name.
  const char* registrar = nullptr;
  // The extension of the files its download saves; null when the logger in
  // front of the cable decides (windowModels).
  const char* extension = nullptr;
  std::span<const WindowModel> windowModels{};
  // Its download always takes the logger's password, whether or not the
  // logger says it is locked.
  bool alwaysPassword = false;
  // The form of its loggers' password over Bluetooth LE.
  PasswordForm passwordForm = PasswordForm::None;
  // Its USB-serial bridge.
  UsbBridge bridge{};
  // A display family: what its library's failures are called, and its
  // family error codes.
  DisplayResults display{};
  // The scenario families (sim/README.md) of its simulated devices, which
  // its build line builds into libQvSim.so.
  RowList<const char*, 2> simulators{};
};

}  // namespace mirel::com
