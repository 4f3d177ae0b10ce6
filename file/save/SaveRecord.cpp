/*
 * Runs a save job from the downloaded record to the stored file and puts the outcome into a JSON
 * result. Execute drives it: a job without readings is answered at once, otherwise build fills a
 * klx or pv5 file object, getFile hands it over, and it is validated and saved. Each record class
 * supplies these steps for one logger family, most klx ones through KlxChannelFill and
 * AddKlxChannel. The builds here start from a fresh file object, so calling one again replaces the
 * earlier channels. The sleeper and capacity set for testing are shared by all jobs in the
 * process.
 */
#include "file/save/SaveRecord.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "file/QvChType.h"
#include "file/RecordFile.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Files.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace mirel::com {
namespace {

using quorvel::file::ChannelBytes;
using quorvel::file::Ensure;
using quorvel::file::FileLibException;
using quorvel::file::KlxChHeader;
using quorvel::file::KlxFile;
using quorvel::file::Pv5ChHeader;
using quorvel::file::Pv5File;
using quorvel::file::TimeZoneInfo;
namespace klx = quorvel::file::klx;
namespace pv5 = quorvel::file::pv5;

constexpr int32_t kKlxRange = 1300;
// Error code for a pv5 value that does not fit its field, used for texts, the channel kind and the
// scale unit alike.
constexpr int32_t kPv5Range = 2300;

// Guards g_sleeper; the capacity is atomic and needs no lock.
std::mutex g_testMutex;
SaveRecord::Sleeper g_sleeper;
std::atomic<uint64_t> g_capacity{quorvel::file::FileSink::kUnlimited};

void Pause(std::chrono::milliseconds ms) {
  SaveRecord::Sleeper sleeper;
  {
    // The callback is copied under the lock and called after its release, so a sleeper that itself
    // calls SetSleeperForTesting does not block.
    std::lock_guard lock(g_testMutex);
    sleeper = g_sleeper;
  }
  if (sleeper)
    sleeper(ms);
  else
    quorvel::platform::Wait(static_cast<int32_t>(ms.count()));
}

// The file's sample bytes of a record's readings: the record's own memory,
// which outlives the save (the file's bytes are written from it directly).
template <typename Readings>
ChannelBytes SampleBytes(const Readings& readings) {
  return ChannelBytes::OfReadings(readings.data(), readings.size());
}

void SetScale(KlxChHeader& h, const KlxScale& scale) {
  h.SetU8(klx::kScaleFlag, scale.flag);
  h.SetU32(klx::kScaleWord, scale.value);
  h.SetU16(klx::kScaleFactor, scale.factor);
  h.SetS16(klx::kScaleOffset, scale.offset);
  h.SetU32(klx::kScaleConstant, scale.constant);
}

// Fields shared by every klx channel of the three klx families.
struct KlxChannelFill {
  std::string name;
  int64_t firstTime = 0;
  int interval = 0;
  uint32_t loggerType = 0;
  uint8_t settingA = 0;
  uint8_t settingB = 0;
  // Stays 0xFF except for the last channel of the four-channel display loggers.
  uint8_t flag3 = 0xFF;
  KlxScale scale;
  // While this is false, serial is ignored and the header's serial field is not set.
  bool hasSerial = false;
  uint32_t serial = 0;
  uint8_t chType = 0;
  // 0 means there is no current reading; then neither the mark nor the value is written.
  uint8_t currentMark = 0;
  uint16_t currentValue = 0;
  ChannelBytes samples;
};

// Moves the samples out of the fill, so the caller must not use it again after the call.
void AddKlxChannel(KlxFile& file, int index, KlxChannelFill&& f, const TimeZoneInfo& tz) {
  quorvel::file::KlxCh ch;
  KlxChHeader& h = ch.header;
  h.SetChannelNumber(index);
  h.SetName(f.name);
  h.SetU32(klx::kFirstTime, static_cast<uint32_t>(f.firstTime));
  h.SetInterval(f.interval);
  h.SetU32(klx::kLoggerType, f.loggerType);
  h.SetU8(klx::kFlag1, 0xFF);
  h.SetU8(klx::kSettingA, f.settingA);
  h.SetU8(klx::kSettingB, f.settingB);
  h.SetU8(klx::kFlag2, 0xFF);
  h.SetU8(klx::kFlag3, f.flag3);
  SetScale(h, f.scale);
  if (f.hasSerial) h.SetSerial(f.serial);
  h.SetU8(klx::kChType, f.chType);
  h.SetTimeZone(tz);
  if (f.currentMark != 0) {
    h.SetU8(klx::kCurrentMark, f.currentMark);
    h.SetU16(klx::kCurrentValue, f.currentValue);
  }
  // The count has to be taken before the next line moves the samples away. A reading takes 2
  // bytes, so 24000 bytes give 12000.
  h.SetDataCount(static_cast<int>(f.samples.size() / 2));
  ch.data = std::move(f.samples);
  file.channels.push_back(std::move(ch));
}

// Stores a text in a fixed pv5 field, refusing what does not fit.
void SetPv5Text(Pv5ChHeader& h, std::size_t offset, std::size_t size, const std::string& text) {
  // An exact fit is accepted; one byte more is refused with kPv5Range instead of being cut.
  Ensure(text.size() <= size, kPv5Range);
  h.SetText(offset, size, text);
}

// In code page 932 these ranges start a two-byte character; the bytes 0xA1 to 0xDF between them
// are single-byte katakana.
bool IsLeadByte932(uint8_t b) {
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The longest prefix of at most max bytes that does not split a double-byte
// character of the Japanese legacy code page.
std::string CutWholeCharacters(const std::string& text, std::size_t max) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t width = IsLeadByte932(static_cast<uint8_t>(text[i])) ? 2 : 1;
    // With max 8, seven ASCII letters followed by a double-byte character would reach 9, so the
    // cut falls at 7 and the result is a byte shorter than allowed.
    if (i + width > max) break;
    i += width;
  }
  // A lead byte that ends the text still counts as width 2 and can put i one past the end; substr
  // limits that to the text.
  return text.substr(0, i);
}

}  // namespace

