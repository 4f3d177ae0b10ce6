// Readers of base-station remote units and of the two wireless display
// loggers read over USB.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "file/QvChType.h"
#include "file/RemoteUnitBlock.h"
#include "lib/QvFl/ModelName.h"
#include "lib/QvFl/PrmRemoteAdapter.h"
#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/ReaderSupport.h"
#include "lib/QvFl/Text.h"

using namespace qvfl;
using B = quorvel::file::RemoteUnitBlock;

namespace {

// Smallest block that holds the ID word.
constexpr int kIdWordEnd = static_cast<int>(B::kSerial) + 4;

// Unit name from the caller's text, else from the block's name field, else
// the ID word in hexadecimal.
std::wstring NameRuleN1(const IQvFlRemote* remote, std::vector<uint8_t>& block, bool wkl767) {
  // A pointer that is not null wins even when its text is empty; the later steps serve only a
  // caller that gives no name.
  if (const wchar_t* given = remote->GetName()) return given;
  std::string narrow;
  // The adapters take a writable pointer, which is why the block is not const here, though GetName
  // only reads it. Both give the same field, since the WKL-767 class does not override GetName.
  if (wkl767)
    narrow = PrmRemoteAdapterWKL767(block.data(), static_cast<int32_t>(block.size())).GetName();
  else
    narrow = PrmRemoteAdapterWKL764(block.data(), static_cast<int32_t>(block.size())).GetName();
  if (narrow.empty()) return AnsiToWide(FormatHex8(U32(block, B::kSerial)));
  return AnsiToWide(narrow);
}

// What a remote reader checks before it reads the block, each failure with
// the reader's own input code: that it was given a remote, that the record
// set holds the reader's channels, and that the block has the reader's size.
struct InputCheck {
  size_t channels;  // 0: the reader sets its channels itself
  size_t blockSize;
  int32_t codes[3];  // no remote, other channels, other block size
};

// The null test comes first and the size test before any field is read, because the U16 and U32
// helpers do not check their offsets. With channels 0 the second code is never used.
void CheckInput(const IQvFlRemote* remote, const std::vector<QvFlChRecord>& channels,
                const std::vector<uint8_t>& block, const InputCheck& check) {
  if (!remote) RaiseInput(check.codes[0]);
  if (check.channels != 0 && channels.size() != check.channels) RaiseInput(check.codes[1]);
  if (block.size() != check.blockSize) RaiseInput(check.codes[2]);
}

// The sample bytes the block announces, checked to be whole groups of
// `groupBytes` (else `notWhole`) that the remote holds (else `missing`).
uint16_t CheckedDataBytes(const IQvFlRemote* remote, const std::vector<uint8_t>& block, uint16_t groupBytes,
                          int32_t notWhole, int32_t missing) {
  const uint16_t n = U16(block, B::kDataBytes);
  // With groups of four, 10 announced bytes leave a remainder of 2 and are refused.
  if (n % groupBytes) RaiseInput(notWhole);
  // More data than announced is accepted; the callers then use only the first n bytes.
  if (remote->GetDataSize() < n) RaiseInput(missing);
  return n;
}

// Unlike NameRuleN1 this takes neither the caller's text nor the ID word: an empty field stays an
// empty name. The offset is a parameter because the USB tables keep the name elsewhere.
std::wstring NameRuleN2(const std::vector<uint8_t>& block, size_t offset) {
  return AnsiToWide(block.data() + offset, B::kNameSize);
}

// Groups of four bytes: bytes 0-1 to channel A, bytes 2-3 to channel B.
// Each channel's room is made once and filled piece by piece (a piece sorted
// on the stack, then appended), so no byte is written twice in the vectors.
void SplitPairs(const uint8_t* samples, size_t n, std::vector<uint8_t>& a, std::vector<uint8_t>& b) {
  // Bytes after the last whole group would be dropped; the callers have already refused such
  // lengths.
  const size_t pairs = n / 4;
  a.clear();
  b.clear();
  a.reserve(2 * pairs);
  b.reserve(2 * pairs);
  constexpr size_t kPiece = 512;  // pairs sorted at a time
  uint8_t pieceA[2 * kPiece], pieceB[2 * kPiece];
  for (size_t done = 0; done < pairs;) {
    // The last piece may be shorter: 1300 pairs go through as 512, 512 and 276.
    const size_t m = std::min(pairs - done, kPiece);
    const uint8_t* from = samples + 4 * done;
    for (size_t k = 0; k < m; ++k, from += 4) {
      std::memcpy(pieceA + 2 * k, from, 2);
      std::memcpy(pieceB + 2 * k, from + 2, 2);
    }
    a.insert(a.end(), pieceA, pieceA + 2 * m);
    b.insert(b.end(), pieceB, pieceB + 2 * m);
    done += m;
  }
}

// Ten bytes, little-endian: the 64-bit time, then the 16-bit value.
std::vector<uint8_t> CumulativeRecord(int64_t time, uint16_t value) {
  std::vector<uint8_t> out;
  AppendU64(out, static_cast<uint64_t>(time));
  AppendU16(out, value);
  return out;
}

}  // namespace

