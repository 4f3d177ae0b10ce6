/*
 * Talks to data loggers over a serial port with request and reply frames, and keeps a list that
 * maps each logger's serial number to the port it was last found on. GetConctMachInfo fills that
 * list, so it must succeed for a logger before the calls that take a serial number can reach it.
 * The calls that exchange data look the port up, open it through OpenPort, pass each request
 * through SendFrame, Receive and CheckReply, and close the port before they return. While
 * GetRecData downloads, GetRcvStatus and CancelDownload can run on other threads and share its
 * counters and flags through the DeviceEntry.
 */
#include "lib/display/Core.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "base/ByteChecks.h"
#include "platform/CP210xRuntime/CP210xRuntime.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Qv766UsbSerialEx/LatchRuntime.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::display {
namespace {

constexpr uint8_t kSoh = 0x01;
constexpr int32_t kBufferSize = 16384;
constexpr int32_t kBaud = 19200;
// 5 header bytes, 249 data bytes and 2 sum bytes make 256, the size of the frame array in
// SendFrame.
constexpr int32_t kMaxData = 249;
// One 64-byte info block plus 7 bytes of framing.
constexpr int32_t kInfoReply = 71;
constexpr int32_t kBlockSize = 1024;
// 8000 records of 4 channels are 64000 bytes, which still fits the 16-bit byte count of the
// request.
constexpr int32_t kMaxRecords = 8000;
constexpr uint8_t kInfoCommand = 0x55;    // 'U'
constexpr uint8_t kHeaderCommand = 0x40;  // '@'
constexpr uint8_t kBlockCommand = 0x41;   // 'A'
// Sent as the sub code of a block command: this one moves on, kAgain asks for the same block once
// more.
constexpr uint8_t kNext = 0x06;
constexpr uint8_t kAgain = 0x15;

}  // namespace

// With n = 8 and a lead byte at index 7, the loop stops with i at 7 and the fill writes one NUL,
// so no half character is left at the end.
void BoundedMultibyteCopy(char* out, const uint8_t* in, size_t n) {
  const uint32_t codePage = platform::AnsiCodePage();
  size_t i = 0;
  while (i < n && in[i] != 0) {
    if (platform::IsLeadByte(codePage, in[i])) {
      if (i + 1 >= n || in[i + 1] == 0) break;  // the lead byte becomes the NUL below
      out[i] = static_cast<char>(in[i]);
      out[i + 1] = static_cast<char>(in[i + 1]);
      i += 2;
    } else {
      out[i] = static_cast<char>(in[i]);
      ++i;
    }
  }
  for (; i < n; ++i) out[i] = 0;
}

void Pause(int32_t milliseconds) {
  platform::Wait(milliseconds);
}

// ---------------------------------------------------------------- list

Library::Library(const Model& model) : model_(model) {}

// No entry is freed before this point, so pointers from Find stay valid for the life of the
// Library. No other call may still be running here, since readers hold no lock.
Library::~Library() {
  DeviceEntry* entry = head_.exchange(nullptr);
  while (entry) {
    DeviceEntry* next = entry->next;
    delete entry;
    entry = next;
  }
}

// Needs no lock: an entry is complete before head_ points at it, and the release store in
// GetConctMachInfo pairs with this acquire load.
DeviceEntry* Library::Find(uint32_t serial) const {
  for (DeviceEntry* e = head_.load(std::memory_order_acquire); e; e = e->next)
    if (e->serial == serial) return e;
  return nullptr;
}

// ---------------------------------------------------------------- link

int32_t Library::OpenPort(int32_t port, int32_t* handle) {
  // Counts only the driver's busy answers. Passes spent waiting for opening_ do not count, so that
  // wait has no limit.
  int32_t busy = 0;
  for (;;) {
    // In place of the message pump: a short pause before every try.
    Pause(1);
    // Set anew on each pass, because a failed compare_exchange_strong overwrites it with the value
    // it found.
    bool expected = false;
    if (!opening_.compare_exchange_strong(expected, true)) continue;
    int32_t h = 0;
    const int32_t rc = Qv766UsbSerialEx_OpenComm(port, kBufferSize, kBufferSize, kBaud, &h);
    // The flag covers the open call alone, so another thread can open its port while this one is
    // in use.
    opening_.store(false);
    if (rc == QV766_ERR_BUSY) {
      if (++busy == 3) return QVDISPLAY_DEVICE_IN_USE;
      continue;
    }
    if (rc == QV766_ERR_NO_PORT) return QVDISPLAY_DEVICE_OPEN_ERR;
    // The handle is written only on success; other driver codes go back to the caller unchanged.
    if (rc == 0) *handle = h;
    return rc;
  }
}

