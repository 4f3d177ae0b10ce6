// The record download of both links with progress and cancel, and the record
// table exports.
#include <algorithm>
#include <vector>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

namespace quorvel::kl3wf {
namespace {

// Downloads recorded samples over either link and reads or writes the record table. The download
// exports check model and arguments, then call the worker for their link, which asks for the data,
// checks the announced sizes, collects packets or blocks in a vector and splits them into the two
// channel arrays once all have arrived. Progress and cancel travel through fields of the shared
// DeviceEntry, so QvKL3wfCom_GetRcvStatus and QvKL3wfCom_CancelCom can work from another thread
// during a download. Vendor table writes first send a write permission and pause before the actual
// command.
constexpr int32_t kPreWritePauseMs = 100;
// Attempts per bridge block: one first request and two repeats.
constexpr int32_t kTries = 3;

// The progress fields of a download: reset when it starts (so a cancel made
// while it starts is kept, and no earlier counters show), busy cleared when
// it ends however it ends.
class DownloadMarks {
 public:
  // Holds a share of the entry, so the counters outlive a removal from the device list during the
  // download. clearBusy is true where the download itself sets busy. With a null entry the object
  // does nothing.
  DownloadMarks(EntryRef entry, bool clearBusy) : entry_(std::move(entry)), clearBusy_(clearBusy) {
    if (!entry_) return;
    entry_->cancel = 0;
    entry_->totalBytes = 0;
    entry_->receivedBytes = 0;
  }
  ~DownloadMarks() {
    if (entry_ && clearBusy_) entry_->busy = 0;
  }
  DeviceEntry* get() const { return entry_.get(); }

