#pragma once
// Family searchers, the flags of a registry search and one found logger.

#include "com/jobs/ComInfo.h"

#include <memory>
#include <string>
#include <vector>

namespace mirel::com {

// Which families a registry search asks for; all false when made.
struct SearchUSBPrm {
  bool force = false;
  bool WKL766NW = false;
  bool WKL766AW = false;
  bool WKL766C = false;
  bool WKL766MBS = false;
  bool WKL766BC = false;
  bool WKL766BW = false;
  bool WKL766BM = false;
  bool WKL766DC = false;
  bool WKL732 = false;
  bool WKL730 = false;
  bool WKL0bd = false;
  bool KL3wf = false;
  bool KL3nw = false;
  bool KL3wb = false;
  bool KL3A = false;
  bool KL366W = false;
  bool KL3Ui = false;
  bool KL39U = false;
  bool KL32Ui = false;
  bool KL30Ui = false;
  bool KL76U8 = false;
  bool KL73DCi = false;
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