int32_t Library::SendFrame(int32_t handle, uint8_t command, uint8_t subCode, const uint8_t* data,
                           int32_t length) {
  if (length < 0 || length > kMaxData) return QVDISPLAY_DEVICE_COMOUT_ERR;
  uint8_t frame[256] = {};
  frame[0] = kSoh;
  frame[1] = command;
  frame[2] = subCode;
  PutLe16(frame + 3, static_cast<uint32_t>(length));
  if (data && length > 0) std::memcpy(frame + 5, data, static_cast<size_t>(length));
  // The sum covers the header and the data and sits right behind them: with 1 data byte it is
  // taken over 6 bytes, stored at 6 and 7, and 8 bytes are sent.
  PutLe16(frame + 5 + length, ByteSum16({frame, static_cast<size_t>(length) + 5}));
  // Nothing is written unless both flush calls return 1.
  if (Qv766UsbSerialEx_FlushComm(handle, 1) != 1 || Qv766UsbSerialEx_FlushComm(handle, 0) != 1)
    return QVDISPLAY_DEVICE_COMOUT_ERR;
  const int32_t rc = Qv766UsbSerialEx_WriteComm(handle, frame, length + 7);
  return rc == QV766_ERR_WRITE ? QVDISPLAY_DEVICE_COMOUT_ERR : rc;
}

// A short or failed read is not reported here. The cleared buffer and the size, which is 0 on
// failure, let CheckReply find it.
void Library::Receive(int32_t handle, int32_t wait, int32_t tries, int32_t expected, Reply* reply) {
  std::memset(reply->bytes, 0, sizeof reply->bytes);
  expected = std::min<int32_t>(expected, sizeof reply->bytes);
  const int32_t n = Qv766UsbSerialEx_ReadCommWait(handle, wait, reply->bytes, expected, tries);
  reply->size = n < 0 ? 0 : n;
}

// Bytes 0 to 2 are tested before the length, which relies on Receive clearing the buffer: after an
// empty read byte 0 is 0 and the SOH test fails. Because the status comes before length and sum, a
// refusal is reported as such even if those are also wrong.
int32_t Library::CheckReply(const uint8_t* reply, int32_t received, uint8_t command) const {
  if (reply[0] != kSoh) return QVDISPLAY_RCV_SOH_ERR;
  if (reply[1] != command) return QVDISPLAY_RCV_CMD_ERR;
  // In a block reply byte 2 is the block counter, which GetRecData checks, so it must not be read
  // as a status.
  if (command != kBlockCommand) {
    switch (reply[2]) {
      case 0x06:
        break;
      case 0x15:
        return QVDISPLAY_RCV_NAK_ERR;
      case 0x09:
        return QVDISPLAY_RCV_RECORDING;
      case 0x35:
        return model_.status35;
      default:
        return QVDISPLAY_RCV_STATUS_ERR;
    }
  }
  // An info reply has 64 in its length field and 71 bytes in all. The test against 7 also keeps
  // received - 2 from going negative below.
  if (received < 7 || Le16(reply + 3) + 7 != received) return QVDISPLAY_RCV_DATALEN_ERR;
  if (Le16(reply + received - 2) != ByteSum16({reply, static_cast<size_t>(received) - 2}))
    return QVDISPLAY_RCV_CHECKSUM_ERR;
  return 0;
}

// ---------------------------------------------------------------- sessions

Library::Session::Session(Library& library, uint32_t serial) : library_(library) {
  // Failure shows only in status(), which the caller must test before Exchange, because handle_ is
  // still 0 then.
  DeviceEntry* entry = library.Find(serial);
  if (!entry) {
    status_ = QVDISPLAY_DEVICE_OPEN_ERR;
    return;
  }
  status_ = library.OpenPort(entry->port.load(), &handle_);
}

// Exchange does not change status_, so the port is closed after a failed exchange too.
Library::Session::~Session() {
  if (status_ == 0) Qv766UsbSerialEx_CloseComm(handle_);
}

