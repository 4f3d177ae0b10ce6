/*
 * Plays a two-channel data logger in memory for two transports: WifiVendorLogger is fed 64-byte
 * packets, WifiBridgeLogger a byte stream of frames with a checksum. Both gather bytes into a
 * request, record it for the test, act on the settings memory by command byte and queue an answer
 * for the host to read. Order matters in places: the vendor side takes a record-table write only
 * after a 'P' request, the bridge side takes area writes only in a session opened by 'P' with
 * sub-code 0x1B, and its 'A' blocks come from the download that 0x40 prepared. Tests steer the
 * loggers from another thread through pauses, forced counts and injected faults.
 */
#include "sim/QvKL3wfCom/WifiLogger.h"

#include <algorithm>
#include <cstring>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"
#include "base/TextUtil.h"
#include "platform/CodePage.h"

namespace quorvel::sim {

namespace {

// Status values for byte 2 of an answer. kRefused is for a request that was understood but not
// taken; kNak is used by the bridge alone, for a frame whose checksum is wrong.
constexpr uint8_t kAccepted = 0x06, kRefused = 0x0F, kNak = 0x15;
// The newest record when a scenario gives no time: 2026-12-17 09:00 UTC.
constexpr int64_t kDefaultNewest = 1797498000;

// The model sits in bits 17 to 23 of the serial number: 0x340000 shifted right by 17 gives 26.
uint32_t ModelCode(uint32_t serial) {
  return (serial >> 17) & 0x7F;
}

// Zero means that no time was given, so a newest record at time 0 itself cannot be configured.
int64_t Newest(const WifiLoggerConfig& c) {
  return c.newestTime != 0 ? c.newestTime : kDefaultNewest;
}

// The settings every logger starts with: a registration code, the warning
// limits, time information, automatic transmission, one wireless set, a
// proxy and the log.
void FillVendorSpace(std::vector<uint8_t>& s) {
  // Clearing first matters: whatever is not set below must read as zero.
  s.assign(WifiLoggerMemory::kVendorSpace, 0);
  PutLe32(&s[0x000 + 12], 0x12345678);
  PutLe16(&s[0x080 + 0], 540);  // time information
  s[0x080 + 2] = 1;
  PutLe16(&s[0x080 + 4], 60);
  PutLe32(&s[0x0C0 + 4], 600);  // automatic transmission every 10 minutes
  s[0x180 + 0] = 1;             // wireless set 1
  const char ssid[] = "office-net";
  // The length leaves out the terminating zero of the literal: 11 - 1 = 10 for this name.
  s[0x180 + 1] = sizeof ssid - 1;
  std::memcpy(&s[0x180 + 2], ssid, sizeof ssid - 1);
  s[0x180 + 34] = 2;
  s[0x180 + 35] = 8;
  const uint8_t address[4] = {192, 168, 1, 20};
  std::memcpy(&s[0x180 + 38], address, 4);
  std::memcpy(&s[0x1C0], "secret12", 8);  // key block of set 1
  s[0x380] = 0x03;                        // limits of channel 1 in force
  PutLe16(&s[0x380 + 2], 300);
  // Negative limits are stored in two's complement, so -50 becomes 0xFFCE, written as CE FF.
  PutLe16(&s[0x380 + 4], static_cast<uint16_t>(-50));
  // A repeating alphabet makes a read from a wrong offset show up. The last byte written is at
  // 0xEFF, so the space must be at least 0xF00 bytes.
  for (size_t i = 0; i < 768; ++i) s[0xC00 + i] = static_cast<uint8_t>('a' + i % 26);
}

void FillBridgeSpace(std::vector<uint8_t>& s) {
  s.assign(WifiLoggerMemory::kBridgeSpace, 0);
  PutLe32(&s[0x000 + 12], 0x87654321);
  PutLe16(&s[0x080], 540);
  s[0x082] = 1;
  PutLe16(&s[0x084], 0xFFFF);
  PutLe32(&s[0x0C0 + 4], 300);
  const char server[] = "ntp.example.org";
  PutLe16(&s[0x180], 1);
  // No length is stored for the server name; the zeros from the assign above end it. The wireless
  // name further down does carry its length.
  std::memcpy(&s[0x182], server, sizeof server - 1);
  s[0x200] = 1;  // wireless set 1 (page 2)
  const char ssid[] = "field-net";
  s[0x201] = sizeof ssid - 1;
  std::memcpy(&s[0x202], ssid, sizeof ssid - 1);
}

}  // namespace

// Writes a name into a fixed field, padded with zeros and cut by bytes at width; a name that fills
// the field has no terminating zero. Models 26 to 30 keep the UTF-8 bytes, the others get the text
// in the ANSI code page, so the same name can take a different number of bytes depending on the
// serial number.
void StoreName(uint8_t* field, size_t width, const std::string& utf8, uint32_t serial) {
  std::memset(field, 0, width);
  std::string bytes = utf8;
  const uint32_t model = ModelCode(serial);
  if (model < 26 || model > 30) bytes = WStringToMultiByte(Utf8ToWString(utf8), quorvel::platform::kCpAcp);
  std::memcpy(field, bytes.data(), std::min(width, bytes.size()));
}

// ---------------------------------------------------------------- vendor USB

WifiVendorLogger::WifiVendorLogger(const WifiLoggerConfig& config) : config_(config) {
  FillVendorSpace(memory_.space);
  StoreName(&memory_.vendorNames[0], 16, config_.name, config_.serial);
  StoreName(&memory_.vendorNames[16], 16, config_.group, config_.serial);
  StoreName(&memory_.vendorNames[32], 16, config_.ch1Name, config_.serial);
  StoreName(&memory_.vendorNames[48], 16, config_.ch2Name, config_.serial);
  auto& t = memory_.vendorTable;
  PutLe16(&t[0], config_.interval);
  t[32] = config_.types[0];
  t[33] = config_.types[1];
  for (int i = 0; i < 4; ++i) PutLe16(&t[34 + 2 * i], 1000);
  // Byte i reads 0x80 + i, which makes the split of command 0x60 visible: its data packet starts
  // at byte 40, with 0xA8.
  for (size_t i = 0; i < memory_.history.size(); ++i) memory_.history[i] = static_cast<uint8_t>(0x80 + i);
  // Goes through the setter so that configured samples get the same trimming as later ones.
  SetSamples(config_.ch1, config_.ch2);
}

std::vector<WifiRequest> WifiVendorLogger::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void WifiVendorLogger::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<uint8_t> WifiVendorLogger::Block(uint16_t address) const {
  std::lock_guard lock(mutex_);
  // The sum is formed in unsigned int and cannot wrap at 16 bits: 0xFFF0 gives 0x10030 and fails
  // the test.
  if (address + 64u > memory_.space.size()) return {};
  return std::vector<uint8_t>(memory_.space.begin() + address, memory_.space.begin() + address + 64);
}

void WifiVendorLogger::SetBlock(uint16_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard lock(mutex_);
  // Bytes that would land past the end of the space are dropped; those before it are still
  // written.
  for (size_t i = 0; i < bytes.size() && address + i < memory_.space.size(); ++i)
    memory_.space[address + i] = bytes[i];
}

std::array<uint8_t, 64> WifiVendorLogger::Table() const {
  std::lock_guard lock(mutex_);
  return memory_.vendorTable;
}

std::array<uint8_t, 64> WifiVendorLogger::Names() const {
  std::lock_guard lock(mutex_);
  return memory_.vendorNames;
}

bool WifiVendorLogger::Recording() const {
  std::lock_guard lock(mutex_);
  return config_.recording;
}

void WifiVendorLogger::SetSamples(std::vector<uint16_t> ch1, std::vector<uint16_t> ch2) {
  std::lock_guard lock(mutex_);
  // Both channels get one common length, that of the shorter one and at most 8000, because a
  // record is one value of each and Download indexes both with the same number. 8000 records make
  // 64 + 32000 = 32064 bytes, which fits the 16-bit count in the reply.
  const size_t n = std::min<size_t>(std::min(ch1.size(), ch2.size()), 8000);
  ch1.resize(n);
  ch2.resize(n);
  config_.ch1 = std::move(ch1);
  config_.ch2 = std::move(ch2);
}

// Makes the next download announce other counts than the true ones. A negative value keeps the
// computed count, and Download resets all three after one use.
void WifiVendorLogger::SetDownloadCounts(int32_t packets, int32_t bytes, int32_t headerBytes) {
  std::lock_guard lock(mutex_);
  forcePackets_ = packets;
  forceBytes_ = bytes;
  forceHeaderBytes_ = headerBytes;
}

// Arms a stop at the next request with this command. The order is HoldRequest, let the host send
// from another thread, WaitUntilHeld, look or act, ReleaseHold.
void WifiVendorLogger::HoldRequest(uint8_t command) {
  std::lock_guard lock(holdMutex_);
  holdCommand_ = command;
  held_ = false;
}

bool WifiVendorLogger::WaitUntilHeld(std::chrono::milliseconds timeout) {
  std::unique_lock lock(holdMutex_);
  return holdCv_.wait_for(lock, timeout, [this] { return held_; });
}

void WifiVendorLogger::ReleaseHold() {
  // The wait in Handle ends when holdCommand_ is -1, so it must be set before the notification.
  // This also disarms a hold that no request has reached yet.
  std::lock_guard lock(holdMutex_);
  holdCommand_ = -1;
  held_ = false;
  holdCv_.notify_all();
}

void WifiVendorLogger::OnResync() {
  DropPendingRequest();
}

void WifiVendorLogger::OnPacket(const uint8_t* data, int32_t length) {
  CollectRequest(data, length,
                 [this](const uint8_t* request, const uint8_t* second) { Handle(request, second); });
}

// Carries out one request. second is the 64-byte data packet, or null when the request had none.
// Cases that queue their own reply return at once; those that break share the QueueReply at the
// end, so adding a break to the first kind would answer twice.
void WifiVendorLogger::Handle(const uint8_t* req, const uint8_t* second) {
  {
    // The stop comes before the request is recorded or has changed anything, so a test sees the
    // state from before it. Waiting gives up holdMutex_, which lets ReleaseHold in.
    std::unique_lock lock(holdMutex_);
    if (holdCommand_ == req[0]) {
      held_ = true;
      holdCv_.notify_all();
      holdCv_.wait(lock, [this] { return holdCommand_ == -1; });
    }
  }
  WifiRequest r;
  r.command = req[0];
  r.sub = req[1];
  r.dataNumber = Le16(req + 6);
  // The parameters are recorded from byte 8 while the commands read theirs from byte 12, so p[0]
  // below is params[4] in the record.
  r.params.assign(req + 8, req + 64);
  if (second) r.data.assign(second, second + 64);
  // Noted before the switch, because a table write uses the permission up.
  r.permitted = permit_;
  requests_.push_back(r);

  uint8_t reply[64] = {};
  reply[0] = req[0];
  reply[2] = kAccepted;
  // The data number is echoed in the reply, together with the command at byte 0.
  reply[6] = req[6];
  reply[7] = req[7];
  const uint8_t* p = req + 12;
  auto& m = memory_;
  // The record-table writes need the write permission just before them.
  auto permitted = [&] {
    // One permission covers one attempt. After 'P', 'T', 'R' the table write is taken and the 'R'
    // is refused until another 'P' arrives.
    const bool ok = permit_;
    permit_ = false;
    if (!ok) reply[2] = kRefused;
    return ok;
  };
  switch (req[0]) {
    case 'X':
      PutLe32(reply + 12, config_.serial);
      break;
    case '5':
      PutLe16(reply + 12, ModelCode(config_.serial));
      break;
    case 'W':
      // The reply packet has to be queued ahead of the data packet, since the host reads them in
      // this order.
      QueueReply(reply);
      QueueData(m.vendorNames.data());
      return;
    case 'V':
      if (second) std::memcpy(m.vendorNames.data(), second, 64);
      break;
    case 'A':
      Download(req, reply);
      return;
    case 'U':
      QueueReply(reply);
      QueueData(m.vendorTable.data());
      return;
    case 'T':
    case '=':
      // permitted() stands first so that the permission is used up whether or not a data packet
      // came.
      if (permitted() && second) {
        std::memcpy(m.vendorTable.data(), second, 64);
        // '=' is the table write of 'T' that also starts recording.
        if (req[0] == '=') config_.recording = true;
      }
      break;
    case 'P':
      permit_ = true;
      break;
    case 'R':
      // The remainder keeps the index inside the 64-byte table: 70 addresses byte 6.
      if (permitted()) m.vendorTable[p[0] % 64] = p[2];
      break;
    case 'S':
      reply[12] = m.vendorTable[p[0] % 64];
      break;
    case '0':
      config_.recording = true;
      break;
    case '1':
      m.reservation = Le32(p);
      break;
    case '2':
      config_.recording = false;
      break;
    case '3':
      PutLe16(reply + 12, static_cast<uint16_t>(m.current[0]));
      PutLe16(reply + 14, static_cast<uint16_t>(m.current[1]));
      break;
    case '4':
      PutLe16(reply + 12, static_cast<uint32_t>(config_.ch1.size()));
      break;
    case '7':
      m.unit = p[0];
      break;
    case '8':
      m.display = p[0];
      break;
    case '9':
      PutLe16(reply + 12, 300);
      reply[14] = 3;
      break;
    case 'r':
      reply[12] = m.romRevision;
      break;
    case 'm': {
      const uint16_t address = Le16(p);
      uint8_t block[64] = {};
      // The whole 64-byte block has to lie inside the space, so the last readable address is its
      // size less 64.
      if (address + 64u <= m.space.size())
        std::memcpy(block, &m.space[address], 64);
      else
        reply[2] = kRefused;
      QueueReply(reply);
      // A refused read is a lone reply packet. The host must look at the status before it waits
      // for data.
      if (reply[2] == kAccepted) QueueData(block);
      return;
    }
    case 'l': {
      const uint16_t address = Le16(p);
      if (address + 64u <= m.space.size() && second)
        std::memcpy(&m.space[address], second, 64);
      else
        reply[2] = kRefused;
      break;
    }
    case 0x60: {
      // The history does not fit behind the 12 header bytes of one packet, so 40 bytes go in the
      // reply and the next 40 in a data packet; 'a' takes them back in the same split.
      std::memcpy(reply + 12, m.history.data(), 40);
      QueueReply(reply);
      uint8_t data[64] = {};
      std::memcpy(data, m.history.data() + 40, 40);
      QueueData(data);
      return;
    }
    case 'a':
      std::memcpy(m.history.data(), p, 40);
      if (second) std::memcpy(m.history.data() + 40, second, 40);
      break;
    case 'n':
      std::memcpy(reply + 12, m.mac.data(), 6);
      break;
    case 'o':
      std::memcpy(m.dateTime.data(), p, 6);
      break;
    case ':':
      m.bleStatus = p[0];
      break;
    case ';':
      reply[12] = m.bleStatus;
      std::memcpy(reply + 16, m.bleInfo.data(), 4);
      break;
    // These are accepted without any effect on the memory; they still show in Requests().
    case 'p':
    case 0xC4:
    case 'q':
      break;
    default:
      reply[2] = kRefused;
      break;
  }
  QueueReply(reply);
}

// Answers 'A': a reply with the packet and byte counts, then a stream whose packet 1 is a header
// and whose further packets hold the records, oldest first, as channel 1 and channel 2 in 16 bits
// each.
void WifiVendorLogger::Download(const uint8_t* req, uint8_t* reply) {
  const size_t records = config_.ch1.size();
  const uint32_t requested = Le16(req + 12);
  // The newest records, as many as the requested bytes touch.
  const size_t sent = requested ? std::min<size_t>(records, (requested + 3) / 4) : records;
  const size_t firstIndex = records - sent;
  std::vector<uint8_t> data(4 * sent);
  for (size_t r = 0; r < sent; ++r) {
    PutLe16(&data[4 * r], config_.ch1[firstIndex + r]);
    PutLe16(&data[4 * r + 2], config_.ch2[firstIndex + r]);
  }
  if (requested && requested < data.size()) data.resize(requested);

  uint8_t header[64] = {};
  PutLe16(header + 0, config_.interval);
  PutLe16(header + 10, 1);  // data id
  const int64_t newest = Newest(config_);
  // The header carries the time of the oldest record sent. With 3 records 60 seconds apart it is
  // the newest time less 120; without records it is the newest time itself.
  const uint64_t first =
      static_cast<uint64_t>(sent ? newest - static_cast<int64_t>(sent - 1) * config_.interval : newest);
  for (int i = 0; i < 7; ++i) header[19 + i] = static_cast<uint8_t>(first >> (8 * i));
  header[32] = config_.types[0];
  header[33] = config_.types[1];
  header[43] = 0x80;
  PutLe32(header + 44, 0);  // seconds since the newest record
  PutLe16(header + 58, static_cast<uint32_t>(data.size()));
  PutLe16(header + 60, static_cast<uint32_t>(data.size()));
  // Only the count at 58 is forced; the one at 60 stays true, so the two can be made to disagree.
  if (forceHeaderBytes_ >= 0) PutLe16(header + 58, static_cast<uint32_t>(forceHeaderBytes_));

  // The header counts as a packet and as 64 bytes: 100 data bytes give 1 + 2 = 3 packets and 164
  // bytes.
  uint32_t packets = 1 + static_cast<uint32_t>((data.size() + 63) / 64);
  uint32_t bytes = 64 + static_cast<uint32_t>(data.size());
  if (forcePackets_ >= 0) packets = static_cast<uint32_t>(forcePackets_);
  if (forceBytes_ >= 0) bytes = static_cast<uint32_t>(forceBytes_);
  // Forced counts serve one download; the next one is computed again.
  forcePackets_ = forceBytes_ = forceHeaderBytes_ = -1;
  PutLe16(reply + 4, packets);
  PutLe16(reply + 8, bytes);
  QueueReply(reply);
  if (reply[2] != kAccepted) return;
  QueueStream(header, 1);
  // Data packets are numbered from 2, as the header is 1. A forced packet count above the true one
  // adds packets of zeros, a lower one leaves the tail of the data unsent.
  for (uint32_t k = 2; k <= packets; ++k) {
    uint8_t packet[64] = {};
    const size_t offset = 64 * (k - 2);
    if (offset < data.size()) std::memcpy(packet, &data[offset], std::min<size_t>(64, data.size() - offset));
    QueueStream(packet, static_cast<int32_t>(k));
  }
}

// ---------------------------------------------------------------- bridge

WifiBridgeLogger::WifiBridgeLogger(const WifiLoggerConfig& config) : config_(config) {
  FillBridgeSpace(memory_.space);
  // One array holds all four names back to back: 26 + 16 + 16 + 16 = 74 bytes. Vendor names use 16
  // bytes each.
  auto& n = memory_.bridgeNames;
  StoreName(&n[0], 26, config_.name, config_.serial);
  StoreName(&n[26], 16, config_.group, config_.serial);
  StoreName(&n[42], 16, config_.ch1Name, config_.serial);
  StoreName(&n[58], 16, config_.ch2Name, config_.serial);
  memory_.bridgeLimits[1] = 0x03;
  // The lower limit comes before the upper one here, the reverse of their order in the vendor
  // space.
  PutLe16(&memory_.bridgeLimits[6], static_cast<uint16_t>(-50));
  PutLe16(&memory_.bridgeLimits[8], 300);
  memory_.bridgeCalibration = {1000, 0, 1000, 0};
  for (size_t i = 0; i < memory_.history.size(); ++i) memory_.history[i] = static_cast<uint8_t>(0x40 + i);
  // Two halves of 1020 bytes, which command 0x6B sends one at a time; a shorter log would make its
  // second half read past the end.
  memory_.log.resize(2040);
  for (size_t i = 0; i < memory_.log.size(); ++i) memory_.log[i] = static_cast<uint8_t>('A' + i % 26);
  memory_.apText = "SSID:field-net,RSSI:-40\r\nSSID:office-net,RSSI:-62\r\nNo.Of AP Found:2\r\n";
  // Channel 1 is cut first, to the shorter length and at most kMaxRecords, and channel 2 then
  // follows it. Downloads index both channels with one number and rely on equal lengths.
  config_.ch1.resize(std::min<size_t>(std::min(config_.ch1.size(), config_.ch2.size()), kMaxRecords));
  config_.ch2.resize(config_.ch1.size());
}

// Builds the 128-byte table that both 'U' and 0x40 answer with. The count goes in twice, as bytes
// at 22 and as records at 112; only the second is replaced by SetAnnouncedRecords().
std::vector<uint8_t> WifiBridgeLogger::RecordTable(uint32_t count) const {
  std::vector<uint8_t> t(128, 0);
  PutLe16(&t[0], config_.interval);
  PutLe32(&t[22], 4 * count);
  PutLe32(&t[26], 0xFFFFFFFF);
  t[30] = config_.types[0];
  t[31] = config_.types[1];
  PutLe32(&t[60], config_.serial);
  PutLe32(&t[76], static_cast<uint32_t>(Newest(config_)));
  PutLe32(&t[108], 1);  // data id
  PutLe32(&t[112], count);
  return t;
}

void WifiBridgeLogger::PrepareDownload(uint32_t count) {
  const size_t records = config_.ch1.size();
  // Zero asks for all records. With a factor of 2 a request for 10 yields the newest 20, or as
  // many as there are.
  const size_t sent = count ? std::min<size_t>(records, static_cast<size_t>(count) * perRequested_) : records;
  download_.assign(4 * sent, 0);
  for (size_t r = 0; r < sent; ++r) {
    PutLe16(&download_[4 * r], config_.ch1[records - sent + r]);
    PutLe16(&download_[4 * r + 2], config_.ch2[records - sent + r]);
  }
  // Starting over here keeps a repeat request from returning a block of the previous download.
  blockSent_ = 0;
  blockNo_ = 0;
  lastBlock_.clear();
}

// Cuts the byte stream into frames and handles each complete one. A frame is 0x01, command,
// sub-code, 16-bit data length with the low byte first, data, and a CRC with the high byte first.
// An unfinished frame stays in in_ for the next call, and one call may bring several frames.
void WifiBridgeLogger::Write(const uint8_t* bytes, size_t count) {
  std::unique_lock lock(mutex_);
  in_.insert(in_.end(), bytes, bytes + count);
  for (;;) {
    // Bytes before a frame: the host's lone zero bytes, or noise.
    size_t skip = 0;
    while (skip < in_.size() && in_[skip] != 0x01) {
      if (in_[skip] == 0x00) ++loneZeros_;
      ++skip;
    }
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(skip));
    // The length field is readable only once five bytes are there. With a length of 4 the whole
    // frame takes 5 + 4 + 2 = 11 bytes.
    if (in_.size() < 5) return;
    const size_t n = Le16(&in_[3]);
    if (in_.size() < 5 + n + 2) return;
    // The frame is copied out and removed before anything is done with it, because the wait below
    // gives up the lock and a Purge may then clear in_.
    std::vector<uint8_t> frame(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(5 + n + 2));
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(5 + n + 2));
    const uint16_t crc = Crc16Xmodem(std::span<const uint8_t>(frame.data(), 5 + n));
    // A damaged frame is counted and answered with kNak, but it does not reach Handle and so is
    // missing from Requests().
    if (frame[5 + n] != (crc >> 8) || frame[6 + n] != (crc & 0xFF)) {
      ++badFrames_;
      Answer(frame[1], kNak, {});
      continue;
    }
    // A download step held back: the host waits in its write until the
    // test lets it go.
    const bool table = frame[1] == 0x40 && pauseAt_ == 0;
    // pauseAt_ 0 stops the table request, a higher number the request that would send that block.
    // With pauseAt_ 3 and two blocks sent, a plain request matches as 2 + 1; a repeat (0x1F)
    // counts as the block already sent.
    const bool block = frame[1] == 'A' && pauseAt_ > 0 && blockNo_ + (frame[2] == 0x1F ? 0 : 1) == pauseAt_;
    if (table || block) {
      paused_ = true;
      cv_.notify_all();
      // The wait compares with a copy, so it ends when pauseAt_ has changed and a notification
      // wakes it, as Resume does. The lock is free meanwhile, so the test can still call the
      // logger.
      const int32_t held = pauseAt_;
      cv_.wait(lock, [&] { return pauseAt_ != held; });
    }
    Handle(frame);
  }
}