 private:
  EntryRef entry_;
  bool clearBusy_;
};

// Records are interleaved: channel 1 in the first two bytes, channel 2 in the next two, both
// little-endian and signed. The bytes FE FF 0A 00 give ch1 = -2 and ch2 = 10. The caller makes
// sure that data and both arrays hold the given number of records.
void SplitRecords(const uint8_t* data, int32_t records, int16_t* ch1, int16_t* ch2) {
  for (int32_t r = 0; r < records; ++r) {
    ch1[r] = static_cast<int16_t>(Le16(data + kRecordSize * r));
    ch2[r] = static_cast<int16_t>(Le16(data + kRecordSize * r + 2));
  }
}

// The vendor-USB record table block as the write exports build it.
struct TableArgs {
  // The exports fill this structure by position, so the members have to stay in the order of the
  // arguments p2 ... p14.
  int16_t p2;
  int32_t p3, p4;
  uint8_t p5, p6, p7, p8, p9;
  int32_t p10;
  int16_t p11, p12, p13, p14;
};

// Codes 1 ... 6 become the even values 0 ... 10, the second sensor in the high half-byte and the
// first in the low one. For c1 = 3 and c2 = 5 the halves are 4 and 8, so the result is 0x84.
uint8_t PackSensorCodes(uint8_t c1, uint8_t c2) {
  auto code = [](uint8_t t) -> uint32_t { return t >= 1 && t <= 6 ? 2u * (t - 1u) : 0xFFu; };
  return static_cast<uint8_t>((code(c2) << 4) + code(c1));
}

// Undoes the packing for one half-byte. An odd value counts as the even one below it, so 4 and 5
// both give 3; 12 ... 15 match no code and give 0.
uint8_t UnpackSensorCode(uint8_t nibble) {
  return nibble <= 11 ? static_cast<uint8_t>(nibble / 2 + 1) : 0;
}

// Bytes not set here stay zero, among them 44 ... 47, which SplitTable returns as p8. A new field
// needs its place in both functions.
void BuildTable(const TableArgs& a, uint8_t block[64]) {
  std::memset(block, 0, 64);
  PutLe16(block + 0, static_cast<uint16_t>(a.p2));
  block[18] = 0xF0;
  PutLe32(block + 19, static_cast<uint32_t>(a.p3));
  PutLe32(block + 23, static_cast<uint32_t>(a.p4));
  block[32] = a.p5;
  block[33] = a.p6;
  // p7 and p8 lie in reverse order, p7 at 43 and p8 at 42; SplitTable uses the same places.
  block[43] = a.p7;
  block[42] = a.p8;
  block[48] = a.p9;
  // The four calibration values, in the order the read exports return them.
  PutLe16(block + 34, static_cast<uint16_t>(a.p11));
  PutLe16(block + 36, static_cast<uint16_t>(a.p12));
  PutLe16(block + 38, static_cast<uint16_t>(a.p13));
  PutLe16(block + 40, static_cast<uint16_t>(a.p14));
  // Fills bytes 58 ... 61, which SplitTable takes as two 16-bit words: 0x00020001 is 1 at 58 and 2
  // at 60.
  PutLe32(block + 58, static_cast<uint32_t>(a.p10));
}

// 'T' (table) or '=' (table and start of recording), after the write permission.
int32_t WriteTable(uint32_t serial, uint32_t timeout, uint8_t command, const uint8_t block[64]) {
  if (const int32_t rc = SendPreWrite(serial, timeout); rc != 0) return rc;
  // Permission and table are separate exchanges; VRequest opens a session of its own after the
  // pause.
  Pause(kPreWritePauseMs);
  Steps steps;
  steps.data = block;
  return VRequest(serial, timeout, Request(command, 0x0074, 1), nullptr, steps);
}

// The four vendor table writes differ only in the command, 'T' or '=', and in whether sensor codes
// may be added. The model is checked before anything is sent. With kl37 false or writeSensors 0,
// bytes 50, 52 and 53 stay zero.
int32_t SetTable(uint32_t serial, uint32_t timeout, uint8_t command, const TableArgs& args, bool kl37,
                 int32_t writeSensors, uint8_t s1, uint8_t s2) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  BuildTable(args, block);
  if (kl37 && writeSensors != 0) {
    const uint8_t packed = PackSensorCodes(s1, s2);
    // 0xFF marks codes out of range: nothing is written for them.
    if (packed != 0xFF) {
      block[50] = packed;
      // Stored low byte first: 0x10 at 52 and 0xEF at 53.
      PutLe16(block + 52, 0xEF10);
    }
  }
  return WriteTable(serial, timeout, command, block);
}

struct TableOut {
  int16_t* p2;
  int32_t* p3;
  uint8_t *p4, *p5, *p6, *p7;
  int32_t* p8;
  uint8_t* p9;
  int16_t *p10, *p11, *p12, *p13, *w58, *w60, *w62;
  // Tests for null only. p3 has to offer room for two values, since SplitTable writes p3[0] and
  // p3[1].
  bool Complete() const {
    return p2 && p3 && p4 && p5 && p6 && p7 && p8 && p9 && p10 && p11 && p12 && p13 && w58 && w60 && w62;
  }
};

// Writes through the pointers without testing them, so Complete must have returned true before.
void SplitTable(const uint8_t* b, const TableOut& o) {
  *o.p2 = static_cast<int16_t>(Le16(b + 0));
  o.p3[0] = static_cast<int32_t>(Le32(b + 19));
  o.p3[1] = static_cast<int32_t>(Le32(b + 23));
  *o.p4 = b[32];
  *o.p5 = b[33];
  *o.p6 = b[43];
  *o.p7 = b[42];
  *o.p8 = static_cast<int32_t>(Le32(b + 44));
  *o.p9 = b[48];
  *o.p10 = static_cast<int16_t>(Le16(b + 34));
  *o.p11 = static_cast<int16_t>(Le16(b + 36));
  *o.p12 = static_cast<int16_t>(Le16(b + 38));
  *o.p13 = static_cast<int16_t>(Le16(b + 40));
  *o.w58 = static_cast<int16_t>(Le16(b + 58));
  *o.w60 = static_cast<int16_t>(Le16(b + 60));
  *o.w62 = static_cast<int16_t>(Le16(b + 62));
}

}  // namespace

// ---------------------------------------------------------------- downloads