// Several exchanges can share one session. With testLength false a reply of another length passes,
// provided its own length field and sum agree.
int32_t Library::Session::Exchange(uint8_t command, uint8_t subCode, const uint8_t* data, int32_t length,
                                   int32_t expected, int32_t wait, Reply* reply, bool testLength) {
  if (library_.SendFrame(handle_, command, subCode, data, length) < 0) return QVDISPLAY_DEVICE_COMOUT_ERR;
  Pause(100);
  Receive(handle_, wait, 20, expected, reply);
  if (const int32_t rc = library_.CheckReply(reply->bytes, reply->size, command); rc != 0) return rc;
  if (testLength && reply->size != expected) return QVDISPLAY_RCV_SIZE_ERR;
  return 0;
}

int32_t Library::Command(uint32_t serial, uint8_t command, uint8_t subCode, const uint8_t* data,
                         int32_t length, int32_t expected, int32_t wait, Reply* reply) {
  // The port stays open for this one exchange; the destructor closes it on either return.
  Session session(*this, serial);
  if (session.status() != 0) return session.status();
  return session.Exchange(command, subCode, data, length, expected, wait, reply);
}

// ---------------------------------------------------------------- enumeration

int32_t Library::IsConnect(char* present, int32_t count) {
  // A negative count turns into a huge unsigned value and is refused by the same test.
  if (static_cast<uint32_t>(count) > QV766_PORT_COUNT || !present) return QVDISPLAY_ARGUMENT_ERR;
  const std::optional<serial::BridgeIds> ids = serial::FindBridgeIds(model_.kind);
  uint8_t table[QV766_PORT_COUNT] = {};
  std::memset(present, 0, static_cast<size_t>(count));
  // Without the bridge's ids (a setting) no port can be told apart.
  if (!ids) return 0;
  if (Qv766UsbSerialEx_CheckPort(serial::SelectionText(*ids).c_str(), table) != 0) return 0;
  int32_t found = 0;
  for (int32_t k = 0; k < count; ++k) {
    if (!table[k]) continue;
    int32_t handle = 0;
    // Index k stands for port k + 1. A matching port counts if it opens or is in use; in the
    // second case there is no handle to close.
    const int32_t rc = OpenPort(k + 1, &handle);
    if (rc == 0) Qv766UsbSerialEx_CloseComm(handle);
    if (rc == 0 || rc == QVDISPLAY_DEVICE_IN_USE) {
      present[k] = 1;
      ++found;
    }
  }
  return found;
}

int32_t Library::ReadLatch(int32_t handle) {
  // The chip runtime beside this library, the second name only as a fallback.
  const void* anchor = reinterpret_cast<const void*>(&BoundedMultibyteCopy);
  const serial::LatchRuntime runtime = serial::LoadAnyLatchRuntime(anchor);
  if (!runtime.readLatch) return model_.noRuntime;
  uint16_t latch = 0;
  int32_t rc = runtime.readLatch(handle, &latch);
  // A port without the chip (or without access to it) has no latch to read,
  // as if the runtime lacked the function.
  if (rc == CP210XRT_NOT_SUPPORTED) return model_.noRuntime;
  // A failed read through the first runtime gets one more try through the second, with latch
  // cleared so that nothing from the failed call is left in it.
  if (rc != 0 && runtime.first) {
    const serial::LatchRuntime second = serial::LoadLatchRuntime(anchor, false);
    if (!second.readLatch) return QVDISPLAY_READLATCH_ERR;
    latch = 0;
    rc = second.readLatch(handle, &latch);
  }
  if (rc != 0) return QVDISPLAY_READLATCH_ERR;
  // 0x08 is bit 3: a latch of 0x0C gives 0, one of 0x07 gives QVDISPLAY_POWER_OFF.
  return (latch & 0x08) ? 0 : QVDISPLAY_POWER_OFF;
}

