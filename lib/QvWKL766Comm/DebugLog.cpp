#include "lib/QvWKL766Comm/DebugLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/NamedLock.h"

namespace quorvel::wkl766 {
namespace {

constexpr size_t kMaxLine = 99;
constexpr size_t kMaxQueued = 100000;

// Looked at, never opened: a FIFO of that name must not stall the load.
bool MarkerExists(const std::string& folder) {
  return !folder.empty() && platform::IsRegularFile(folder + "/FileOutput");
}

// The record padded with blanks to 98 bytes, then CR LF.
std::string Record(std::string text) {
  if (text.size() > DebugLog::kRecordSize - 2) text.resize(DebugLog::kRecordSize - 2);
  text.append(DebugLog::kRecordSize - 2 - text.size(), ' ');
  return text + "\r\n";
}

void PutU32(Bytes& b, size_t offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ReplaceFile(const std::string& path, const void* data, size_t size) {
  platform::AtomicFile file;
  if (file.Open(path) != 0) return false;
  if (file.Write(data, size) != 0) return false;
  return file.Commit() == 0;
}

std::mutex gLogMutex;
std::shared_ptr<DebugLog> gLog;
bool gShutDown = false;
// Whether the current log is on, for the exports that ask on every call
// without taking the log: 0 not known yet (no log made), 1 on, 2 off.
// Written under gLogMutex whenever gLog changes.
std::atomic<int> gLogState{0};

void NoteLogLocked() {
  int state = 0;
  if (gShutDown) {
    state = 2;
  } else if (gLog) {
    state = gLog->On() ? 1 : 2;
  }
  gLogState.store(state);
}

// The log that answers once the library is unloading: off, never freed.
std::shared_ptr<DebugLog> OffLog() {
  static DebugLog* off = new DebugLog(std::string());
  return std::shared_ptr<DebugLog>(off, [](DebugLog*) {});
}

std::shared_ptr<DebugLog> MakeLibraryLog() {
  auto log = std::make_shared<DebugLog>(platform::ModuleFolder());
  if (log->On()) {
    log->Write("QvKL766Comm Start ----------------------------------");
    log->StartTimers([] { return LinkTable::Instance().Snapshot(); });
  }
  return log;
}

}  // namespace

DebugLog::DebugLog(std::string folder) : folder_(std::move(folder)), on_(MarkerExists(folder_)) {}

DebugLog::~DebugLog() {
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  wake_.notify_all();
  if (timers_.joinable()) timers_.join();
  if (on_) Drain();
}

bool DebugLog::TakeLogLock() {
  // Called with m_ held.
  if (lockState_ == 0) {
    lock_ = std::make_unique<platform::NamedLock>("QvWKL766Dll_Flight:" + folder_);
    if (lock_->TryLock()) {
      lockState_ = 1;
    } else {
      lockState_ = -1;
      std::fprintf(stderr,
                   "QvWKL766Comm: the debug log of %s is kept by another process; this one logs nothing.\n",
                   folder_.c_str());
    }
  }
  return lockState_ == 1;
}

void DebugLog::Write(const std::string& text) {
  if (!on_) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d'%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line = std::string(stamp) + " " + text;
  if (line.size() > kMaxLine) line.resize(kMaxLine);
  std::lock_guard<std::mutex> lock(m_);
  if (!TakeLogLock() || queue_.size() >= kMaxQueued) return;
  queue_.push_back(std::move(line));
}

void DebugLog::Drain() {
  if (!on_) return;
  std::deque<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(m_);
    lines.swap(queue_);
  }
  if (!lines.empty()) WriteRing(lines);
}

void DebugLog::WriteRing(const std::deque<std::string>& messages) {
  const std::string path = folder_ + "/DllLog.txt";
  int slots = kSlots, used = 0, last = -1;
  {
    std::ifstream in(path, std::ios::binary);
    char head[kRecordSize + 1] = {};
    if (in) in.read(head, kRecordSize);
    if (in && in.gcount() == static_cast<std::streamsize>(kRecordSize)) {
      char word[8] = {};
      if (std::sscanf(head, "%7s %d %d %d", word, &slots, &used, &last) != 4 ||
          std::strcmp(word, "FLIT") != 0)
        return;  // not a ring file of ours: the lines are dropped
      // A damaged header must not send a line to an absurd offset.
      if (slots < 1 || slots > 100000 || used < 0 || last < -1 || last >= slots) return;
    } else {
      std::ofstream create(path, std::ios::binary | std::ios::app);
      if (!create) return;
    }
  }
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!out) return;
  for (const auto& message : messages) {
    used = used + 1 > slots ? slots : used + 1;
    last = last + 1 == slots ? 0 : last + 1;
    const std::string line = RingLine(last, CutMessage(message));
    out.seekp(static_cast<std::streamoff>(kRecordSize) * (last + 1));
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
  }
  const std::string header = RingHeader(slots, used, last);
  out.seekp(0);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
}