int32_t DownloadOverVendor(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header, int32_t requested,
                           uint32_t timeout) {
  // Asks for the data with 'A', then reads the announced packets one by one: packet 0 is the
  // header, the others carry records. One session lasts from the request to the last packet. ch1
  // and ch2 are written only after the checks have passed, so a failed download leaves them as
  // they were; the header may already be filled by then.
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  DownloadMarks marks(session.entry(), false);  // the session clears busy
  // The reference stays valid even if the list drops the entry, because marks holds a share of it.
  DeviceEntry& entry = *marks.get();
  const uint16_t wanted = static_cast<uint16_t>(requested);

  Packet request = Request('A', 2);
  PutLe16(request.data(), wanted);
  Packet reply;
  if (const int32_t rc = session.Exchange(request, &reply); rc != 0) return rc;
  // Example for 50 records: 200 data bytes and the 64 header bytes make bytes = 264, carried in 5
  // packets. For 5 packets the check below accepts 256 ... 320 bytes.
  const int32_t packets = Le16(reply.b + 4);  // the header packet included
  const int32_t bytes = Le16(reply.b + 8);    // the 64 header bytes included
  // The list may have changed while the exchange ran. The object is compared and not just the
  // serial, because progress and cancel calls reach only the object that is listed.
  if (Devices().Find(serial) != session.entry()) return QVKL3WF_SERIAL_NOTFOUND;

  // Kept aside because the cancel path still uses the index after the session has ended.
  const int32_t index = session.index();
  const int32_t driverTimeout = static_cast<int32_t>(timeout);
  if (packets < 2) {
    uint8_t packet[64] = {};
    int32_t size = 0;
    // The caller still gets the header if a full packet arrives; the result is the same whether or
    // not this read succeeds.
    if (QvKl3UComEx_RcvData(index, packet, driverTimeout, &size, 1) >= 0 && size == 64)
      std::memcpy(header, packet, 64);
    return QVKL3WF_NO_RECDATA;
  }
  // The counts must agree: every packet but the last is full, the last holds
  // the rest.
  if (bytes < 64 || bytes > 64 * packets || bytes < 64 * (packets - 1)) return QVKL3WF_INVALID_DATA_ERR;

  entry.totalBytes = 64 * packets;
  entry.receivedBytes = 0;
  std::vector<uint8_t> data;
  // The difference cannot be negative, as bytes is at least 64 here.
  data.reserve(static_cast<size_t>(bytes - 64));
  for (int32_t i = 0; i < packets; ++i) {
    Pause(1);
    // A cancel is noticed between packets; a read already in progress is not interrupted.
    if (entry.cancel.load() == 1) {
      entry.cancel = 0;
      session.End();  // busy cleared, device closed
      QvKl3UComEx_VendReq(index, 0);
      return QVKL3WF_DOWNLOAD_CANCEL;
    }
    uint8_t packet[64] = {};
    int32_t size = 0;
    const int32_t rc = QvKl3UComEx_RcvData(index, packet, driverTimeout, &size, i + 1);
    if (rc < 0) return rc;
    entry.receivedBytes += size;
    // size comes from the driver and is tested only on the next line, so the dump is held to the
    // 64 bytes of the packet.
    TraceDump(packet, static_cast<size_t>(std::clamp(size, 0, 64)));
    if (size != 64) return QVKL3WF_ACK_SIZE_ERR;  // short data is an error, never zero-filled data
    if (i == 0) {
      std::memcpy(header, packet, 64);
    } else {
      // The last packet has 64 bytes too, but only the rest counts: of 200 data bytes 192 are
      // stored before it, so 8 are taken from it.
      const size_t n = std::min<size_t>(64, static_cast<size_t>(bytes - 64) - data.size());
      data.insert(data.end(), packet, packet + n);
    }
  }
  // Releases the logger before the conversion, which needs only the collected bytes.
  session.End();

  // What the records are split from: the requested count, else the header's;
  // never more than arrived, nor more than the caller's arrays hold.
  const int32_t count = wanted != 0 ? wanted : Le16(header + KL3wfRecHeader::kLibraryDataBytes);
  // A request of 400 bytes gives room for 100 records. With wanted 0 the caller has named no size,
  // and kVendorMaxRecords is the limit.
  const int32_t capacity = wanted != 0 ? wanted / static_cast<int32_t>(kRecordSize) : kVendorMaxRecords;
  const int32_t records = count / static_cast<int32_t>(kRecordSize);
  // Fewer bytes than counted on are an error, not a shorter result; surplus bytes are ignored.
  if (static_cast<size_t>(count) > data.size() || records > capacity) return QVKL3WF_INVALID_DATA_ERR;
  SplitRecords(data.data(), records, ch1, ch2);
  return records;
}

