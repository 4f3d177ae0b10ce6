/*
 * Keeps the process-wide tables of the device jobs behind one mutex: searchers by slot, the
 * executor factory with the executors it made, and Bluetooth LE loggers by address. Lookups hand
 * out shared pointers, so a job can go on using its object after Reset has dropped the table's own
 * reference. A job gets its executor from GetExecutor and wraps it in an ExecutorLease, which
 * holds that executor's own mutex from before the link opens until after it closes. The factory
 * has to be set before GetExecutor can make anything.
 */
#include "com/jobs/ComRegistry.h"

#include "base/ModelTable.h"
#include "base/TextUtil.h"

#include <algorithm>

namespace mirel::com {

ExecutorComInfo::~ExecutorComInfo() = default;
ExecutorFactory::~ExecutorFactory() = default;

// m_lock is built on the mutex of the m_executor member, so the executor must be moved in first;
// the declaration order in the class guarantees it. The constructor blocks until an earlier lease
// on the same executor ends and only then asks isOpen, so it does not see another job's
// half-finished state. The executor must not be null.
ExecutorLease::ExecutorLease(std::shared_ptr<ExecutorComInfo> executor)
    : m_executor(std::move(executor)), m_lock(m_executor->m_useMutex) {
  m_wasOpen = m_executor->GetExecutor().isOpen();
  // A link that does not open shows as the closed-link result of the first
  // command; its own result stays for the user to report.
  if (!m_wasOpen) m_openResult = m_executor->Open();
}

// The body runs before the members are destroyed, so the link closes while m_lock still keeps the
// next user out.
ExecutorLease::~ExecutorLease() {
  if (!m_wasOpen) {
    try {
      m_executor->GetExecutor().close();
    } catch (...) {
      // A failing close must not replace the job's own outcome.
    }
  }
}

SearchUsbBase::~SearchUsbBase() = default;

std::shared_ptr<SearchLoggerResult> SearchUsbBase::SearchLoggerViaOptical(const ComInfoUsb&) {
  return nullptr;
}

std::shared_ptr<SearchLoggerResult> SearchLoggerResult::Create() {
  return std::make_shared<SearchLoggerResult>();
}

void SearchLoggerResult::SetFromComInfo(const ComInfo& connection) {
  serial = connection.GetSerial();
  model = connection.GetModel();
  name = connection.GetLoggerName();
  comInfo = connection;
  optical = false;
  usb = true;
}

// For a logger met through another device: serial, model and name describe the logger, while
// comInfo stays the connection that reached it.
void SearchLoggerResult::Set(ComInfo connection, uint32_t serialValue, uint8_t subType,
                             const std::wstring& nameValue) {
  serial = serialValue;
  model = quorvel::com::ToStrModel(serialValue, subType);
  name = nameValue;
  comInfo = std::move(connection);
  optical = true;
  usb = false;
}

std::mutex& KL76U8PortScanLock() {
  static std::mutex lock;
  return lock;
}

std::mutex& KL73DCiPortScanLock() {
  static std::mutex lock;
  return lock;
}

ComRegistry& ComRegistry::Instance() {
  static ComRegistry registry;
  return registry;
}

std::shared_ptr<SearchUsbBase> ComRegistry::Searcher(int slot) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (slot < 0 || static_cast<std::size_t>(slot) >= m_searchers.size()) return nullptr;
  return m_searchers[static_cast<std::size_t>(slot)];
}

// make() runs with the registry's mutex held and must not call back into the registry, since the
// mutex is not recursive. A slot past the end grows the table: slot 5 on an empty one gives six
// entries, five of them null.
std::shared_ptr<SearchUsbBase> ComRegistry::EnsureSearcher(
    int slot, const std::function<std::shared_ptr<SearchUsbBase>()>& make) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (slot < 0) return nullptr;
  if (static_cast<std::size_t>(slot) >= m_searchers.size())
    m_searchers.resize(static_cast<std::size_t>(slot) + 1);
  auto& entry = m_searchers[static_cast<std::size_t>(slot)];
  if (!entry && make) entry = make();
  return entry;
}

void ComRegistry::EnsureExecutorFactory(const std::function<std::shared_ptr<ExecutorFactory>()>& make) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_factory && make) m_factory = make();
}

// Lookup and creation share one lock, so two requests with the same key cannot make two executors
// for one device. A null from the factory is not cached, and the next request tries again.
std::shared_ptr<ExecutorComInfo> ComRegistry::GetExecutor(const ComInfo& comInfo) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::wstring key = comInfo.MakeKey();
  const auto it = m_executors.find(key);
  if (it != m_executors.end()) return it->second;
  std::shared_ptr<ExecutorComInfo> made;
  if (m_factory && m_factory->Accepts(comInfo)) {
    made = m_factory->Create(comInfo);
    if (made) m_executors.emplace(key, made);
  }
  return made;
}

// A record without an advertisement is filed under address 0. A later record with the same address
// replaces the earlier one.
void ComRegistry::PutBleDevice(const std::shared_ptr<ComInfoBLE>& device) {
  if (!device) return;
  const uint64_t address = device->advertisement ? device->advertisement->address : 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_bleDevices[address] = device;
}

std::shared_ptr<ComInfoBLE> ComRegistry::FindBleDevice(uint64_t address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto it = m_bleDevices.find(address);
  return it == m_bleDevices.end() ? nullptr : it->second;
}

// The slots keep their number and become null, so Searcher answers null for them until
// EnsureSearcher fills them again.
void ComRegistry::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& s : m_searchers) s.reset();
  m_factory.reset();
  m_bleDevices.clear();
  m_executors.clear();
}

}  // namespace mirel::com
