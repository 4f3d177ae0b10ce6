// Command exports of the serial collector library: logger commands, the
// collector's own commands and the remote-unit commands. Each sends one
// request (opening the port with the wake byte when none is open), receives
// the reply with one of the link's procedures, stores the result in the
// receive record and closes the port unless the command keeps it open.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "lib/collector/LinkClock.h"
#include "lib/collector/LocalTime.h"
#include "lib/collector/RecordParse.h"
#include "lib/collector/SerialLink.h"
#include "lib/collector/WKL73C_01_DLL.h"

namespace rec = wkl73c_rec;
using namespace quorvel::collector;

namespace {

using Store1 = std::function<void(const uint8_t* data)>;
using Store2 = std::function<void(const uint8_t* data, int32_t length)>;

uint8_t* R() {
  return Link().record.bytes;
}

// A one-phase command: the reply is `length` bytes long (data: length - 7).
int32_t One(const Request& q, int32_t length, bool keep, const Store1& store = nullptr,
            bool monitor = false) {
  auto& link = Link();
  const bool ok = link.Send(q) && link.OnePhase(q.code, length, monitor);
  if (ok && store) store(link.OneData());
  link.Finish(keep);
  return ok ? 1 : 0;
}

// A two-phase command. The reply must carry at least `need` data bytes.
int32_t Two(const Request& q, bool keep, int32_t need = 0, const Store2& store = nullptr,
            int32_t secondProfile = 0) {
  auto& link = Link();
  bool ok = link.Send(q) && link.TwoPhase(q.code, secondProfile);
  if (ok && link.TwoLength() < need) {
    link.errState = kErrNotAcknowledged;  // too little data for the fields it fills
    ok = false;
  }
  if (ok && store) store(link.TwoData(), link.TwoLength());
  link.Finish(keep);
  return ok ? 1 : 0;
}

// A reply whose status 0x09 (the logger is recording) refuses a header write.
int32_t OneHeaderWrite(const Request& q) {
  auto& link = Link();
  bool ok = link.Send(q) && link.OnePhase(q.code, 11);
  if (!ok && link.errState == kErrNotAcknowledged && link.bufferA[2] == 0x09) link.errState = kErrRecording;
  link.Finish(false);
  return ok ? 1 : 0;
}

Request PassThrough(Request q) {
  q.passThrough = true;
  return q;
}

uint8_t Low(int32_t v) {
  return static_cast<uint8_t>(v);
}

// Makes the data buffer for a download of `count` bytes, in whole 1024-byte blocks.
void MakeBlockBuffer(uint32_t count) {
  PutLe32(R() + rec::kByteCount, count);
  Link().SetDataBuffer((count + 1023u) / 1024u * 1024u);
}

// Copies `length` bytes of reply data into block `block` of the data buffer;
// false (-111) when there is no buffer or the block would reach past it.
bool FitsDataBuffer(int32_t length, int32_t block) {
  const auto& record = Link().record;
  if (!record.dataBuffer || length < 0 || block < 0) return false;
  const uint64_t end = static_cast<uint64_t>(block) * 1024u + static_cast<uint64_t>(length);
  return end <= record.dataBufferSize;
}

void StoreBlock(const uint8_t* data, int32_t length, int32_t block) {
  std::memcpy(Link().record.dataBuffer + static_cast<size_t>(block) * 1024u, data, length);
}

// Replaces a list the record refers to with `count` entries of `size` bytes.
void ReplaceList(uint8_t** list, const uint8_t* data, uint32_t count, uint32_t size) {
  std::free(*list);
  *list = nullptr;
  if (count == 0) return;
  *list = static_cast<uint8_t*>(std::calloc(count, size));
  if (*list) std::memcpy(*list, data, static_cast<size_t>(count) * size);
}

// The recording block of Common_RecStart and Common_RecStart2, sent as four
// 16-byte frames; stops at the first frame that fails.
int32_t SendRecordingBlock(const uint8_t block[64]) {
  auto& link = Link();
  bool ok = true;
  for (uint8_t sub = 0; sub < 4 && ok; ++sub) {
    const Request q = MakeRequestLen(0x12, sub, 16, block + 16 * sub);
    ok = link.Send(q) && link.OnePhase(0x12, 11);
  }
  link.Finish(false);
  return ok ? 1 : 0;
}

// The second reply of a remote-unit command, awaited without sending.
bool SecondOne(uint8_t code, int32_t length) {
  return Link().OnePhase(code, length);
}

}  // namespace