// Sends the wanted count with command 0x40, which brings the record table, then fetches the
// records block by block with 'A' over the same open port. ch1 and ch2 are filled only at the end,
// but the table is handed over before the first block, so it may be set although the download
// fails.
int32_t DownloadOverBridge(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* table, int32_t requested,
                           uint32_t timeout) {
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  // Made once the port is open, so a call that cannot open it leaves the progress fields alone.
  // The entry may be null here; the test after the exchange catches that.
  DownloadMarks marks(Devices().Find(serial), true);
  const uint32_t wanted = static_cast<uint16_t>(requested);
  uint8_t count[4];
  PutLe32(count, wanted);
  uint8_t received[KL3ARecTbl::kSize] = {};
  int32_t n = port.Exchange(0x40, 0, count, sizeof count, received, sizeof received, timeout);
  if (n < 0) return n;
  // Without every field that is read the download cannot be trusted; the
  // bytes after them stay zero.
  if (n < static_cast<int32_t>(KL3ARecTbl::kReadBytes)) return QVKL3WF_INVALID_DATA_ERR;
  EntryRef entry = Devices().Find(serial);
  if (!entry || entry.get() != marks.get()) return QVKL3WF_SERIAL_NOTFOUND;

  // Copied before the record count is looked at, so the caller has the table even when the logger
  // holds no data.
  std::memcpy(table, received, sizeof received);
  const uint32_t records = Le32(received + KL3ARecTbl::kRecordCount);
  if (records == 0) return QVKL3WF_NO_RECDATA;
  // The caller's arrays hold twice the requested count (a logger may answer
  // a count of c with up to 2c records).
  if (records > 2 * wanted) return QVKL3WF_INVALID_DATA_ERR;
  const size_t total = kRecordSize * records;
  // Rounds up: 300 records are 1200 bytes and need 2 blocks of 1024, the second holding 176.
  const size_t blocks = (total + kBridgeBlockSize - 1) / kBridgeBlockSize;
  entry->totalBytes = static_cast<int32_t>(total);
  entry->receivedBytes = 0;
  // Set after the counters, so that progress calls let through by this flag find the total of this
  // download.
  entry->busy = 1;

  std::vector<uint8_t> data;
  data.reserve(total);
  for (size_t b = 0; b < blocks; ++b) {
    Pause(1);
    // Not tested between the attempts at one block, so a cancel waits until that block has arrived
    // or finally failed.
    if (entry->cancel.load() == 1) {
      entry->cancel = 0;
      return QVKL3WF_DOWNLOAD_CANCEL;  // busy cleared and the port closed on the way out
    }
    const size_t expected = std::min(kBridgeBlockSize, total - data.size());
    uint8_t block[kBridgeBlockSize];
    // Any negative result leads to another attempt, a wrong length included. The first attempt
    // carries the sub code 0x00, the repeats 0x1F. The buffer is cleared each time so that nothing
    // of a failed attempt remains in it.
    for (int32_t attempt = 0; attempt < kTries; ++attempt) {
      std::memset(block, 0, sizeof block);
      n = port.Exchange('A', attempt == 0 ? 0x00 : 0x1F, nullptr, 0, block, sizeof block, timeout, false);
      // Every block is full but the last, which holds the rest.
      if (n >= 0 && static_cast<size_t>(n) != expected) n = QVKL3WF_INVALID_DATA_ERR;
      if (n >= 0) break;
    }
    // Carries the result of the last attempt; the blocks collected so far are dropped.
    if (n < 0) return n;
    TraceDump(block, expected);
    data.insert(data.end(), block, block + expected);
    entry->receivedBytes = static_cast<int32_t>(data.size());
  }
  // The port is free during the conversion, while busy stays set until marks is destroyed on
  // return.
  port.Close();
  SplitRecords(data.data(), static_cast<int32_t>(records), ch1, ch2);
  return static_cast<int32_t>(records);
}

}  // namespace quorvel::kl3wf

using namespace quorvel::kl3wf;

extern "C" {

QVKL3WF_API int32_t QvKL3wfCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header,
                                          int32_t requestedBytes, uint32_t timeout) {
  // The model is tested first, so a bridge serial gets QVKL3WF_MODEL_ERR whatever the other
  // arguments are. By the rule in the header, serial 29 << 17 = 3801088 has model code 29.
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout) || !ch1 || !ch2 || !header) return QVKL3WF_ARGUMENT_ERR;
  return DownloadOverVendor(serial, ch1, ch2, header, requestedBytes, timeout);
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecData_3A(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* table,
                                             int32_t requestedCount, uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout) || !ch1 || !ch2 || !table) return QVKL3WF_ARGUMENT_ERR;
  return DownloadOverBridge(serial, ch1, ch2, table, requestedCount, timeout);
}

