// The library frame: load and unload, the device list, the clock and the
// name conversions.
#include <string.h>

#include <algorithm>
#include <climits>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/TimeZone.h"

namespace quorvel::kl3wf {

// Holds what the rest of the library shares: memory wiping, clock calls passed on to the platform
// layer, the list of known loggers, and text conversion between the system code page and UTF-8.
// The list's methods each take its mutex and hand out shared references, so an entry stays alive
// for its holder after it has left the list. Both conversions go through wide text and give an
// empty string on failure.
void Wipe(void* data, size_t size) {
  // A plain memset of a buffer that is not read again may be optimised away; explicit_bzero is
  // not.
  if (data && size) explicit_bzero(data, size);
}

// ---------------------------------------------------------------- clock

void Pause(int32_t milliseconds) {
  quorvel::platform::Wait(milliseconds);
}

int64_t ProtocolMillis() {
  return quorvel::platform::ClockMillis();
}

int64_t NowSeconds() {
  return quorvel::platform::UtcNowSeconds();
}

// ---------------------------------------------------------------- device list

EntryRef DeviceList::Find(uint32_t serial) const {
  std::lock_guard lock(mutex_);
  for (const auto& e : entries_)
    if (e->serial == serial) return e;
  return nullptr;
}

// Removal and search share one lock, so no other thread can change the list between them. If the
// only entry of the serial held this index, the result is null although the serial was listed.
EntryRef DeviceList::DropIndexAndFind(int32_t index, uint32_t serial) {
  std::lock_guard lock(mutex_);
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                [index](const EntryRef& e) { return e->deviceIndex.load() == index; }),
                 entries_.end());
  for (const auto& e : entries_)
    if (e->serial == serial) return e;
  return nullptr;
}

EntryRef DeviceList::Add(uint32_t serial, int32_t index, uint32_t dataNumber, uint16_t port) {
  auto entry = std::make_shared<DeviceEntry>(serial);
  entry->deviceIndex = index;
  entry->dataNumber = dataNumber;
  entry->port = port;
  std::lock_guard lock(mutex_);
  // Inserted at the front, so Find meets the newest entry first should a serial be listed twice.
  entries_.insert(entries_.begin(), entry);
  return entry;
}

void DeviceList::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

size_t DeviceList::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

DeviceList& Devices() {
  static DeviceList list;  // freed when the library is unloaded
  return list;
}

// ---------------------------------------------------------------- names

namespace {

constexpr size_t kMaxNameUnits = 256;

}  // namespace

std::string AnsiToUtf8Room(const char* text, size_t room) {
  if (!text) return {};
  using namespace quorvel::platform;
  std::wstring wide;
  // Reads at most 4 * 256 = 1024 bytes when the text has no terminator.
  if (!CodePageToWide(std::string_view(text, strnlen(text, 4 * kMaxNameUnits)), kCpAcp, wide)) return {};
  if (wide.size() > kMaxNameUnits) wide.resize(kMaxNameUnits);
  std::string utf8;
  if (!WideToCodePage(wide, kCpUtf8, utf8)) return {};
  utf8.resize(FitToBytes(utf8, room, kCpUtf8));
  return utf8;
}

std::string Utf8ToAnsiRoom(const uint8_t* field, size_t width, size_t room) {
  using namespace quorvel::platform;
  const char* text = reinterpret_cast<const char*>(field);
  std::wstring wide;
  // The field may fill its whole width without a zero byte; strnlen stops at either.
  if (!CodePageToWide(std::string_view(text, strnlen(text, width)), kCpUtf8, wide)) return {};
  std::string ansi;
  if (!WideToCodePage(wide, kCpAcp, ansi)) return {};
  ansi.resize(FitToBytes(ansi, room, kCpAcp));
  return ansi;
}

namespace {

// Load: the trace's start test. The enumeration flag is a lock of the
// runtime folder, taken by each enumeration (nothing to create here).
__attribute__((constructor)) void OnLoad() {
  RunTraceStartTest();
}

}  // namespace

}  // namespace quorvel::kl3wf