extern "C" {

// ---- Logger commands ----

int32_t W7RecStart(void) {
  return One(MakeRequest(0x30), 11, false);
}

int32_t W7RevRecStart(uint32_t t) {
  return One(MakeRequest(0x31, 0, {Low(t), Low(t >> 8), static_cast<uint8_t>(((t >> 16) & 0x0F) << 4), 0}),
             11, false);
}

int32_t W7RecStop(void) {
  return One(MakeRequest(0x32), 11, false);
}

int32_t W7CrntDataGet(void) {
  return One(MakeRequest(0x33), 9, false,
             [](const uint8_t* d) { std::memcpy(R() + rec::kCurrentReading, d, 2); });
}

int32_t W7GetCrtData(void) {
  return Two(MakeRequest(0x33), false, 4, [](const uint8_t* d, int32_t) {
    std::memcpy(R() + rec::kCurrent1, d, 2);
    std::memcpy(R() + rec::kCurrent2, d + 2, 2);
  });
}

int32_t W7GetDataCount(void) {
  return One(MakeRequest(0x34), 9, false, [](const uint8_t* d) { std::memcpy(R() + rec::kByteCount, d, 2); });
}

int32_t W77iMachineCodeGet(int32_t sub) {
  return Two(MakeRequest(0x35, Low(sub)), false, 2, [](const uint8_t* d, int32_t n) {
    R()[rec::kModelCode] = d[0];
    R()[rec::kModelCode + 1] = d[1];
    if (n > 4) R()[rec::kModelCode + 2] = d[4];
    if (n > 5) R()[rec::kModelCode + 3] = d[5];
  });
}

int32_t W7MachineCodeGet(void) {
  return W77iMachineCodeGet(1);
}

int32_t W7MachineNameGet(void) {
  return Two(MakeRequest(0x36), false, 0, [](const uint8_t* d, int32_t n) {
    // The field holds 256 bytes: a longer name is cut to 255 and a zero.
    const int32_t kept = std::min(n, 255);
    std::memcpy(R() + rec::kLoggerName, d, kept);
    R()[rec::kLoggerName + kept] = 0;
  });
}

int32_t W7UnitSet(int32_t unit) {
  return One(MakeRequest(0x37, 0, {Low(unit)}), 11, false);
}

int32_t WKLDisplayChange(int32_t selection) {
  return One(MakeRequest(0x38, 0, {Low(selection)}), 11, false);
}

int32_t W78PT_SelectSensor(int32_t selection) __attribute__((alias("WKLDisplayChange")));

int32_t W7DataSetStart(uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5, uint8_t a6,
                       uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11, uint16_t a12,
                       uint16_t a13, uint8_t a14, uint32_t a15, uint8_t a16, uint8_t a17) {
  uint8_t block[64];
  SettingsBlock(block, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17);
  return One(MakeRequestLen(0x3D, 0, 64, block), 11, false);
}

int32_t DataSetStart_KL77i(const uint8_t* block64) {
  if (!block64) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return One(MakeRequestLen(0x3D, 0, 64, block64), 11, false);
}

int32_t W7DataSetStart_KL7S(uint16_t a1, const char* a2, const char* a3, uint8_t a4, uint8_t a5, uint8_t a6,
                            uint8_t a7, uint8_t a8, uint16_t a9, uint16_t a10, uint16_t a11, uint8_t a12,
                            uint8_t a13, uint8_t a14, uint32_t a15) {
  uint32_t count = 0;
  if (!W7InitDataGet(&count, 0)) {
    Link().Finish(false);
    return 0;
  }
  uint8_t block[64];
  std::memcpy(block, R() + rec::kRawHeader, 64);
  PutKL7SSettings(block, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  return One(MakeRequestLen(0x3D, 0, 64, block), 11, false);
}

int32_t W7ComReq(uint16_t v) {
  return One(MakeRequest(0x3E, 0, {Low(v >> 8), Low(v)}), 11, false);
}

int32_t W7ComCancel(void) {
  return One(MakeRequest(0x3F), 11, false);
}

int32_t W7InitDataGet(uint32_t* count, int32_t kind) {
  auto& link = Link();
  uint32_t wanted = count ? *count : 0;
  const uint8_t code = kind == 0 ? 0x40 : kind == 1 ? 0x44 : 0x00;
  const Request q = MakeRequest(code, 0, {Low(wanted), Low(wanted >> 8)});
  const bool ok = link.Send(q) && link.OnePhase(code, 71);
  if (ok) {
    // Filled only from a reply that passed its checks.
    const uint8_t* h = link.OneData();
    std::memcpy(R() + rec::kRawHeader, h, 64);
    ParseLoggerHeader(R(), rec::kLoggerHeader, h);
    const uint16_t recorded = Le16(h + 60);
    if (wanted == 0 || wanted > recorded) wanted = recorded;
    if (count) *count = wanted;
    MakeBlockBuffer(wanted);
  }
  link.Finish(true);
  return ok ? 1 : 0;
}

// The block reads close the port after each block, so every block opens it
// again with the wake byte (only the download start keeps it open).
int32_t W7DataGet1(int32_t length, int32_t block, int32_t again, uint8_t* status) {
  auto& link = Link();
  if (!FitsDataBuffer(length, block) || length + 7 > kReplyBufferSize) {
    link.errState = kErrNotAcknowledged;
    link.Finish(false);
    return 0;
  }
  const bool ok = link.Send(MakeRequest(0x41, again ? 0x15 : 0x06)) && link.OnePhase(0x41, length + 7);
  if (ok) {
    if (status) *status = link.bufferA[2];
    StoreBlock(link.OneData(), length, block);
  }
  link.Finish(false);
  return ok ? 1 : 0;
}

int32_t W7DataGetEvent(int32_t block, int32_t again) {
  auto& link = Link();
  bool ok = link.Send(MakeRequest(0x41, again ? 0x15 : 0x06)) && link.Event(0x41);
  if (ok && !FitsDataBuffer(link.TwoLength(), block)) {
    link.errState = kErrNotAcknowledged;
    ok = false;
  }
  if (ok) StoreBlock(link.TwoData(), link.TwoLength(), block);
  link.Finish(false);
  return ok ? 1 : 0;
}

int32_t W7DataGet2(int32_t length, int32_t block, int32_t again) {
  auto& link = Link();
  if (!FitsDataBuffer(length, block) || length + 7 > kReplyBufferSize) {
    link.errState = kErrNotAcknowledged;
    link.Finish(false);
    return 0;
  }
  const bool ok = link.Send(MakeRequest(0x45, again ? 0x15 : 0x06)) && link.OnePhase(0x45, length + 7);
  if (ok) StoreBlock(link.OneData(), length, block);
  link.Finish(false);
  return ok ? 1 : 0;
}

int32_t W7HeaderWriteReq(void) {
  return One(MakeRequest(0x50), 11, false);
}

int32_t W7HeaderSetByte(int32_t index, int32_t value) {
  return OneHeaderWrite(MakeRequest(0x52, 0, {Low(index), 0, Low(value)}));
}

int32_t W7HeaderGetByte(int32_t index) {
  return One(MakeRequest(0x53, 0, {Low(index)}), 9, false, [](const uint8_t* d) {
    R()[rec::kHeaderByte] = d[0];
  });
}

int32_t W7WriteSetTable(const uint8_t* block64) {
  if (!block64) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return One(MakeRequestLen(0x54, 0, 64, block64), 11, false);
}

int32_t W7HeaderGetAll(void) {
  return One(MakeRequest(0x55), 71, false, [](const uint8_t* d) {
    Link().ClearRecord();
    std::memcpy(R() + rec::kRawHeader, d, 64);
    ParseLoggerHeader(R(), rec::kLoggerHeader, d);
  });
}

int32_t W7MemoSetAll(const uint8_t* memo64) {
  if (!memo64) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return One(MakeRequestLen(0x58, 0, 64, memo64), 11, false);
}

int32_t W7MemoGetAll(void) {
  return One(MakeRequest(0x59), 71, false, [](const uint8_t* d) {
    Link().ClearRecord();
    std::memcpy(R() + rec::kMemo, d, 64);
  });
}

int32_t W7iSetUserMemo(int32_t index, int32_t value) {
  return Two(MakeRequest(0x5A, 0, {Low(index), 0, Low(value)}), false);
}

int32_t W7iGetUserMemo(int32_t index) {
  return Two(MakeRequest(0x5B, 0, {Low(index)}), false, 1, [](const uint8_t* d, int32_t) {
    R()[rec::kUserMemoByte] = d[0];
  });
}

int32_t W7iSetUserMemoAll(const uint8_t* memo64) {
  if (!memo64) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return Two(MakeRequestLen(0x5C, 0, 64, memo64), false);
}

int32_t W7iGetUserMemoAll(void) {
  return Two(MakeRequest(0x5D), false, 64,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kUserMemo, d, 64); });
}

