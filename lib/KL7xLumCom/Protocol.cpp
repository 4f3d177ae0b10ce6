/*
 * Builds the request bytes of both logger protocols and takes their replies apart, working on the
 * caller's buffers and keeping no state between calls. A framed exchange runs through BuildFrame,
 * CheckReplyHead and ParseFramedData, with the sum of the head carried into the check of the data.
 * A legacy download instead threads one running sum from ParseLegacyHeader through AddToRunningSum
 * to CheckLegacyTotal. The settings functions lay out 64-byte request blocks; the 7s and 77i ones
 * also take over bytes of a header read beforehand, so that read has to come first.
 */
#include "lib/KL7xLumCom/Protocol.h"

#include <algorithm>
#include <cstring>

#include "lib/KL7xLumCom/State.h"

namespace quorvel::kl7x {
namespace {

// Copies `n` bytes of `from` at offset `src` to `to` at offset `dst`.
void Move(uint8_t* to, size_t dst, const uint8_t* from, size_t src, size_t n) {
  std::memcpy(to + dst, from + src, n);
}

// Keeps the low eight bits without a range check: 300 becomes 44 and -1 becomes 255.
uint8_t Low(int32_t v) {
  return static_cast<uint8_t>(v);
}

// A null text leaves the target bytes as they are: zero in a fresh block, the header's own text in
// a 77i block. Otherwise n bytes are read whatever the text's length, so the caller's buffer must
// hold them all.
void CopyText(uint8_t* to, const void* text, size_t n) {
  if (text) std::memcpy(to, text, n);
}

// Where the header bytes D stand in the 7s header record: `n` bytes from
// D `d` at record offset `rec`. The record is written from D and D read back
// from the record with the same table.
struct Field7s {
  uint8_t rec;
  uint8_t d;
  uint8_t n;
};
// The d ranges cover D0..D63 once each without a gap, and the rec ranges do not overlap, so
// writing a record and reading it back gives the same 64 bytes. Any change must keep both
// properties. Example: {11, 10, 4} puts D10..D13 at record bytes 11..14 and skips record byte 10.
constexpr Field7s k7sFields[] = {
    {0, 0, 2},   {2, 2, 8},   {11, 10, 4}, {15, 14, 4}, {20, 18, 14}, {35, 32, 4}, {40, 36, 2},
    {44, 38, 4}, {48, 42, 2}, {52, 44, 4}, {56, 48, 1}, {58, 49, 2},  {60, 51, 2}, {62, 53, 2},
    {64, 55, 1}, {65, 56, 2}, {68, 58, 2}, {70, 60, 2}, {72, 62, 1},  {73, 63, 1},
};

}  // namespace

// Adds in 32 bits and keeps the low 16, so the sum wraps at 65536. Passing an earlier result as
// start continues a sum over a second buffer, which is how head and data are checked as one.
uint16_t Sum16(const uint8_t* bytes, size_t n, uint16_t start) {
  uint32_t sum = start;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

size_t BuildFrame(uint8_t command, uint8_t sub, const uint8_t* data, size_t n, FrameBytes& frame) {
  // Longer data is cut to 64 bytes without an error, which keeps the frame within the fixed
  // buffer: 5 + 64 + 2 = 71 bytes.
  n = std::min(n, kMaxRequestData);
  frame[0] = kSoh;
  frame[1] = command;
  frame[2] = sub;
  PutLe16(frame.data() + 3, static_cast<uint32_t>(n));
  if (n > 0) {
    // Null data with a length sends that many zero bytes; the buffer arrives uninitialised, so
    // they must be written.
    if (data)
      std::memcpy(frame.data() + kHeadSize, data, n);
    else
      std::memset(frame.data() + kHeadSize, 0, n);
  }
  // The sum covers head and data, so it has to be computed last. Command 0x33 with sub-code 0 and
  // no data sums to 0x01 + 0x33 = 0x34 and gives a frame of 7 bytes.
  PutLe16(frame.data() + kHeadSize + n, Sum16(frame.data(), kHeadSize + n));
  return kHeadSize + n + 2;
}

std::vector<uint8_t> BuildFrame(uint8_t command, uint8_t sub, const uint8_t* data, size_t n) {
  FrameBytes frame;
  const size_t size = BuildFrame(command, sub, data, n, frame);
  return std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(size));
}

// The status is handed on without being judged, so a refusal by the logger still returns true here
// and is the caller's to test. On failure, status and length in out keep their former values.
bool CheckReplyHead(const uint8_t* head5, ReplyHead* out, ErrorRecord& error) {
  out->partialSum = Sum16(head5, kHeadSize);
  const uint16_t length = Le16(head5 + 3);
  if (length == 0 || head5[0] != kSoh) {
    error.AddFramed(kErrHead);
    return false;
  }
  out->status = head5[2];
  out->length = length;
  return true;
}

void Fill7sHeader(const uint8_t* d, uint8_t* r, bool usb) {
  // Bytes 72 and 73 come from the table; 74 and 75 are not written, and 76..79 only for USB, so
  // those keep what the caller had there.
  std::memset(r, 0, 72);
  for (const Field7s& f : k7sFields) Move(r, f.rec, d, f.d, f.n);
  if (usb) Move(r, 76, d, 14, 4);
}

std::array<uint8_t, 64> HeaderBytesOf7s(const uint8_t* r) {
  std::array<uint8_t, 64> d{};
  for (const Field7s& f : k7sFields) Move(d.data(), f.d, r, f.rec, f.n);
  return d;
}

// Not the 7s layout: D58 and D60, the words tested for recorded data, land at 64 and 66 here but
// at 68 and 70 there. D35 is not carried over, so this record cannot be turned back into the full
// header.
void FillW7Header(const uint8_t* h, uint8_t* r) {
  std::memset(r, 0, 70);
  Move(r, 0, h, 0, 2);
  Move(r, 2, h, 2, 4);
  Move(r, 6, h, 6, 4);
  Move(r, 11, h, 10, 4);
  Move(r, 15, h, 14, 4);
  Move(r, 20, h, 18, 4);
  Move(r, 24, h, 22, 4);
  Move(r, 28, h, 26, 4);
  Move(r, 32, h, 30, 2);
  Move(r, 35, h, 32, 3);  // h32..h34 to 35..37
  Move(r, 38, h, 36, 2);
  Move(r, 40, h, 38, 4);
  Move(r, 44, h, 42, 2);
  Move(r, 48, h, 44, 4);
  Move(r, 52, h, 48, 3);  // h48..h50 to 52..54
  Move(r, 56, h, 51, 2);
  Move(r, 58, h, 53, 2);
  Move(r, 60, h, 55, 3);  // h55..h57 to 60..62
  Move(r, 64, h, 58, 2);
  Move(r, 66, h, 60, 2);
  Move(r, 68, h, 62, 2);
}

bool ParseFramedData(const FramedCommand& c, const ReplyHead& head, const uint8_t* bytes, size_t available,
                     void* out, bool usb, ErrorRecord& error) {
  const size_t n = head.length;
  // A short buffer fails without a code in the error record. The two extra bytes are the sum,
  // which the code answer below also copies.
  if (!bytes || available < n + 2) return false;
  const uint8_t* d = bytes;
  // Starts from the head's partial sum because the logger's sum covers the head too.
  const bool sumOk = Sum16(d, n, head.partialSum) == Le16(d + n);
  // No return here: some commands hand over their data even when the sum is wrong, and the result
  // at the end still reports the failure.
  if (!sumOk) error.AddFramed(kErrSum);
  auto* o = static_cast<uint8_t*>(out);
  bool fits = true;
  switch (c.unpack) {
    case Unpack::kNone:
      break;
    case Unpack::kCopy:
      // Surplus data is accepted and ignored: with a size of 4, a 6-byte reply delivers its first
      // 4 bytes.
      fits = n >= c.size;
      if (fits && sumOk && o) std::memcpy(o, d, c.size);
      break;
    case Unpack::kCopyFirst:
      // The single memo byte comes first in its reply; the others are the
      // whole reply and must fit the output.
      if (c.code == cmd::kMemoReadByte.code) {
        if (o) o[0] = d[0];
      } else {
        fits = n <= c.size;
        if (fits && o) std::memcpy(o, d, n);
      }
      break;
    case Unpack::kCode:
      // d0..3, and for a longer reply d4..5 and from byte 6 on the rest of
      // the data with the two sum bytes: reply length + 4 bytes in all.
      fits = n >= 4 && n + 4 <= c.size;
      // With n = 6, o0..3 take d0..3, o4..5 take d4..5, and o6..9 take d4..7, of which d6..7 are
      // the sum: 10 bytes written. D4..5 thus appear twice. The size of 16 allows n up to 12.
      if (fits && o) {
        std::memcpy(o, d, 4);
        if (n > 4) {
          std::memcpy(o + 4, d + 4, 2);
          std::memcpy(o + 6, d + 4, n - 2);
        }
      }
      break;
    case Unpack::kHeader7s:
      fits = n >= kHeaderData;
      if (fits && sumOk && o) Fill7sHeader(d, o, usb);
      if (o && (Le16(o + 70) == 0 || Le16(o + 68) == 0)) error.AddFramed(kErrNoData);
      break;
    case Unpack::kHeaderW7:
      fits = n >= kHeaderData;
      if (fits && sumOk && o) FillW7Header(d, o);
      if (o && (Le16(o + 66) == 0 || Le16(o + 64) == 0)) error.AddFramed(kErrNoData);
      break;
    case Unpack::kEeprom:
      // The highest byte used is d[62], hence at least 63 data bytes. Output byte 1 is not
      // written.
      fits = n >= 63;
      if (fits && sumOk && o) {
        o[0] = d[22];
        std::memcpy(o + 2, d + 52, 2);
        o[4] = d[51];
        o[5] = d[54];
        o[6] = d[55];
        o[7] = d[62];
      }
      break;
  }
  return sumOk && fits;
}

// ---------------------------------------------------------------- legacy

bool LegacySumMatches(const uint8_t* bytes, size_t n) {
  const uint16_t sum = Sum16(bytes, n);
  // Refusing a zero sum keeps a buffer of nothing but zeros from passing as a valid reply.
  return sum != 0 && sum == Le16(bytes + n);
}

// Reads r[0..7], so the caller must have received at least that much. Bytes of now outside the
// chosen form keep their old values, and a failed check changes none.
bool ParseNowData(const uint8_t* r, bool usb, uint8_t* now, ErrorRecord& error) {
  if (!LegacySumMatches(r, 6)) {
    error.AddLegacy(kErrLegacyCheck);
    return false;
  }
  if (usb) {
    now[0] = r[0];
    now[1] = r[1];
  } else {
    now[0] = r[0];
    now[2] = r[2];
    now[3] = r[3];
  }
  return true;
}

bool ParseLegacyCode(const uint8_t* r, size_t n, bool usb, int16_t* code, ErrorRecord& error) {
  if (n < 2 || r[0] != legacy::kModelCode) {
    error.AddLegacy(kErrLegacyCode);
    return false;
  }
  uint16_t value = r[1];
  // On USB, r[1] = 0x34 and r[2] = 0x12 give 0x1234. The result is signed, so a value from 0x8000
  // up comes out negative.
  if (usb && n >= 3) value = static_cast<uint16_t>(r[1] | (r[2] << 8));
  *code = static_cast<int16_t>(value);
  return true;
}

// Unsigned 32-bit addition, so a download summed piece by piece gives the same total as in one
// pass, provided no piece is left out or added twice.
uint32_t AddToRunningSum(uint32_t sum, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return sum;
}

// The caller must supply at least 60 bytes, since r[58..59] are read whatever n says; n only sets
// how much enters the sum. Bytes that have no place in the record, such as r[10..17], still count
// towards it.
void ParseLegacyHeader(const uint8_t* r, size_t n, uint8_t* rec, uint32_t* runningSum, uint16_t* count,
                       ErrorRecord& error) {
  *runningSum = AddToRunningSum(*runningSum, r, n);
  std::memset(rec, 0, 44);
  Move(rec, 0, r, 0, 2);
  Move(rec, 2, r, 2, 4);
  Move(rec, 6, r, 6, 4);
  Move(rec, 11, r, 18, 4);
  Move(rec, 15, r, 22, 4);
  Move(rec, 19, r, 26, 4);
  Move(rec, 23, r, 30, 2);
  rec[26] = r[34];
  Move(rec, 28, r, 36, 2);
  Move(rec, 32, r, 38, 4);
  rec[36] = r[42];
  rec[37] = r[43];
  // The field holds the count plus two; a smaller value is no data, never a
  // count wrapped round to 65534.
  const uint16_t field = Le16(r + 58);
  *count = field > 2 ? static_cast<uint16_t>(field - 2) : 0;
  if (*count == 0) error.AddLegacy(kErrLegacyNoData);
  PutLe16(rec + 38, *count);
  PutLe16(rec + 40, *count);
}

// Call it once the header and all data bytes are in the running sum; the four total bytes
// themselves must not be added.
bool CheckLegacyTotal(const uint8_t* r4, uint32_t runningSum, ErrorRecord& error) {
  if (Le32(r4) == runningSum) return true;
  error.AddLegacy(kErrLegacyCheck);
  return false;
}

std::array<uint8_t, 64> LegacySettingsBlock(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                            int32_t a5, int32_t a6) {
  std::array<uint8_t, 64> b{};
  PutLe16(b.data(), static_cast<uint32_t>(a1));
  CopyText(b.data() + 2, a2, 8);
  CopyText(b.data() + 18, a3, 14);
  b[42] = Low(a4);
  b[43] = Low(a5);
  PutLe32(b.data() + 58, static_cast<uint32_t>(a6));
  // Must stay the last write, as it sums bytes 0..61 as they stand.
  PutLe16(b.data() + 62, Sum16(b.data(), 62));
  return b;
}

// ---------------------------------------------------------------- settings blocks

std::array<uint8_t, 64> W7SettingsBlock(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        uint32_t a11, int32_t a12) {
  // Unlike the 7s and 77i blocks, this one takes nothing from a header: positions without an
  // argument, such as 2..17, go out as zero.
  std::array<uint8_t, 64> b{};
  PutLe16(b.data(), static_cast<uint32_t>(a1));
  CopyText(b.data() + 18, a2, 14);
  b[32] = Low(a3);
  b[33] = Low(a4);
  b[42] = Low(a5);
  b[43] = Low(a6);
  b[48] = Low(a7);
  PutLe16(b.data() + 51, static_cast<uint32_t>(a9));
  PutLe16(b.data() + 53, static_cast<uint32_t>(a8));
  b[55] = Low(a10);
  b[56] = Low(a12);
  PutLe32(b.data() + 58, a11);
  return b;
}

std::array<uint8_t, 64> Settings7sBlock(const uint8_t* d, int32_t a1, const void* a2, const void* a3,
                                        int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                        int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13,
                                        int32_t a14, uint32_t a15) {
  std::array<uint8_t, 64> b{};
  PutLe16(b.data(), static_cast<uint32_t>(a1));
  CopyText(b.data() + 2, a2, 8);
  CopyText(b.data() + 18, a3, 14);
  // Bytes with no argument of their own (32, 34, 36..41, 44..47, 62 and 63) are taken from the
  // current header, so the logger gets back the values it reported. Bytes 10..17 stay zero.
  b[32] = d[32];
  b[33] = Low(a4);
  b[34] = d[34];
  b[35] = Low(a5);
  Move(b.data(), 36, d, 36, 6);  // D36..D41
  b[42] = Low(a6);
  b[43] = Low(a7);
  Move(b.data(), 44, d, 44, 4);
  b[48] = Low(a8);
  PutLe16(b.data() + 49, static_cast<uint32_t>(a9));
  PutLe16(b.data() + 51, static_cast<uint32_t>(a10));
  PutLe16(b.data() + 53, static_cast<uint32_t>(a11));
  b[55] = Low(a12);
  b[56] = Low(a13);
  b[57] = Low(a14);
  PutLe32(b.data() + 58, a15);
  b[62] = d[62];
  b[63] = d[63];
  return b;
}

std::array<uint8_t, 64> Settings77iBlock(const uint8_t* d, const Values77i& v, Variant77i variant,
                                         const Extra77i& extra) {
  std::array<uint8_t, 64> b{};
  // The whole header goes in first and the arguments overwrite it, so every position not set below
  // keeps the logger's current value. Copying later would undo the overlay.
  std::memcpy(b.data(), d, 64);
  PutLe16(b.data(), static_cast<uint32_t>(v.o1));
  CopyText(b.data() + 2, v.o2, 8);
  CopyText(b.data() + 18, v.o3, 14);
  b[34] = Low(v.o4);
  b[42] = Low(v.o5);
  b[43] = Low(v.o6);
  b[48] = Low(v.o7);
  PutLe16(b.data() + 49, static_cast<uint32_t>(v.o8));
  PutLe16(b.data() + 51, static_cast<uint32_t>(v.o9));
  PutLe16(b.data() + 53, static_cast<uint32_t>(v.o10));
  PutLe32(b.data() + 58, v.o11);
  b[55] = 1;
  b[57] = 0;
  // Runs after the shared values. Bytes 33, 35 and 44..46 stay as in the header unless the variant
  // sets them. Volt fills 44 and 45 from one 16-bit value, Pulse from two separate bytes.
  switch (variant) {
    case Variant77i::kBase:
      break;
    case Variant77i::kElectric:
      b[35] = Low(extra.byte35);
      break;
    case Variant77i::kVolt:
      b[35] = Low(extra.byte35);
      PutLe16(b.data() + 44, static_cast<uint32_t>(extra.word44));
      b[46] = Low(extra.byte46);
      break;
    case Variant77i::kPulse:
      b[33] = Low(extra.byte33);
      b[44] = Low(extra.byte44);
      b[45] = Low(extra.byte45);
      b[46] = Low(extra.byte46);
      break;
  }
  return b;
}

// Stores the pointers a2 and a3, not the texts, so both buffers must stay valid until
// Start77iBlock has built the block.
Start77i Base77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                 int32_t a8, int32_t a9, int32_t a10, uint32_t a11) {
  return {{a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11}, Variant77i::kBase, {}};
}