// Returns 0 on success, 255 for an empty path and 254 when a step on the way exists but is not an
// object. With 254 nothing has been changed, because below a newly created object the later steps
// are new as well and cannot clash. An existing value at the last step is overwritten.
uint8_t SetJsonValueByPath(picojson::object& object, const std::string& path, const picojson::value& value) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = path.find('.', start);
    // "a.b.c" becomes three pieces, of which the last is the key to set. A path without a dot
    // gives one piece, and the walk below has no step to take.
    pieces.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // Without this test the single empty piece would be stored under an empty key.
  if (path.empty()) return 255;
  picojson::object* current = &object;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    auto it = current->find(pieces[i]);
    if (it == current->end()) {
      it = current->emplace(pieces[i], picojson::value(picojson::object())).first;
    } else if (!it->second.is<picojson::object>()) {
      return 254;
    }
    current = &it->second.get<picojson::object>();
  }
  (*current)[pieces.back()] = value;
  return 0;
}

SaveRecord::SaveRecord() = default;
SaveRecord::~SaveRecord() = default;

// With no zone set on the job, a default TimeZoneInfo is made, which throws FileLibException when
// the zone cannot be read. The builds call this inside Execute's try block, so that ends as a
// failed save.
TimeZoneInfo SaveRecord::ZoneInfo() const {
  return m_zone ? TimeZoneInfo(*m_zone) : TimeZoneInfo();
}

void SaveRecord::SetSleeperForTesting(Sleeper sleeper) {
  std::lock_guard lock(g_testMutex);
  g_sleeper = std::move(sleeper);
}

// Takes effect at the next save attempt of any job, since Execute loads the value for each
// attempt.
void SaveRecord::SetCapacityForTesting(uint64_t capacity) {
  g_capacity.store(capacity);
}