int32_t W77iAplMemoSetAll(const uint8_t* memo64) {
  if (!memo64) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return One(MakeRequestLen(0x6B, 0, 64, memo64), 11, false);
}

int32_t W77iAplMemoGetAll(void) {
  return One(MakeRequest(0x6C), 71, false, [](const uint8_t* d) {
    Link().ClearRecord();
    std::memcpy(R() + rec::kAplMemo, d, 64);
  });
}

int32_t W7iGetSecID(void) {
  return Two(MakeRequest(0x74), false, 2, [](const uint8_t* d, int32_t) {
    R()[rec::kSecId] = d[0];
    R()[rec::kSecId + 1] = d[1];
  });
}

int32_t W7iSetSecID(int32_t sub, uint32_t id) {
  return Two(MakeRequest(0x75, Low(sub), {Low(id), Low(id >> 8), Low(id >> 16), Low(id >> 24)}), false);
}

int32_t W7iCertifcSecID(int32_t sub, uint32_t id) {
  return Two(MakeRequest(0x76, Low(sub), {Low(id), Low(id >> 8), Low(id >> 16), Low(id >> 24)}), false);
}

int32_t W7iSetIrDA(int32_t enable) {
  return Two(MakeRequest(0x77, 0, {Low(enable)}), false);
}

int32_t W7iGetIrDA(void) {
  return Two(MakeRequest(0x77, 0, {0x80}), false, 1, [](const uint8_t* d, int32_t) {
    R()[rec::kIrDA] = d[0];
  });
}

int32_t W7iGetEEPROM(void) {
  return Two(MakeRequest(0x78), false, 63, [](const uint8_t* d, int32_t) {
    R()[rec::kIrDA] = d[22];
    std::memcpy(R() + rec::kEepromCheck52, d + 52, 2);
    R()[rec::kEepromCheck52 + 2] = d[51];
    R()[rec::kEepromCheck52 + 3] = d[54];
    R()[rec::kEepromCheck52 + 4] = d[55];
    R()[rec::kEepromCheck52 + 5] = d[62];
  });
}

int32_t W77iSetAdj(uint32_t a, uint16_t b, uint16_t c, uint16_t d, uint16_t e) {
  uint8_t data[12];
  PutLe32(data, a);
  PutLe16(data + 4, b);
  PutLe16(data + 6, c);
  PutLe16(data + 8, d);
  PutLe16(data + 10, e);
  return Two(MakeRequestLen(0x79, 0, 12, data), false, 0, nullptr, 12);
}