size_t WifiBridgeLogger::Read(uint8_t* buffer, size_t max) {
  std::lock_guard lock(mutex_);
  // Does not wait for data: with nothing queued it returns 0. A piece size of 0 sets no limit, any
  // other splits answers over several reads.
  size_t n = std::min(max, out_.size());
  if (pieces_ > 0) n = std::min(n, pieces_);
  std::copy_n(out_.begin(), n, buffer);
  out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

void WifiBridgeLogger::Purge(int32_t which) {
  std::lock_guard lock(mutex_);
  if (which == 0)
    out_.clear();
  else
    in_.clear();
}

void WifiBridgeLogger::InjectFault(Fault fault, int32_t command, int32_t value) {
  std::lock_guard lock(mutex_);
  // Faults form a queue. Answer() takes the front one when its command fits the answer, or when
  // that command is negative.
  faults_.push_back({fault, command, value});
}

void WifiBridgeLogger::SetPieces(size_t bytes) {
  std::lock_guard lock(mutex_);
  pieces_ = bytes;
}

void WifiBridgeLogger::SetApText(const std::string& text, size_t chunk) {
  std::lock_guard lock(mutex_);
  memory_.apText = text;
  // A chunk of 0 selects 1024, as an empty chunk would never bring the host forward in the text.
  apChunk_ = chunk == 0 ? 1024 : chunk;
}

// Replaces the record count in the table of the next 0x40 answer only; a negative number keeps the
// true count.
void WifiBridgeLogger::SetAnnouncedRecords(int64_t records) {
  std::lock_guard lock(mutex_);
  announced_ = records;
}

void WifiBridgeLogger::SetRecordsPerRequested(uint32_t factor) {
  std::lock_guard lock(mutex_);
  perRequested_ = factor;
}

// 0 stops before the record table, 1 and up before the block of that number. Call it before the
// host sends the request, then WaitUntilPaused() and Resume().
void WifiBridgeLogger::PauseBeforeBlock(int32_t k) {
  std::lock_guard lock(mutex_);
  pauseAt_ = k;
  paused_ = false;
}

bool WifiBridgeLogger::WaitUntilPaused(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return paused_; });
}

