// Trace output: every packet exchanged and every protocol error as text lines
// to the trace viewer's sink, when the viewer lies beside the program.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/CodePage.h"
#include "platform/TraceSink.h"

namespace quorvel::kl3wf {
namespace {

// Packs text into fixed 296-byte records and passes each one to the sink. RunTraceStartTest sets
// the one shared flag from the marker check; until it has run the flag is false and the writing
// functions return at once. TraceLine formats its arguments and TraceDump builds rows of hex, and
// both hand their text to WriteTraceLine, which adds the time and module name.
constexpr const char* kMarker = "TraceScope.exe";
constexpr const char* kSink = "TraceScope";
constexpr const char* kModule = "QvKL3wfCom";
constexpr size_t kTraceRecordSize = 296;
// The module field ends where the message begins: 8 + 2 * 64 = 136. The message field then fills
// the record: 136 + 2 * 80 = 296.
constexpr size_t kModuleOffset = 8, kModuleUnits = 64;
constexpr size_t kMessageOffset = 136, kMessageUnits = 80;
// Four units short of the field, so the zeroed record always leaves a terminator after the text.
constexpr size_t kMaxMessageUnits = 76;
constexpr size_t kDumpPerLine = 16;

std::atomic<bool> gEnabled{false};

void PutUnit(uint8_t* record, size_t offset, size_t unit, char16_t value) {
  record[offset + 2 * unit] = static_cast<uint8_t>(value);
  record[offset + 2 * unit + 1] = static_cast<uint8_t>(value >> 8);
}

// The message as UTF-16 units, at most 76 of them (a pair never cut).
void PutMessage(uint8_t* record, const char* text, size_t length) {
  std::wstring wide;
  quorvel::platform::CodePageToWide(std::string_view(text, length), quorvel::platform::kCpUtf8, wide);
  size_t unit = 0;
  for (wchar_t c : wide) {
    if (c == L'\0') break;
    const auto cp = static_cast<uint32_t>(c);
    if (cp >= 0x10000) {
      // With 75 units used, a pair would need 77, so the text ends there. U+1F600, for instance,
      // becomes D83D DE00.
      if (unit + 2 > kMaxMessageUnits) break;
      PutUnit(record, kMessageOffset, unit++, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      PutUnit(record, kMessageOffset, unit++, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      if (unit + 1 > kMaxMessageUnits) break;
      PutUnit(record, kMessageOffset, unit++, static_cast<char16_t>(cp));
    }
  }
}

}  // namespace

void RunTraceStartTest() {
  gEnabled = quorvel::platform::TraceMarkerPresent(kMarker);
}

bool TraceEnabled() {
  return gEnabled.load(std::memory_order_relaxed);
}

bool WriteTraceLine(const char* text, size_t length) {
  // Disabled tracing and null text count as success; false can come only from the send.
  if (!TraceEnabled() || !text) return true;
  uint8_t record[kTraceRecordSize] = {};
  const auto now = static_cast<uint64_t>(NowSeconds());
  PutLe32(record, static_cast<uint32_t>(now));
  PutLe32(record + 4, static_cast<uint32_t>(now >> 32));
  for (size_t i = 0; kModule[i] != '\0' && i < kModuleUnits - 1; ++i)
    PutUnit(record, kModuleOffset, i, static_cast<char16_t>(kModule[i]));
  static_assert(kMessageOffset + 2 * kMessageUnits == kTraceRecordSize);
  PutMessage(record, text, length);
  return quorvel::platform::SendTraceRecord(kSink, record, sizeof record);
}

void TraceLine(const char* format, ...) {
  if (!TraceEnabled()) return;
  char line[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so 200 must be cut to the 127 characters the buffer
  // holds.
  WriteTraceLine(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1));
}

void TraceDump(const uint8_t* bytes, size_t count) {
  if (!TraceEnabled()) return;
  static const char start[] = "=========== Communication Start ==========";
  WriteTraceLine(start, sizeof start - 1);
  static const char hex[] = "0123456789abcdef";
  std::string line;
  for (size_t i = 0; i < count; ++i) {
    line += hex[bytes[i] >> 4];
    line += hex[bytes[i] & 15];
    line += ' ';
    // A 64-byte packet gives four full rows and leaves the line empty for the closing write.
    if ((i + 1) % kDumpPerLine == 0) {
      WriteTraceLine(line.c_str(), line.size());
      line.clear();
    }
  }
  // The line in progress goes out also when it is empty.
  WriteTraceLine(line.c_str(), line.size());
  const std::string dashes(42, '-');
  WriteTraceLine(dashes.c_str(), dashes.size());
}

}  // namespace quorvel::kl3wf