int32_t W77iGetAdj(void) {
  return Two(MakeRequest(0x7A), false, 12,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kAdjustment, d, 12); });
}

int32_t W77iSetAdjHist(const uint8_t* entry40, int32_t index) {
  if (!entry40) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return Two(MakeRequestLen(0x7B, Low(index), 40, entry40), false, 0, nullptr, 12);
}

int32_t W77iGetAdjHist(int32_t index) {
  return Two(MakeRequest(0x7C, Low(index)), false, 40,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kAdjustHistory, d, 40); });
}

int32_t W77iSetSensor(int32_t a, int32_t value) {
  return One(MakeRequest(0x7E, 0, {Low(a), Low(value)}), 11, false);
}

int32_t W77iGetSensor(void) {
  return Two(MakeRequest(0x7F), false, 4, [](const uint8_t* d, int32_t) {
    R()[rec::kSensor] = d[2];
    R()[rec::kSensor + 2] = d[3];
  });
}

int32_t W7iGetEEPROMTest(uint16_t value) {
  return Two(MakeRequest(0x87, 0, {Low(value), Low(value >> 8)}), false, 1, [](const uint8_t* d, int32_t) {
    R()[rec::kEepromTest] = d[0];
  });
}

int32_t W77iSetEEPROM(const uint8_t* block46) {
  if (!block46) {
    Link().errState = kErrNotAcknowledged;
    return 0;
  }
  return Two(PassThrough(MakeRequestLen(0x8C, 0, 46, block46)), false);
}

int32_t W77iGetEEPROM(void) {
  return Two(PassThrough(MakeRequest(0x8D)), false, 46,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kEepromBlock, d, 46); });
}

int32_t W77iSetCheckMode_ON(void) {
  return Two(PassThrough(MakeRequest(0x70, 0, {0x00, 0x04, 0x02, 0x04})), false);
}

int32_t W77iSetCheckMode_OFF(void) {
  return Two(PassThrough(MakeRequest(0x71)), false);
}

int32_t W77iGetCode_Test(void) {
  return Two(PassThrough(MakeRequest(0x35)), false);
}

int32_t W77iInitSensorSettings(void) {
  return Two(MakeRequest(0xC4, 0, {0x00, 0x04, 0x07, 0x05}), false);
}

int32_t W77iInitPulseSensorSettings(void) {
  return Two(MakeRequest(0xC4, 0xB5, {0x00, 0x04, 0x07, 0x05}), false);
}

int32_t W7SRNumberGet(void) {
  return Two(MakeRequest(0xB3), false, 4,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kSerialNumber, d, 4); });
}

int32_t W7ChgSpeed(int32_t code) {
  return One(MakeRequest(0xE0, 0, {Low(code)}), 11, false);
}

int32_t W7ClearArmTime(void) {
  return One(MakeRequest(0xE1), 11, false);
}

int32_t W7GetArmTime(void) {
  return Two(MakeRequest(0xE2), false, 4,
             [](const uint8_t* d, int32_t) { std::memcpy(R() + rec::kAlarmTime, d, 4); });
}

// ---- Collector commands ----

int32_t MachineCodeGet(void) {
  return One(MakeRequest(0x25), 11, false, [](const uint8_t* d) {
    R()[rec::kModelCode] = d[0];
    R()[rec::kModelCode + 1] = d[1];
    R()[rec::kMonitorOrCode2] = d[2];
    R()[rec::kCollectorByte3] = d[3];
  });
}

int32_t ReqCommand(uint16_t v) {
  const uint8_t data[2] = {Low(v >> 8), Low(v)};
  return One(MakeRequestLen(0x1E, 0, 2, data), 11, false);
}

int32_t MemoCheck(int32_t sub, const uint8_t* bytes8) {
  if (sub == 0) {
    uint8_t data[8] = {};
    if (bytes8) std::memcpy(data, bytes8, 8);
    return One(MakeRequestLen(0x6A, 0, 8, data), 11, false);
  }
  if (sub == 1) {
    return One(MakeRequest(0x6A, 1), 16, false, [](const uint8_t* d) {
      std::memcpy(R() + rec::kMemoCheck, d, 4);
      std::memcpy(R() + rec::kMemoCheck + 4, d + 4, 4);
      R()[rec::kMemoCheck + 8] = d[8];
    });
  }
  // No other sub has a reply: refused without sending.
  Link().errState = kErrNotAcknowledged;
  return 0;
}

int32_t TimeSet2(uint16_t v, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
  const uint8_t data[8] = {Low(v), Low(v >> 8), b1, b2, b3, b4, b5, 0};
  return One(MakeRequestLen(0x69, 0, 8, data), 11, false);
}

int32_t TimeSetEng(uint16_t v, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint32_t w) {
  uint8_t data[12] = {Low(v), Low(v >> 8), b1, b2, b3, b4, b5, 0};
  PutLe32(data + 8, w);
  return One(MakeRequestLen(0x69, 0, 12, data), 11, false);
}

int32_t PowerSet(int32_t v) {
  return One(MakeRequest(0x9A, 0, {Low(v)}), 11, false);
}

int32_t CheckModeSet(int32_t v) {
  return One(MakeRequest(0x70, 0, {Low(v), 0, 0x26, 4}), 11, true);
}