// Fills the 192-byte table with three requests, the block number going out as the sub code; block
// 2 lands at bytes 128 to 191. An error part way leaves the table partly filled, so the callers
// pass a local one.
int32_t Library::ReadInfoBlocks(int32_t handle, uint8_t* table, uint8_t command, const uint8_t* data2,
                                const std::atomic<int32_t>* cancel) {
  Reply reply;
  for (uint8_t b = 0; b < 3; ++b) {
    if (cancel && cancel->load()) return QVDISPLAY_CANCELLED;
    // 'U' asks for block 0 without data and for blocks 1 and 2 with one
    // byte 0; the header blocks carry the requested byte count each time.
    static const uint8_t kZero = 0;
    const uint8_t* data = command == kInfoCommand ? (b == 0 ? nullptr : &kZero) : data2;
    const int32_t length = command == kInfoCommand ? (b == 0 ? 0 : 1) : 2;
    if (SendFrame(handle, command, b, data, length) < 0) return QVDISPLAY_DEVICE_COMOUT_ERR;
    Pause(100);
    Receive(handle, 100, 20, kInfoReply, &reply);
    if (const int32_t rc = CheckReply(reply.bytes, reply.size, command); rc != 0) return rc;
    if (reply.size != kInfoReply) return QVDISPLAY_RCV_SIZE_ERR;
    std::memcpy(table + DisplayRecTbl::kBlockSize * b, reply.data(), DisplayRecTbl::kBlockSize);
  }
  return 0;
}

int32_t Library::GetConctMachInfo(int32_t port, uint32_t* serialOut, int16_t* modelOut, char* name1,
                                  char* name2) {
  if (!serialOut || !modelOut || !name1 || (model_.names == NameOutput::TwoFields && !name2))
    return QVDISPLAY_ARGUMENT_ERR;
  int32_t handle = 0;
  if (const int32_t rc = OpenPort(port, &handle); rc != 0) return rc;
  DisplayRecTbl table;
  // The latch comes first, so a logger without power is reported before any frame is sent to it.
  int32_t rc = ReadLatch(handle);
  if (rc == 0) rc = ReadInfoBlocks(handle, table.data(), kInfoCommand, nullptr);
  Qv766UsbSerialEx_CloseComm(handle);
  if (rc != 0) return rc;

  const uint16_t modelCode = Le16(table.data() + DisplayRecTbl::kModelCode);
  // A wrong model returns before the list is touched and gains no entry there.
  if (model_.requiredModel != 0 && modelCode != model_.requiredModel) return model_.wrongModel;
  const uint32_t serial = Le32(table.data() + DisplayRecTbl::kSerial);
  DeviceEntry* entry = Find(serial);
  if (!entry) {
    // Only adding takes the lock. The second Find catches an entry that another thread linked
    // between the first search and the lock, which keeps serial numbers unique in the list.
    std::lock_guard lock(addMutex_);
    entry = Find(serial);
    if (!entry) {
      entry = new (std::nothrow) DeviceEntry(serial);
      if (!entry) return QVDISPLAY_BUFARIA_ERR;
      entry->port = port & 0xFFFF;  // filled before it is linked in
      entry->next = head_.load();
      head_.store(entry, std::memory_order_release);
    }
  }
  // For a logger already in the list this records its new port after it was plugged in elsewhere.
  entry->port = port & 0xFFFF;  // the list keeps the low 16 bits of the port

  *serialOut = serial;
  *modelOut = static_cast<int16_t>(model_.reportsFixedModel ? model_.requiredModel : modelCode);
  const uint8_t* t = table.data();
  auto copy = [this](char* out, const uint8_t* in, size_t n) {
    if (model_.multibyteNames)
      BoundedMultibyteCopy(out, in, n);
    else
      std::memcpy(out, in, n);
  };
  if (model_.names == NameOutput::TwoFields) {
    copy(name1, t + DisplayRecTbl::kName1, 8);
    copy(name2, t + DisplayRecTbl::kName2, 8);
  } else {
    copy(name1, t + DisplayRecTbl::kNameFirst, 16);
    copy(name1 + 16, t + DisplayRecTbl::kName1, 16);
  }
  return 0;
}

// ---------------------------------------------------------------- record table and download

int32_t Library::GetRecTbl(uint32_t serial, DisplayRecTbl* table) {
  // The caller's table is written only when all three blocks came through.
  if (!table) return QVDISPLAY_ARGUMENT_ERR;
  DeviceEntry* entry = Find(serial);
  if (!entry) return QVDISPLAY_DEVICE_OPEN_ERR;
  int32_t handle = 0;
  if (const int32_t rc = OpenPort(entry->port.load(), &handle); rc != 0) return rc;
  DisplayRecTbl local;
  const int32_t rc = ReadInfoBlocks(handle, local.data(), kInfoCommand, nullptr);
  Qv766UsbSerialEx_CloseComm(handle);
  if (rc != 0) return rc;
  *table = local;
  return 0;
}