void WifiBridgeLogger::Resume() {
  std::lock_guard lock(mutex_);
  // The new value is set under the lock before the notification, as the waiting Write checks it
  // when it wakes.
  pauseAt_ = -1;
  paused_ = false;
  cv_.notify_all();
}

std::vector<WifiRequest> WifiBridgeLogger::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void WifiBridgeLogger::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<uint8_t> WifiBridgeLogger::Page(uint8_t page) const {
  std::lock_guard lock(mutex_);
  // Pages are 256 bytes and numbered 0 to 4; a higher number gives an empty result.
  if (page > 4) return {};
  return std::vector<uint8_t>(memory_.space.begin() + 256 * page, memory_.space.begin() + 256 * (page + 1));
}

std::array<uint8_t, 74> WifiBridgeLogger::Names() const {
  std::lock_guard lock(mutex_);
  return memory_.bridgeNames;
}

std::array<uint8_t, 18> WifiBridgeLogger::Limits() const {
  std::lock_guard lock(mutex_);
  return memory_.bridgeLimits;
}

std::vector<uint8_t> WifiBridgeLogger::Certificate() const {
  std::lock_guard lock(mutex_);
  return memory_.certificate;
}

bool WifiBridgeLogger::SessionOpen() const {
  std::lock_guard lock(mutex_);
  return session_;
}