int32_t GroupListGet(int32_t keep) {
  return Two(MakeRequest(0x6E), keep != 0, 0, [](const uint8_t* d, int32_t n) {
    const uint32_t count = static_cast<uint32_t>(n) / 9u;
    PutLe16(R() + rec::kGroupCount, count);
    ReplaceList(&Link().record.groupList, d, count, 9);
  });
}

int32_t MachineListGet(int32_t group, int32_t keep) {
  return Two(MakeRequest(0x6F, 0, {Low(group)}), keep != 0, 0, [](const uint8_t* d, int32_t n) {
    const uint32_t count = static_cast<uint32_t>(n) / 9u;
    PutLe16(R() + rec::kMachineCount, count);
    ReplaceList(&Link().record.machineList, d, count, 9);
  });
}

int32_t NewMachineSet(int32_t a, int32_t b, const uint8_t* name8, const uint8_t* more8, int32_t v,
                      uint16_t type, uint16_t keep) {
  uint8_t data[19] = {};
  data[0] = Low(a);
  data[1] = Low(b);
  if (name8) std::memcpy(data + 2, name8, 8);
  if (more8) std::memcpy(data + 10, more8, 8);
  data[18] = Low(v);
  const uint8_t sub = type <= 2 ? static_cast<uint8_t>(type) : 0;
  return One(MakeRequestLen(0x60, sub, 19, data), 11, keep != 0);
}

int32_t MachineIDDelete(int32_t a) {
  return One(MakeRequest(0x65, 0, {Low(a)}), 11, false);
}

int32_t MachineNameDelete(int32_t a, int32_t b) {
  return One(MakeRequest(0x64, 0, {Low(a), Low(b)}), 11, false);
}

int32_t W7MachineAllDelete(void) {
  auto& link = Link();
  const bool ok = link.Send(MakeRequest(0x23, 0, {0x26, 4})) && link.Delayed(0x23, 11);
  link.Finish(false);
  return ok ? 1 : 0;
}

int32_t DataDelete(int32_t a, int32_t sub) {
  auto& link = Link();
  const bool ok = link.Send(MakeRequest(0x68, Low(sub), {Low(a)})) && link.Completion(0x68, 11);
  link.Finish(false);
  return ok ? 1 : 0;
}

int32_t FreqChannelGet(void) {
  return Two(MakeRequest(0x67), false, 0, [](const uint8_t* d, int32_t n) {
    // The channel data ends where the next field (1716) starts.
    std::memcpy(R() + rec::kFreqChannel, d, std::min<int32_t>(n, rec::kMonitorOrCode2 - rec::kFreqChannel));
    if (n == 15) R()[rec::kCountMode] = 0x20;
    if (n == 60) R()[rec::kCountMode] = 8;
  });
}

int32_t DataNameListCheck(void) {
  return Two(MakeRequest(0x63), false, 0, [](const uint8_t* d, int32_t n) {
    auto& record = Link().record;
    const uint32_t count = static_cast<uint32_t>(n) / 2u;
    PutLe16(R() + rec::kDataNameCount, count);
    uint8_t* list = reinterpret_cast<uint8_t*>(record.dataNameList);
    ReplaceList(&list, d, count, 2);
    record.dataNameList = reinterpret_cast<uint16_t*>(list);
  });
}

int32_t SetMachineCountMode(int32_t direction, int32_t mode) {
  Request q;
  if (direction == 0)
    q = MakeRequest(0xD2, 0, {0x2D, static_cast<uint8_t>(mode == 0 ? 8 : mode == 1 ? 0x20 : 0)});
  else if (direction == 1)
    q = MakeRequest(0xD3, 0, {0x2D});
  else
    q = MakeRequest(0x00);
  return One(q, 11, false, [](const uint8_t* d) { R()[rec::kCountMode] = d[0]; });
}

int32_t WRLimitData(int32_t item, int32_t value, int32_t direction, int32_t keep) {
  Request q;
  if (direction == 0)
    q = MakeRequest(0xD2, 0, {Low(item), Low(value)});
  else if (direction == 1)
    q = MakeRequest(0xD3, 0, {Low(item)});
  else
    q = MakeRequest(0x00);
  return One(q, 11, keep != 0, [](const uint8_t* d) { R()[rec::kLimitByte] = d[0]; });
}

int32_t SetTableWriteReq(int32_t keep) {
  return One(MakeRequest(0xD0), 11, keep != 0);
}

int32_t MonitorWOutRead(void) {
  return One(MakeRequest(0xD3, 0, {0x32}), 11, false, [](const uint8_t* d) {
    R()[rec::kMonitorOrCode2] = d[0];
  });
}

int32_t MonitorWOutWrite(int32_t v) {
  return One(MakeRequest(0xD2, 0, {0x32, Low(v)}), 11, false);
}

int32_t MonitorOutTableWrite(int32_t on) {
  return One(MakeRequest(0xD2, 0, {0x32, static_cast<uint8_t>(on ? 0x10 : 0)}), 11, true);
}

int32_t MonitorStateWr_Set(int32_t a, int32_t b, int32_t c) {
  return One(MakeRequest(0x27, 0, {Low(a), Low(b), Low(c)}), 11, false);
}

int32_t MonitorWOutPut(int32_t a, int32_t b) {
  return One(MakeRequest(0x26, 0, {Low(a), Low(b)}), 11, false);
}

