// The link library's debug log, kept only while the marker file "FileOutput"
// lies in the program's folder when the library loads.
//
// Log lines go into an in-process queue; a background thread moves them once
// a second into the ring file "DllLog.txt" (100-byte records: a header, then
// 5000 line slots) and writes the link table to "Debug_ManagementTable" every
// ten seconds. Every received frame is copied to "Debug_Recv_<name>". Only
// one process per user keeps the log of one folder; another one that finds
// it taken says so once on standard error and logs nothing.
//
// Secrets never reach the log: the table dump writes the password field as
// zero bytes, and no line carries a password.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/QvWKL766Comm/Internal.h"

namespace quorvel::platform {
class NamedLock;
}

namespace quorvel::wkl766 {

class DebugLog {
 public:
  static constexpr int kSlots = 5000;
  static constexpr size_t kRecordSize = 100;
  static constexpr size_t kTableRecordSize = 352;

  // A log of the program folder `folder`: on when the marker lies there now.
  explicit DebugLog(std::string folder);
  ~DebugLog();  // stops the timers and moves what is queued into the ring file
  DebugLog(const DebugLog&) = delete;
  DebugLog& operator=(const DebugLog&) = delete;

  bool On() const { return on_; }

  // Queues one line: the local time, a blank and the text, cut at 99 bytes.
  void Write(const std::string& text);
  // Moves every queued line into the ring file.
  void Drain();
  // Replaces "Debug_Recv_<name>" with the bytes.
  void DumpFrame(const std::string& name, const uint8_t* bytes, size_t count);
  // Replaces "Debug_ManagementTable" with one record per link.
  void DumpTable(const std::vector<LinkSnapshot>& links);
  // Starts the thread that drains every second and dumps `table()` every ten.
  void StartTimers(std::function<std::vector<LinkSnapshot>()> table);

  // The 100-byte records of the ring file and the 352-byte table record.
  static std::string RingHeader(int slots, int used, int last);
  static std::string RingLine(int slot, const std::string& message);
  // A message of 70 bytes or more becomes its first 60 (never ending inside
  // a UTF-8 sequence) and " .... ".
  static std::string CutMessage(const std::string& message);
  static Bytes TableRecord(const LinkSnapshot& link);

 private:
  bool TakeLogLock();
  // Writes the lines into the ring file's next slots and its header once
  // (the file is read and opened once for all of them).
  void WriteRing(const std::deque<std::string>& messages);

  const std::string folder_;
  const bool on_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  int lockState_ = 0;  // 0 not tried, 1 held, -1 taken by another process
  std::unique_ptr<platform::NamedLock> lock_;
  std::thread timers_;
};

// The library's log; the marker is looked for when the library loads.
std::shared_ptr<DebugLog> Log();
// Looks for the marker again in the program folder (tests that move it).
void ReloadLog();
// Stops the library's log for good (the library is unloading).
void ShutDownLog();
// Whether lines go to the log: what a line costs to make is spent only then.
bool LogOn();
// One line to the library's log, printf-style; nothing when the log is off.
void LogLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorvel::wkl766