void SaveRecord::Execute() {
  int32_t code1 = 0;
  int32_t code2 = 0;
  int32_t systemError = 0;
  bool success = false;
  std::wstring reason;
  // These three are asked before build runs, so their answers must not depend on it. The result
  // can then name the path for an empty or failed job too.
  const bool empty = isEmpty();
  const std::wstring path = getPath();
  const bool replace = mayReplace();
  if (empty) {
    // 905 marks a job without readings, 901 one that was tried and failed. code2 tells the failure
    // apart and stays 0 for the empty job.
    code1 = 905;
  } else {
    try {
      // The order matters: getFile's object has its channels only after build, and hasData and
      // validate can then reject it before anything is written to disk.
      build();
      quorvel::file::IRecordFile& file = getFile();
      Ensure(file.hasData(), 101);
      file.validate();
      const std::string narrow = WStringToUtf8(path);
      // The file is written to a temporary name and renamed over the
      // path only when every byte is stored; a failure leaves nothing.
      for (int attempt = 1;; ++attempt) {
        try {
          quorvel::file::SaveRecordFile(file, narrow, g_capacity.load(), replace);
          break;
        } catch (const FileLibException& e) {
          // Only a file that cannot be created is tried again, one second later. The third such
          // failure and other errors go straight to the handlers below, so a job pauses for two
          // seconds at most.
          if (e.code != quorvel::file::kCodeCannotCreate || attempt == 3) throw;
        }
        Pause(std::chrono::milliseconds(1000));
      }
      success = true;
    } catch (const RecordRefused& e) {
      // Only the exception types handled here become an answer; any other leaves Execute before
      // the path and isSuccess are written.
      code1 = 901;
      code2 = e.code;
      reason = e.reason;
    } catch (const FileLibException& e) {
      code1 = 901;
      code2 = e.code;
      systemError = e.systemError;
    } catch (const quorvel::file::Result& r) {
      // A failed write or close is a failed save of its own, not a
      // broken query: the page gets the save answer.
      code1 = 901;
      code2 = r.code;
      systemError = r.systemError;
    }
  }
  // path and isSuccess are written for success and failure alike, while the error keys below
  // appear only on failure.
  SetJsonValueByPath(m_result, "path", picojson::value(WStringToUtf8(path)));
  SetJsonValueByPath(m_result, "isSuccess", picojson::value(success));
  if (!success) {
    SetJsonValueByPath(m_result, "errMsg", picojson::value(WStringToUtf8(FileCreateErrorText())));
    SetJsonValueByPath(m_result, "code1", picojson::value(static_cast<int64_t>(code1)));
    SetJsonValueByPath(m_result, "code2", picojson::value(static_cast<int64_t>(code2)));
    // What the system said, when it refused the file: the page can tell
    // why, not only that, the save failed.
    if (systemError != 0) {
      // The handlers set either systemError or reason, never both, so the order of these branches
      // hides nothing.
      SetJsonValueByPath(m_result, "cause", picojson::value(std::string(FileErrorCause(systemError))));
      SetJsonValueByPath(m_result, "reason", picojson::value(quorvel::platform::ErrorText(systemError)));
    } else if (!reason.empty()) {
      // What in the records themselves kept them from being saved.
      SetJsonValueByPath(m_result, "reason", picojson::value(WStringToUtf8(reason)));
    }
  }
}

// ---- two-channel packet loggers ----

KL3UiSaveRecord::KL3UiSaveRecord(const ArgSaveFile& arg, const KL3UiRecData& record)
    : m_arg(arg), m_record(record) {}

// Channel 1 alone decides whether there is anything to save.
bool KL3UiSaveRecord::isEmpty() const {
  return m_record.ch1.empty();
}

std::wstring KL3UiSaveRecord::getPath() const {
  return m_arg.path;
}

void KL3UiSaveRecord::build() {
  m_file = KlxFile();
  const TimeZoneInfo tz = ZoneInfo();
  const uint8_t* block = m_record.header.data();
  for (int k = 0; k < 2; ++k) m_file.header.SetChannel(k);
  for (int k = 0; k < 2; ++k) {
    KlxChannelFill f;
    f.name = KL3UiStuff::MakeChannelName(m_record, k);
    f.firstTime = m_record.firstTime;
    f.interval = BlockU16(block, KL3URecTblBlock::kInterval);
    f.loggerType = BlockU16(block, KL3URecTblBlock::kLoggerType);
    f.settingA = block[KL3URecTblBlock::kSettingA];
    f.settingB = block[KL3URecTblBlock::kSettingB];
    // A channel's scale is an unsigned word at pair and a signed word 2 bytes further on; the word
    // at kCalibTime is shared by both channels.
    const std::size_t pair = k == 0 ? KL3URecTblBlock::kScale1 : KL3URecTblBlock::kScale2;
    f.scale = MakeKlxScalePair(BlockU32(block, KL3URecTblBlock::kCalibTime), BlockU16(block, pair),
                               BlockS16(block, pair + 2));
    f.hasSerial = true;
    f.serial = m_record.serial;
    f.chType = static_cast<uint8_t>(KL3UiStuff::GetChType(m_record.serial, k));
    f.samples = SampleBytes(k == 0 ? m_record.ch1 : m_record.ch2);
    AddKlxChannel(m_file, k, std::move(f), tz);
  }
}