int32_t MonitorDataRead(int32_t unit) {
  return One(
      MakeRequest(0x81, 0, {Low((unit - 1) / 2)}), 71, false,
      [](const uint8_t* d) {
        MakeMonitorEntry(R() + rec::kMonitorEntries, d);
        MakeMonitorEntry(R() + rec::kMonitorEntries + 36, d + 32);
      },
      true);
}

namespace {
// Stores the data-list header of a 0x20 reply: the raw reply up to where the
// parsed fields start (the layouts read its first 320 bytes), then the
// parsed header. Returns the format code.
uint16_t StoreDataListHeader(const uint8_t* d, int32_t n, bool forInitDataGet) {
  constexpr int32_t kRawRoom = 580 - 64;
  std::memcpy(R() + rec::kRawHeader, d, std::min(n, kRawRoom));
  return ParseDataListHeader(R(), d, static_cast<size_t>(n), forInitDataGet);
}
}  // namespace

int32_t DataListHeaderGet(int32_t sub, int32_t close) {
  const uint8_t zero[2] = {};
  return Two(MakeRequestLen(0x20, Low(sub), 2, zero), close == 0, 0,
             [](const uint8_t* d, int32_t n) { StoreDataListHeader(d, n, false); });
}

int32_t InitDataGet(uint32_t* count, int32_t sub) {
  const uint8_t zero[2] = {};
  uint32_t wanted = count ? *count : 0;
  const int32_t ok = Two(MakeRequestLen(0x20, Low(sub), 2, zero), false, 0, [&](const uint8_t* d, int32_t n) {
    const uint16_t format = StoreDataListHeader(d, n, true);
    if (format == 0x22F4 || !IsListedDataListFormat(format)) {
      uint8_t r[64] = {};
      std::memcpy(r, d, std::min(n, 64));
      wanted = Le16(r + 60);
    }
    if (count) *count = wanted;
    MakeBlockBuffer(wanted);
  });
  return ok;
}

int32_t DataListGetOneCycle(int32_t length, int32_t block, int32_t again) {
  auto& link = Link();
  if (!FitsDataBuffer(length, block) || length + 7 > kReplyBufferSize) {
    link.errState = kErrNotAcknowledged;
    link.Finish(true);
    return 0;
  }
  const uint8_t zero[2] = {};
  const bool ok =
      link.Send(MakeRequestLen(0x21, again ? 0x15 : 0x06, 2, zero)) && link.OnePhase(0x21, length + 7);
  if (ok) StoreBlock(link.OneData(), length, block);
  link.Finish(true);
  return ok ? 1 : 0;
}

int32_t Common_DataListGet(int32_t selector) {
  auto& link = Link();
  const bool ok = link.Send(MakeRequest(0x11, Low(selector))) && link.ConfirmedList(0x11, 11);
  if (ok) std::memcpy(R() + rec::kDataListInfo, link.OneData() + 2, 2);
  link.Finish(true);
  return ok ? 1 : 0;
}

int32_t Common_GetDataHeader(void) {
  auto& link = Link();
  bool ok = true;
  for (int part = 0; part < 4 && ok; ++part) {
    ok = link.HeaderPart(0x11) && link.errState == kErrOk;
    if (ok && Le16(link.bufferA + 3) != 16) {
      // A status reply in place of a header part carries no header bytes.
      link.errState = kErrNotAcknowledged;
      ok = false;
    }
    if (ok) std::memcpy(R() + rec::kRawHeader + 16 * part, link.bufferC, 16);
  }
  uint16_t count = 0;
  if (ok) {
    count = ParseCollectorDataHeader(R(), rec::kLoggerHeader, R() + rec::kRawHeader);
    link.SetDataBuffer(count);
    ok = count > 0;
  }
  if (ok) return count;
  if (link.errState == kErrOk) link.errState = kErrNotAcknowledged;
  link.Finish(false);
  if (Le16(R() + rec::kHeaderDataBytes) == 0) link.errState = kErrCollector4;
  return 0;
}

int32_t CommonDataListGetOneCycle(int32_t length, int32_t block, int32_t again) {
  auto& link = Link();
  const auto& record = link.record;
  if (record.dataBuffer && !FitsDataBuffer(length, block)) {
    link.errState = kErrNotAcknowledged;
    link.Finish(true);
    return 0;
  }
  const uint8_t zero[2] = {};
  bool ok = link.Send(MakeRequestLen(0x21, again ? 0x15 : 0x06, 2, zero));
  if (ok) ok = link.ListCycle(0x21, length + 7);
  if (ok && record.dataBuffer) StoreBlock(link.bufferA, length, block);
  link.Finish(true);
  if (ok) return 1;
  const int32_t e = link.errState;
  return (e == kErrCollector1 || e == kErrCollector2 || e == kErrCollector4) ? -1 : 0;
}

namespace {
void RecordingBlock(uint8_t b[64], uint16_t interval, const char* name8, uint8_t b42, uint8_t b43,
                    uint32_t w) {
  std::memset(b, 0, 64);
  PutLe16(b, interval);
  CopyText(b + 2, name8, 8);
  b[32] = 13;
  b[34] = 0x51;
  b[42] = b42;
  b[43] = b43;
  PutLe32(b + 58, w);
}
}  // namespace

