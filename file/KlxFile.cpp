/*
 * Reads, writes and checks klx records. The number of bits set in the file header's mask decides
 * how many channels are read, and the digit count in each channel header decides how many sample
 * bytes follow it. Writing takes the same path in reverse and fills the samples up to a multiple
 * of 16 bytes. Neither read nor write calls validate, which is a separate step that ties mask,
 * counts and stored bytes together.
 */
#include "file/KlxFile.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "base/TextUtil.h"

namespace quorvel::file {

namespace {

// Shared by the setters and Validate, so the code alone does not tell which field was refused.
constexpr int32_t kRangeCode = 1300;

// The value (0 to 10^width - 1, checked by the callers) as `width` ASCII
// digits with leading zeros.
void SetDigits(FixedBytes<256>& h, size_t off, size_t width, int value) {
  // Fills from the right: value 60 in width 5 becomes 00060. Digits beyond the width would be lost
  // silently, hence the range checks in the callers.
  for (size_t i = width; i > 0; --i, value /= 10)
    h.bytes[off + i - 1] = static_cast<uint8_t>('0' + value % 10);
}

// The field's text up to its first NUL with blanks trimmed at both ends.
std::string FieldText(const FixedBytes<256>& h, size_t off, size_t size) {
  return Trim(h.Text(off, size), " ");
}

// Empty text is not a number here, so ParseDataCount has to handle an empty field before it asks.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <typename T, size_t N>
bool OneOf(T v, const T (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), v) != std::end(allowed);
}

// Rounds up to a multiple of 16: 10 gives 16, 16 stays 16 and 0 stays 0.
size_t PaddedLength(uint64_t sampleBytes) {
  return static_cast<size_t>((sampleBytes + 15) / 16 * 16);
}

}  // namespace

KlxHeader::KlxHeader() {
  bytes[254] = 0x0D;
  bytes[255] = 0x0A;
}

int KlxHeader::GetChannelCount() const {
  return std::popcount(U64(0));
}

void KlxHeader::SetChannel(int index) {
  Ensure(index >= 0 && index <= 63, kRangeCode);
  // The 64-bit one matters, because shifting a plain int cannot reach bit 63. Setting a bit twice
  // still counts as one channel: indexes 0 and 5 give mask 0x21 and a count of 2.
  SetU64(0, U64(0) | (uint64_t{1} << index));
}

KlxChHeader::KlxChHeader() {
  bytes[254] = 0x0D;
  bytes[255] = 0x0A;
}

void KlxChHeader::SetChannelNumber(int index) {
  // Index 98 is written as 99, the last number that fits two digits. Validate is narrower and
  // stops at index 63, the last bit of the mask.
  Ensure(index >= 0 && index <= 98, kRangeCode);
  SetDigits(*this, klx::kChNumber, 2, index + 1);
}

int KlxChHeader::GetChannelNumber() const {
  return std::atoi(FieldText(*this, klx::kChNumber, 2).c_str()) - 1;
}

void KlxChHeader::SetInterval(int seconds) {
  Ensure(seconds >= 1 && seconds <= 99999, kRangeCode);
  SetDigits(*this, klx::kInterval, 5, seconds);
}

void KlxChHeader::SetDataCount(int count) {
  Ensure(count >= 0 && count <= 99999, kRangeCode);
  SetDigits(*this, klx::kCount, 5, count);
}

// Lenient, as atoi stops at the first non-digit: 12x reads as 12 and a blank field as 0.
// ParseDataCount is the strict form, used before any samples are read.
int KlxChHeader::GetDataCount() const {
  return std::atoi(FieldText(*this, klx::kCount, 5).c_str());
}

bool KlxChHeader::ParseDataCount(int& count) const {
  std::string text = FieldText(*this, klx::kCount, 5);
  if (text.empty()) {
    count = 0;
    return true;
  }
  // On failure count keeps the value the caller had in it.
  if (!AllDigits(text)) return false;
  count = std::atoi(text.c_str());
  return true;
}

void KlxChHeader::SetSerial(uint32_t serial) {
  bytes[klx::kSerialTag] = 0xF1;
  SetU64(klx::kSerial, serial);
}

void KlxChHeader::SetName(const std::string& name) {
  Ensure(name.size() <= klx::kNameSize, kRangeCode);
  SetText(klx::kName, klx::kNameSize, name);
}

void KlxChHeader::SetTimeZone(const TimeZoneInfo& tz) {
  bytes[klx::kTimeZoneMark] = 'v';
  // The biases keep the sign they have in tz, whereas klz files store them negated.
  SetS16(klx::kBias, static_cast<int16_t>(tz.bias));
  SetS16(klx::kStandardBias, static_cast<int16_t>(tz.standardBias));
  SetS16(klx::kDaylightBias, static_cast<int16_t>(tz.daylightBias));
}

