#pragma once
// Base stations on USB and the KL366W loggers that speak their frames: the
// executor holder and factory of the registry, the family searchers with the
// optical probe, the optical download job and the KL366W download job.

#include "com/BaseStationCommands.h"
#include "com/Executor766.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/DeviceJobs.h"
#include "com/jobs/SearchUsb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mirel::com {

// True for the base stations' model codes: those of the station families,
// and the GSM station's.
bool IsBaseStationModel(uint32_t modelCode);

// The USB product id of a family's bridge: its setting (the "product" of its
// section in usb-ids.ini, or what a scenario set); 0 when none is set.
uint16_t BridgeProductId(const std::string& kind);

class ExecutorComInfo766 : public ExecutorComInfo {
 public:
  explicit ExecutorComInfo766(const ComInfo& comInfo);
  quorvel::com::Executor& GetExecutor() override;
  // Opens the link of the USB part's serial; Error(9999) without a USB part.
  quorvel::com::ExecResult Open() override;

 private:
  ComInfo m_comInfo;
  std::shared_ptr<quorvel::com::WKL766::Executor766> m_executor;
};

class ExecutorFactory766 : public ExecutorFactory {
 public:
  std::shared_ptr<ExecutorComInfo> Create(const ComInfo& comInfo) override;
  bool Accepts(const ComInfo& comInfo) override;
};

// The stations behind the bridges of one product id, each paired with its
// own port. The list is rebuilt whenever the stations found on the ports
// change (not only their number).
class SearchUsbWKL766 : public SearchUsbBase {
 public:
  // `kind`: the section of the family's bridge ids.
  explicit SearchUsbWKL766(std::string kind = "WKL766");
  std::vector<ComInfoUsb>& Search() override;
  // The remote unit held to the station's optical window; null when the
  // window is empty. A failed exchange is an execute error.
  std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& station) override;

 protected:
  // Identifies the unit behind a link (RUINF): true when listed.
  virtual bool Identify(quorvel::com::WKL766::Executor766& link, uint32_t port, bool* stop);

 private:
  std::string m_kind;
  std::vector<std::pair<int32_t, uint32_t>> m_found;  // (port, serial) of the last scan
};

class SearchUsbWKL766BC : public SearchUsbWKL766 {
 public:
  SearchUsbWKL766BC() : SearchUsbWKL766("WKL766BC") {}
};
class SearchUsbWKL766BM : public SearchUsbWKL766 {
 public:
  SearchUsbWKL766BM() : SearchUsbWKL766("WKL766BM") {}
};
class SearchUsbWKL766BW : public SearchUsbWKL766 {
 public:
  SearchUsbWKL766BW() : SearchUsbWKL766("WKL766BW") {}
};
class SearchUsbWKL766DC : public SearchUsbWKL766 {
 public:
  SearchUsbWKL766DC() : SearchUsbWKL766("WKL766DC") {}
};

// The KL366W loggers on their bridges; a unit that does not answer RUINF
// with success is left out. No optical window.
class KL366WSearchUsb : public SearchUsbWKL766 {
 public:
  KL366WSearchUsb() : SearchUsbWKL766("KL366W") {}
  std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& device) override;

 protected:
  bool Identify(quorvel::com::WKL766::Executor766& link, uint32_t port, bool* stop) override;
};

// app.com.WKL766.getRecordViaOptical: the records of the remote unit in a
// base station's optical window, saved as a klz file when asked.
class WKL766GetRecordViaOptical : public JsExecutor {
 public:
  explicit WKL766GetRecordViaOptical(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

  // The whole download may take this long (each reply has its own wait too),
  // on the protocol clock: ten minutes, or what a test sets (0 or less
  // restores the ten minutes).
  static constexpr int32_t kDownloadDeadlineMs = 600000;
  static void SetDownloadDeadlineForTesting(int32_t ms);
  static int32_t DownloadDeadlineMs();

 protected:
  void DoExec(const std::shared_ptr<Prms>& prms) override;
};

// app.com.KL366W.getRecord: the records of a KL366W logger on USB.
class KL366WGetRecord : public cef::JsQueryFunction {
 public:
  explicit KL366WGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;
};

// Percentages of the two download jobs from the received and expected byte
// counts: the optical job's rounded up to a tenth and capped at 100, the
// KL366W job's plain.
double OpticalProgress(size_t received, int32_t expected);
double KL366WProgress(size_t received, int32_t expected);

// A save through the record-file library: up to three calls, half a second
// apart, until one answers 0; the last call's result.
using KlzWriteCall = std::function<int32_t()>;
int32_t WriteKlzWithRetries(const KlzWriteCall& call);

}  // namespace mirel::com