int32_t Common_RecStart(uint16_t interval, const char* name8, int64_t time, uint8_t b42, uint8_t b43,
                        uint32_t w) {
  uint8_t block[64];
  RecordingBlock(block, interval, name8, b42, b43, w);
  if (time > 0) FormatLocalTime14(time, reinterpret_cast<char*>(block + 18));
  return SendRecordingBlock(block);
}

int32_t Common_RecStart2(uint16_t interval, const char* name8, const char* text14, uint8_t b42, uint8_t b43,
                         uint32_t w) {
  uint8_t block[64];
  RecordingBlock(block, interval, name8, b42, b43, w);
  if (text14) std::memcpy(block + 18, text14, 14);
  return SendRecordingBlock(block);
}

int32_t Common_TrendTemplGet(int32_t flag) {
  return Two(MakeRequest(0x13, 0, {static_cast<uint8_t>(flag ? 1 : 0)}), false, 0,
             [](const uint8_t* d, int32_t n) {
               if (n >= 5) {
                 R()[rec::kTrendFlag] = 1;
                 R()[rec::kTrendTemplate] = d[4];
                 if (n >= 6) R()[rec::kTrendTemplate + 1] = d[5];
               } else {
                 R()[rec::kTrendFlag] = 0;
               }
             });
}

int32_t Common_TemplUnitSet(int32_t flag) {
  return One(MakeRequest(0x14, 0, {static_cast<uint8_t>(flag ? 15 : 14)}), 11, false, [](const uint8_t* d) {
    R()[rec::kTemplUnit] = d[0];
  });
}

int32_t Common_MCodeGet(void) {
  return One(MakeRequest(0x15), 11, false,
             [](const uint8_t* d) { std::memcpy(R() + rec::kKeptModelCode, d + 2, 2); });
}

// ---- Remote-unit commands ----

namespace {
// The first reply of a remote-unit command: 1 with data 0 = 1 to go on; else
// the command ends with this reply's result (`first`).
bool RemoteFirst(const Request& q, int32_t* first) {
  auto& link = Link();
  const bool ok = link.Send(q) && link.OnePhase(q.code, 11);
  *first = ok ? 1 : 0;
  return ok && link.OneData()[0] == 1;
}
}  // namespace

int32_t Wr_Remote_RealScan(int32_t a, int32_t b, int32_t sub, int32_t flag, int32_t v) {
  auto& link = Link();
  int32_t result = 0;
  if (RemoteFirst(MakeRequest(0x28, Low(sub), {Low(a), Low(b), static_cast<uint8_t>(flag == 1 ? Low(v) : 0)}),
                  &result)) {
    SleepMs(Low(b) * 160);
    result = link.TwoPhase(0x28) ? 1 : 0;
    if (result) {
      const uint8_t* d = link.TwoData();
      const uint32_t records = static_cast<uint32_t>(link.TwoLength()) / 22u;
      const uint8_t s = Low(sub);
      uint32_t entries = s == 0 ? records : s == 16 ? (records + 1u) / 2u * 2u : s;
      entries = std::min<uint32_t>(entries, rec::kRemoteUnitsMax);
      uint8_t* area = R() + rec::kRemoteUnits;
      std::memset(area, 0, static_cast<size_t>(entries) * 32u);
      for (uint32_t i = 0; i < entries && i < records; ++i)
        MakeRemoteUnitEntry(area + 32 * i, d + 22 * i, records);
    }
  }
  link.Finish(false);
  return result;
}

int32_t Wr_Remote_Search(int32_t a, int32_t b) {
  auto& link = Link();
  int32_t result = 0;
  if (RemoteFirst(MakeRequest(0x2D, 0, {Low(a), Low(b)}), &result)) {
    SleepMs(Low(b) * 70);
    result = link.TwoPhase(0x2D) ? 1 : 0;
    if (result)
      std::memcpy(R() + rec::kRemoteSearch, link.TwoData(),
                  std::min<int32_t>(link.TwoLength(), rec::kRemoteRecStart - rec::kRemoteSearch));
  }
  link.Finish(false);
  return result;
}

int32_t Wr_Temp_Get(int32_t a, int32_t b, int32_t kind, int32_t flag, int32_t v) {
  auto& link = Link();
  const uint8_t k = Low(kind);
  const bool entryKind = k == 0x10 || k == 0x11;
  const uint8_t third = (flag == 1 && (k == 1 || k == 0x11)) ? 0x10 : Low(v);
  int32_t result = 0;
  const bool first = RemoteFirst(MakeRequest(0x2C, k, {Low(a), Low(b), third}), &result);
  if (!first) {
    if (result) link.errState = kErrNotAcknowledged;
    link.Finish(false);
    return 0;
  }
  result = 0;
  if (entryKind) {
    if (SecondOne(0x2C, 29)) {
      MakeTempEntry(R() + rec::kTempEntry, link.OneData());
      result = 1;
    }
  } else if (SecondOne(0x2C, 11)) {
    if (link.OneData()[0] == 2) {
      R()[rec::kTempValues] = link.OneData()[2];
      R()[rec::kTempValues + 1] = link.OneData()[3];
      result = 1;
    } else {
      link.errState = kErrNotAcknowledged;
    }
  }
  link.Finish(false);
  return result;
}

