/*
 * Decodes the fields of a received settings block through adapters that hold only a pointer and a
 * size, so the owner must keep the block alive. All size checking happens in the constructors,
 * which run from the base class down and narrow the accepted sizes at each level. The getters then
 * read fixed offsets on every call, with no bounds test and no cached value, and rely on that
 * check.
 */
#include "com/RecvData.h"

#include "base/ModelCode.h"
#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "file/RemoteUnitBlock.h"

namespace quorvel::com {

using Block = quorvel::file::RemoteUnitBlock;

// ---------------------------------------------------------------- adapters

AdapterBaseR::AdapterBaseR(const uint8_t* block, size_t size)
    : m_block(size == 0 ? nullptr : block), m_size(block == nullptr ? 0 : size) {}
AdapterBaseR::~AdapterBaseR() = default;

Adapter766::Adapter766(const uint8_t* block, size_t size) : AdapterBaseR(block, size) {
  // The base constructor turns a null pointer or a zero size into the same empty state, so one
  // null test covers both. A double block passes too, and the getters use the same offsets for it.
  if (m_block == nullptr || (m_size != Block::kSize && m_size != 2 * Block::kSize))
    detail::ThrowSeriousError("Adapter766", 62);
}

uint32_t Adapter766::getSerial() const {
  return view().Serial();
}

uint32_t Adapter766::getModelCode() const {
  // Goes through the virtual getSerial, so a subclass that overrides the serial changes the model
  // code as well.
  return ToModelCode(getSerial());
}

uint8_t Adapter766::getChannelNibble() const {
  return byteAt(Block::kByte40) & 0x0F;
}

Bytes Adapter766::getBytes44() const {
  // The returned copy stays valid after the owner releases the block.
  return Bytes(m_block + Block::kBytes44, m_block + Block::kBytes44 + Block::kBytes44Size);
}

std::string Adapter766::getName() const {
  return view().NameToZero();
}

uint8_t Adapter766::getByte60() const {
  return byteAt(Block::kUnitNumber);
}

uint8_t Adapter766::getByte61Low5() const {
  return byteAt(Block::kByte61) & 0x1F;
}

uint8_t Adapter766::getSubType() const {
  return byteAt(Block::kSubType);
}

uint8_t Adapter766::getByte17() const {
  return byteAt(Block::kByte17);
}

uint8_t Adapter766::getByte63Bit0() const {
  return byteAt(Block::kFlags63) & 1;
}

uint8_t Adapter766::getByte63Bits1to3() const {
  // Shares its byte with getByte63Bit0: 0x0B gives 5 here and 1 there.
  return (byteAt(Block::kFlags63) >> 1) & 7;
}

uint8_t Adapter766::getByte42() const {
  return byteAt(Block::kChType1);
}

AdapterWKL764Recv::AdapterWKL764Recv(const uint8_t* block, size_t size) : Adapter766(block, size) {
  // A double block gets past the base constructor and is refused here with 65; other wrong sizes
  // have already failed there with 62.
  if (m_size != Block::kSize) detail::ThrowSeriousError("AdapterWKL764Recv", 65);
}

uint16_t AdapterWKL764Recv::getWord0() const {
  return wordAt(Block::kInterval);
}

uint64_t AdapterWKL764Recv::getDword2() const {
  return view().U64(Block::kFirstTime);
}

uint8_t AdapterWKL764Recv::getMode10() const {
  return byteAt(Block::kMode10);
}

uint8_t AdapterWKL764Recv::getMode11() const {
  return byteAt(Block::kMode11);
}

uint32_t AdapterWKL764Recv::getDword12() const {
  return dwordAt(Block::kSecondsToNow);
}

uint8_t AdapterWKL764Recv::getMode16() const {
  return byteAt(Block::kMode16);
}

int AdapterWKL764Recv::getTime18() const {
  return quorvel::file::MinutesTime(byteAt(Block::kTime18));
}

int AdapterWKL764Recv::judgeTime(int ch) const {
  return ch == 0 ? quorvel::file::MinutesTime(byteAt(Block::kJudgeTime1)) : 0;
}

int16_t AdapterWKL764Recv::lowerLimit(int ch) const {
  // The cast reads the stored word as signed, so 0xFFF6 becomes -10. Channels other than 0 answer
  // 0.
  return ch == 0 ? static_cast<int16_t>(wordAt(Block::kLowerLimit1)) : 0;
}

int16_t AdapterWKL764Recv::upperLimit(int ch) const {
  return ch == 0 ? static_cast<int16_t>(wordAt(Block::kUpperLimit1)) : 0;
}

bool AdapterWKL764Recv::enableLowerLimit(int ch) const {
  return ch == 0 && quorvel::file::LimitOn(wordAt(Block::kLowerLimit1), Block::kLowerLimitOff,
                                           wordAt(Block::kUpperLimit1));
}

bool AdapterWKL764Recv::enableUpperLimit(int ch) const {
  // Mirrors enableLowerLimit with the two limits swapped. Both pass the raw unsigned words, not
  // the signed values of lowerLimit and upperLimit.
  return ch == 0 && quorvel::file::LimitOn(wordAt(Block::kUpperLimit1), Block::kUpperLimitOff,
                                           wordAt(Block::kLowerLimit1));
}

uint8_t AdapterWKL764Recv::chType(int ch) const {
  return ch == 0 ? byteAt(Block::kChType1) : 0;
}

uint16_t AdapterWKL764Recv::getWord30() const {
  return wordAt(Block::kDataBytes);
}

uint16_t AdapterWKL764Recv::getWord32() const {
  return wordAt(Block::kWord32);
}

uint16_t AdapterWKL764Recv::getHalfWord32() const {
  // Integer division rounds down: 7 gives 3.
  return static_cast<uint16_t>(getWord32() / 2);
}

uint16_t AdapterWKL764Recv::getWord34() const {
  return wordAt(Block::kDataId);
}

}  // namespace quorvel::com
