/*
 * Decodes single values from a remote unit's settings block, where they sit at fixed offsets. The
 * constructor keeps its own copy of the block, and the getters read it anew on each call through a
 * short-lived view, so there is no cached state to keep in step. Variants differ through a few
 * virtual hooks (the channel count, the time rule, the limit getters), which lets shared getters
 * and checks serve several layouts. A getter that takes a channel relies on the channel check
 * before it reads.
 */
#include "com/records/RecvData.h"

#include "base/ModelTable.h"
#include "file/RemoteUnitBlock.h"

#include <string>

namespace quorvel::com::settings {

using Block = quorvel::file::RemoteUnitBlock;

RecvData_RemoteUnit::RecvData_RemoteUnit(Bytes block) : m_block(std::move(block)) {}

RecvData_RemoteUnit::~RecvData_RemoteUnit() = default;

uint32_t RecvData_RemoteUnit::getSerial() const {
  return view().Serial();
}

uint32_t RecvData_RemoteUnit::getModelCode() const {
  // Missing bytes read as zero, so without this test a cut-off serial or sub-type would still be
  // turned into a model code.
  if (m_block.size() < Block::kSize) return 0;
  return ToModelCodeWithSubType(getSerial(), getSubType());
}

uint8_t RecvData_RemoteUnit::getChannelNibble() const {
  return byteAt(Block::kByte40) & 0x0F;
}

Bytes RecvData_RemoteUnit::getBytes44() const {
  const std::string bytes = view().Field(Block::kBytes44, Block::kBytes44Size, false);
  return Bytes(bytes.begin(), bytes.end());
}

std::string RecvData_RemoteUnit::getName() const {
  return view().NameTrimmed();
}

uint8_t RecvData_RemoteUnit::getByte60() const {
  return byteAt(Block::kUnitNumber);
}

uint8_t RecvData_RemoteUnit::getByte61Low5() const {
  return byteAt(Block::kByte61) & 0x1F;
}

uint8_t RecvData_RemoteUnit::getSubType() const {
  // The light-sensor variant stores 0xA4 (164) here but is reported as 166. A block holding 0xA4
  // without the marks in byte 28 keeps 164.
  return isLx() ? Block::kSubTypeLuxUnit : byteAt(Block::kSubType);
}

bool RecvData_RemoteUnit::isLx() const {
  return view().IsLux();
}

uint8_t RecvData_RemoteUnit::getByte63Bit0() const {
  return byteAt(Block::kFlags63) & 1;
}

uint8_t RecvData_RemoteUnit::getByte63Bits1to3() const {
  // Shifts before masking: 0x0B gives 5, and bit 0 stays with getByte63Bit0.
  return (byteAt(Block::kFlags63) >> 1) & 7;
}

// ---------------------------------------------------------------------------

void RecvData_WKL764B::checkChannel(int ch, const char* name) const {
  // The count is virtual, so the same test allows channel 0 alone here and channels 0 and 1 in the
  // two-channel class.
  if (ch < 0 || ch >= channelCount()) throw IllegalChannel(std::string(name) + ".ch");
}

// Both getTime18 and judgeTime decode through this hook, so an override changes the two together.
int RecvData_WKL764B::timeRule(uint8_t b) const {
  return quorvel::file::MinutesTime(b);
}

uint8_t RecvData_WKL764B::chType(int ch) const {
  checkChannel(ch, "chType");
  return byteAt(Block::kChType1);
}

uint16_t RecvData_WKL764B::getWord0() const {
  return word(Block::kInterval);
}

uint32_t RecvData_WKL764B::getDword2() const {
  return dword(Block::kFirstTime);
}

int RecvData_WKL764B::getMode10() const {
  // Stored values move up by one, which leaves 0 free to mean a value not known here.
  switch (byteAt(Block::kMode10)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 0;
  }
}

int RecvData_WKL764B::getMode11() const {
  return (byteAt(Block::kMode11) & 0x80) ? 2 : 1;
}

uint32_t RecvData_WKL764B::getDword12() const {
  return dword(Block::kSecondsToNow);
}

int RecvData_WKL764B::getMode16() const {
  return (byteAt(Block::kMode16) & 0x01) ? 2 : 1;
}

int RecvData_WKL764B::getTime18() const {
  return timeRule(byteAt(Block::kTime18));
}

int RecvData_WKL764B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeRule(byteAt(Block::kJudgeTime1));
}

