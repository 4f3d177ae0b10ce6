#pragma once
// The process-wide record of the device jobs: family searchers, the
// base-station executor factory, the executor cache and the Bluetooth LE
// loggers heard by scans.

#include "com/ComLibException.h"
#include "com/Executor.h"
#include "com/jobs/ComInfo.h"
#include "com/jobs/SearchUsb.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirel::com {

// An executor bound to one connection (a base station's link).
//
// The executor is shared by every job that names the same device, and an
// executor runs one command at a time. Jobs and probes therefore take the
// link through ExecutorLease, which gives one user at a time the link and
// closes it only when that user was the one that opened it.
class ExecutorComInfo {
 public:
  virtual ~ExecutorComInfo();
  virtual quorvel::com::Executor& GetExecutor() = 0;
  virtual quorvel::com::ExecResult Open() = 0;

 private:
  friend class ExecutorLease;
  std::mutex m_useMutex;
};

// Exclusive use of a shared executor for one job: opens the link when it is
// closed and closes it again at the end only in that case.
class ExecutorLease {
 public:
  explicit ExecutorLease(std::shared_ptr<ExecutorComInfo> executor);
  ~ExecutorLease();
  ExecutorLease(const ExecutorLease&) = delete;
  ExecutorLease& operator=(const ExecutorLease&) = delete;

  ExecutorComInfo& Get() { return *m_executor; }
  // What opening the link gave (success when it was open already).
  const quorvel::com::ExecResult& OpenResult() const { return m_openResult; }

 private:
  std::shared_ptr<ExecutorComInfo> m_executor;
  std::unique_lock<std::mutex> m_lock;
  bool m_wasOpen = false;
  quorvel::com::ExecResult m_openResult = quorvel::com::ExecResult::Success();
};

class ExecutorFactory {
 public:
  virtual ~ExecutorFactory();
  virtual std::shared_ptr<ExecutorComInfo> Create(const ComInfo& comInfo) = 0;
  virtual bool Accepts(const ComInfo& comInfo) = 0;
};

// Process-wide locks that the USB-serial port scans of the two collector
// families take, so that two scans never open the same ports at once.
std::mutex& KL76U8PortScanLock();
std::mutex& KL73DCiPortScanLock();

class ComRegistry {
 public:
  ComRegistry() = default;
  ComRegistry(const ComRegistry&) = delete;
  ComRegistry& operator=(const ComRegistry&) = delete;

  // The one instance of the process.
  static ComRegistry& Instance();

  // The searcher of a slot (SearcherSlotOf, Families.h), null while its
  // family is not registered or the slot does not exist.
  std::shared_ptr<SearchUsbBase> Searcher(int slot) const;
  // Fills an empty slot with what make() gives; an existing searcher is kept.
  std::shared_ptr<SearchUsbBase> EnsureSearcher(int slot,
                                                const std::function<std::shared_ptr<SearchUsbBase>()>& make);
  // Sets the executor factory when none is set yet.
  void EnsureExecutorFactory(const std::function<std::shared_ptr<ExecutorFactory>()>& make);

  // The cached executor of the connection, made by the factory on first
  // request; null when no factory accepts the connection.
  std::shared_ptr<ExecutorComInfo> GetExecutor(const ComInfo& comInfo);

  void PutBleDevice(const std::shared_ptr<ComInfoBLE>& device);
  std::shared_ptr<ComInfoBLE> FindBleDevice(uint64_t address) const;

  // Runs the searchers of the requested families in slot order and returns
  // their lists one after the other; the lists of the searchers no requested
  // family uses are emptied. Run on the search thread only (RunOnFrameThread
  // in DeviceJobs.cpp, beside the searches that call it).
  std::vector<ComInfoUsb> Search(const SearchUSBPrm& prm);

  // Empties every slot and table (tests).
  void Reset();

 private:
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<SearchUsbBase>> m_searchers;  // by slot
  std::shared_ptr<ExecutorFactory> m_factory;
  std::map<uint64_t, std::shared_ptr<ComInfoBLE>> m_bleDevices;
  std::map<std::wstring, std::shared_ptr<ExecutorComInfo>> m_executors;
};

}  // namespace mirel::com