QVKL3WF_API int32_t QvKL3wfCom_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* done) {
  if (!total || !done) return QVKL3WF_ARGUMENT_ERR;
  *total = 0;
  *done = 0;
  // Both outputs are zero from here on, so they are defined even when a code is returned.
  const EntryRef entry = Devices().Find(serial);
  if (!entry) return QVKL3WF_SERIAL_NOTFOUND;
  if (entry->busy.load() == 0) return QVKL3WF_IDLE_STATUS;
  // Two separate reads while the download may be writing, so the received count can be slightly
  // newer than the total.
  const int32_t all = entry->totalBytes.load(), got = entry->receivedBytes.load();
  if (IsBridgeModel(serial)) {
    *total = static_cast<int16_t>((all + 1023) / 1024);
    *done = static_cast<int16_t>(got / 1024);
  } else {
    *total = static_cast<int16_t>(all / 64);
    *done = static_cast<int16_t>(got / 64);
  }
  return 0;
}

// Only sets the flag and returns at once; 0 does not mean that the download has stopped. No
// session or port is needed, so the call works while the download holds the link.
QVKL3WF_API int32_t QvKL3wfCom_CancelCom(uint32_t serial) {
  const EntryRef entry = Devices().Find(serial);
  if (!entry) return QVKL3WF_SERIAL_NOTFOUND;
  entry->cancel = 1;
  return 0;
}

// ---------------------------------------------------------------- bridge record table

QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl_3A(uint32_t serial, uint8_t* table, uint8_t source,
                                            uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout) || !table) return QVKL3WF_ARGUMENT_ERR;
  // Needs no initial value, since BRead clears it before the exchange.
  uint8_t received[KL3ARecTbl::kSize];
  // A table shorter than 128 bytes leaves the rest zero; a reply without
  // data leaves the caller's table as it was.
  if (const int32_t n = BRead(serial, timeout, source ? 0x40 : 'U', 0, kZeroData, sizeof kZeroData, received,
                              sizeof received);
      n <= 0)
    return n;
  std::memcpy(table, received, sizeof received);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart_3A(uint32_t serial, int16_t interval, int32_t p3, int32_t,
                                                    uint8_t p5, uint8_t p6, uint8_t p7, int32_t p8,
                                                    uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout) || (p6 != 0 && p6 != 0x80) || p7 > 1) return QVKL3WF_ARGUMENT_ERR;
  uint8_t block[64] = {};
  PutLe16(block + 0, static_cast<uint16_t>(interval));
  block[3] = p5;
  // The two 32-bit values lie one byte lower than in the vendor table, at 18 and 22 instead of 19
  // and 23, so BuildTable cannot serve both links.
  PutLe32(block + 18, static_cast<uint32_t>(p3));
  PutLe32(block + 22, static_cast<uint32_t>(p8));
  // The flags lie in reverse order of the arguments: p7 at 40, p6 at 41.
  block[40] = p7;
  block[41] = p6;
  return BCommand(serial, timeout, '=', 0, block, sizeof block);
}

// ---------------------------------------------------------------- vendor record table

QVKL3WF_API int32_t QvKL3wfCom_SetRecTbl(uint32_t serial, int16_t p2, int32_t p3, int32_t p4, uint8_t p5,
                                         uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9, int32_t p10,
                                         int16_t p11, int16_t p12, int16_t p13, int16_t p14,
                                         uint32_t timeout) {
  return SetTable(serial, timeout, 'T', {p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14}, false, 0,
                  0, 0);
}

QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart(uint32_t serial, int16_t p2, int32_t p3, int32_t p4,
                                                 uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9,
                                                 int32_t p10, int16_t p11, int16_t p12, int16_t p13,
                                                 int16_t p14, uint32_t timeout) {
  // Differs from QvKL3wfCom_SetRecTbl in the command alone, so both send the same block for the
  // same arguments.
  return SetTable(serial, timeout, '=', {p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14}, false, 0,
                  0, 0);
}