Start77i Electric77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6,
                     int32_t a7, int32_t a8, int32_t a9, int32_t a10, uint32_t a11, int32_t a12) {
  Start77i s = Base77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
  s.variant = Variant77i::kElectric;
  s.extra.byte35 = a12;
  return s;
}

Start77i Volt77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                 int32_t a8, int32_t a9, int32_t a10, uint32_t a11, int32_t a12, int32_t a13, int32_t a14) {
  Start77i s = Base77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11);
  s.variant = Variant77i::kVolt;
  s.extra.byte35 = a12;
  s.extra.word44 = a13;
  s.extra.byte46 = a14;
  return s;
}

Start77i Pulse77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                  int32_t a8, int32_t a9, int32_t a10, int32_t a11, uint32_t a12, int32_t a13, int32_t a14,
                  int32_t a15) {
  // Skips a4, which moves the later arguments down by one: a5 becomes o4 and reaches byte 34,
  // where the other variants send their a4.
  Start77i s = Base77i(a1, a2, a3, a5, a6, a7, a8, a9, a10, a11, a12);
  s.variant = Variant77i::kPulse;
  s.extra.byte33 = a4;
  s.extra.byte44 = a13;
  s.extra.byte45 = a14;
  s.extra.byte46 = a15;
  return s;
}

std::array<uint8_t, 64> Start77iBlock(const uint8_t* rec80, const Start77i& start) {
  // Rebuilds D0..D63 from the record's first 74 bytes, so the caller need not keep the raw header;
  // the USB copy at 76..79 plays no part.
  const auto d = HeaderBytesOf7s(rec80);
  return Settings77iBlock(d.data(), start.values, start.variant, start.extra);
}

}  // namespace quorvel::kl7x
