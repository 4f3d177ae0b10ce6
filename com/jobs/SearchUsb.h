#pragma once
// Family searchers, the flags of a registry search and one found logger.

#include "com/jobs/ComInfo.h"
#include "com/jobs/Families.h"

#include <memory>
#include <string>
#include <vector>

namespace mirel::com {

// What a registry search asks for: the families whose searchers it runs
// (none when made), and whether their cached lists are emptied first.
struct SearchUSBPrm {
  bool force = false;
  FamilySet families;
};

// One logger found by the logger search.
struct SearchLoggerResult {
  uint32_t serial = 0;
  std::wstring model;
  std::wstring name;
  ComInfo comInfo;
  bool optical = false;
  bool usb = false;

  // An empty result (serial 0, empty texts and connection, both flags false).
  static std::shared_ptr<SearchLoggerResult> Create();
  // A logger found directly on USB: serial, model and display name of the
  // connection, which is copied.
  void SetFromComInfo(const ComInfo& connection);
  // A logger found in the optical window behind `connection`.
  void Set(ComInfo connection, uint32_t serial, uint8_t subType, const std::wstring& name);
};

// One per family: keeps the family's connected devices as a cached list.
// Lists are touched only on the search thread (the searches hand their work
// over), so a searcher holds no lock.
class SearchUsbBase {
 public:
  virtual ~SearchUsbBase();
  // The family's current device list (rescanned when the device count changed).
  virtual std::vector<ComInfoUsb>& Search() = 0;
  // Probes the optical window of a base station or cable; null when empty.
  virtual std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& device);

  // Forgets the cached lists.
  void ClearLists() {
    m_enumerated.clear();
    m_result.clear();
  }

  std::vector<ComInfoUsb> m_enumerated;
  std::vector<ComInfoUsb> m_result;  // sorted by ComInfoUsb order
};

}  // namespace mirel::com