// ---- three-channel packet loggers ----

KL39USaveRecord::KL39USaveRecord(const ArgSaveFile& arg, const KL39URecData& record)
    : m_arg(arg), m_record(record) {}

bool KL39USaveRecord::isEmpty() const {
  return m_record.ch1.empty();
}

std::wstring KL39USaveRecord::getPath() const {
  return m_arg.path;
}

void KL39USaveRecord::build() {
  m_file = KlxFile();
  const TimeZoneInfo tz = ZoneInfo();
  const uint8_t* block = m_record.header1.data();
  // The pointer tables let one loop fill all three channels straight from the record's separate
  // members.
  const std::string* names[3] = {&m_record.channelName1, &m_record.channelName2, &m_record.channelName3};
  const quorvel::ReadingBuffer<int16_t>* samples[3] = {&m_record.ch1, &m_record.ch2, &m_record.ch3};
  for (int k = 0; k < 3; ++k) m_file.header.SetChannel(k);
  for (int k = 0; k < 3; ++k) {
    KlxChannelFill f;
    f.name = *names[k];
    f.firstTime = m_record.firstTime;
    f.interval = BlockU16(block, KL3URecTblBlock::kInterval);
    f.loggerType = BlockU16(block, KL3URecTblBlock::kLoggerType);
    f.settingA = block[KL3URecTblBlock::kSettingA];
    f.settingB = block[KL3URecTblBlock::kSettingB];
    f.scale = KL39UStuff::MakeKlxScale(m_record.header1, m_record.header2, k);
    // Two channel types come from the block and the third is fixed at 65. hasSerial stays false
    // for this family, so no serial is stored.
    f.chType = k == 0 ? block[KL3URecTblBlock::kTypeCh1] : k == 1 ? block[KL3URecTblBlock::kTypeCh2] : 65;
    f.samples = SampleBytes(*samples[k]);
    AddKlxChannel(m_file, k, std::move(f), tz);
  }
}

// ---- four-channel display loggers ----

KL32UiSaveRecord::KL32UiSaveRecord(const ArgSaveFile& arg, const KL32UiRecordData& record, uint16_t currentA,
                                   uint16_t currentB)
    : m_arg(arg), m_record(record), m_currentA(currentA), m_currentB(currentB) {}

// Without current readings build keeps mark and value at 0 for all channels, and AddKlxChannel
// then writes neither.
KL32UiSaveRecord::KL32UiSaveRecord(const ArgSaveFile& arg, const KL32UiRecordData& record)
    : m_arg(arg), m_record(record), m_hasCurrent(false) {}

bool KL32UiSaveRecord::isEmpty() const {
  return m_record.ch1.empty();
}

std::wstring KL32UiSaveRecord::getPath() const {
  return m_arg.path;
}