int32_t WifiBridgeLogger::BadFrames() const {
  std::lock_guard lock(mutex_);
  return badFrames_;
}

int32_t WifiBridgeLogger::LoneZeros() const {
  std::lock_guard lock(mutex_);
  return loneZeros_;
}

// Builds one answer frame and queues it for Read(), after applying at most one pending fault. The
// caller holds mutex_. The length and CRC are computed after the fault, so a changed status or a
// longer or shorter frame still passes the host's checksum test, and the host has to notice the
// change itself.
void WifiBridgeLogger::Answer(uint8_t command, uint8_t status, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> frame(5 + data.size());
  frame[0] = 0x01;
  frame[1] = command;
  frame[2] = status;
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  bool badCrc = false;
  // Only the front fault is examined. One meant for 'A' therefore keeps later ones waiting until
  // an 'A' is answered.
  if (!faults_.empty() && (faults_.front().command < 0 || faults_.front().command == command)) {
    const PendingFault f = faults_.front();
    faults_.pop_front();
    switch (f.fault) {
      case Fault::Status:
        frame[2] = static_cast<uint8_t>(f.value);
        break;
      case Fault::Crc:
        badCrc = true;
        break;
      case Fault::Soh:
        frame[0] = 0x02;
        break;
      case Fault::Command:
        // Flipping the top bit always gives a different command: 0x41 becomes 0xC1.
        frame[1] = static_cast<uint8_t>(command ^ 0x80);
        break;
      case Fault::Long:
        frame.resize(frame.size() + static_cast<size_t>(std::max(0, f.value)), 0xEE);
        break;
      case Fault::Cut:
        // Keeps the five header bytes and at most value data bytes.
        frame.resize(std::min(frame.size(), 5 + static_cast<size_t>(std::max(0, f.value))));
        break;
      case Fault::Silent:
        // The host gets nothing, but the request has already been recorded.
        return;
    }
  }
  PutLe16(&frame[3], static_cast<uint32_t>(frame.size() - 5));
  // The mask changes both CRC bytes, so the frame fails whichever one is compared.
  const uint16_t crc =
      Crc16Xmodem(std::span<const uint8_t>(frame.data(), frame.size())) ^ (badCrc ? 0x0101 : 0);
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  frame.push_back(static_cast<uint8_t>(crc));
  out_.insert(out_.end(), frame.begin(), frame.end());
}