void QvFlRecordSet::CopyTime(const IQvFlTime* t) {
  time.bias = t->GetBias();
  time.standardBias = t->GetStandardBias();
  time.daylightBias = t->GetDaylightBias();
  const wchar_t* zone = t->GetStandardName();
  // A std::wstring must not be built from a null pointer, so a missing zone name becomes an empty
  // one.
  time.standardName = zone ? zone : L"";
}

// Checks the arguments, copies time zone and block, then lets the model type choose the reader and
// the number of channels. A reader may still raise after members have been filled, so the set is
// usable only when this returns normally.
void QvFlRecordSet::ReadRemote(const IQvFlTime* t, const IQvFlRemote* remote) {
  if (!t) RaiseInput(1);
  if (!remote) RaiseInput(2);
  const int size = remote->GetPrmSize();
  // The ID word is read before the type readers check their sizes, so a
  // block too short to hold it is refused here.
  if (size < kIdWordEnd) RaiseInput(3);
  const unsigned char* block = remote->GetPrm();
  if (!block) RaiseInput(4);
  // An empty data area may come with a null pointer. The type readers return before touching the
  // samples when the block announces none.
  if (BlockUnusable(remote->GetData(), remote->GetDataSize())) RaiseInput(5);

  CopyTime(t);
  prm = CopyBytes(block, static_cast<size_t>(size));
  // The type readers take a writable block, so they work on a copy and prm keeps the bytes as
  // received.
  std::vector<uint8_t> work = prm;
  id = U32(work, B::kSerial);
  switch (ModelTypeFromId(id)) {
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 26:
    case 27:
    case 28:
      // assign replaces the old records, so nothing from an earlier read remains; the readers
      // check this size again.
      channels.assign(2, {});
      ReadRemoteKL3wf(remote, work);
      break;
    case 64:
    case 65:
    case 92:
    case 93:
      channels.assign(1, {});
      ReadRemoteWKL764(remote, work);
      break;
    case 66:
    case 94:
    case 99:
    case 259:
      channels.assign(2, {});
      ReadRemoteWKL769(remote, work);
      break;
    case 96:
      channels.assign(6, {});
      ReadRemoteWKL732(remote, work);
      break;
    case 97:
    case 258:
      // No channels are set here because their number depends on the sub-type, which the reader
      // looks up itself.
      ReadRemoteWKL767(remote, work);
      break;
    case 98:
      channels.assign(3, {});
      ReadRemoteWKL730(remote, work);
      break;
    default:
      throw QVFL_Exception(kUnsupportedModel);
  }
  // Done last, once the readers have set the types. A slot whose type is still 0 was not used by
  // this unit and gets no block.
  for (QvFlChRecord& r : channels)
    if (r.type != 0) r.recordProp = prm;
}