// Each table contains 0, so a binary field holding zero passes its list check. The text fields are
// stricter and must hold digits.
void KlxChHeader::Validate() const {
  static const uint32_t kLoggerTypes[] = {0,    80,   81,   82,   83,   84,   87,   88,   91,   92,
                                          93,   94,   95,   113,  114,  177,  178,  1079, 1080, 1096,
                                          1107, 1111, 1127, 1793, 1794, 4209, 4210, 8305, 8306};
  static const uint8_t kFlag[] = {0, 1, 255};
  static const uint8_t kSettingA[] = {0, 128, 255};
  static const uint8_t kSettingB[] = {0, 1, 2, 255};
  static const uint8_t kScaleFlag[] = {0, 1, 2};
  static const uint8_t kLimitUnit[] = {0, 'C', 'F', 'H', 'I', 'U'};
  static const uint8_t kFlag4[] = {0, 1};
  static const uint8_t kMark[] = {0, 'v'};
  static const uint8_t kChTypes[] = {0, 13, 14, 65, 67, 73, 85, 208, 209};

  std::string number = FieldText(*this, klx::kChNumber, 2);
  // The cast folds both bounds into one comparison: number 00 gives index -1, which becomes a huge
  // unsigned value and is refused.
  Ensure(AllDigits(number) && static_cast<unsigned>(GetChannelNumber()) <= 63u, kRangeCode);
  Ensure(OneOf(U32(klx::kLoggerType), kLoggerTypes), kRangeCode);
  Ensure(OneOf(U8(klx::kFlag1), kFlag), kRangeCode);
  Ensure(OneOf(U8(klx::kSettingA), kSettingA), kRangeCode);
  Ensure(OneOf(U8(klx::kSettingB), kSettingB), kRangeCode);
  Ensure(OneOf(U8(klx::kFlag2), kFlag), kRangeCode);
  Ensure(OneOf(U8(klx::kScaleFlag), kScaleFlag), kRangeCode);
  // A scale flag other than 0 is accepted only together with a non-zero scale word.
  Ensure(U8(klx::kScaleFlag) == 0 || U32(klx::kScaleWord) != 0, kRangeCode);
  Ensure(OneOf(U8(klx::kLimitUnit), kLimitUnit), kRangeCode);
  Ensure(OneOf(U8(klx::kFlag4), kFlag4), kRangeCode);
  Ensure(OneOf(U8(klx::kCurrentMark), kMark), kRangeCode);
  Ensure(AllDigits(FieldText(*this, klx::kInterval, 5)), kRangeCode);
  Ensure(OneOf(U8(klx::kChType), kChTypes), kRangeCode);
  Ensure(OneOf(U8(klx::kFlag3), kFlag), kRangeCode);
  std::string count = FieldText(*this, klx::kCount, 5);
  // An empty count fails here, although ParseDataCount reads it as 0.
  Ensure(AllDigits(count) && GetDataCount() < 100000, kRangeCode);
  Ensure(OneOf(U8(klx::kTimeZoneMark), kMark), kRangeCode);
}

void KlxCh::Read(std::istream& in) {
  static const char* const kHeaderWhere = "quorvel::file::KlxChHeader::Read";
  static const char* const kWhere = "quorvel::file::KlxCh::Read";
  Stuff::ReadBinary(in, 3210, header.bytes.size(), header.bytes.data(), kHeaderWhere);
  int n = 0;
  // A count that is not plain digits would size the sample read from
  // damaged bytes: the header counts as unreadable.
  if (!header.ParseDataCount(n)) throw Result{Result::kRead, 3210, kHeaderWhere};
  // Five digits limit n to 99999, so at most 199998 sample bytes are requested.
  uint64_t sampleBytes = 2 * static_cast<uint64_t>(n);
  size_t padded = PaddedLength(sampleBytes);
  // With a count of 0 neither samples nor filler follow, and the next channel header starts right
  // here.
  if (padded == 0) return;
  Stuff::ReadBinary(in, 3311, sampleBytes, data.Own(), kWhere);
  // Leaves the stream at the next channel header. With 5 samples, 10 bytes were read and 6 are
  // skipped.
  Stuff::SkipBinary(in, 3312, padded - static_cast<size_t>(sampleBytes), kWhere);
}

void KlxFile::write(std::ostream& out) {
  Stuff::WriteBinary(out, 2100, header.bytes);
  // Sixteen zeros are enough, as the filler is at most 15 bytes.
  static const uint8_t kZeros[16] = {};
  for (const KlxCh& ch : channels) {
    Stuff::WriteBinary(out, 3200, ch.header.bytes);
    if (ch.data.empty()) continue;
    Stuff::WriteBinary(out, 3300, ch.data);
    // The filler is sized from the header's count, not from ch.data, so the two must agree for the
    // next header to land on its boundary; validate checks that. The max keeps a negative count
    // from turning into a huge unsigned size.
    uint64_t sampleBytes = 2 * static_cast<uint64_t>(std::max(ch.header.GetDataCount(), 0));
    size_t padded = PaddedLength(sampleBytes);
    if (padded > sampleBytes)
      Stuff::WriteBinary(out, 3301, kZeros, padded - static_cast<size_t>(sampleBytes));
  }
}

void KlxFile::read(std::istream& in) {
  Stuff::ReadBinary(in, 2110, header.bytes.size(), header.bytes.data(), "quorvel::file::KlxHeader::Read");
  // Replaces channels left from an earlier read.
  channels.assign(static_cast<size_t>(header.GetChannelCount()), KlxCh{});
  for (KlxCh& ch : channels) ch.Read(in);
}

void KlxFile::validate() {
  // The mask is what tells read how many channels to expect, so it has to match the list.
  Ensure(header.GetChannelCount() == static_cast<int>(channels.size()), 2300);
  for (const KlxCh& ch : channels) {
    ch.header.Validate();
    Ensure(ch.data.size() == 2 * static_cast<uint64_t>(ch.header.GetDataCount()), 3300);
  }
}

bool KlxFile::hasData() const {
  return std::any_of(channels.begin(), channels.end(), [](const KlxCh& ch) { return !ch.data.empty(); });
}

}  // namespace quorvel::file
