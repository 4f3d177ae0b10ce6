#pragma once
// The collector-family jobs: the download jobs of the KL76U8 family (a
// logger on an optical cable behind a USB-serial bridge, read through the
// command library's serial-cable exports) and the KL73DCi family (a logger
// behind a collector on such a port, read through its serial-collector
// exports), their searchers with the port scans of the bridges, and the
// header helpers.
//
// The command library keeps one state for the whole process and serves one
// call at a time: every use of it (downloads, optical probes, port scans)
// runs under CollectorFamilyLock().

#include "bridge/JsFunction.h"
#include "com/jobs/Families.h"
#include "com/jobs/SearchUsb.h"
#include "com/records/JobArgs.h"
#include "com/records/UsbRecords.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirel::com {

// The one lock of every use of the collector-family command library. A
// waiter sleeps until the holder lets go, or until its own wait is over, so
// a job can look at its cancel between waits.
class CollectorLibraryLock {
 public:
  void lock();
  bool try_lock();
  // Waits up to `milliseconds` of real time; true when the lock was taken.
  bool TryLockFor(int32_t milliseconds);
  void unlock();

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  bool m_held = false;
};
CollectorLibraryLock& CollectorFamilyLock();

// The 80-byte recorded-data header the command library fills.
using Header7s = std::array<uint8_t, 80>;

namespace KL76U8Stuff {
// Header bytes 2..10 up to the first zero byte.
std::string HeaderName(const uint8_t* header);
std::wstring FileExtension(const uint8_t* header);
// The 14-digit start time at 20..33 as local time (0 when malformed).
int64_t StartTime(const uint8_t* header);
// The time of the newest reading: from the start time while the memory is
// not full or recording stopped on a full memory; else now minus the
// seconds count at 52.
int64_t LastDataTime(const uint8_t* header, int64_t now);
}  // namespace KL76U8Stuff

// The download record of one call, shared by both families.
struct KL76U8RecData {
  uint32_t serial = 0;
  std::string name;
  std::string spare;
  int64_t firstTime = 0;
  int64_t lastTime = 0;
  std::shared_ptr<Header7s> header;
  std::string memo;
  std::vector<uint8_t> data;
  // The bytes received so far, read by the progress poll.
  std::atomic<size_t> received{0};

  // The record the save job reads; the readings' bytes move over to it
  // (this record keeps none).
  KL76U8RecordData TakeSaveRecord();
};

// What tells the two families apart.
struct CollectorFamily {
  const char* queryName;
  FamilyId family;       // its row: the model of the searcher's comInfo, the loggers it reads
  bool cable;            // the serial optical cable (KL76U8)
  int32_t probeBase;     // speed change, serial, header, memo: base .. base + 3
  int32_t downloadBase;  // no header .. no last time: base .. base + 7
  int32_t noDataCode, parseBackCode;
  int32_t searchBase;  // the optical probe's model and port errors
  int32_t probeBaud;   // what the optical probe stores
  // The command library's exports of the family.
  int32_t (*dllInit)(int32_t port, int32_t baud);
  int32_t (*serialNumber)(int32_t* serial);
  int32_t (*header)(int16_t io[2], uint8_t* rec, int32_t keepOpen);
  int32_t (*speed)(int32_t code);
  int32_t (*memo)(void* buf);
  int32_t (*rawData)(int32_t req[2], uint8_t* buf, int32_t ack, int32_t close);
};
extern const CollectorFamily kKL76U8Family;
extern const CollectorFamily kKL73DCiFamily;

// The probe and the download of one family.
void CollectorReadInfo(const CollectorFamily& family, int32_t port, KL76U8RecData& record);
// cancelled: tested after each block. phase: told "speed" before the change
// to the download speed and "header" before the record header is read again,
// the steps before the first data block.
void CollectorDownload(const CollectorFamily& family, int32_t port, const ArgGetRecord& arg,
                       KL76U8RecData& record, const std::function<bool()>& cancelled,
                       const std::function<void(const char*)>& phase = {});

class CollectorGetRecord : public cef::JsQueryFunction {
 public:
  CollectorGetRecord(const CollectorFamily& family, const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

 private:
  const CollectorFamily& m_family;
};

// The ports of the USB-serial layer, as the port scans see them; tests put
// a fake in its place.
class PortProvider {
 public:
  virtual ~PortProvider();
  // The family's vendor-product text ("vvvv-pppp"), empty when unknown.
  virtual std::string Selection(const std::string& family) = 0;
  virtual int32_t CheckPort(const char* selection, uint8_t present[256]) = 0;
  virtual int32_t OpenComm(int32_t port, int32_t receiveSize, int32_t sendSize, int32_t baud,
                           int32_t* handle) = 0;
  virtual int32_t CloseComm(int32_t handle) = 0;
};
// Null restores the USB-serial layer.
void SetPortProviderForTesting(std::shared_ptr<PortProvider> provider);

// The 0-based indexes of the usable ports of a family's bridge; their number.
int32_t ScanKL76U8Ports(uint8_t list[256]);
int32_t ScanKL73DCiPorts(uint8_t list[256]);

class CollectorSearchUsb : public SearchUsbBase {
 public:
  explicit CollectorSearchUsb(const CollectorFamily& family);
  std::vector<ComInfoUsb>& Search() override;
  std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& device) override;

 private:
  const CollectorFamily& m_family;
};

class KL76U8SearchUsb : public CollectorSearchUsb {
 public:
  KL76U8SearchUsb();
};
class KL73DCiSearchUsb : public CollectorSearchUsb {
 public:
  KL73DCiSearchUsb();
};

}  // namespace mirel::com
