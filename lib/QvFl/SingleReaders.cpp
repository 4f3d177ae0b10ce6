// Readers of loggers saved on their own, and the first-record time of a KL3A
// record table.
#include "lib/QvFl/ModelName.h"
#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/ReaderSupport.h"
#include "lib/QvFl/Text.h"

using namespace qvfl;

namespace {

// Folds type code 14 into 13, so a channel reporting either one is stored under a single code.
// Every other code passes through unchanged.
uint8_t Celsius14As13(uint8_t type) {
  return type == 14 ? 13 : type;
}

// Stops at the first NUL or after len bytes, so a completely filled field needs no terminator.
// There is no bounds check: the caller must make sure off + len lies inside b.
std::string FixedText(const std::vector<uint8_t>& b, size_t off, size_t len) {
  size_t n = 0;
  while (n < len && b[off + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

// Building a std::string from a null pointer is undefined behaviour, so a null name becomes an
// empty tag.
std::string NarrowOrEmpty(const char* s) {
  return s ? std::string(s) : std::string();
}

}  // namespace

// Pointers and sizes are checked before the set is touched. The model and length checks need the
// parameter block and come later, so a failure there leaves the set partly filled.
void QvFlRecordSet::ReadKL2(const IQvFlTime* t, const IQvFlKL2* logger) {
  if (!t || !logger) RaiseInput(2);
  if (logger->GetPrmSize() != 64) RaiseInput(10);
  if (!logger->GetPrm()) RaiseInput(11);
  if (!logger->GetData()) RaiseInput(12);
  const int size = logger->GetDataSize();
  if (size <= 0) RaiseInput(13);
  if (size % 2) RaiseInput(14);
  if (!logger->GetName()) RaiseInput(15);

  CopyTime(t);
  const std::vector<uint8_t> block = CopyBytes(logger->GetPrm(), 64);
  id = U32(block, 36);
  const int model = ModelTypeFromId(id);
  if (model < 22 || model > 24) RaiseInput(20);
  channels.assign(1, {});
  name = logger->GetName();
  interval = U16(block, 0);
  QvFlChRecord& r = channels[0];
  r.tag = "Temp";
  r.type = 13;
  r.dataId = U16(block, 26);
  // The block stores the length in bytes and a sample takes two: 200 gives 100 samples. The size
  // check below compares the supplied data against this count.
  r.count = U16(block, 30) >> 1;
  // A recording with no samples is accepted: name, interval and ids stay set, while data, unixTime
  // and recordProp are left untouched.
  if (r.count == 0) return;
  if (size != 2 * r.count) RaiseInput(21);
  r.data = CopyBytes(logger->GetData(), size_t(size));
  r.unixTime = FirstSampleTime(logger->GetUnixTime(), r.count, interval);
  r.recordProp = block;
}

void QvFlRecordSet::ReadKL366W(const IQvFlTime* t, const IQvFlKL366W* logger) {
  if (!t) RaiseInput(1);
  if (!logger) RaiseInput(2);
  if (logger->GetPrmSize() != 38) RaiseInput(3);
  if (!logger->GetPrm()) RaiseInput(4);
  const int n = logger->GetDataSize();
  if (BlockUnusable(logger->GetData(), n)) RaiseInput(5);

  CopyTime(t);
  prm = CopyBytes(logger->GetPrm(), 38);
  id = static_cast<uint32_t>(logger->GetId());
  channels.assign(2, {});
  name = AnsiToWide(logger->GetName());
  interval = U16(prm, 20);
  QvFlChRecord& a = channels[0];
  QvFlChRecord& b = channels[1];
  a.tag = NarrowOrEmpty(logger->GetCh1Name());
  // Each channel has a six-byte group in the block: type, limit bits, then two 16-bit limits. The
  // groups start at 26 and 32, so the second ends exactly at byte 38.
  a.type = prm[26];
  ApplyLimitBits(a, prm[27], U16(prm, 28), U16(prm, 30));
  b.tag = NarrowOrEmpty(logger->GetCh2Name());
  b.type = prm[32];
  ApplyLimitBits(b, prm[33], U16(prm, 34), U16(prm, 36));
  // One scan is four bytes, two per channel, so a length that is not a multiple of four would end
  // in the middle of a scan.
  if (n % 4) RaiseInput(13);
  for (QvFlChRecord* r : {&a, &b}) {
    r->dataId = U16(prm, 22);
    r->count = n / 4;
  }
  if (a.count == 0) return;
  const uint8_t* samples = logger->GetData();
  // Splits the interleaved scans. With n = 8, bytes 0-1 and 4-5 go to the first channel, bytes 2-3
  // and 6-7 to the second.
  for (int i = 0; i + 4 <= n; i += 4) {
    a.data.insert(a.data.end(), samples + i, samples + i + 2);
    b.data.insert(b.data.end(), samples + i + 2, samples + i + 4);
  }
  a.unixTime = b.unixTime = FirstSampleTime(U32(prm, 6), a.count, interval);
  // A channel of type 0 still gets its samples and start time, but no recordProp.
  for (QvFlChRecord* r : {&a, &b})
    if (r->type != 0) r->recordProp = prm;
}

// The 64-byte download header (tableForm false) or the 128-byte KL3A record
// table (tableForm true).
static void ReadKL3wfUSB(QvFlRecordSet& set, const IQvFlTime* t, const IQvFlKL3wfUSB* logger,
                         bool tableForm) {
  if (!t) RaiseInput(1);
  if (!logger) RaiseInput(2);
  const size_t tableSize = tableForm ? 128 : 64;
  if (logger->GetRecTblSize() != int(tableSize)) RaiseInput(3);
  if (!logger->GetRecTbl()) RaiseInput(4);
  const int size1 = logger->GetCh1DataSize(), size2 = logger->GetCh2DataSize();
  if (BlockUnusable(logger->GetCh1Data(), size1)) RaiseInput(5);
  if (BlockUnusable(logger->GetCh2Data(), size2)) RaiseInput(6);
  // Both channels share one count and one start time, both derived from size1, so their blocks
  // must be equally long.
  if (size1 != size2) RaiseInput(7);

  set.CopyTime(t);
  const std::vector<uint8_t> table = CopyBytes(logger->GetRecTbl(), tableSize);
  set.id = static_cast<uint32_t>(logger->GetId());
  set.channels.assign(2, {});
  set.name = AnsiToWide(logger->GetName());
  set.interval = U16(table, 0);

  QvFlChRecord& a = set.channels[0];
  QvFlChRecord& b = set.channels[1];
  a.tag = NarrowOrEmpty(logger->GetCh1Name());
  a.type = Celsius14As13(table[tableForm ? 30 : 32]);
  a.lowerLimit = logger->GetCh1Lower();
  a.upperLimit = logger->GetCh1Upper();
  a.lowerLimitEnabled = logger->GetCh1LowerEnable();
  a.upperLimitEnabled = logger->GetCh1UpperEnable();
  b.tag = NarrowOrEmpty(logger->GetCh2Name());
  b.type = Celsius14As13(table[tableForm ? 31 : 33]);
  b.lowerLimit = logger->GetCh2Lower();
  b.upperLimit = logger->GetCh2Upper();
  b.lowerLimitEnabled = logger->GetCh2LowerEnable();
  b.upperLimitEnabled = logger->GetCh2UpperEnable();
  // The table form keeps only the low 16 bits of the 32-bit value at 108, so 70000 becomes 4464.
  const uint16_t dataId = tableForm ? static_cast<uint16_t>(U32(table, 108)) : U16(table, 10);
  for (QvFlChRecord* r : {&a, &b}) {
    r->dataId = dataId;
    r->count = size1 / 2;
  }
  if (a.count == 0) return;
  a.data = CopyBytes(logger->GetCh1Data(), size_t(size1));
  b.data = CopyBytes(logger->GetCh2Data(), size_t(size2));
  const int64_t newest = logger->GetLastUnixTime();
  // A table without a newest time gets start time 0, and the zone biases copied by CopyTime are
  // zeroed with it. This must therefore run after CopyTime. The header form always goes through
  // FirstSampleTime.
  if (tableForm && newest == 0) {
    a.unixTime = b.unixTime = 0;
    set.time.bias = set.time.standardBias = set.time.daylightBias = 0;
    set.time.standardName.clear();
  } else {
    a.unixTime = b.unixTime = FirstSampleTime(newest, a.count, set.interval);
  }
  a.recordProp = table;
  b.recordProp = table;
}

void QvFlRecordSet::ReadKL3wfUSBHeader(const IQvFlTime* t, const IQvFlKL3wfUSB* logger) {
  ReadKL3wfUSB(*this, t, logger, false);
}

void QvFlRecordSet::ReadKL3wfUSBRecTbl(const IQvFlTime* t, const IQvFlKL3wfUSB* logger) {
  ReadKL3wfUSB(*this, t, logger, true);
}

// Picks the reader by the model derived from the logger id. Both readers dereference their
// arguments without testing them, so null is stopped here.
void QvFlRecordSet::ReadKL3Ui(const IQvFlTime* t, const IQvFlKL3Ui* logger) {
  if (!t) RaiseInput(1);
  if (!logger) RaiseInput(2);
  switch (ModelTypeFromId(static_cast<uint32_t>(logger->GetId()))) {
    case 5:
      ReadKL32Ui(t, logger);
      break;
    case 7:
      ReadKL30Ui(t, logger);
      break;
    default:
      throw QVFL_Exception(kUnsupportedModelKL);
  }
}

namespace {

// Borrowed view of one of the logger's sample blocks. It owns nothing, so the readers copy the
// bytes into the channel.
struct SampleSet {
  const unsigned char* data;
  int size;
};

void ReadDisplaySets(const IQvFlKL3Ui* u, SampleSet (&sets)[6]) {
  sets[0] = {u->GetData1(), u->GetData1Size()};
  sets[1] = {u->GetData2(), u->GetData2Size()};
  sets[2] = {u->GetData3(), u->GetData3Size()};
  sets[3] = {u->GetData4(), u->GetData4Size()};
  sets[4] = {u->GetData5(), u->GetData5Size()};
  sets[5] = {u->GetData6(), u->GetData6Size()};
}

// Logger name of the display loggers: bytes 146..161 then 128..143, up to
// the first NUL.
std::wstring DisplayLoggerName(const std::vector<uint8_t>& table) {
  // The later range holds the start of the name, hence the swapped order. The table must have at
  // least 162 bytes; both callers insist on 192.
  std::vector<uint8_t> joined(table.begin() + 146, table.begin() + 162);
  joined.insert(joined.end(), table.begin() + 128, table.begin() + 144);
  return AnsiToWide(joined.data(), joined.size());
}

}  // namespace

void QvFlRecordSet::ReadKL32Ui(const IQvFlTime* t, const IQvFlKL3Ui* u) {
  if (u->GetRecTblSize() != 192) RaiseInput(10);
  if (!u->GetRecTbl()) RaiseInput(11);
  SampleSet sets[6];
  ReadDisplaySets(u, sets);
  // The error number tells which set failed: 12 for the first up to 17 for the sixth.
  for (int k = 0; k < 6; ++k)
    if (BlockUnusable(sets[k].data, sets[k].size)) RaiseInput(12 + k);
  if (sets[1].size != sets[0].size || sets[2].size != sets[0].size) RaiseInput(18);
  if (sets[3].size != sets[0].size) RaiseInput(19);
  if (sets[4].size != 1) RaiseInput(20);
  if (sets[5].size != 1) RaiseInput(21);

  CopyTime(t);
  id = static_cast<uint32_t>(u->GetId());
  if (ModelTypeFromId(id) != 5) RaiseInput(22);
  const std::vector<uint8_t> table = CopyBytes(u->GetRecTbl(), 192);
  channels.assign(6, {});
  name = DisplayLoggerName(table);
  interval = U16(table, 0);
  // Offsets of the two 16-bit limits of each of the first four channels, in groups five bytes
  // apart.
  const size_t limitOffsets[4][2] = {{18, 20}, {23, 25}, {28, 30}, {33, 35}};
  for (int k = 0; k < 4; ++k) {
    QvFlChRecord& r = channels[k];
    // Tags are 16-byte fields starting at 64, 80, 96 and 112.
    r.tag = FixedText(table, 64 + 16 * k, 16);
    r.type = k == 2 ? Celsius14As13(table[50 + k]) : table[50 + k];
    ApplyLimits(r, k < 2 ? LimitRule::E : LimitRule::ET, U16(table, limitOffsets[k][0]),
                U16(table, limitOffsets[k][1]));
  }
  channels[4].type = 329;
  ApplyLimits(channels[4], LimitRule::U, 0, U16(table, 37));
  channels[5].type = 341;
  ApplyLimits(channels[5], LimitRule::U, 0, U16(table, 39));
  for (int k = 0; k < 6; ++k) {
    channels[k].dataId = U16(table, 56);
    channels[k].count = sets[k].size / 2;
  }
  if (channels[0].count == 0) return;
  const int64_t newest = u->GetLastUnixTime();
  for (int k = 0; k < 6; ++k) {
    QvFlChRecord& r = channels[k];
    r.data = CopyBytes(sets[k].data, size_t(sets[k].size));
    // The first four channels are series, so their start is worked out from the newest time, the
    // count and the interval. The last two are stamped with the newest time itself.
    r.unixTime = k < 4 ? FirstSampleTime(newest, channels[0].count, interval) : newest;
    r.recordProp = table;
  }
}

// Works like ReadKL32Ui but uses only the first three sample sets; the other three are fetched and
// ignored, unchecked.
void QvFlRecordSet::ReadKL30Ui(const IQvFlTime* t, const IQvFlKL3Ui* u) {
  if (u->GetRecTblSize() != 192) RaiseInput(10);
  if (!u->GetRecTbl()) RaiseInput(11);
  SampleSet sets[6];
  ReadDisplaySets(u, sets);
  for (int k = 0; k < 3; ++k)
    if (BlockUnusable(sets[k].data, sets[k].size)) RaiseInput(12 + k);
  if (sets[1].size != sets[0].size) RaiseInput(15);
  if (sets[2].size != sets[0].size) RaiseInput(16);

  CopyTime(t);
  id = static_cast<uint32_t>(u->GetId());
  if (ModelTypeFromId(id) != 7) RaiseInput(17);
  const std::vector<uint8_t> table = CopyBytes(u->GetRecTbl(), 192);
  channels.assign(3, {});
  name = DisplayLoggerName(table);
  interval = U16(table, 0);
  const size_t limitOffsets[3][2] = {{18, 20}, {23, 25}, {28, 30}};
  for (int k = 0; k < 3; ++k) {
    QvFlChRecord& r = channels[k];
    r.tag = FixedText(table, 64 + 16 * k, 16);
    // Here the second channel has its type code folded, whereas ReadKL32Ui does this for the
    // third.
    r.type = k == 1 ? Celsius14As13(table[50 + k]) : table[50 + k];
    ApplyLimits(r, k == 0 ? LimitRule::C : LimitRule::E, U16(table, limitOffsets[k][0]),
                U16(table, limitOffsets[k][1]));
    r.dataId = U16(table, 56);
    r.count = sets[k].size / 2;
  }
  if (channels[0].count == 0) return;
  for (int k = 0; k < 3; ++k) {
    QvFlChRecord& r = channels[k];
    r.data = CopyBytes(sets[k].data, size_t(sets[k].size));
    r.unixTime = FirstSampleTime(u->GetLastUnixTime(), channels[0].count, interval);
    r.recordProp = table;
  }
}

namespace qvfl {

// Finds the time of the oldest record still held, either forward from the stored start or backward
// from now. The table must reach at least byte 111.
uint32_t CalcFirstRecordTime(uint32_t now, const uint8_t* table) {
  const uint32_t interval = LoadU16(table + 0);
  const uint32_t start = LoadU32(table + 18);
  const uint32_t bytes = LoadU32(table + 22);
  const uint32_t sinceNewest = LoadU32(table + 26);
  const uint8_t mode = table[41];
  const uint32_t taken = LoadU32(table + 108);
  // The stored start is used only if it is nonzero and either mode is nonzero or fewer than 30000
  // records were taken. Otherwise the time is counted back from now.
  if ((mode != 0 || taken < 30000) && start != 0) {
    const uint32_t n = taken >= 30000 ? 30000 : taken;
    // Counts the earliest records no longer held, at four bytes each. With 100 taken and 240 bytes
    // held, k is (400 - 240) / 4 = 40, so an interval of 60 moves the start by 2400. The
    // comparison keeps the unsigned subtraction from wrapping.
    const uint32_t k = bytes < 4 * n ? (4 * n - bytes) / 4 : 0;
    return start + interval * k;
  }
  uint32_t t = now - sinceNewest;
  const uint32_t records = bytes / 4;
  // The newest and oldest of n records are n - 1 intervals apart: 40 bytes are 10 records, so an
  // interval of 60 goes back 540. The guard keeps records - 1 from wrapping when there are none.
  if (records >= 2) t -= interval * (records - 1);
  return t;
}

}  // namespace qvfl