void KL32UiSaveRecord::build() {
  m_file = KlxFile();
  const TimeZoneInfo tz = ZoneInfo();
  const uint8_t* table = m_record.table.data();
  const uint16_t interval = BlockU16(table, DisplayRecTbl::kInterval);
  // The record gives the time of its last reading, so the first lies size - 1 intervals earlier:
  // last time 10000, interval 60 and 11 readings give 9400. The casts keep the arithmetic signed,
  // as size() alone would make it unsigned.
  const int64_t first =
      m_record.lastTime - static_cast<int64_t>(interval) * (static_cast<int64_t>(m_record.ch1.size()) - 1);
  const quorvel::ReadingBuffer<uint16_t>* samples[4] = {&m_record.ch1, &m_record.ch2, &m_record.ch3,
                                                        &m_record.ch4};
  const KlxScale scale = KL32UiStuff::MakeKlxScale(m_record.table);
  for (int k = 0; k < 4; ++k) m_file.header.SetChannel(k);
  for (int k = 0; k < 4; ++k) {
    KlxChannelFill f;
    // The names are consecutive 16-byte fields, so index 2 starts 32 bytes after kChannelName.
    f.name = ReadFixedText(table, DisplayRecTbl::kChannelName + 16 * static_cast<std::size_t>(k), 16);
    f.firstTime = first;
    f.interval = interval;
    f.loggerType = BlockU16(table, DisplayRecTbl::kModelCode);
    f.settingA = table[DisplayRecTbl::kSettingA];
    f.settingB = table[DisplayRecTbl::kSettingB];
    f.chType = table[DisplayRecTbl::kChType + static_cast<std::size_t>(k)];
    // The last channel replaces the default 0xFF with 1 for channel type 209 and 0 for other
    // types, so chType has to be set before this line.
    if (k == 3) f.flag3 = f.chType == 209 ? 1 : 0;
    f.scale = scale;
    f.hasSerial = true;
    f.serial = BlockU32(table, DisplayRecTbl::kSerial);
    if (!m_hasCurrent) {
      // no current readings: mark and value stay 0
    } else if (k == 0) {
      // Only the first two channels can carry a current reading; the other two keep mark 0.
      f.currentMark = 'v';
      f.currentValue = m_currentA;
    } else if (k == 1) {
      f.currentMark = 'v';
      f.currentValue = m_currentB;
    }
    f.samples = SampleBytes(*samples[k]);
    AddKlxChannel(m_file, k, std::move(f), tz);
  }
}

// ---- three-channel display loggers (pv5) ----

KL30UiSaveRecord::KL30UiSaveRecord(const ArgSaveFile& arg, const KL30UiRecordData& record)
    : m_arg(arg), m_record(record) {}

bool KL30UiSaveRecord::isEmpty() const {
  return m_record.ch1.empty();
}

std::wstring KL30UiSaveRecord::getPath() const {
  return m_arg.path;
}

void KL30UiSaveRecord::build() {
  m_file = Pv5File();
  const uint8_t* table = m_record.table.data();
  std::optional<TimeZoneInfo> tz;  // read where the first channel needs it
  for (int k = 0; k < 3; ++k) m_file.header.SetChannel(k);
  // At most 8 bytes, never ending inside a double-byte character.
  const std::string loggerName = CutWholeCharacters(KL30UiStuff::GetLoggerName(m_record.table), 8);
  const uint16_t interval = BlockU16(table, DisplayRecTbl::kInterval);
  const int64_t first =
      m_record.lastTime - static_cast<int64_t>(interval) * (static_cast<int64_t>(m_record.ch1.size()) - 1);
  const uint16_t loggerType = BlockU16(table, DisplayRecTbl::kModelCode);
  // Byte offsets into the table, first the word for kLimit1, then the one for kLimit2. The pairs
  // of neighbouring channels lie 5 bytes apart.
  static const std::size_t kLimitOffsets[3][2] = {{20, 18}, {25, 23}, {30, 28}};
  static const int kKinds[3] = {32, 5, 6};
  const quorvel::ReadingBuffer<uint16_t>* samples[3] = {&m_record.ch1, &m_record.ch2, &m_record.ch3};
  for (int k = 0; k < 3; ++k) {
    quorvel::file::Pv5Ch ch;
    Pv5ChHeader& h = ch.header;
    // Channel numbers count from 1 here, while SetChannel above takes indices from 0.
    h.SetS16(pv5::kChNumber, static_cast<int16_t>(k + 1));
    h.SetU32(pv5::kLoggerType, loggerType);
    h.SetU8(pv5::kTypeFlag, loggerType == 1124 ? 0 : 1);
    SetPv5Text(h, pv5::kLoggerName, pv5::kLoggerNameSize, loggerName);
    SetPv5Text(h, pv5::kName, pv5::kNameSize, KL30UiStuff::GetChannelName(m_record.table, k));
    h.SetU8(pv5::kSettingA, table[DisplayRecTbl::kSettingA]);
    h.SetU8(pv5::kSettingB, table[DisplayRecTbl::kSettingB]);
    // The table holds seconds and the field takes thousandths, so 60 becomes 60000.
    h.SetInterval(static_cast<int64_t>(interval) * 1000);
    // The zone is read after the first channel's texts are stored, so a name that does not fit is
    // reported ahead of an unreadable zone. The later channels reuse the value.
    if (!tz) tz = ZoneInfo();
    h.SetStartTime(static_cast<uint32_t>(first), *tz);
    h.SetU16(pv5::kLimit1, BlockU16(table, kLimitOffsets[k][0]));
    h.SetU16(pv5::kLimit2, BlockU16(table, kLimitOffsets[k][1]));
    h.SetU8(pv5::kKind, static_cast<uint8_t>(kKinds[k]));
    // Scale and offset are fixed for this family and not read from the table: 1 and 0 for the
    // first channel, 100 and -100 for the other two.
    h.SetScale(k == 0 ? 1.0 : 100.0);
    h.SetOffset(k == 0 ? 0.0 : -100.0);
    h.SetUnit(kKinds[k]);
    h.SetU32(pv5::kCount, static_cast<uint32_t>(samples[k]->size()));
    ch.data = SampleBytes(*samples[k]);
    m_file.channels.push_back(std::move(ch));
  }
}