int32_t Library::GetRecData(uint32_t serial, int16_t* const* channels, DisplayRecTbl* table, int32_t count) {
  // Each reading takes 2 bytes, so a record has 6 bytes with 3 channels and 8 with 4.
  const int32_t recordSize = 2 * model_.channels;
  const uint16_t asked = static_cast<uint16_t>(count);
  if (asked > kMaxRecords || !table) return QVDISPLAY_ARGUMENT_ERR;
  for (int32_t c = 0; c < model_.channels; ++c)
    if (!channels[c]) return QVDISPLAY_ARGUMENT_ERR;
  DeviceEntry* entry = Find(serial);
  if (!entry) return QVDISPLAY_DEVICE_OPEN_ERR;
  // From here to the end of the call a cancel stops this download, in the
  // header phase as well as between blocks; a cancel while no download runs
  // has no effect, so none is left over for the next download.
  {
    // The lock must end with this scope: the EndOfCall destructor takes the same mutex, which one
    // thread cannot lock twice.
    std::lock_guard lock(entry->mutex);
    entry->armed = true;
    entry->cancel = 0;
  }
  // Runs on each return below, after Port has closed the handle, as locals are destroyed in
  // reverse order.
  struct EndOfCall {
    DeviceEntry* entry;
    ~EndOfCall() {
      std::lock_guard lock(entry->mutex);
      entry->armed = false;
      entry->running = 0;
      entry->cancel = 0;
    }
  } endOfCall{entry};

  int32_t handle = 0;
  if (const int32_t rc = OpenPort(entry->port.load(), &handle); rc != 0) return rc;
  struct Port {
    int32_t handle;
    ~Port() { Qv766UsbSerialEx_CloseComm(handle); }
  } port{handle};

  uint8_t request[2];
  // The request counts bytes, not records: 100 records of 3 channels ask for 600.
  PutLe16(request, static_cast<uint32_t>(asked) * static_cast<uint32_t>(recordSize));
  DisplayRecTbl local;
  if (const int32_t rc = ReadInfoBlocks(handle, local.data(), kHeaderCommand, request, &entry->cancel);
      rc != 0)
    return rc;
  *table = local;
  // The caller already has the table here, even if the call ends below with no data or an error.
  const int32_t bytes = Le16(local.data() + DisplayRecTbl::kByteCount);
  if (bytes == 0) return QVDISPLAY_NO_RECDATA;
  // Never more records than the caller's arrays hold: the count asked for,
  // or all the logger's memory (8000 records) when 0 was asked.
  const int32_t room = asked == 0 ? kMaxRecords : asked;
  // With 100 records asked and 3 channels, 606 announced bytes are 101 records and are refused.
  if (bytes / recordSize > room) return QVDISPLAY_BUFARIA_ERR;

  // 2500 bytes make 2 full blocks and 452 more, so blocks is 3 and last is 452; 2048 bytes make 2
  // blocks with last at 1024.
  int32_t blocks = bytes / kBlockSize;
  int32_t last = bytes % kBlockSize;
  if (last != 0)
    ++blocks;
  else
    last = kBlockSize;
  entry->totalBlocks = static_cast<uint16_t>(blocks);
  entry->receivedBlocks = 0;
  // The blocks arrive in order: each is appended to room made once.
  std::vector<uint8_t> buffer;
  try {
    buffer.reserve(static_cast<size_t>(bytes));
  } catch (const std::bad_alloc&) {
    return QVDISPLAY_BUFARIA_ERR;
  }
  // Set after the block counters, so GetRcvStatus does not show those of an earlier download.
  entry->running = 1;

  // 0xFF stands for a counter not known yet: any counter is taken then, and
  // the next block must follow it.
  constexpr uint8_t kUnknownCounter = 0xFF;
  uint8_t expectedCounter = kUnknownCounter;
  int32_t failures = 0;
  Reply reply;
  for (int32_t k = 0; k < blocks;) {
    // Retries pass here too, so a cancel also ends a row of failures.
    if (entry->cancel.load()) return QVDISPLAY_CANCELLED;
    if (SendFrame(handle, kBlockCommand, failures == 0 ? kNext : kAgain, nullptr, 0) < 0)
      return QVDISPLAY_DEVICE_COMOUT_ERR;
    Pause(100);
    const int32_t size = k == blocks - 1 ? last : kBlockSize;
    Receive(handle, 1000, 50, size + 7, &reply);
    int32_t rc = CheckReply(reply.bytes, reply.size, kBlockCommand);
    if (rc == 0 && reply.size != size + 7) rc = QVDISPLAY_RCV_SIZE_ERR;
    if (rc != 0) {
      // failures counts bad replies for the current block; the third in a row ends the download
      // with that reply's code.
      if (failures == 2) return rc;
      ++failures;
      Pause(100);
      continue;
    }
    const uint8_t counter = reply.bytes[2];
    if (expectedCounter != kUnknownCounter && counter != expectedCounter) return QVDISPLAY_RCV_BLOCKNO_ERR;
    // The sizes add up to bytes, so the reserved room is enough and no allocation can fail here.
    buffer.insert(buffer.end(), reply.data(), reply.data() + size);
    // The cast wraps the counter from 0xFF round to 0.
    expectedCounter = static_cast<uint8_t>(counter + 1);
    entry->receivedBlocks = static_cast<uint16_t>(entry->receivedBlocks + 1);
    failures = 0;
    ++k;
  }

  // A remainder shorter than one record is dropped. With 3 channels, r = 10 and c = 2 read the two
  // bytes at 64.
  const int32_t records = bytes / recordSize;
  for (int32_t r = 0; r < records; ++r)
    for (int32_t c = 0; c < model_.channels; ++c)
      channels[c][r] = static_cast<int16_t>(Le16(buffer.data() + recordSize * r + 2 * c));
  return records == 0 ? QVDISPLAY_NO_RECDATA : records;
}

