/*
 * Fills klz file data from the raw blocks of a Bluetooth LE download: settings, names, record
 * header and samples. The record classes share one path: isEmpty says whether there is a record at
 * all, then build reads fixed offsets from the blocks, works out the record times and pushes one
 * KlzChData per channel into m_file, which getFile hands out. The inputs are held by reference, so
 * they must outlive the save object. build appends to m_file without clearing it, so a second call
 * on the same object would add the channels again.
 */
#include "file/save/BleSaveRecord.h"

#include "base/ModelCode.h"
#include "base/ModelTable.h"
#include "base/TextUtil.h"
#include "com/records/UsbRecords.h"
#include "file/RecordFile.h"

#include <algorithm>

namespace mirel::com {
namespace {

using quorvel::file::TimeZoneInfo;
using quorvel::file::klz::KlzChData;
using quorvel::file::klz::KlzFileData;
namespace settings = quorvel::com::settings;

// Little-endian read that gives 0 when either byte lies past the end, so a short block yields
// zeros instead of an overrun.
uint16_t U16(const uint8_t* b, size_t size, size_t off) {
  return off + 2 <= size ? static_cast<uint16_t>(b[off] | (b[off + 1] << 8)) : 0;
}

// The halves are checked separately: a block that ends after the low half still gives those 16
// bits, with a high half of 0.
uint32_t U32(const uint8_t* b, size_t size, size_t off) {
  return static_cast<uint32_t>(U16(b, size, off)) | (static_cast<uint32_t>(U16(b, size, off + 2)) << 16);
}

uint8_t U8(const uint8_t* b, size_t size, size_t off) {
  return off < size ? b[off] : 0;
}

template <typename C>
uint16_t U16(const C& c, size_t off) {
  return U16(c.data(), c.size(), off);
}
template <typename C>
uint32_t U32(const C& c, size_t off) {
  return U32(c.data(), c.size(), off);
}
template <typename C>
uint8_t U8(const C& c, size_t off) {
  return U8(c.data(), c.size(), off);
}

// Reads the 16 bits as two's complement: 0xFDE4 becomes -540.
int32_t S16(uint16_t v) {
  return static_cast<int16_t>(v);
}

// A null pointer means the limit is off, which keeps it apart from a limit that is on with the
// value 0.
std::shared_ptr<const uint16_t> Limit(bool on, uint16_t value) {
  return on ? std::make_shared<const uint16_t>(value) : nullptr;
}

int32_t Celsius14As13(uint8_t type) {
  return type == 14 ? 13 : type;
}

// The 16-bit values at byte `offset` of every `stride`-byte record, for at
// most `count` records and never past the samples present.
std::vector<uint8_t> ChannelValues(const std::vector<uint8_t>& samples, size_t stride, size_t offset,
                                   size_t count) {
  // The division drops a trailing partial record: 10 bytes at stride 4 give 2 records. The offset
  // plus 2 must stay within the stride, or the last read would pass the end.
  const size_t n = std::min(count, samples.size() / stride);
  std::vector<uint8_t> out(2 * n);
  const uint8_t* from = samples.data() + offset;
  for (size_t i = 0; i < n; ++i, from += stride) {
    out[2 * i] = from[0];
    out[2 * i + 1] = from[1];
  }
  return out;
}

void FileFields(KlzFileData& d, const std::wstring& path, const ArgSaveKlzFile& args) {
  d.name = WStringToUtf8(quorvel::file::klz::FileNameOfPath(path));
  if (!args.author.empty()) d.author = WStringToUtf8(args.author);
}

std::string ModelText(uint32_t serial, uint8_t subType) {
  return WStringToUtf8(quorvel::com::ToStrModel(serial, subType));
}

}  // namespace

// ---------------------------------------------------------------------------
// Record times

uint32_t KL3wbFirstRecordTime(const KL3wbRecordData& record) {
  const auto& h = record.header;
  const uint32_t interval = U16(h, 0);
  const uint32_t start = U32(h, 2);
  // The start time counts when it is set and either the top bit of byte 11 is on or the value at
  // offset 32, without its low two bits, is below 32000. Otherwise the time is counted back from
  // the reception.
  if (start != 0 && ((h[11] & 0x80) != 0 || (U16(h, 32) & 0xFFFC) < 32000)) {
    // The difference is in bytes, 4 per record, and stands for records ahead of the downloaded
    // ones. With start 1000, interval 60, a = 400 and b = 480, 20 records are skipped and the
    // result is 2200.
    const uint32_t a = U16(h, 30), b = U16(h, 32);
    return a < b ? start + interval * ((b - a) / 4) : start;
  }
  // Reception time less the age in the header is the last record's time, and m records span m - 1
  // intervals. With a last time of 9970, interval 60 and 40 bytes, m is 10 and the result is 9430.
  // The test for m keeps m - 1 from wrapping at 0.
  uint32_t t = record.receptionTime - U32(h, 12);
  const uint32_t m = U16(h, 30) / 4u;
  if (m >= 2) t -= interval * (m - 1);
  return t;
}

uint32_t KL3AFirstRecordTimeFromHeader(const KL3ARecordData& record) {
  const auto& h = record.header;
  const uint32_t interval = U16(h, 0);
  const uint32_t d = record.getDataSize();
  const uint32_t c = U32(h, 108);
  if (U32(h, 18) != 0 && (h[41] != 0 || (c < 30000 && (c & 0x3FFFFFFF) < 30000))) {
    // Whatever the data falls short of the capped count, at 4 bytes a record, was skipped at the
    // front: c = 100 and d = 240 give 40 skipped records. The 64-bit types keep the products whole
    // until the final cast.
    const uint64_t cap = std::min<uint32_t>(c, 30000);
    const uint64_t skipped = d < cap * 4 ? (cap * 4 - d) / 4 : 0;
    return static_cast<uint32_t>(U32(h, 18) + interval * skipped);
  }
  uint32_t t = record.receptionTime - U32(h, 26);
  const uint32_t m = d / 4;
  if (m >= 2) t -= interval * (m - 1);
  return t;
}

uint32_t KL3AFirstRecordTime(const KL3ARecordData& record) {
  const auto& h = record.header;
  // Here the age is unknown, so the time at offset 76 serves as the last record's time. A 0 there
  // is returned as 0 instead of being counted back, which would wrap to a huge value.
  if (U32(h, 26) == 0xFFFFFFFFu) {
    uint32_t t = U32(h, 76);
    const uint32_t m = record.getDataSize() / 4;
    if (t != 0 && m >= 2) t -= U16(h, 0) * (m - 1);
    return t;
  }
  return KL3AFirstRecordTimeFromHeader(record);
}

uint32_t WKL766BLastRecordTime(const WKL766BRecordData& record) {
  const auto& h = record.header;
  const uint32_t interval = U16(h, 0);
  const uint32_t start = U32(h, 2);
  if (start != 0 && ((U8(h, 16) & 0x80) != 0 || U8(h, 18) < 100)) {
    // A count of 0 gives k = -1, which the next line raises to 0 so that the time stays at start.
    // With start 5000, interval 60 and count 10 the result is 5540.
    const int32_t k = static_cast<int32_t>(U32(h, 10) - 1);
    uint32_t t = start + interval * static_cast<uint32_t>(k > 0 ? k : 0);
    if (quorvel::com::ToModelCode(U32(h, 20)) == 258) {
      // When byte 29 is 11 or 15, v becomes 166, which matches neither 77 nor 78, so byte 42
      // matters only for other values of byte 29. A match puts the last record one interval later.
      const uint32_t v = (U8(h, 29) == 11 || U8(h, 29) == 15) ? 166 : U8(h, 42);
      if (v == 77 || v == 78) t += interval;
    }
    return t;
  }
  return record.receptionTime - U32(h, 6);
}

// ---------------------------------------------------------------------------
// Remote units

std::shared_ptr<settings::RecvData_WKL764B> MakeRemoteUnitSettings(uint32_t serial,
                                                                   const std::vector<uint8_t>& block) {
  // The getters read a short block as zeros; a block the link cut short
  // would give made-up channel types and limits, so it gives no unit.
  if (block.size() < quorvel::file::RemoteUnitBlock::kSize) return nullptr;
  // The concrete class chosen here matters beyond its getters: HasSecondChannel, RemoteChType and
  // build tell units apart by dynamic_cast.
  switch (quorvel::com::ToModelCode(serial)) {
    case 34:
    case 66:
    case 259:
      return std::make_shared<settings::RecvData_WKL769B>(block);
    case 64:
    case 65:
      return std::make_shared<settings::RecvData_WKL764B>(block);
    case 258: {
      // A temporary object reads the sub-type from the block; the block then goes to the class for
      // that sub-type.
      const settings::RecvData_WKL767B probe(block);
      const uint8_t subType = probe.getSubType();
      switch (subType) {
        case 161:
          return std::make_shared<settings::RecvData_WKL767BTC>(block);
        case 162:
          return std::make_shared<settings::RecvData_WKL767BPt>(block);
        case 163:
          return std::make_shared<settings::RecvData_WKL767B>(block);
        case 164:
          return std::make_shared<settings::RecvData_WKL767BV>(block);
        case 165:
          return std::make_shared<settings::RecvData_WKL767BP>(block);
        case 166:
          return std::make_shared<settings::RecvData_WKL767BLx>(block);
        default:
          return nullptr;
      }
    }
    default:
      return nullptr;
  }
}

bool HasSecondChannel(const settings::RecvData_WKL764B& unit) {
  return dynamic_cast<const settings::RecvData_WKL769B*>(&unit) != nullptr ||
         dynamic_cast<const settings::RecvData_WKL767BP*>(&unit) != nullptr;
}

int32_t RemoteChType(const settings::RecvData_WKL764B& unit, int ch) {
  // The second channel of this unit reuses the type of channel 0 with bit 0x200 set, so 5 becomes
  // 517.
  if (ch == 1 && dynamic_cast<const settings::RecvData_WKL767BP*>(&unit) != nullptr)
    return unit.chType(0) | 0x200;
  return unit.chType(ch);
}

RemoteLimits RemoteChLimits(const settings::RecvData_WKL764B& unit, int ch) {
  // The file keeps the raw 16 bits of each limit.
  return {Limit(unit.enableUpperLimit(ch), static_cast<uint16_t>(unit.upperLimit(ch))),
          Limit(unit.enableLowerLimit(ch), static_cast<uint16_t>(unit.lowerLimit(ch)))};
}

std::string SplitScaleText(const std::string& text, int part) {
  std::vector<size_t> lineEnds;
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n') lineEnds.push_back(i);
  // Without four complete lines there is nothing to split, so both parts get the whole text.
  if (lineEnds.size() < 4) return text;
  if (part == 0) return text.substr(0, lineEnds[3] + 1);
  const size_t from = lineEnds[3] + 1;
  // Lines five to eight form the second part and anything after them is dropped. With four to
  // seven line ends the remainder is taken as it is, which is empty when the text stops at the
  // fourth.
  if (lineEnds.size() >= 8) return text.substr(from, lineEnds[7] + 1 - from);
  return text.substr(from);
}

// ---------------------------------------------------------------------------
// KL3wb

KL3wbSaveRecord::KL3wbSaveRecord(const ArgSaveKlzFile& args, const KL3wbSettingsBlock& settingsBlock,
                                 const KL3wbRecordData& record)
    : m_args(args), m_settings(settingsBlock), m_record(record) {}

// One record is two 16-bit values, so fewer than 4 bytes hold none.
bool KL3wbSaveRecord::isEmpty() const {
  return m_record.bytesWritten < 4;
}

std::wstring KL3wbSaveRecord::getPath() const {
  return m_args.path;
}

void KL3wbSaveRecord::build() {
  KlzFileData& d = m_file.Data();
  const auto& s = m_settings.block;
  const auto& h = m_record.header;
  FileFields(d, getPath(), m_args);
  d.base.serial = m_settings.serial();
  d.base.model = ModelText(d.base.serial, 0);
  d.base.name = WStringToUtf8(m_settings.getName());
  d.group.name = WStringToUtf8(m_settings.textAt(0xD0));
  // The smaller of the byte counter and the buffer size decides, so neither a counter beyond the
  // buffer nor an unfilled tail of the buffer produces records.
  const size_t count = std::min<size_t>(m_record.bytesWritten, m_record.samples.size()) / 4;
  const uint8_t switches = s[0x40];
  for (int i = 0; i < 2; ++i) {
    KlzChData ch;
    ch.serial = d.base.serial;
    ch.model = d.base.model;
    ch.tag = WStringToUtf8(m_settings.textAt(i == 0 ? 0xE0 : 0xF0));
    ch.name = d.base.name;
    ch.num = i;
    ch.timeDiff = S16(U16(s, 0x160));
    ch.stdBias = 0;
    ch.dstBias = S16(U16(s, 0x164));
    ch.type = Celsius14As13(s[0x20 + static_cast<size_t>(i)]);
    ch.unixTime = KL3wbFirstRecordTime(m_record);
    ch.dataId = U16(h, 34);
    ch.interval = U16(h, 0);
    ch.count = static_cast<uint32_t>(count);
    ch.data = ChannelValues(m_record.samples, 4, 2 * static_cast<size_t>(i), count);
    // The switch bits come in pairs, lower limit first: 0x01 and 0x02 for channel 0, 0x04 and 0x08
    // for channel 1. A cleared bit stores no limit, whatever the value bytes hold.
    ch.upperLimit = Limit((switches & (i == 0 ? 0x02 : 0x08)) != 0, U16(s, i == 0 ? 0x42 : 0x48));
    ch.lowerLimit = Limit((switches & (i == 0 ? 0x01 : 0x04)) != 0, U16(s, i == 0 ? 0x44 : 0x4A));
    ch.recordProp.assign(h.begin(), h.end());
    d.channels.push_back(std::move(ch));
  }
}

// ---------------------------------------------------------------------------
// KL3A

KL3ASaveRecord::KL3ASaveRecord(const ArgSaveKlzFile& args, const std::array<uint8_t, 128>& settingsBlock,
                               const std::array<uint8_t, 96>& names,
                               const std::array<uint8_t, 96>& timeZoneBlock, const KL3ARecordData& record)
    : m_args(args), m_settings(settingsBlock), m_names(names), m_timeZone(timeZoneBlock), m_record(record) {}

bool KL3ASaveRecord::isEmpty() const {
  return m_record.bytesWritten < 4;
}

std::wstring KL3ASaveRecord::getPath() const {
  return m_args.path;
}

void KL3ASaveRecord::build() {
  KlzFileData& d = m_file.Data();
  const auto& s = m_settings;
  const auto& h = m_record.header;
  FileFields(d, getPath(), m_args);
  d.base.serial = U32(s, 60);
  // The model text goes through CP_ACP here, while the other two builds use UTF-8.
  d.base.model = WStringToMultiByte(quorvel::com::ToStrModel(d.base.serial, 0), CP_ACP);
  // The names block is cut into fixed fields: 26 bytes for the device, 16 for the group, then 16
  // for each channel at 42 and 58.
  d.base.name = ReadFixedText(m_names.data(), 0, 26);
  d.group.name = ReadFixedText(m_names.data(), 26, 16);
  const size_t count = std::min<size_t>(m_record.bytesWritten, m_record.samples.size()) / 4;
  const uint8_t switches = s[43];
  for (int i = 0; i < 2; ++i) {
    KlzChData ch;
    ch.serial = d.base.serial;
    ch.model = d.base.model;
    ch.tag = ReadFixedText(m_names.data(), i == 0 ? 42 : 58, 16);
    ch.name = d.base.name;
    ch.num = i;
    ch.timeDiff = S16(U16(m_timeZone, 0));
    ch.stdBias = 0;
    ch.dstBias = S16(U16(m_timeZone, 4));
    ch.type = Celsius14As13(s[30 + static_cast<size_t>(i)]);
    ch.unixTime = KL3AFirstRecordTime(m_record);
    ch.dataId = U32(h, 108);
    ch.interval = U16(h, 0);
    ch.count = static_cast<uint32_t>(count);
    ch.data = ChannelValues(m_record.samples, 4, 2 * static_cast<size_t>(i), count);
    // The second channel's bits are 0x08 and 0x10; 0x04 is not looked at, so the masks of the
    // KL3wb build do not fit here.
    ch.upperLimit = Limit((switches & (i == 0 ? 0x02 : 0x10)) != 0, U16(s, i == 0 ? 50 : 58));
    ch.lowerLimit = Limit((switches & (i == 0 ? 0x01 : 0x08)) != 0, U16(s, i == 0 ? 48 : 56));
    ch.recordProp.assign(h.begin(), h.end());
    d.channels.push_back(std::move(ch));
  }
}

// ---------------------------------------------------------------------------
// Remote units through a Bluetooth LE base station

WKL766BSaveRecord::WKL766BSaveRecord(const WKL766BSaveInput& input) : m_input(input) {}

// The pointers in the input are null by default and must be set before any method is called.
bool WKL766BSaveRecord::isEmpty() const {
  return m_input.record->getRecordCount() == 0;
}

std::wstring WKL766BSaveRecord::getPath() const {
  return m_input.args->path;
}

void WKL766BSaveRecord::build() {
  const TimeZoneInfo tz;  // FileLibException 102 when the zone cannot be read
  const WKL766BRecordData& r = *m_input.record;
  const auto& h = r.header;
  const uint32_t serial = U32(h, 20);
  const auto unit = MakeRemoteUnitSettings(serial, m_input.settings);
  // Without a settings object no channel is added and m_file stays as it was constructed.
  if (!unit) return;
  const bool two = HasSecondChannel(*unit);
  KlzFileData& d = m_file.Data();
  FileFields(d, getPath(), *m_input.args);
  d.base.serial = serial;
  d.base.model = ModelText(serial, unit->getSubType());
  d.base.name = m_input.deviceName;

  const uint32_t interval = U16(h, 0);
  const uint32_t last = WKL766BLastRecordTime(r);
  const uint32_t n = r.getRecordCount();
  // The test keeps n - 1 from wrapping at 0. The full n is used even if count below turns out
  // smaller, because missing samples are cut from the end and do not move the first time.
  const uint32_t first = n >= 2 ? last - interval * (n - 1) : last;
  const uint32_t code = quorvel::com::ToModelCode(serial);
  // These are the model codes for which MakeRemoteUnitSettings makes a RecvData_WKL769B; their
  // records hold two 16-bit values, one for each channel.
  const bool fourBytes = code == 34 || code == 66 || code == 259;
  // Never more records than the samples hold.
  const size_t present = r.samples.size() / (fourBytes ? 4 : 2);
  const size_t count = std::min<size_t>(n, present);

  // Sets what both channels take from the same sources; times, count, data, limits and scale text
  // are filled in afterwards.
  auto common = [&](int num) {
    KlzChData ch;
    ch.serial = d.base.serial;
    ch.model = d.base.model;
    ch.name = d.base.name;
    ch.num = num;
    quorvel::file::klz::SetChTimeZone(ch, tz);
    ch.type = RemoteChType(*unit, num);
    ch.dataId = U32(h, 10);
    ch.interval = interval;
    ch.recordProp = h;
    return ch;
  };

  KlzChData ch0 = common(0);
  ch0.unixTime = first;
  ch0.count = static_cast<uint32_t>(count);
  if (fourBytes) {
    ch0.data = ChannelValues(r.samples, 4, 0, count);
  } else {
    // count never exceeds the samples present, so the end of the range stays inside the vector.
    ch0.data.assign(r.samples.begin(), r.samples.begin() + static_cast<std::ptrdiff_t>(count * 2));
  }
  const RemoteLimits limits0 = RemoteChLimits(*unit, 0);
  ch0.upperLimit = limits0.upper;
  ch0.lowerLimit = limits0.lower;
  ch0.scaleExpr = SplitScaleText(m_input.scaleText, 0);
  d.channels.push_back(std::move(ch0));

  if (!two) return;
  KlzChData ch1 = common(1);
  if (dynamic_cast<const settings::RecvData_WKL767BP*>(unit.get()) != nullptr) {
    // The cumulative pulse total as one record at the last time.
    ch1.unixTime = last;
    ch1.count = 1;
    // Three 32-bit values, low byte first, make 12 bytes: the last time, 0 and the word at header
    // offset 24. This channel gets no limits.
    for (uint32_t v : {last, 0u, U32(h, 24)})
      for (int b = 0; b < 4; ++b) ch1.data.push_back(static_cast<uint8_t>(v >> (8 * b)));
  } else {
    ch1.unixTime = first;
    ch1.count = static_cast<uint32_t>(count);
    // The second value sits in bytes 2 and 3 of each 4-byte record, so both channels share first
    // time and count.
    ch1.data = ChannelValues(r.samples, 4, 2, count);
    const RemoteLimits limits1 = RemoteChLimits(*unit, 1);
    ch1.upperLimit = limits1.upper;
    ch1.lowerLimit = limits1.lower;
  }
  ch1.scaleExpr = SplitScaleText(m_input.scaleText, 1);
  d.channels.push_back(std::move(ch1));
}

}  // namespace mirel::com