// ---- one-channel collector-family loggers ----

KL76U8SaveRecord::KL76U8SaveRecord(const ArgSaveFile& arg, const KL76U8RecordData& record)
    : m_arg(arg), m_record(record) {}

// A reading takes 2 bytes, so a single byte counts as no data.
bool KL76U8SaveRecord::isEmpty() const {
  return m_record.data.size() < 2;
}

std::wstring KL76U8SaveRecord::getPath() const {
  return m_arg.path;
}

quorvel::file::IRecordFile& KL76U8SaveRecord::getFile() {
  // This must stay the same test as in build, which fills the chosen member and resets the other;
  // a different choice would hand out a file without channels. Without a header the klx member is
  // returned, but build throws before Execute gets this far.
  if (m_record.hasHeader && KL76U8Stuff::IsPv5Type(m_record.header.data())) return m_pv5;
  return m_klx;
}

void KL76U8SaveRecord::build() {
  // Checked first because IsPv5Type and both makers read the header bytes.
  if (!m_record.hasHeader) throw cef::JsExecuteException(2, 7300, 0, std::wstring());
  if (KL76U8Stuff::IsPv5Type(m_record.header.data())) {
    m_pv5 = MakePv5File();
    // Resetting the member that is not used drops what an earlier build may have left in it.
    m_klx = KlxFile();
  } else {
    m_klx = MakeKlxFile();
    m_pv5 = Pv5File();
  }
}

KlxFile KL76U8SaveRecord::MakeKlxFile() const {
  if (!m_record.hasHeader) throw cef::JsExecuteException(2, 7300, 0, std::wstring());
  const uint8_t* header = m_record.header.data();
  KlxFile file;
  file.header.SetChannel(0);
  quorvel::file::KlxCh ch;
  KlxChHeader& h = ch.header;
  // The channel number is 1 although the file header's index is 0; the other klx builds use the
  // same zero-based index for both.
  h.SetChannelNumber(1);
  h.SetName(m_record.loggerName);
  h.SetU32(klx::kFirstTime, static_cast<uint32_t>(m_record.firstTime));
  h.SetInterval(BlockU16(header, KL76U8Stuff::kInterval));
  h.SetU32(klx::kLoggerType, header[KL76U8Stuff::kLoggerType]);
  h.SetU8(klx::kFlag1, 0xFF);
  h.SetU8(klx::kSettingA, header[KL76U8Stuff::kSettingA]);
  h.SetU8(klx::kSettingB, header[KL76U8Stuff::kSettingB]);
  h.SetU8(klx::kFlag2, 0xFF);
  h.SetU8(klx::kFlag3, 0xFF);
  h.SetSerial(m_record.serial);
  h.SetU8(klx::kChType, header[KL76U8Stuff::kChType]);
  // The switch word decides only the unit mark; the two limits below are written either way.
  h.SetU8(klx::kLimitUnit, BlockU16(header, KL76U8Stuff::kLimitSwitch) != 0 ? 'C' : 0);
  // Both limits are converted with type 13, whatever the channel's own type is. The pv5 file
  // stores the raw words instead.
  const auto& celsius = quorvel::detail::GetQvChType(13);
  h.SetS16(klx::kLimit1, static_cast<int16_t>(celsius.RawToScaled16(BlockU16(header, KL76U8Stuff::kLimit1))));
  h.SetS16(klx::kLimit2, static_cast<int16_t>(celsius.RawToScaled16(BlockU16(header, KL76U8Stuff::kLimit2))));
  h.SetTimeZone(ZoneInfo());
  h.SetDataCount(static_cast<int>(m_record.data.size() / 2));
  // Dividing and multiplying by 2 drops an odd last byte: 2001 bytes give a view of 2000, which
  // matches the count of 1000.
  ch.data = ChannelBytes::View(m_record.data.data(), m_record.data.size() / 2 * 2);
  file.channels.push_back(std::move(ch));
  return file;
}