int32_t Library::GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received) {
  // In the header phase of a download the result is still QVDISPLAY_IDLE_STATUS, since running is
  // set just before the first block. Both outputs are 0 with any result other than 0.
  if (total) *total = 0;
  if (received) *received = 0;
  DeviceEntry* entry = Find(serial);
  if (!entry) return QVDISPLAY_BUFARIA_ERR;
  if (!entry->running.load()) return QVDISPLAY_IDLE_STATUS;
  if (total) *total = static_cast<int16_t>(entry->totalBlocks.load());
  if (received) *received = static_cast<int16_t>(entry->receivedBlocks.load());
  return 0;
}

int32_t Library::CancelDownload(uint32_t serial) {
  DeviceEntry* entry = Find(serial);
  if (!entry) return QVDISPLAY_BUFARIA_ERR;
  // Testing armed and setting cancel under one lock keeps a late call from leaving the flag set
  // after EndOfCall has cleared it. The result is 0 whether or not a download was there to stop.
  std::lock_guard lock(entry->mutex);
  if (entry->armed) entry->cancel = 1;
  return 0;
}

int32_t Library::SetRecTblRecStart(uint32_t serial, const int32_t* args) {
  // (offset, width, argument number counted from the serial as 1)
  struct Field {
    uint8_t offset, width, argument;
  };
  static const Field kCommon[] = {{0, 2, 2},   {2, 4, 3},   {6, 4, 4},   {10, 1, 5},  {11, 1, 6},
                                  {12, 4, 7},  {16, 1, 8},  {17, 1, 9},  {18, 1, 10}, {19, 2, 12},
                                  {21, 2, 11}, {23, 1, 13}, {24, 2, 15}, {26, 2, 14}, {28, 1, 16},
                                  {29, 2, 18}, {31, 2, 17}};
  static const Field kFour[] = {{33, 1, 19}, {34, 2, 21}, {36, 2, 20}, {38, 2, 22}, {40, 2, 23}};
  static const Field kThree[] = {{38, 1, 19}};
  // Bytes that no field covers stay 0: with three channels these are 33 to 37 and 39 to 41.
  uint8_t block[42] = {};
  auto put = [&](const Field& f) {
    // Argument 2 is args[0]. Only the low bytes of a value are kept: 300 in a 1-byte field goes
    // out as 44.
    const auto v = static_cast<uint32_t>(args[f.argument - 2]);
    if (f.width == 1)
      block[f.offset] = static_cast<uint8_t>(v);
    else if (f.width == 2)
      PutLe16(block + f.offset, v);
    else
      PutLe32(block + f.offset, v);
  };
  for (const auto& f : kCommon) put(f);
  if (model_.channels == 4)
    for (const auto& f : kFour) put(f);
  else
    for (const auto& f : kThree) put(f);
  Reply reply;
  // 7 is the length of a reply without data, so the answer carries only its status.
  return Command(serial, 0x3D, 0, block, sizeof block, 7, 100, &reply);
}

}  // namespace quorvel::display