namespace {
void StoreProgress(const uint8_t* d) {
  std::memcpy(R() + rec::kProgress, d, 2);
  std::memcpy(R() + rec::kByteCount, d + 2, 2);
  R()[rec::kRemoteState1] = d[1];
  R()[rec::kRemoteState2] = d[2];
}
void StoreFinal(const uint8_t* d) {
  R()[rec::kRemoteState1] = d[1];
  R()[rec::kRemoteState2] = d[2];
}
// Returns a C++ type, so it keeps C++ language linkage inside the export block.
extern "C++" {
Request RemoteDataRequest(int32_t a, int32_t b, uint16_t c) {
  return MakeRequest(0x2A, 0, {Low(a), Low(b), Low(c), Low(c >> 8)});
}
}
}  // namespace

int32_t Wr_Remote_Data_Get(int32_t a, int32_t b, uint16_t c) {
  auto& link = Link();
  int32_t result = 0;
  if (RemoteFirst(RemoteDataRequest(a, b, c), &result)) {
    result = 0;
    for (;;) {
      const int32_t step = link.Progress(0x2A, 11);
      if (step == 0 && link.errState == kErrOk) {
        StoreProgress(link.OneData());
        continue;
      }
      if (step == 1) {
        StoreFinal(link.OneData());
        result = 1;
      }
      break;
    }
  }
  link.Finish(false);
  return result;
}

int32_t Wr_Remote_Data_Get_Start(int32_t a, int32_t b, uint16_t c) {
  auto& link = Link();
  int32_t result = 0;
  const bool go = RemoteFirst(RemoteDataRequest(a, b, c), &result);
  link.Finish(true);
  return go ? 1 : 0;
}

int32_t Wr_Remote_Data_Get_OneCycle(void) {
  auto& link = Link();
  const int32_t step = link.Progress(0x2A, 11);
  if (step == 0 && link.errState == kErrOk) {
    StoreProgress(link.OneData());
    return 0;
  }
  if (step == 1) StoreFinal(link.OneData());
  link.Finish(false);
  return step == 1 ? 1 : -1;
}

int32_t Wr_Com_Cancel(void) {
  return One(MakeRequest(0x2F), 11, false);
}

int32_t Wr_RecState_Set(int32_t a, int32_t b, int32_t c) {
  return One(MakeRequest(0x24, 0, {Low(a), Low(b), 0x30, Low(c)}), 11, false, [](const uint8_t* d) {
    R()[rec::kRemoteState1] = d[1];
  });
}

int32_t Wr_Rec_Start(int32_t a, int32_t b, int32_t sub, const uint8_t* s) {
  auto& link = Link();
  if (!s) {
    link.errState = kErrNotAcknowledged;
    return 0;
  }
  uint8_t data[66] = {};
  data[0] = Low(a);
  data[1] = Low(b);
  std::memcpy(data + 2, s + 0, 2);
  std::memcpy(data + 20, s + 2, 12);
  std::memcpy(data + 32, s + 14, 2);
  data[34] = s[17];
  data[35] = s[18];
  data[44] = s[19];
  data[45] = s[20];
  data[50] = s[21];
  std::memcpy(data + 53, s + 22, 2);
  std::memcpy(data + 55, s + 24, 2);
  data[57] = s[26];
  std::memcpy(data + 60, s + 28, 2);
  std::memcpy(data + 62, s + 30, 2);
  data[65] = s[32];
  int32_t result = 0;
  if (RemoteFirst(MakeRequestLen(0x2B, Low(sub), 66, data), &result)) {
    result = 0;
    if (Low(sub) != 0) {
      SleepMs(Low(b) * 70);
      if (link.TwoPhase(0x2B)) {
        std::memcpy(R() + rec::kRemoteRecStart, link.TwoData(),
                    std::min<int32_t>(link.TwoLength(), rec::kRemoteMemo - rec::kRemoteRecStart));
        result = 1;
      }
    } else if (SecondOne(0x2B, 11)) {
      R()[rec::kRemoteState1] = link.OneData()[1];
      result = 1;
    }
  }
  link.Finish(false);
  return result;
}

int32_t Wr_Memo_Write(int32_t a, int32_t b, const uint8_t* memo64) {
  auto& link = Link();
  uint8_t data[66] = {};
  data[0] = Low(a);
  data[1] = Low(b);
  if (memo64) std::memcpy(data + 2, memo64, 64);
  int32_t result = 0;
  if (RemoteFirst(MakeRequestLen(0x29, 0, 66, data), &result)) {
    result = 0;
    if (SecondOne(0x29, 11)) {
      if (link.OneData()[0] == 2)
        result = 1;
      else
        link.errState = kErrNotAcknowledged;
    }
  }
  link.Finish(false);
  return result;
}

int32_t Wr_Memo_Read(int32_t a, int32_t b, int32_t sub) {
  auto& link = Link();
  int32_t result = 0;
  if (RemoteFirst(MakeRequest(0x2E, Low(sub), {Low(a), Low(b)}), &result)) {
    result = 0;
    if (SecondOne(0x2E, 71)) {
      std::memcpy(R() + rec::kRemoteMemo, link.OneData(), 64);
      result = 1;
    }
  }
  link.Finish(false);
  return result;
}

}  // extern "C"

int32_t W7HeaderSetAll(uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5, uint8_t a6,
                       uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11, uint16_t a12,
                       uint16_t a13, uint8_t a14, uint32_t a15) {
  uint8_t block[64];
  SettingsBlock(block, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, 0, 0);
  return OneHeaderWrite(MakeRequestLen(0x54, 0, 64, block));
}