// One channel of 16-bit samples. Type and limits are filled even when the block announces no data.
void QvFlRecordSet::ReadRemoteWKL764(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  CheckInput(remote, channels, block, {.channels = 1, .blockSize = B::kSize, .codes = {10, 11, 12}});
  name = NameRuleN1(remote, block, false);
  interval = U16(block, B::kInterval);
  QvFlChRecord& r = channels[0];
  r.type = 13;
  // Under rule T a lower limit of 0xF060 or an upper limit of 11000 is off, and two equal limits
  // are both off.
  ApplyLimits(r, LimitRule::T, U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  const uint16_t n = CheckedDataBytes(remote, block, 2, 13, 14);
  r.dataId = U16(block, B::kDataId);
  r.count = n / 2;
  // Without samples the data is empty and unixTime keeps its initial 0.
  if (n == 0) {
    r.data.clear();
    return;
  }
  r.data = CopyBytes(remote->GetData(), n);
  // The remote gives the time of the newest sample, while the record needs that of the oldest: 10
  // samples at an interval of 60 start 540 before it.
  r.unixTime = FirstSampleTime(remote->GetUnixTime(), r.count, interval);
}

// Two channels with interleaved samples. They share data id, count and start time because each
// four-byte group holds one sample of each.
void QvFlRecordSet::ReadRemoteWKL769(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  CheckInput(remote, channels, block, {.channels = 2, .blockSize = B::kSize, .codes = {30, 31, 32}});
  name = NameRuleN1(remote, block, false);
  interval = U16(block, B::kInterval);
  const int model = ModelTypeFromId(U32(block, B::kSerial));
  QvFlChRecord& a = channels[0];
  QvFlChRecord& b = channels[1];
  a.type = 13;
  ApplyLimits(a, LimitRule::T, U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  // Only models 99 and 259 take the second type from the block; the others handled here have a
  // fixed 208.
  b.type = (model == 99 || model == 259) ? block[B::kChType2] : 208;
  ApplyLimits(b, LimitRule::T, U16(block, B::kLowerLimit2), U16(block, B::kUpperLimit2));
  const uint16_t n = CheckedDataBytes(remote, block, 4, 33, 34);
  for (QvFlChRecord* r : {&a, &b}) {
    r->dataId = U16(block, B::kDataId);
    r->count = n / 4;
  }
  if (n == 0) {
    a.data.clear();
    b.data.clear();
    return;
  }
  SplitPairs(remote->GetData(), n, a.data, b.data);
  a.unixTime = b.unixTime = FirstSampleTime(remote->GetUnixTime(), a.count, interval);
}

// Differs from ReadRemoteWKL769 in that both channel types come from the block and the name has no
// fallback. The data checks raise the same codes, 33 and 34, in both readers.
void QvFlRecordSet::ReadRemoteKL3wf(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  CheckInput(remote, channels, block, {.channels = 2, .blockSize = B::kSize, .codes = {760, 761, 762}});
  name = NameRuleN2(block, B::kName);
  interval = U16(block, B::kInterval);
  QvFlChRecord& a = channels[0];
  QvFlChRecord& b = channels[1];
  a.type = block[B::kChType1];
  ApplyLimits(a, LimitRule::T, U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  b.type = block[B::kChType2];
  ApplyLimits(b, LimitRule::T, U16(block, B::kLowerLimit2), U16(block, B::kUpperLimit2));
  const uint16_t n = CheckedDataBytes(remote, block, 4, 33, 34);
  for (QvFlChRecord* r : {&a, &b}) {
    r->dataId = U16(block, B::kDataId);
    r->count = n / 4;
  }
  if (n == 0) {
    a.data.clear();
    b.data.clear();
    return;
  }
  SplitPairs(remote->GetData(), n, a.data, b.data);
  a.unixTime = b.unixTime = FirstSampleTime(remote->GetUnixTime(), a.count, interval);
}

// Gives each type a fixed position in the record set, whichever channel of the unit carries it;
// this lets two units fill one set. Types 208 and 209 share a position. The reference holds only
// until channels is assigned again.
QvFlChRecord& QvFlRecordSet::WKL732ChannelSlot(int type) {
  if (channels.size() != 6) RaiseInput(60);
  switch (type) {
    case 73:
      return channels[0];
    case 85:
      return channels[1];
    case 13:
      return channels[2];
    case 208:
    case 209:
      return channels[3];
    case 329:
      return channels[4];
    case 341:
      return channels[5];
    default:
      RaiseInput(61);
  }
}

// Same scheme with three positions. Type 0, an absent channel, is refused with 651, so callers
// test for it first where it is allowed.
QvFlChRecord& QvFlRecordSet::WKL730ChannelSlot(int type) {
  if (channels.size() != 3) RaiseInput(650);
  switch (type) {
    case 66:
      return channels[0];
    case 13:
      return channels[1];
    case 208:
    case 209:
      return channels[2];
    default:
      RaiseInput(651);
  }
}

void QvFlRecordSet::ReadRemoteWKL732(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  // The 128-byte size matters: the steps below read fields as far as byte 120.
  CheckInput(remote, channels, block, {.channels = 6, .blockSize = 128, .codes = {50, 51, 52}});
  name = NameRuleN2(block, B::kName);
  interval = U16(block, B::kInterval);
  // The limits step also sets the channel types, so it runs before the samples are stored.
  ReadWKL732Limits(block);
  ReadWKL732Samples(remote, block);
}

// Sets type and limits of the two measured channels and, for types 73 and 85, of a cumulative
// companion at position 4 or 5. The companions' types, 329 and 341, exceed a byte and so cannot
// come from the block; they are assigned here.
void QvFlRecordSet::ReadWKL732Limits(const std::vector<uint8_t>& block) {
  const int a = block[B::kChType1], b = block[B::kChType2];
  QvFlChRecord& ra = WKL732ChannelSlot(a);
  ra.type = a;
  // Rule E knows only 0xEEEE as off; ET also accepts the off values of rule T, 0xF060 and 11000.
  ApplyLimits(ra, a == 73 ? LimitRule::E : LimitRule::ET, U16(block, B::kLowerLimit1),
              U16(block, B::kUpperLimit1));
  if (a == 73) {
    QvFlChRecord& r = channels[4];
    r.type = 329;
    // Under rule U the lower limit is always off and the upper one is on unless it is 0.
    ApplyLimits(r, LimitRule::U, 0, U16(block, 71));
  }
  QvFlChRecord& rb = WKL732ChannelSlot(b);
  rb.type = b;
  ApplyLimits(rb, b == 85 ? LimitRule::E : LimitRule::ET, U16(block, B::kLowerLimit2),
              U16(block, B::kUpperLimit2));
  if (b == 85) {
    QvFlChRecord& r = channels[5];
    r.type = 341;
    ApplyLimits(r, LimitRule::U, 0, U16(block, 73));
  }
}

// Splits the samples between the slots of the two types. Type 73 on the first channel also brings
// the two cumulative values, which lie in the block and not in the sample data.
void QvFlRecordSet::ReadWKL732Samples(const IQvFlRemote* remote, const std::vector<uint8_t>& block) {
  const int a = block[B::kChType1], b = block[B::kChType2];
  const uint16_t n = U16(block, B::kDataBytes);
  if (n % 4) RaiseInput(70);
  QvFlChRecord& ra = WKL732ChannelSlot(a);
  QvFlChRecord& rb = WKL732ChannelSlot(b);
  for (QvFlChRecord* r : {&ra, &rb}) {
    r->data.clear();
    r->dataId = U16(block, B::kDataId);
    r->count = n / 4;
  }
  // An empty unit ends here with types and limits set but no times and no cumulative records, and
  // its data pointer is not looked at.
  if (n / 4 == 0) return;
  if (remote->GetDataSize() < n) RaiseInput(71);
  if (!remote->GetData()) RaiseInput(72);
  SplitPairs(remote->GetData(), n, ra.data, rb.data);
  ra.unixTime = rb.unixTime = FirstSampleTime(remote->GetUnixTime(), ra.count, interval);
  if (a == 73) {
    // The word at byte 12 moves the time on from the last sample, so the cumulative values carry a
    // later time than the samples unless it is 0.
    const int64_t t = AddToTime(remote->GetUnixTime(), U16(block, 12));
    const uint16_t values[2] = {U16(block, 117), U16(block, 119)};
    // Both records get one entry with the same time: the word at byte 117 goes to position 4, the
    // one at 119 to position 5.
    for (int k = 0; k < 2; ++k) {
      QvFlChRecord& r = channels[4 + k];
      r.data = CumulativeRecord(t, values[k]);
      r.dataId = U16(block, B::kDataId);
      r.count = 1;
      r.unixTime = t;
    }
  }
}

void QvFlRecordSet::ReadRemoteWKL730(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  CheckInput(remote, channels, block, {.channels = 3, .blockSize = 128, .codes = {600, 601, 602}});
  name = NameRuleN2(block, B::kName);
  interval = U16(block, B::kInterval);
  ReadWKL730Limits(block);
  ReadWKL730Samples(remote, block);
}

// The first channel must be type 13 or 66; the second may be 208, 209 or absent (0). Whether the
// two fit together is left to ReadWKL730Samples.
void QvFlRecordSet::ReadWKL730Limits(const std::vector<uint8_t>& block) {
  const int a = block[B::kChType1], b = block[B::kChType2];
  if (a == 13) {
    QvFlChRecord& r = WKL730ChannelSlot(13);
    r.type = a;
    ApplyLimits(r, LimitRule::E, U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  } else if (a == 66) {
    QvFlChRecord& r = WKL730ChannelSlot(66);
    r.type = a;
    // Rule C treats 0xF000 as off for either limit.
    ApplyLimits(r, LimitRule::C, U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  } else {
    RaiseInput(670);
  }
  if (b == 208 || b == 209) {
    QvFlChRecord& r = WKL730ChannelSlot(b);
    r.type = b;
    ApplyLimits(r, LimitRule::E, U16(block, B::kLowerLimit2), U16(block, B::kUpperLimit2));
  } else if (b != 0) {
    RaiseInput(671);
  }
}

// Type 66 stands alone with two bytes per sample; type 13 comes interleaved with a second channel,
// four bytes per group.
void QvFlRecordSet::ReadWKL730Samples(const IQvFlRemote* remote, const std::vector<uint8_t>& block) {
  const int a = block[B::kChType1], b = block[B::kChType2];
  const uint16_t n = U16(block, B::kDataBytes);
  if (a == 66) {
    if (n % 2) RaiseInput(700);
    QvFlChRecord& r = WKL730ChannelSlot(66);
    r.data.clear();
    r.dataId = U16(block, B::kDataId);
    r.count = n / 2;
    // A second channel would make the data interleaved, which this branch does not split.
    if (b != 0) RaiseInput(701);
    if (r.count == 0) return;
    if (remote->GetDataSize() < n) RaiseInput(702);
    if (!remote->GetData()) RaiseInput(703);
    r.data = CopyBytes(remote->GetData(), n);
    r.unixTime = FirstSampleTime(remote->GetUnixTime(), r.count, interval);
  } else if (a == 13) {
    if (n % 4) RaiseInput(720);
    QvFlChRecord& ra = WKL730ChannelSlot(13);
    // If b is 0 the slot lookup raises 651, so type 13 without a partner is refused here although
    // the limits step let it pass.
    QvFlChRecord& rb = WKL730ChannelSlot(b);
    for (QvFlChRecord* r : {&ra, &rb}) {
      r->data.clear();
      r->dataId = U16(block, B::kDataId);
      r->count = n / 4;
    }
    if (ra.count == 0) return;
    if (remote->GetDataSize() < n) RaiseInput(721);
    if (!remote->GetData()) RaiseInput(722);
    SplitPairs(remote->GetData(), n, ra.data, rb.data);
    ra.unixTime = rb.unixTime = FirstSampleTime(remote->GetUnixTime(), ra.count, interval);
  } else {
    // The callers run ReadWKL730Limits first, which already refuses other first types with 670.
    RaiseInput(680);
  }
}

// One 16-bit channel, plus a second record with the running total for the pulse sub-type. When no
// samples are announced the reader returns early, before the total and the scale expressions.
void QvFlRecordSet::ReadRemoteWKL767(const IQvFlRemote* remote, std::vector<uint8_t>& block) {
  CheckInput(remote, channels, block, {.channels = 0, .blockSize = B::kSize, .codes = {500, 0, 501}});
  const bool pulse = block[B::kSubType] == B::kSubTypePulse;
  // Must precede the reference to channels[0] below, which a later assign would invalidate.
  channels.assign(pulse ? 2 : 1, {});
  name = NameRuleN1(remote, block, true);
  interval = U16(block, B::kInterval);
  QvFlChRecord& r = channels[0];
  r.type = block[B::kChType1];
  // These units switch their limits by bits, so equal limits or special raw values do not turn
  // them off.
  ApplyLimitBits(r, block[B::kLimitSwitches], U16(block, B::kLowerLimit1), U16(block, B::kUpperLimit1));
  const uint16_t n = CheckedDataBytes(remote, block, 2, 503, 504);
  r.dataId = U16(block, B::kDataId);
  r.count = n / 2;
  if (n == 0) {
    r.data.clear();
    return;
  }
  r.data = CopyBytes(remote->GetData(), n);
  r.unixTime = FirstSampleTime(remote->GetUnixTime(), r.count, interval);
  if (pulse) {
    QvFlChRecord& c = channels[1];
    // The total's type is the sample type plus 512: 77 gives 589 and 78 gives 590. Another sample
    // type has no total and is refused.
    if (r.type == 77)
      c.type = 589;
    else if (r.type == 78)
      c.type = 590;
    else
      RaiseInput(505);
    c.lowerLimit = 0;
    c.lowerLimitEnabled = c.upperLimitEnabled = 0;
    c.dataId = U16(block, B::kDataId);
    c.count = 1;
    c.unixTime = remote->GetUnixTime();
    c.data.clear();
    AppendU64(c.data, static_cast<uint64_t>(remote->GetUnixTime()));
    // The total's entry is 12 bytes: the 64-bit time followed by a 32-bit value, wider than the
    // 16-bit value of CumulativeRecord.
    AppendU32(c.data, U32(block, B::kPulseTotal));
  }
  // Scale expressions: one piece of four lines (each ended by LF) per record.
  const char* s = remote->GetScaleExpr();
  if (!s || !*s) return;
  const std::string text(s);
  size_t start = 0;
  for (size_t k = 0; k < channels.size(); ++k) {
    size_t pos = start;
    int lines = 0;
    while (lines < 4) {
      const size_t lf = text.find('\n', pos);
      if (lf == std::string::npos) break;
      pos = lf + 1;
      ++lines;
    }
    if (lines < 4) break;
    channels[k].scaleExpr = text.substr(start, pos - start);
    start = pos;
  }
}

namespace {

// Alignment of the two units of one logger by their data ids: the unit with
// the larger id loses its newest samples, the other its oldest. Each unit's
// channels are listed in the order their short-data codes are raised.
void AlignPair(std::vector<QvFlChRecord>& ch, uint16_t firstId, uint16_t secondId,
               const std::vector<size_t>& firstUnit, const std::vector<size_t>& secondUnit,
               const int32_t codes[3], size_t positions) {
  // Held in 32 bits so that 0x10000 can be added below.
  int32_t n = firstId, o = secondId;
  if (n != o) {
    // Ids are 16-bit counters that wrap, so a gap above half the range means the smaller one has
    // passed zero. For 0x0002 and 0xFFFE the first becomes 0x10002, and the gap is 4 instead of
    // 65532.
    if (std::abs(n - o) > 0x8000) {
      if (n < o)
        n += 0x10000;
      else
        o += 0x10000;
    }
    const uint32_t d = static_cast<uint32_t>(std::abs(n - o));
    const std::vector<size_t>& cutUnit = n > o ? firstUnit : secondUnit;
    const std::vector<size_t>& otherUnit = n > o ? secondUnit : firstUnit;
    for (size_t k = 0; k < cutUnit.size(); ++k) {
      QvFlChRecord& r = ch[cutUnit[k]];
      // The id gap counts samples, the vectors hold bytes: with two-byte samples a gap of 4 cuts 8
      // bytes.
      const size_t cut = size_t(d) * size_t(quorvel::detail::GetQvChType(r.type).GetSampleSize());
      // At least one byte must remain after the cut; a channel that would become empty is refused.
      // The first listed channel raises the first code, the other one the second.
      if (r.data.size() <= cut) RaiseInput(codes[k == 0 ? 0 : 1]);
      // Samples run from oldest to newest, so shortening the vector at its end removes the newest.
      r.data.resize(r.data.size() - cut);
    }
    // The unit just cut sets the length. The other unit gives up its oldest samples: if the cut
    // leaves 96 samples and the other has 98, the first two go. A shorter one is left alone here
    // and fails the comparison below.
    const size_t length = ch[cutUnit[0]].data.size();
    for (size_t p : otherUnit) {
      std::vector<uint8_t>& data = ch[p].data;
      if (data.size() > length) data.erase(data.begin(), data.begin() + (data.size() - length));
    }
  }
  // Also runs when the ids are equal, so units of different lengths never pass unnoticed; later
  // code takes one count for these positions.
  for (size_t p = 1; p < positions; ++p)
    if (ch[p].data.size() != ch[0].data.size()) RaiseInput(codes[2]);
}

}  // namespace

// Both pair readers: checks, copies, the per-unit steps, alignment and the
// common values.
namespace {

// What sets the two pair readers apart for ReadPair: its input codes run from base + 0 to base +
// 9, so units with different ID words raise 87 for base 80.
struct PairKind {
  int32_t base;  // 80 for the WKL-732, 620 for the WKL-730
  int model;
  size_t records;
};

}  // namespace

// Fills the common members of the set and hands both blocks back in b1 and b2. Each size is tested
// before its block is copied, and the channels are created last, so the callers start on fresh
// records.
static void ReadPair(QvFlRecordSet& set, const IQvFlTime* t, const IQvFlRemote* first,
                     const IQvFlRemote* second, const PairKind& kind, std::vector<uint8_t>& b1,
                     std::vector<uint8_t>& b2) {
  if (!t) RaiseInput(kind.base + 0);
  if (!first) RaiseInput(kind.base + 1);
  if (!second) RaiseInput(kind.base + 2);
  set.CopyTime(t);
  if (first->GetPrmSize() != 128) RaiseInput(kind.base + 3);
  if (!first->GetPrm()) RaiseInput(kind.base + 4);
  b1 = CopyBytes(first->GetPrm(), 128);
  if (second->GetPrmSize() != 128) RaiseInput(kind.base + 5);
  if (!second->GetPrm()) RaiseInput(kind.base + 6);
  b2 = CopyBytes(second->GetPrm(), 128);
  if (U32(b1, B::kSerial) != U32(b2, B::kSerial)) RaiseInput(kind.base + 7);
  set.id = U32(b1, B::kSerial);
  if (ModelTypeFromId(set.id) != kind.model) throw QVFL_Exception(kUnsupportedModel);
  // The order of the arguments matters: the second unit's number must follow the first's. Compared
  // as int, 255 followed by 0 does not count as consecutive.
  if (int(b2[B::kUnitNumber]) != int(b1[B::kUnitNumber]) + 1) RaiseInput(kind.base + 8);
  set.name = NameRuleN2(b1, B::kName);
  if (U16(b1, B::kInterval) != U16(b2, B::kInterval)) RaiseInput(kind.base + 9);
  set.interval = U16(b1, B::kInterval);
  set.channels.assign(kind.records, {});
}

// Reads both units into the same six slots, cuts them to a common span and then overwrites count,
// time and data id, because the values set per unit describe the series before the cut.
void QvFlRecordSet::ReadRemotePairWKL732(const IQvFlTime* t, const IQvFlRemote* first,
                                         const IQvFlRemote* second) {
  std::vector<uint8_t> b1, b2;
  ReadPair(*this, t, first, second, {80, 96, 6}, b1, b2);
  ReadWKL732Limits(b1);
  ReadWKL732Samples(first, b1);
  ReadWKL732Limits(b2);
  ReadWKL732Samples(second, b2);
  const int32_t codes[3] = {91, 92, 93};
  // Positions 0 and 1 are cut as the first unit's channels, 2 and 3 as the second's. The
  // single-entry records at 4 and 5 take no part.
  AlignPair(channels, U16(b1, B::kDataId), U16(b2, B::kDataId), {0, 1}, {2, 3}, codes, 4);

  // Taken from the trimmed data, at two bytes per sample; AlignPair has made the four lengths
  // equal.
  const int32_t count = static_cast<int32_t>(channels[0].data.size() / 2);
  const int64_t t1 = first->GetUnixTime(), t2 = second->GetUnixTime();
  // The earlier of the two end times is used, as the unit that ran further has lost its newest
  // samples. The comparison is unsigned, so a negative time counts as very large: of -1 and 1000,
  // 1000 is chosen.
  const int64_t newest = static_cast<uint64_t>(t1) < static_cast<uint64_t>(t2) ? t1 : t2;
  for (size_t p = 0; p < 4; ++p) {
    channels[p].dataId = U16(b1, B::kDataId);
    channels[p].count = count;
    channels[p].unixTime = FirstSampleTime(newest, count, interval);
  }
  for (size_t p = 4; p < 6; ++p) {
    channels[p].unixTime = newest;
    channels[p].dataId = U16(b1, B::kDataId);
    channels[p].count = 1;
  }
  // Each record carries the block of the unit it came from; the cumulative records belong to the
  // first unit.
  for (size_t p : {0, 1, 4, 5}) channels[p].recordProp = b1;
  for (size_t p : {2, 3}) channels[p].recordProp = b2;
}

// Follows the WKL-732 pair reader with three positions and no cumulative records: the first unit
// supplies position 0, the second positions 1 and 2.
void QvFlRecordSet::ReadRemotePairWKL730(const IQvFlTime* t, const IQvFlRemote* first,
                                         const IQvFlRemote* second) {
  std::vector<uint8_t> b1, b2;
  ReadPair(*this, t, first, second, {620, 98, 3}, b1, b2);
  ReadWKL730Limits(b1);
  ReadWKL730Samples(first, b1);
  ReadWKL730Limits(b2);
  ReadWKL730Samples(second, b2);
  const int32_t codes[3] = {631, 632, 633};
  // The second unit lists position 2 before 1, so a series too short to cut raises 631 for
  // position 2 and 632 for position 1.
  AlignPair(channels, U16(b1, B::kDataId), U16(b2, B::kDataId), {0}, {2, 1}, codes, 3);

  const int32_t count = static_cast<int32_t>(channels[0].data.size() / 2);
  const int64_t t1 = first->GetUnixTime(), t2 = second->GetUnixTime();
  // Same choice as for the WKL-732 pair: the smaller end time, compared unsigned.
  const int64_t newest = static_cast<uint64_t>(t1) < static_cast<uint64_t>(t2) ? t1 : t2;
  for (size_t p = 0; p < 3; ++p) {
    channels[p].dataId = U16(b1, B::kDataId);
    channels[p].count = count;
    channels[p].unixTime = FirstSampleTime(newest, count, interval);
  }
  channels[0].recordProp = b1;
  channels[1].recordProp = b2;
  channels[2].recordProp = b2;
}

// Here each channel arrives in an array of its own, so nothing is split, and a 192-byte table with
// its own offsets replaces the settings block. Arguments are checked before any member is changed.
void QvFlRecordSet::ReadWKL732USB(const IQvFlTime* t, const IQvFlRemoteWKL732USB* u) {
  if (!t) RaiseInput(300);
  if (!u) RaiseInput(301);
  if (!u->GetRecTbl()) RaiseInput(302);
  if (u->GetRecTblSize() != 192) RaiseInput(303);
  const int size1 = u->GetData1Size();
  if (size1 <= 0) RaiseInput(304);
  // Equal sizes let the one count check below cover the four sample sets.
  if (u->GetData2Size() != size1 || u->GetData3Size() != size1 || u->GetData4Size() != size1) RaiseInput(305);
  // Each cumulative set must hold the one 16-bit value read from it.
  if (u->GetData5Size() < 2 || u->GetData6Size() < 2) RaiseInput(306);
  const unsigned short* sets[6] = {u->GetData1(), u->GetData2(), u->GetData3(),
                                   u->GetData4(), u->GetData5(), u->GetData6()};
  // The code names the missing set: 307 for the first up to 312 for the sixth.
  for (int k = 0; k < 6; ++k)
    if (!sets[k]) RaiseInput(307 + k);

  CopyTime(t);
  const std::vector<uint8_t> table = CopyBytes(u->GetRecTbl(), 192);
  id = U32(table, 45);
  if (ModelTypeFromId(id) != 96) RaiseInput(320);
  name = NameRuleN2(table, 136);
  const uint16_t dataId = U16(table, 56);
  // The word counts the bytes of four channels at two bytes each: 800 bytes are 100 samples per
  // channel.
  const int32_t count = U16(table, 58) / 8;
  interval = U16(table, 0);
  const int64_t newest = u->GetLastUnixTime();
  // The table's count is device data: every set must hold that many samples.
  if (size_t(count) * 2 > size_t(size1)) RaiseInput(313);

  channels.assign(6, {});
  // Lower and upper offset for each channel, in the order of the sets.
  const size_t limitOffsets[4][2] = {{18, 20}, {23, 25}, {28, 30}, {33, 35}};
  for (int k = 0; k < 4; ++k) {
    QvFlChRecord& r = channels[k];
    // The types at bytes 50 to 53 are taken as they stand; position follows the set number, not
    // the type as in WKL732ChannelSlot.
    r.type = table[50 + k];
    ApplyLimits(r, k < 2 ? LimitRule::E : LimitRule::ET, U16(table, limitOffsets[k][0]),
                U16(table, limitOffsets[k][1]));
    r.data = CopyBytes(sets[k], size_t(count) * 2);
    r.dataId = dataId;
    r.count = count;
    r.unixTime = FirstSampleTime(newest, count, interval);
  }
  // The word at byte 12 is 32 bits wide here, where the remote unit's reader takes 16 bits.
  const int64_t cumulativeTime = AddToTime(newest, U32(table, 12));
  const int types[2] = {329, 341};
  const size_t upperOffsets[2] = {37, 39};
  for (int k = 0; k < 2; ++k) {
    QvFlChRecord& r = channels[4 + k];
    r.type = types[k];
    ApplyLimits(r, LimitRule::U, 0, U16(table, upperOffsets[k]));
    // Only the first value of sets 5 and 6 is used.
    r.data = CumulativeRecord(cumulativeTime, sets[4 + k][0]);
    r.dataId = dataId;
    r.count = 1;
    r.unixTime = cumulativeTime;
  }
  for (QvFlChRecord& r : channels)
    if (r.type != 0) r.recordProp = table;
}

// The three-channel counterpart of ReadWKL732USB, without cumulative records. The sets must have
// equal sizes because one count is applied to them.
void QvFlRecordSet::ReadWKL730USB(const IQvFlTime* t, const IQvFlRemoteWKL730USB* u) {
  if (!t) RaiseInput(740);
  if (!u) RaiseInput(741);
  if (!u->GetRecTbl()) RaiseInput(742);
  if (u->GetRecTblSize() != 192) RaiseInput(743);
  const int size1 = u->GetData1Size();
  if (size1 <= 0) RaiseInput(744);
  if (u->GetData2Size() != size1 || u->GetData3Size() != size1) RaiseInput(745);
  const unsigned short* sets[3] = {u->GetData1(), u->GetData2(), u->GetData3()};
  for (int k = 0; k < 3; ++k)
    if (!sets[k]) RaiseInput(746 + k);

  CopyTime(t);
  const std::vector<uint8_t> table = CopyBytes(u->GetRecTbl(), 192);
  id = U32(table, 45);
  if (ModelTypeFromId(id) != 98) RaiseInput(749);
  name = NameRuleN2(table, 136);
  const uint16_t dataId = U16(table, 56);
  // Three channels of two bytes make six bytes per sample time: 600 bytes are 100 samples.
  const int32_t count = U16(table, 58) / 6;
  interval = U16(table, 0);
  const int64_t newest = u->GetLastUnixTime();
  // The copies below read count values from each set, so a count beyond the set size is refused
  // first.
  if (size_t(count) * 2 > size_t(size1)) RaiseInput(750);

  channels.assign(3, {});
  const size_t limitOffsets[3][2] = {{18, 20}, {23, 25}, {28, 30}};
  for (int k = 0; k < 3; ++k) {
    QvFlChRecord& r = channels[k];
    r.type = table[50 + k];
    // The first channel has 0xF000 as its off value, the other two 0xEEEE.
    ApplyLimits(r, k == 0 ? LimitRule::C : LimitRule::E, U16(table, limitOffsets[k][0]),
                U16(table, limitOffsets[k][1]));
    r.data = CopyBytes(sets[k], size_t(count) * 2);
    r.dataId = dataId;
    r.count = count;
    r.unixTime = FirstSampleTime(newest, count, interval);
    r.recordProp = table;
  }
}

namespace qvfl {

// With newest 10000, three samples and an interval of 600, the span is 1200 and the result 8800. A
// count of 0 or 1 returns newest unchanged.
int64_t FirstSampleTime(int64_t newest, int32_t count, uint16_t interval) {
  if (count < 2) return newest;
  // Multiplied as unsigned so that a large product wraps to 32 bits instead of overflowing a
  // signed type; the wrapped value is then read as signed.
  const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(count - 1) * interval);
  return AddToTime(newest, -int64_t(span));
}

int64_t AddToTime(int64_t t, int64_t delta) {
  // Unsigned addition wraps by definition, and a negative delta converted to unsigned still
  // subtracts correctly.
  return static_cast<int64_t>(static_cast<uint64_t>(t) + static_cast<uint64_t>(delta));
}

}  // namespace qvfl