QVKL3WF_API int32_t QvKL3wfCom_SetRecTbl_KL37(uint32_t serial, int16_t p2, int32_t p3, int32_t p4, uint8_t p5,
                                              uint8_t p6, uint8_t p7, uint8_t p8, uint8_t p9, int32_t p10,
                                              int16_t p11, int16_t p12, int16_t p13, int16_t p14,
                                              int32_t writeSensors, uint8_t sensor1, uint8_t sensor2,
                                              uint32_t timeout) {
  return SetTable(serial, timeout, 'T', {p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14}, true,
                  writeSensors, sensor1, sensor2);
}

QVKL3WF_API int32_t QvKL3wfCom_SetRecTblRecStart_KL37(uint32_t serial, int16_t p2, int32_t p3, int32_t p4,
                                                      uint8_t p5, uint8_t p6, uint8_t p7, uint8_t p8,
                                                      uint8_t p9, int32_t p10, int16_t p11, int16_t p12,
                                                      int16_t p13, int16_t p14, int32_t writeSensors,
                                                      uint8_t sensor1, uint8_t sensor2, uint32_t timeout) {
  return SetTable(serial, timeout, '=', {p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14}, true,
                  writeSensors, sensor1, sensor2);
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl(uint32_t serial, int16_t* p2, int32_t* p3, uint8_t* p4, uint8_t* p5,
                                         uint8_t* p6, uint8_t* p7, int32_t* p8, uint8_t* p9, int16_t* p10,
                                         int16_t* p11, int16_t* p12, int16_t* p13, int16_t* p14, int16_t* p15,
                                         int16_t* p16, uint32_t timeout) {
  // Filled by position: p14, p15 and p16 become w58, w60 and w62.
  const TableOut out{p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16};
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!out.Complete()) return QVKL3WF_ARGUMENT_ERR;
  uint8_t block[64];
  // The outputs are written only after the whole block has arrived, so a failed read leaves them
  // untouched.
  if (const int32_t rc = VRequestData(serial, timeout, Request('U'), block); rc != 0) return rc;
  SplitTable(block, out);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl_KL37(uint32_t serial, int16_t* p2, int32_t* p3, uint8_t* p4,
                                              uint8_t* p5, uint8_t* p6, uint8_t* p7, int32_t* p8, uint8_t* p9,
                                              int16_t* p10, int16_t* p11, int16_t* p12, int16_t* p13,
                                              uint8_t* sensor1, uint8_t* sensor2, int16_t* p16, int16_t* p17,
                                              int16_t* p18, uint32_t timeout) {
  // The sensor pointers are not part of the structure: p16, p17 and p18 take the places w58, w60
  // and w62, and sensor1 and sensor2 need their own null test below.
  const TableOut out{p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p16, p17, p18};
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!out.Complete() || !sensor1 || !sensor2) return QVKL3WF_ARGUMENT_ERR;
  uint8_t block[64];
  if (const int32_t rc = VRequestData(serial, timeout, Request('U'), block); rc != 0) return rc;
  SplitTable(block, out);
  *sensor1 = UnpackSensorCode(block[50] & 0x0F);
  *sensor2 = UnpackSensorCode(block[50] >> 4);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecTbl2(uint32_t serial, uint8_t* block, uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!block) return QVKL3WF_ARGUMENT_ERR;
  // Received into a local buffer first, so a failed read leaves the caller's block as it was.
  uint8_t got[64];
  if (const int32_t rc = VRequestData(serial, timeout, Request('U'), got); rc != 0) return rc;
  std::memcpy(block, got, 64);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetRecTblByte(uint32_t serial, uint8_t position, uint8_t value,
                                             uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  // Keeps the order of WriteTable: permission, pause, then the command.
  if (const int32_t rc = SendPreWrite(serial, timeout); rc != 0) return rc;
  Pause(kPreWritePauseMs);
  // Sends a single byte of the table instead of the whole block, with the position at 12 and the
  // value at 14 of the packet.
  Packet request = Request('R', 4);
  request.b[12] = position;
  request.b[14] = value;
  return VRequest(serial, timeout, request);
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecTblByte(uint32_t serial, uint8_t position, uint8_t* value,
                                             uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!value) return QVKL3WF_ARGUMENT_ERR;
  Packet request = Request('S', 2);
  request.b[12] = position;
  Packet reply;
  // The value comes in the reply itself, so no data packet is read as in the other vendor table
  // reads. The caller's value changes only on success.
  if (const int32_t rc = VRequest(serial, timeout, request, &reply); rc != 0) return rc;
  *value = reply.b[12];
  return 0;
}

}  // extern "C"