Pv5File KL76U8SaveRecord::MakePv5File() const {
  // build has made this check already; here it protects the header reads on a direct call, with
  // 7301 to tell it from the klx maker's 7300.
  if (!m_record.hasHeader) throw cef::JsExecuteException(2, 7301, 0, std::wstring());
  const uint8_t* header = m_record.header.data();
  Pv5File file;
  file.header.SetChannel(0);
  quorvel::file::Pv5Ch ch;
  Pv5ChHeader& h = ch.header;
  h.SetS16(pv5::kChNumber, 1);
  h.SetU32(pv5::kLoggerType, header[KL76U8Stuff::kLoggerType]);
  h.SetU8(pv5::kTypeFlag, 1);
  SetPv5Text(h, pv5::kName, pv5::kNameSize, m_record.loggerName);
  h.SetU8(pv5::kSettingA, header[KL76U8Stuff::kSettingA]);
  h.SetU8(pv5::kSettingB, header[KL76U8Stuff::kSettingB]);
  h.SetInterval(static_cast<int64_t>(BlockU16(header, KL76U8Stuff::kInterval)) * 1000);
  h.SetStartTime(static_cast<uint32_t>(m_record.firstTime), ZoneInfo());
  h.SetU16(pv5::kLimit1, BlockU16(header, KL76U8Stuff::kLimit1));
  h.SetU16(pv5::kLimit2, BlockU16(header, KL76U8Stuff::kLimit2));
  const int32_t kind = KL76U8Stuff::GetPv5ChKind(header);
  // Checked before the cast to one byte, which would turn 256 into 0 unnoticed.
  Ensure(kind >= 0 && kind <= 255, kPv5Range);
  h.SetU8(pv5::kKind, static_cast<uint8_t>(kind));
  h.SetU8(pv5::kChType, header[KL76U8Stuff::kChType]);
  // The memo holds the user's scale setting; one that is not four lines of
  // factor, offset, decimals and unit cannot be saved, but the download it
  // came with stays the query's answer.
  KL76U8Stuff::ScaleSetting scale;
  // The parser's own code is kept in RecordRefused, and Execute puts the text into the answer as
  // the reason.
  try {
    scale = KL76U8Stuff::ParseScaleSetting(m_record.scaleText);
  } catch (const cef::JsExecuteException& e) {
    throw RecordRefused(e.code,
                        L"The scale setting in the logger's memo is not four lines of factor, offset, "
                        L"decimals and unit.");
  }
  h.SetScale(scale.factor.value);
  h.SetOffset(scale.offset.value);
  // Factor 1 and offset 0 leave the readings unchanged, so the unit follows from the kind and the
  // memo's unit text is ignored. With any other scale the user's text is stored.
  if (scale.factor.value == 1.0 && scale.offset.value == 0.0) {
    h.SetUnit(kind);
  } else {
    // The limit applies to bytes after conversion to the ANSI code page, where one character can
    // take two. Testing here, ahead of SetPv5Text, gives the failure a readable reason and not
    // just a code.
    const std::string unit = WStringToMultiByte(scale.unit, quorvel::platform::kCpAcp);
    if (unit.size() > pv5::kUnitSize)
      throw RecordRefused(kPv5Range, L"The scale unit \"" + scale.unit +
                                         L"\" in the logger's memo is longer than " +
                                         std::to_wstring(pv5::kUnitSize) + L" bytes.");
    SetPv5Text(h, pv5::kUnit, pv5::kUnitSize, unit);
  }
  h.SetU32(pv5::kCount, static_cast<uint32_t>(m_record.data.size() / 2));
  ch.data = ChannelBytes::View(m_record.data.data(), m_record.data.size() / 2 * 2);
  file.channels.push_back(std::move(ch));
  return file;
}

}  // namespace mirel::com