std::string DebugLog::RingHeader(int slots, int used, int last) {
  char text[kRecordSize];
  std::snprintf(text, sizeof text, "%s %d %d %04d", "FLIT", slots, used, last);
  return Record(text);
}

std::string DebugLog::RingLine(int slot, const std::string& message) {
  char number[16];
  std::snprintf(number, sizeof number, "%04d  ", slot);
  return Record(number + message);
}

std::string DebugLog::CutMessage(const std::string& message) {
  if (message.size() < 70) return message;
  size_t cut = 60;
  // Back off over UTF-8 continuation bytes so that no character is split.
  while (cut > 0 && (static_cast<uint8_t>(message[cut]) & 0xC0) == 0x80) --cut;
  return message.substr(0, cut) + " .... ";
}

void DebugLog::DumpFrame(const std::string& name, const uint8_t* bytes, size_t count) {
  if (!on_ || name.empty()) return;
  ReplaceFile(folder_ + "/Debug_Recv_" + name, bytes, count);
}

Bytes DebugLog::TableRecord(const LinkSnapshot& l) {
  Bytes r(kTableRecordSize, 0);
  PutU32(r, 0, l.id);
  PutU32(r, 4, static_cast<uint32_t>(l.transport));
  PutU32(r, 8, static_cast<uint32_t>(l.capacity));
  PutU32(r, 12, l.hasSendCopy ? 1u : 0u);  // pointers: only whether one is held
  PutU32(r, 16, static_cast<uint32_t>(l.sendLength));
  PutU32(r, 20, l.hasRecvBuffer ? 1u : 0u);
  PutU32(r, 24, static_cast<uint32_t>(l.recvLength));
  PutU32(r, 28, static_cast<uint32_t>(l.result));
  PutU32(r, 32, static_cast<uint32_t>(l.timeoutSec));
  PutU32(r, 36, static_cast<uint32_t>(l.portHandle));
  PutU32(r, 40, l.portNumber);
  PutU32(r, 44, static_cast<uint32_t>(l.portInUse));
  PutU32(r, 48, static_cast<uint32_t>(l.lanFlag));
  PutU32(r, 52, l.hasWorker ? 1u : 0u);
  PutU32(r, 56, l.hasWorker ? 1u : 0u);
  std::memcpy(r.data() + 60, l.host.data(), l.host.size() < 127 ? l.host.size() : 127);
  r[188] = static_cast<uint8_t>(l.tcpPort);
  r[189] = static_cast<uint8_t>(l.tcpPort >> 8);
  // 192..319: the password field, always zero bytes.
  PutU32(r, 320, static_cast<uint32_t>(l.connectState));
  PutU32(r, 324, static_cast<uint32_t>(l.sendState));
  PutU32(r, 328, static_cast<uint32_t>(l.recvState));
  PutU32(r, 332, static_cast<uint32_t>(l.closeState));
  return r;
}

void DebugLog::DumpTable(const std::vector<LinkSnapshot>& links) {
  if (!on_) return;
  Bytes all;
  all.reserve(links.size() * kTableRecordSize);
  for (const auto& link : links) {
    const Bytes r = TableRecord(link);
    all.insert(all.end(), r.begin(), r.end());
  }
  ReplaceFile(folder_ + "/Debug_ManagementTable", all.data(), all.size());
}

void DebugLog::StartTimers(std::function<std::vector<LinkSnapshot>()> table) {
  if (!on_ || timers_.joinable()) return;
  timers_ = std::thread([this, table = std::move(table)] {
    int ticks = 0;
    std::unique_lock<std::mutex> lock(m_);
    while (!stop_) {
      wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
      if (stop_) break;
      lock.unlock();
      Drain();
      if (++ticks % 10 == 0 && table) DumpTable(table());
      lock.lock();
    }
  });
}

std::shared_ptr<DebugLog> Log() {
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (gShutDown) return OffLog();
  if (!gLog) {
    gLog = MakeLibraryLog();
    NoteLogLocked();
  }
  return gLog;
}

void ReloadLog() {
  std::shared_ptr<DebugLog> old;
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    old = std::move(gLog);
    NoteLogLocked();
  }
  // The old log lets go of the folder's log (and its thread) before the new one looks.
  old.reset();
  std::lock_guard<std::mutex> lock(gLogMutex);
  if (!gShutDown && !gLog) gLog = MakeLibraryLog();
  NoteLogLocked();
}

void ShutDownLog() {
  std::shared_ptr<DebugLog> old;
  {
    std::lock_guard<std::mutex> lock(gLogMutex);
    gShutDown = true;
    old = std::move(gLog);
    NoteLogLocked();
  }
}

bool LogOn() {
  // Asked on every send and receive: without the log's lock once it is known.
  const int state = gLogState.load();
  return state == 0 ? Log()->On() : state == 1;
}

void LogLine(const char* format, ...) {
  if (!LogOn()) return;
  const auto log = Log();
  if (!log->On()) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  log->Write(text);
}

}  // namespace quorvel::wkl766