// Carries out one frame whose CRC Write() has checked, with mutex_ held. Each request is recorded
// first, refused ones included, and each case answers exactly once.
void WifiBridgeLogger::Handle(const std::vector<uint8_t>& frame) {
  const uint8_t command = frame[1], sub = frame[2];
  // The data lies between the five header bytes and the two CRC bytes; a frame without data gives
  // an empty vector, hence the size tests below.
  const std::vector<uint8_t> data(frame.begin() + 5, frame.end() - 2);
  WifiRequest r;
  r.command = command;
  r.sub = sub;
  r.params = data;
  // The session state is the one before this request, so the 'P' that opens a session is itself
  // recorded as outside it.
  r.inSession = session_;
  requests_.push_back(r);
  auto& m = memory_;
  auto ok = [&](const std::vector<uint8_t>& reply = {}) { Answer(command, kAccepted, reply); };
  auto refuse = [&] { Answer(command, kRefused, {}); };
  switch (command) {
    case 0x35: {
      std::vector<uint8_t> d(20, 0);
      PutLe16(&d[0], ModelCode(config_.serial));
      PutLe32(&d[4], config_.serial);
      std::memcpy(&d[8], "2.10", 4);
      std::memcpy(&d[12], "1.05", 4);
      std::memcpy(&d[16], "3.00", 4);
      ok(d);
      return;
    }
    case 'V':
      if (sub == 0) {
        ok(std::vector<uint8_t>(m.bridgeNames.begin(), m.bridgeNames.end()));
      } else if (data.size() >= m.bridgeNames.size()) {
        std::copy_n(data.begin(), m.bridgeNames.size(), m.bridgeNames.begin());
        ok();
      } else {
        refuse();
      }
      return;
    case 0x40: {
      // Without four bytes of data the count is 0, which PrepareDownload() takes as all records.
      const uint32_t count = data.size() >= 4 ? Le32(data.data()) : 0;
      PrepareDownload(count);
      std::vector<uint8_t> table = RecordTable(static_cast<uint32_t>(download_.size() / 4));
      if (announced_ >= 0) PutLe32(&table[112], static_cast<uint32_t>(announced_));
      announced_ = -1;
      ok(table);
      return;
    }
    case 'A': {
      // 0x00 asks for the next block, 0x1F for the last one again.
      if (sub != 0x1F || lastBlock_.empty()) {
        // A block is at most 1024 bytes, or 256 records: 2500 bytes go out as 1024, 1024 and 452.
        // After that n is 0 and the blocks are empty.
        const size_t n = std::min<size_t>(1024, download_.size() - std::min(blockSent_, download_.size()));
        lastBlock_.assign(download_.begin() + static_cast<std::ptrdiff_t>(blockSent_),
                          download_.begin() + static_cast<std::ptrdiff_t>(blockSent_ + n));
        blockSent_ += n;
        // Blocks count from 1. Byte 2 of the reply has room for the low eight bits only, so block
        // 256 is sent as 0.
        ++blockNo_;
      }
      // Byte 2 of a block reply is no status: the block number.
      Answer(command, static_cast<uint8_t>(blockNo_), lastBlock_);
      return;
    }
    case 'U':
      ok(RecordTable(static_cast<uint32_t>(config_.ch1.size())));
      return;
    case '=':
      // The length is tested before anything is changed, so a refused table does not start
      // recording.
      if (data.size() < 64) return refuse();
      std::copy_n(data.begin(), 64, m.bridgeTable.begin());
      config_.recording = true;
      ok();
      return;
    case 0x30:
      config_.recording = true;
      ok();
      return;
    case 0x31:
      if (data.size() >= 4) m.reservation = Le32(data.data());
      ok();
      return;
    case 0x32:
      config_.recording = false;
      ok();
      return;
    case 0x33: {
      std::vector<uint8_t> d(4);
      PutLe16(&d[0], static_cast<uint16_t>(m.current[0]));
      PutLe16(&d[2], static_cast<uint16_t>(m.current[1]));
      ok(d);
      return;
    }
    case 0x34: {
      std::vector<uint8_t> d(2);
      // Division drops an odd record: 101 records are reported as 50.
      PutLe16(&d[0], static_cast<uint32_t>(config_.ch1.size() / 2));  // counted in pairs of records
      ok(d);
      return;
    }
    case 0x37:
      m.unit = sub;
      ok();
      return;
    case 0x38:
      m.display = sub;
      ok();
      return;
    case 0x39: {
      std::vector<uint8_t> d = {0x0B, 0, 0, 0, 0};
      PutLe16(&d[3], 302);
      ok(d);
      return;
    }
    case 0x36:
      if (sub == 0) {
        ok(std::vector<uint8_t>(m.bridgeLimits.begin(), m.bridgeLimits.end()));
      } else if (sub == 1 && data.size() >= 18) {
        std::copy_n(data.begin(), 18, m.bridgeLimits.begin());
        ok();
      } else if (sub == 2) {
        ok();
      } else {
        refuse();
      }
      return;
    case 'R':
      // Four bytes of time and four 16-bit values make 12. The values are signed, and 'S' returns
      // them in the same layout.
      if (data.size() < 12) return refuse();
      m.bridgeCalibrationTime = Le32(data.data());
      for (int i = 0; i < 4; ++i) m.bridgeCalibration[i] = static_cast<int16_t>(Le16(&data[4 + 2 * i]));
      ok();
      return;
    case 'S': {
      std::vector<uint8_t> d(12);
      PutLe32(&d[0], m.bridgeCalibrationTime);
      for (int i = 0; i < 4; ++i) PutLe16(&d[4 + 2 * i], static_cast<uint16_t>(m.bridgeCalibration[i]));
      ok(d);
      return;
    }
    case 0x60:
      ok(std::vector<uint8_t>(m.history.begin(), m.history.end()));
      return;
    case 0x61:
      if (data.size() < 80) return refuse();
      std::copy_n(data.begin(), 80, m.history.begin());
      ok();
      return;
    case 0x6F:
      // Sub-code 3 reads the stored date and time, padded with zeros to 12 bytes; any other
      // sub-code writes and needs 6 bytes.
      if (sub == 3) {
        std::vector<uint8_t> d(12, 0);
        std::copy(m.dateTime.begin(), m.dateTime.end(), d.begin());
        ok(d);
      } else if (data.size() >= 6) {
        std::copy_n(data.begin(), 6, m.dateTime.begin());
        ok();
      } else {
        refuse();
      }
      return;
    case 0x6E:
      ok(std::vector<uint8_t>(m.mac.begin(), m.mac.end()));
      return;
    case 0x6B: {
      // Sub-code 0 selects bytes 0 to 1019 of the log, any other bytes 1020 to 2039.
      const size_t offset = sub == 0 ? 0 : 1020;
      ok(std::vector<uint8_t>(m.log.begin() + static_cast<std::ptrdiff_t>(offset),
                              m.log.begin() + static_cast<std::ptrdiff_t>(offset + 1020)));
      return;
    }
    case 0x3A:
      m.bleStatus = sub;
      ok();
      return;
    case 0x3B:
      ok({m.bleStatus});
      return;
    case 0xC4:
      ok();
      return;
    case 0x78:
      m.scanning = true;
      // A new scan starts the text from its beginning; without this a second scan would go on
      // where the first one stopped.
      apSent_ = 0;
      ok();
      return;
    case 0x7A:
      m.scanning = false;
      ok();
      return;
    case 0x7B: {
      // Each request gets the next chunk: 50 bytes in chunks of 20 go out as 20, 20 and 10. Once
      // the text is used up the answers are accepted but empty.
      const size_t n = std::min(apChunk_, m.apText.size() - std::min(apSent_, m.apText.size()));
      std::vector<uint8_t> d(m.apText.begin() + static_cast<std::ptrdiff_t>(apSent_),
                             m.apText.begin() + static_cast<std::ptrdiff_t>(apSent_ + n));
      apSent_ += n;
      ok(d);
      return;
    }
    case 0x2C:
      m.buttonLock = sub;
      ok();
      return;
    case 0x2D:
      ok();
      return;
    case 0x2E:
      if (sub == 0) {
        std::vector<uint8_t> d(12);
        std::copy(m.timers[0].begin(), m.timers[0].end(), d.begin());
        std::copy(m.timers[1].begin(), m.timers[1].end(), d.begin() + 6);
        ok(d);
      } else if ((sub == 1 || sub == 2) && data.size() >= 6) {
        // Sub-codes 1 and 2 write timers 0 and 1; sub-code 0 above reads both in one answer.
        std::copy_n(data.begin(), 6, m.timers[sub - 1].begin());
        ok();
      } else {
        refuse();
      }
      return;
    case 0xCA: {
      // Chunks: 7, chunk number, whole size, bytes. Numbers run from 0; the
      // sub-code marks the first (0), a further (1) and the last (2) chunk.
      if (data.size() < 6 || Le16(&data[0]) != 7) return refuse();
      const uint16_t number = Le16(&data[2]);
      const uint16_t size = Le16(&data[4]);
      // A last chunk with number 0 is a certificate that fits in one chunk, so it starts afresh
      // just like a first chunk.
      if (sub == 0 || (sub == 2 && number == 0)) {
        if (number != 0) return refuse();
        m.certificate.clear();
      } else if (sub != 1 && sub != 2) {
        return refuse();
      } else if (m.certificate.empty() || number != m.certificate.size() / 1024) {
        // The expected number is the stored size divided by 1024, so chunks before the last must
        // hold 1024 bytes: with 2048 bytes stored, only chunk 2 is taken. A further chunk without
        // a first one is refused too.
        return refuse();
      }
      // The six bytes in front of the chunk's data do not count towards the whole size.
      if (m.certificate.size() + data.size() - 6 > size) return refuse();
      m.certificate.insert(m.certificate.end(), data.begin() + 6, data.end());
      // The last chunk has to complete the announced size exactly.
      if (sub == 2 && m.certificate.size() != size) return refuse();
      ok();
      return;
    }
    case 0xCB:
      if (data.size() < 2 || Le16(&data[0]) != 7) return refuse();
      ok(std::vector<uint8_t>(m.certTable.begin(), m.certTable.end()));
      return;
    case 0xCC:
      // Two bytes for the leading 7 and 64 for the table make 66.
      if (data.size() < 66 || Le16(&data[0]) != 7) return refuse();
      std::copy_n(data.begin() + 2, 64, m.certTable.begin());
      m.certTableSet = true;
      ok();
      return;
    case 0xCD:
      m.certTable.fill(0);
      // The flag, not the table's content, decides which text 0xCE returns.
      m.certTableSet = false;
      ok();
      return;
    case 0xCE: {
      const std::string text = m.certTableSet ? "valid from 2026/01/01 to 2027/12/31" : "no certificate";
      ok(std::vector<uint8_t>(text.begin(), text.end()));
      return;
    }
    case 'P':
      // Only 0x1B opens a session; 'P' with any other sub-code closes it.
      session_ = sub == 0x1B;
      ok();
      return;
    case 'm':
      if (sub > 4) return refuse();
      ok(std::vector<uint8_t>(m.space.begin() + 256 * sub, m.space.begin() + 256 * (sub + 1)));
      return;
    case 'l': {
      // Area writes are taken only inside a settings session.
      if (sub != 0x1B || !session_ || data.size() < 2) return refuse();
      const uint16_t address = Le16(data.data());
      // The sum is formed in size_t and does not wrap at 16 bits. A write may end exactly at the
      // end of the space; one that runs past it is refused whole.
      if (address + data.size() - 2 > m.space.size()) return refuse();
      std::copy(data.begin() + 2, data.end(), m.space.begin() + address);
      ok();
      return;
    }
    default:
      refuse();
      return;
  }
}

}  // namespace quorvel::sim
