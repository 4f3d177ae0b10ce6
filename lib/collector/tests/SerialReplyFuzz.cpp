// Fuzz target: the serial collector library reading replies that come from
// the input. Byte 0 picks a script of exports (downloads, lists, remote
// units); the rest are reply chunks [flags, length, length bytes]: flags bit
// 0 makes the chunk start with 0x01 and the code of the last request, bit 1
// sets the status byte to 0x06, bit 2 puts a matching sum in the chunk's
// last two bytes. Every chunk is readable at once.
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "lib/collector/PcGetDataAll.h"
#include "lib/collector/SerialPort.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "platform/Clock.h"

namespace {

using quorvel::collector::LineSettings;
using quorvel::collector::OpenResult;
using quorvel::collector::SerialPort;

struct Feed {
  std::deque<std::vector<uint8_t>> chunks;  // with their flags in byte 0
  std::vector<uint8_t> ready;
  uint8_t lastCode = 0;
};

Feed* g_feed = nullptr;

void Release() {
  if (!g_feed->ready.empty() || g_feed->chunks.empty()) return;
  std::vector<uint8_t> chunk = g_feed->chunks.front();
  g_feed->chunks.pop_front();
  const uint8_t flags = chunk[0];
  chunk.erase(chunk.begin());
  if ((flags & 1) && chunk.size() >= 2) {
    chunk[0] = 0x01;
    chunk[1] = g_feed->lastCode;
  }
  if ((flags & 2) && chunk.size() >= 3) chunk[2] = 0x06;
  if ((flags & 4) && chunk.size() >= 4) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 2 < chunk.size(); ++i) sum += chunk[i];
    chunk[chunk.size() - 2] = static_cast<uint8_t>(sum);
    chunk[chunk.size() - 1] = static_cast<uint8_t>(sum >> 8);
  }
  g_feed->ready = chunk;
}

class FeedPort : public SerialPort {
 public:
  int32_t Read(uint8_t* buffer, int32_t n) override {
    Release();
    const int32_t give = std::min<int32_t>(n, static_cast<int32_t>(g_feed->ready.size()));
    if (give > 0) std::memcpy(buffer, g_feed->ready.data(), give);
    g_feed->ready.erase(g_feed->ready.begin(), g_feed->ready.begin() + give);
    return give;
  }
  int32_t Write(const uint8_t* bytes, int32_t n) override {
    // The code of a request frame (inside a pass-through frame: the inner one).
    if (n >= 5 && bytes[0] == 0x01) g_feed->lastCode = bytes[1] == 0x9F && n >= 12 ? bytes[6] : bytes[1];
    return n;
  }
  bool Purge(bool, bool) override { return true; }
  int32_t TransmitQueued() override { return 0; }
  bool GetLine(LineSettings* settings) override {
    *settings = LineSettings{};
    return true;
  }
  bool SetLine(const LineSettings&) override { return true; }
  bool Close() override { return true; }
};

void RunScript(uint8_t which) {
  uint32_t count = 0;
  uint8_t status = 0;
  const uint8_t settings[33] = {};
  switch (which % 16) {
    case 0:
      W7InitDataGet(&count, 0);
      for (int32_t b = 0; b < 3; ++b) W7DataGet1(1024, b, b & 1, &status);
      break;
    case 1:
      Common_DataListGet(0);
      Common_GetDataHeader();
      for (int32_t b = 0; b < 3; ++b) CommonDataListGetOneCycle(1024, b, 0);
      break;
    case 2:
      InitDataGet(&count, 1);
      for (int32_t b = 0; b < 2; ++b) DataListGetOneCycle(1024, b, 0);
      break;
    case 3:
      DataListHeaderGet(0, 0);
      W7DataGetEvent(0, 0);
      break;
    case 4:
      W7MachineNameGet();
      W7MachineCodeGet();
      break;
    case 5:
      GroupListGet(1);
      MachineListGet(2, 0);
      break;
    case 6:
      Wr_Remote_RealScan(1, 0, 255, 0, 0);
      break;
    case 7:
      Wr_Remote_Data_Get(1, 2, 3);
      break;
    case 8:
      MonitorDataRead(2);
      FreqChannelGet();
      break;
    case 9:
      DataNameListCheck();
      W7iGetEEPROM();
      break;
    case 10:
      Wr_Temp_Get(1, 0, 0x10, 0, 0);
      Wr_Temp_Get(1, 0, 1, 1, 0);
      break;
    case 11:
      Wr_Rec_Start(1, 0, 1, settings);
      Wr_Memo_Read(1, 0, 0);
      break;
    case 12:
      DataDelete(1, 0);
      break;
    case 13:
      W7HeaderGetAll();
      W77iAplMemoGetAll();
      break;
    case 14:
      Common_TrendTemplGet(1);
      Wr_Remote_Search(1, 0);
      break;
    default:
      W77iGetEEPROM();
      W7DataGet2(512, 0, 0);
      break;
  }
}

}  // namespace

// The fuzz target puts its own port behind the opener; the serial layer is not linked.
std::unique_ptr<SerialPort> quorvel::collector::OpenLayerPort(uint16_t, uint32_t, OpenResult* result) {
  *result = OpenResult::kMissing;
  return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    quorvel::platform::SetTimeScale(0);
    quorvel::collector::SetSerialOpener(
        [](uint16_t, uint32_t, OpenResult* result) -> std::unique_ptr<SerialPort> {
          *result = OpenResult::kOk;
          return std::make_unique<FeedPort>();
        });
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  Feed feed;
  for (size_t at = 1; at + 2 <= size;) {
    const uint8_t flags = data[at];
    const size_t length = data[at + 1];
    at += 2;
    const size_t n = std::min(length, size - at);
    std::vector<uint8_t> chunk(1, flags);
    chunk.insert(chunk.end(), data + at, data + at + n);
    feed.chunks.push_back(std::move(chunk));
    at += n;
  }
  g_feed = &feed;
  DllInitFunc(1, 19200);
  RunScript(data[0]);
  // Whatever the replies, the record's buffers are what it says they are.
  const _PC_GET_DATA_ALL* record = GetRecvAllData();
  if (record->dataBuffer) std::memset(record->dataBuffer, 0, record->dataBufferSize);
  DllEndFunc();
  CloseComm();
  g_feed = nullptr;
  return 0;
}