int16_t RecvData_WKL764B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  // The cast gives the word its sign: 0xFFF6 reads as -10.
  return static_cast<int16_t>(word(Block::kLowerLimit1));
}

int16_t RecvData_WKL764B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return static_cast<int16_t>(word(Block::kUpperLimit1));
}

bool RecvData_WKL764B::enableLowerLimit(int ch) const {
  checkChannel(ch, "enableLowerLimit");
  // The limits come from the virtual getters, so the two-channel class gets its own offsets
  // without overriding this. The casts restore the raw 16 bits.
  return quorvel::file::LimitOn(static_cast<uint16_t>(lowerLimit(ch)), Block::kLowerLimitOff,
                                static_cast<uint16_t>(upperLimit(ch)));
}

bool RecvData_WKL764B::enableUpperLimit(int ch) const {
  checkChannel(ch, "enableUpperLimit");
  return quorvel::file::LimitOn(static_cast<uint16_t>(upperLimit(ch)), Block::kUpperLimitOff,
                                static_cast<uint16_t>(lowerLimit(ch)));
}

uint16_t RecvData_WKL764B::getWord30() const {
  return word(Block::kDataBytes);
}

uint16_t RecvData_WKL764B::getWord32() const {
  return word(Block::kWord32);
}

uint16_t RecvData_WKL764B::getWord34() const {
  return word(Block::kDataId);
}

// ---------------------------------------------------------------------------

uint8_t RecvData_WKL769B::chType(int ch) const {
  checkChannel(ch, "chType");
  // The check above also bounds the index into the offset table.
  return byteAt(Block::kChType[ch]);
}

int RecvData_WKL769B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeRule(byteAt(Block::kJudgeTime[ch]));
}

int16_t RecvData_WKL769B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  return static_cast<int16_t>(word(Block::kLowerLimit[ch]));
}

int16_t RecvData_WKL769B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return static_cast<int16_t>(word(Block::kUpperLimit[ch]));
}

// ---------------------------------------------------------------------------

int RecvData_WKL767B::timeRule(uint8_t b) const {
  return quorvel::file::MarkedTime(b);
}

bool RecvData_WKL767B::enableLowerLimit(int ch) const {
  checkChannel(ch, "enableLowerLimit");
  // Here two bits of one byte decide, 0x01 for the lower and 0x02 for the upper limit, whatever
  // the limit words hold.
  return (byteAt(Block::kLimitSwitches) & 0x01) != 0;
}

bool RecvData_WKL767B::enableUpperLimit(int ch) const {
  checkChannel(ch, "enableUpperLimit");
  return (byteAt(Block::kLimitSwitches) & 0x02) != 0;
}

uint8_t RecvData_WKL767B::getBit41x4() const {
  return (byteAt(Block::kByte41) >> 4) & 1;
}

uint8_t RecvData_WKL767B::getNibble41() const {
  return byteAt(Block::kByte41) & 0x0F;
}

uint8_t RecvData_WKL767BLx::chType(int ch) const {
  if (isLx()) return 154;
  return RecvData_WKL767B::chType(ch);
}

int RecvData_WKL767BPt::getSensorKind() const {
  // Uses bits 1 to 3 of the byte whose bit 0 getMode16 reads: 0x02 gives 1 and so 6.
  switch ((byteAt(Block::kMode16) >> 1) & 7) {
    case 0:
      return 5;
    case 1:
      return 6;
    default:
      return 7;
  }
}

int RecvData_WKL767BTC::getSensorKind() const {
  const int kind = (byteAt(Block::kMode16) >> 1) & 7;
  // Kinds 0 to 4 pass through; 5 and 6 join 7, so 0x0A, which holds 5, gives 7.
  return kind <= 4 ? kind : 7;
}

}  // namespace quorvel::com::settings
