/*
 * Simulates Bluetooth LE loggers of four families behind one peripheral interface. Write gathers
 * the host's bytes into a frame, Handle turns it into a reply, and the reply leaves in pieces
 * through the notify sink before Write returns. The kKL2 family wraps its frames in numbered,
 * acknowledged chunks that carry the passcode; the others send bare frames on characteristic 8 and
 * unlock once per connection. A header request sets up the download that later block requests walk
 * through. Faults and the pause change this path at fixed points, and mutex_ guards the changing
 * state, also while the sink runs.
 */
#include "sim/ble/BleLogger.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "base/ByteChecks.h"

namespace quorvel::sim {
namespace {

using quorvel::ble::Bytes;
using quorvel::ble::Uuid;

// n must be a single digit: it fills the last place of the first group, and the parse result is
// used without a check.
Uuid LoggerUuid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "6E40000%d-B5A3-F393-E0A9-E50E24DCCA42", n);
  return *Uuid::Parse(text);
}

// Which of 6E400001..08 a characteristic is; 0 for none of them.
int UuidNumber(const Uuid& uuid) {
  for (int n = 1; n <= 8; ++n)
    if (LoggerUuid(n) == uuid) return n;
  return 0;
}

// The model is in bits 17 to 23 of the serial number, and bit 16 selects an extended code for four
// of the values. For example 0x00C60000 gives 99, while 0x00C70000 has bit 16 set and gives 259.
uint32_t ModelCode(uint32_t serial) {
  uint32_t code = (serial >> 17) & 0x7F;
  if (serial & 0x10000u) {
    if (code == 63) return 276;
    if (code == 81) return 257;
    if (code == 97) return 258;
    if (code == 99) return 259;
  }
  return code;
}

// Stores the low 16 bits of v, low byte first, and grows the buffer when needed, so a frame can be
// built by writing past its end: 0x1234 becomes 34 12.
void Put16(Bytes& b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(Bytes& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

void Put64(Bytes& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Cuts longer text to the width and pads shorter text with zeros; text that fills the field has no
// terminator.
void PutText(Bytes& b, size_t at, const std::string& text, size_t width) {
  if (b.size() < at + width) b.resize(at + width);
  for (size_t i = 0; i < width; ++i) b[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
}

// Reads 0 when the two bytes are not both there, so a request with too little data counts as one
// with zeros.
uint16_t Get16(const Bytes& b, size_t at) {
  return at + 2 <= b.size() ? static_cast<uint16_t>(b[at] | (b[at + 1] << 8)) : 0;
}

uint32_t Get32(const Bytes& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

int64_t Now() {
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace

// The parameter has been moved from, so the family comes from config_, which therefore has to be
// declared before family_.
BleLogger::BleLogger(BleLoggerConfig config)
    : config_(std::move(config)), family_(FamilyOf(config_.serial)) {}

BleLogger::~BleLogger() = default;

// Model codes outside the listed ranges fall to kWKL766B. A serial number of 0x002C0000 has code
// 22 and so is a kKL2.
BleFamily BleLogger::FamilyOf(uint32_t serial) {
  const uint32_t code = ModelCode(serial);
  if (code >= 22 && code <= 24) return BleFamily::kKL2;
  if (code >= 26 && code <= 28) return BleFamily::kKL3wb;
  if (code == 29 || code == 30) return BleFamily::kKL3A;
  return BleFamily::kWKL766B;
}

// The values follow from channel and record alone, so a test can work them out: record 0 is 1200
// on channel 0 and 1513 on channel 1. Each channel spans 250 values and starts 300 above the one
// before, so swapped channels show.
std::vector<std::vector<uint16_t>> BleLogger::MakeSamples(int channels, int records) {
  std::vector<std::vector<uint16_t>> out(static_cast<size_t>(channels));
  for (int c = 0; c < channels; ++c)
    for (int i = 0; i < records; ++i)
      out[static_cast<size_t>(c)].push_back(static_cast<uint16_t>(1200 + 300 * c + (i * 7 + c * 13) % 250));
  return out;
}

int BleLogger::Channels() const {
  switch (family_) {
    case BleFamily::kKL2:
      return 1;
    case BleFamily::kKL3wb:
    case BleFamily::kKL3A:
      return 2;
    case BleFamily::kWKL766B: {
      const uint32_t code = ModelCode(config_.serial);
      return code == 34 || code == 66 || code == 259 ? 2 : 1;
    }
  }
  return 1;
}

int BleLogger::RecordSize() const {
  return 2 * Channels();
}

// The password becomes a number in the way each family's host sends it. For "1234", kKL2 packs the
// characters low byte first to 0x34333231, model 34 reads decimal 1234, other kWKL766B models pad
// with F to 0x1234FFFF, and the kKL3 families read hexadecimal 0x1234.
uint32_t BleLogger::ExpectedPasscode() const {
  const std::string& p = config_.password;
  if (family_ == BleFamily::kKL2) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | (static_cast<size_t>(i) < p.size() ? static_cast<uint8_t>(p[i]) : 0);
    return v;
  }
  if (ModelCode(config_.serial) == 34) return static_cast<uint32_t>(std::strtoul(p.c_str(), nullptr, 10));
  std::string digits = p;
  if (family_ == BleFamily::kWKL766B) digits = (p + "FFFFFFFF").substr(0, 8);
  return digits.empty() ? 0 : static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

void BleLogger::InjectFault(const BleFault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

// Finds the oldest fault of this kind that fits the block; a fault with block 0 fits any. The
// caller holds mutex_.
bool BleLogger::TakeFault(BleFault::Kind kind, int32_t block, BleFault* out) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind || (it->block != 0 && it->block != block)) continue;
    if (out) *out = *it;
    // Conditions of the device stay; one-shot faults are used up.
    if (kind != BleFault::kRefuseConnect && kind != BleFault::kRefuseNotify &&
        kind != BleFault::kSplitReplies)
      faults_.erase(it);
    return true;
  }
  return false;
}

void BleLogger::PauseBeforeBlock(int32_t k) {
  std::lock_guard lock(mutex_);
  pauseAt_ = k;
  paused_ = false;
}

bool BleLogger::WaitUntilPaused(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return paused_; });
}

// Delivers what NotifyLocked kept back, in its original order. The mutex stays held throughout, so
// no newer notification can overtake the held ones.
void BleLogger::Resume() {
  std::vector<Bytes> held;
  std::lock_guard lock(mutex_);
  pauseAt_ = 0;
  paused_ = false;
  held.swap(held_);
  for (const Bytes& entry : held) {
    // Each held entry is the characteristic number followed by the value.
    if (sink_) sink_(LoggerUuid(entry[0]), Bytes(entry.begin() + 1, entry.end()));
  }
}

std::vector<uint8_t> BleLogger::Commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

std::vector<uint32_t> BleLogger::OfferedPasscodes() const {
  std::lock_guard lock(mutex_);
  return passcodes_;
}

void BleLogger::SetTranscriptFile(const std::string& path, const std::string& label) {
  std::lock_guard lock(mutex_);
  transcriptFile_ = path;
  transcriptLabel_ = label;
}

void BleLogger::Received(uint8_t command) {
  commands_.push_back(command);
  Note("sent", command, 2);
}

void BleLogger::Offered(uint32_t passcode) {
  passcodes_.push_back(passcode);
  Note("passcode", passcode, 8);
}

// Pads with zeros to the given number of digits: command 0x69 is written as "sent 69", passcode
// 0x1234 as "passcode 00001234".
void BleLogger::Note(const char* what, uint32_t value, int digits) {
  if (transcriptFile_.empty()) return;
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  std::ofstream(transcriptFile_, std::ios::app) << transcriptLabel_ << ' ' << what << ' ' << text << '\n';
}

int BleLogger::ConnectCount() const {
  std::lock_guard lock(mutex_);
  return connects_;
}

// Counts the blocks of the current download: StartDownload sets it to 0, a repeated block does not
// count again, and a block sent with a wrong number is taken back.
int BleLogger::BlocksSent() const {
  std::lock_guard lock(mutex_);
  return block_;
}

std::optional<quorvel::ble::Advertisement> BleLogger::Advertise() {
  std::lock_guard lock(mutex_);
  if (gone_) return std::nullopt;
  quorvel::ble::Advertisement adv;
  adv.rssi = config_.rssi;
  adv.localName = config_.name;
  quorvel::ble::ManufacturerData m;
  m.companyId = config_.companyId;
  Bytes& d = m.data;
  // The company identifier travels as two bytes ahead of this data, so positions counted with it
  // are 2 higher than the indexes here: byte 6 is d[4] and byte 8 is d[6].
  Put32(d, 0, config_.serial);
  if (family_ == BleFamily::kKL2) {
    // 26 bytes with the identifier: byte 6 of that form tells the lock.
    d.resize(24, 0);
    d[4] = config_.locked ? 1 : 0;
  } else {
    // 20 bytes with the identifier: byte 6 the sensor, bit 4 of byte 8 the lock.
    d.resize(18, 0);
    d[4] = config_.sensor;
    d[6] = config_.locked ? 0x10 : 0x00;
  }
  adv.manufacturerData.push_back(std::move(m));
  return adv;
}

bool BleLogger::Connect() {
  std::lock_guard lock(mutex_);
  if (gone_ || TakeFault(BleFault::kRefuseConnect, 0)) return false;
  // Connecting while already connected does not count again, but it still drops the authentication
  // and any half-received request.
  if (!connected_) ++connects_;
  connected_ = true;
  authenticated_ = false;
  message_.clear();
  request_.clear();
  return true;
}

void BleLogger::Disconnect() {
  std::lock_guard lock(mutex_);
  connected_ = false;
  authenticated_ = false;
}

bool BleLogger::IsConnected() const {
  std::lock_guard lock(mutex_);
  return connected_ && !gone_;
}

std::vector<std::pair<Uuid, std::vector<Uuid>>> BleLogger::GattTable() const {
  std::vector<Uuid> chars;
  if (family_ == BleFamily::kKL2) {
    for (int n = 2; n <= 7; ++n) chars.push_back(LoggerUuid(n));
  } else {
    chars.push_back(LoggerUuid(8));
  }
  return {{LoggerUuid(1), chars}};
}

void BleLogger::SetNotifySink(NotifySink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void BleLogger::EnableNotify(const Uuid& characteristic) {
  std::lock_guard lock(mutex_);
  if (TakeFault(BleFault::kRefuseNotify, 0))
    throw quorvel::ble::Error(quorvel::ble::kErrRefused, "notifications refused");
  (void)characteristic;
}

// While paused, every notification is kept, not only those of the paused block, so the host sees
// them in order after Resume. The caller holds mutex_.
void BleLogger::NotifyLocked(int characteristic, const Bytes& value) {
  if (pauseAt_ != 0 && paused_) {
    Bytes entry{static_cast<uint8_t>(characteristic)};
    entry.insert(entry.end(), value.begin(), value.end());
    held_.push_back(std::move(entry));
    return;
  }
  if (sink_) sink_(LoggerUuid(characteristic), value);
}

void BleLogger::Write(const Uuid& characteristic, const Bytes& value, quorvel::ble::WriteOption) {
  std::unique_lock lock(mutex_);
  if (gone_ || !connected_) throw quorvel::ble::Error(quorvel::ble::kErrClosed, "not connected");
  const int n = UuidNumber(characteristic);
  if (family_ == BleFamily::kKL2) {
    if (n == 2) {
      // Transfer start: 01 01, message length.
      message_.clear();
      // A malformed start leaves the length at 0, and OnGen1Chunk then ignores chunks until a
      // valid start arrives.
      messageLength_ = value.size() >= 4 && value[0] == 0x01 && value[1] == 0x01 ? Get16(value, 2) : 0;
    } else if (n == 3) {
      OnGen1Chunk(value);
    }
    return;
  }
  if (n != 8) return;
  // A lone zero byte between frames is the host's break.
  if (request_.empty() && value.size() == 1 && value[0] == 0x00) return;
  request_.insert(request_.end(), value.begin(), value.end());
  if (request_.size() < 5) return;
  // The length field counts only the data; 5 bytes of head and 2 of checksum come on top, so a
  // field of 2 means a frame of 9 bytes. Shorter input waits for the next write.
  const size_t length = Get16(request_, 3) + 7u;
  if (request_.size() < length) return;
  Bytes frame(request_.begin(), request_.begin() + static_cast<std::ptrdiff_t>(length));
  request_.clear();
  bool refused = false;
  const Bytes reply = Handle(frame, 0, refused);
  // Handle can make the device vanish at a block, and the host then has to see a closed connection
  // instead of a missing reply.
  if (gone_) throw quorvel::ble::Error(quorvel::ble::kErrClosed, "the device went away");
  Send(reply);
}

void BleLogger::OnGen1Chunk(const Bytes& value) {
  if (value.size() < 4 || messageLength_ == 0) return;
  // Chunks start with their number, counted from 0. With 32 bytes gathered only chunk 2 fits; any
  // other drops the message and is answered with the refusal 01 01, so the host has to begin with
  // a new start.
  const size_t k = Get16(value, 0);
  if (k != message_.size() / 16) {
    message_.clear();
    messageLength_ = 0;
    NotifyLocked(4, {0x01, 0x01});
    return;
  }
  // The last chunk may be padded, so only what the announced length still lacks is taken: 37 bytes
  // come as 16, 16 and 5.
  const size_t take = std::min<size_t>(16, messageLength_ - message_.size());
  message_.insert(message_.end(), value.begin() + 4, value.begin() + 4 + static_cast<std::ptrdiff_t>(take));
  if (message_.size() < messageLength_) return;

  // The whole message: 01 9F 00, n + 4, passcode, frame, CRC (high first), sum.
  Bytes m;
  m.swap(message_);
  messageLength_ = 0;
  // The length field counts passcode and frame, the total adds 5 bytes of head and 4 of checks: a
  // 7-byte frame gives a field of 11 and a message of 20 bytes.
  bool ok = m.size() >= 13 && m[0] == 0x01 && m[1] == 0x9F && Get16(m, 3) + 9u == m.size();
  if (ok) {
    const size_t n = m.size() - 13;
    // The CRC covers head, passcode and frame; the byte sum covers these and the CRC, and is
    // stored low byte first.
    const uint16_t crc = quorvel::Crc16Xmodem(std::span<const uint8_t>(m.data(), 9 + n));
    ok = m[9 + n] == static_cast<uint8_t>(crc >> 8) && m[10 + n] == static_cast<uint8_t>(crc) &&
         Get16(m, 11 + n) == ByteSum16(std::span<const uint8_t>(m.data(), 11 + n));
  }
  // The fault is asked for only when the message is good, so a damaged message does not use it up.
  if (!ok || TakeFault(BleFault::kBadAck, 0)) {
    NotifyLocked(4, {0x01, 0x01});
    return;
  }
  // The acknowledgement has to go out before the reply that Handle produces, as it answers the
  // transfer and not the command.
  NotifyLocked(4, {0x01, 0x00});
  const uint32_t passcode = Get32(m, 5);
  Offered(passcode);
  Bytes frame(m.begin() + 9, m.end() - 4);
  bool refused = false;
  const Bytes reply = Handle(frame, passcode, refused);
  if (gone_) throw quorvel::ble::Error(quorvel::ble::kErrClosed, "the device went away");
  // A refused passcode gets status 0x0F without a frame. An empty reply that was not refused sends
  // nothing, which is how a silent block reaches the host.
  if (refused) {
    ReplyGen1(0x0F, {});
  } else if (!reply.empty()) {
    ReplyGen1(0x06, reply);
  }
}

// Wraps a reply like a request but without a passcode, announces its length on characteristic 5
// and sends it on 6. A 71-byte frame becomes 80 bytes, thus 5 chunks.
void BleLogger::ReplyGen1(uint8_t status, const Bytes& frame) {
  Bytes r = {0x01, 0x9F, status};
  Put16(r, 3, static_cast<uint32_t>(frame.size()));
  r.insert(r.end(), frame.begin(), frame.end());
  const uint16_t crc = quorvel::Crc16Xmodem(r);
  r.push_back(static_cast<uint8_t>(crc >> 8));
  r.push_back(static_cast<uint8_t>(crc));
  const uint16_t sum = ByteSum16(r);
  r.push_back(static_cast<uint8_t>(sum));
  r.push_back(static_cast<uint8_t>(sum >> 8));

  Bytes start = {0x01, 0x01};
  Put16(start, 2, static_cast<uint32_t>(r.size()));
  start.resize(20, 0);
  NotifyLocked(5, start);
  for (size_t k = 0; k * 16 < r.size(); ++k) {
    Bytes chunk;
    Put16(chunk, 0, static_cast<uint32_t>(k));
    chunk.resize(4, 0);
    const size_t from = k * 16, to = std::min(r.size(), from + 16);
    chunk.insert(chunk.end(), r.begin() + static_cast<std::ptrdiff_t>(from),
                 r.begin() + static_cast<std::ptrdiff_t>(to));
    // Chunks are always 20 bytes; the length in the start packet tells the host where the padding
    // begins.
    chunk.resize(20, 0);
    NotifyLocked(6, chunk);
  }
}

void BleLogger::Send(const Bytes& reply) {
  if (reply.empty()) return;
  const bool split = TakeFault(BleFault::kSplitReplies, 0);
  size_t piece = 20, at = 0;
  for (int i = 0; at < reply.size(); ++i) {
    // Uneven pieces of 1 to 19 bytes, here 4, 11, 18, 6 and so on, make the host join replies
    // whose borders fall anywhere.
    if (split) piece = 1 + static_cast<size_t>((i * 7 + 3) % 19);
    const size_t to = std::min(reply.size(), at + piece);
    NotifyLocked(8, Bytes(reply.begin() + static_cast<std::ptrdiff_t>(at),
                          reply.begin() + static_cast<std::ptrdiff_t>(to)));
    at = to;
  }
}

// The frame is 01, command, status, data length and data, followed by a byte sum (low byte first)
// for kKL2 or a CRC (high byte first) for the others. Without data it is 7 bytes long.
Bytes BleLogger::Frame(uint8_t command, uint8_t status, const Bytes& data) const {
  Bytes f = {0x01, command, status};
  Put16(f, 3, static_cast<uint32_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  if (family_ == BleFamily::kKL2) {
    const uint16_t sum = ByteSum16(f);
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(static_cast<uint8_t>(sum >> 8));
  } else {
    const uint16_t crc = quorvel::Crc16Xmodem(f);
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
  }
  return f;
}

// Interleaves the channels record by record. Channel 0 sets the number of records, a shorter
// channel is filled with 0xEEEE, and a missing one repeats the last given. On two channels, {1, 2}
// and {3} give 1, 3, 2, 0xEEEE.
Bytes BleLogger::SampleBytes() const {
  Bytes out;
  if (config_.samples.empty()) return out;
  const size_t records = config_.samples[0].size();
  const int channels = Channels();
  for (size_t i = 0; i < records; ++i)
    for (int c = 0; c < channels; ++c) {
      const auto& ch = config_.samples[std::min(static_cast<size_t>(c), config_.samples.size() - 1)];
      const uint16_t v = i < ch.size() ? ch[i] : 0xEEEE;
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  return out;
}

// Takes the newest data, from the end of the memory, in whole records; 0 means everything. With
// 4-byte records a request for 10 bytes yields the last 8.
void BleLogger::StartDownload(size_t bytes) {
  const Bytes all = SampleBytes();
  const size_t rs = static_cast<size_t>(RecordSize());
  bytes = bytes == 0 ? all.size() : std::min(bytes, all.size());
  bytes -= bytes % rs;
  download_.assign(all.end() - static_cast<std::ptrdiff_t>(bytes), all.end());
  sent_ = 0;
  block_ = 0;
  // Otherwise a repeat request could return a block of the previous download.
  lastBlock_.clear();
}

Bytes BleLogger::Header(size_t bytes) const {
  const size_t rs = static_cast<size_t>(RecordSize());
  const uint32_t records = config_.samples.empty() ? 0 : static_cast<uint32_t>(config_.samples[0].size());
  const uint32_t recorded = records * static_cast<uint32_t>(rs);
  const int64_t now = Now();
  // Without a set start the recording ends one interval before now: 10 records at an interval of
  // 60 start 600 seconds ago, the last is 60 seconds old, and age is 60.
  const int64_t start =
      config_.start != 0 ? config_.start : now - static_cast<int64_t>(records) * config_.interval;
  // The empty case is apart because records is unsigned and records - 1 would wrap.
  const int64_t last = records == 0 ? start : start + static_cast<int64_t>(records - 1) * config_.interval;
  const uint32_t age = static_cast<uint32_t>(std::max<int64_t>(0, now - last));
  Bytes h;
  switch (family_) {
    case BleFamily::kKL2:
      h.assign(64, 0);
      Put16(h, 0, config_.interval);
      Put64(h, 2, static_cast<uint64_t>(start));
      Put32(h, 12, age);
      Put32(h, 26, 7);
      Put16(h, 30, static_cast<uint32_t>(bytes));
      Put16(h, 32, std::min<uint32_t>(recorded, 32000));
      Put32(h, 36, config_.serial);
      break;
    case BleFamily::kKL3wb:
      h.assign(64, 0);
      Put16(h, 0, config_.interval);
      Put32(h, 2, static_cast<uint32_t>(start));
      h[11] = 0x80;
      Put32(h, 12, age);
      Put16(h, 30, static_cast<uint32_t>(bytes));
      Put16(h, 32, std::min<uint32_t>(recorded, 0xFFFF));
      Put16(h, 34, 5);
      break;
    case BleFamily::kKL3A:
      h.assign(128, 0);
      Put16(h, 0, config_.interval);
      Put32(h, 18, static_cast<uint32_t>(start));
      Put32(h, 22, static_cast<uint32_t>(bytes));
      Put32(h, 26, age);
      h[41] = 1;
      Put32(h, 76, static_cast<uint32_t>(last));
      Put32(h, 108, records);
      break;
    case BleFamily::kWKL766B: {
      h.assign(48, 0);
      Put16(h, 0, config_.interval);
      Put32(h, 2, static_cast<uint32_t>(start));
      Put32(h, 6, age);
      Put32(h, 10, records);
      Put16(h, 14, static_cast<uint32_t>(bytes));
      h[16] = 0x80;
      Put32(h, 20, config_.serial);
      Put32(h, 24, config_.pulseTotal);
      h[29] = config_.sensor == 0x60 ? 11 : 0;
      h[42] = config_.sensor == 0x50 || config_.sensor == 0x51 ? 77 : 0;
      break;
    }
  }
  return h;
}

// Builds the settings image of the family, zero except for the fields set here; a channel without
// a configured name gets an empty text.
Bytes BleLogger::Settings() const {
  Bytes s;
  const auto name = [&](size_t i) {
    return i < config_.channelNames.size() ? config_.channelNames[i] : std::string();
  };
  switch (family_) {
    case BleFamily::kKL2:
      s.assign(288, 0);
      Put16(s, 0, config_.interval);
      s[29] = config_.recordState;
      Put32(s, 36, config_.serial);
      PutText(s, 128, config_.name, 16);
      break;
    case BleFamily::kKL3wb:
      s.assign(608, 0);
      Put32(s, 2, config_.serial);
      s[0x20] = 13;
      s[0x21] = 208;
      s[0x40] = 0x03;  // both limits of channel 1 on
      Put16(s, 0x42, 1300);
      Put16(s, 0x44, 1000);
      PutText(s, 0xC0, config_.name, 16);
      PutText(s, 0xD0, config_.groupName, 16);
      PutText(s, 0xE0, name(0), 16);
      PutText(s, 0xF0, name(1), 16);
      break;
    case BleFamily::kKL3A:
      s.assign(416, 0);
      s[30] = 13;
      s[31] = 208;
      s[43] = 0x18;  // both limits of channel 2 on
      Put16(s, 56, 300);
      Put16(s, 58, 800);
      Put32(s, 60, config_.serial);
      PutText(s, 192, config_.name, 26);
      PutText(s, 192 + 26, config_.groupName, 16);
      PutText(s, 192 + 42, name(0), 16);
      PutText(s, 192 + 58, name(1), 16);
      break;
    case BleFamily::kWKL766B: {
      s.assign(64, 0);
      const uint32_t code = ModelCode(config_.serial);
      Put16(s, 20, 0xF060);  // lower limit off
      Put16(s, 22, 11000);   // upper limit off
      Put16(s, 25, 0xF060);
      Put16(s, 27, 11000);
      Put32(s, 36, config_.serial);
      s[42] = 13;
      s[43] = Channels() == 2 ? 208 : 0;
      PutText(s, 52, config_.name, 8);
      // Only this model's settings depend on the sensor. This has to follow the general values,
      // since it replaces the upper limit and, for some sensors, s[42].
      if (code == 258) {
        s[29] = 0x02;  // upper limit on
        Put16(s, 22, 1500);
        switch (config_.sensor) {
          case 0x10:
            s[62] = 161;
            break;
          case 0x20:
            s[62] = 162;
            break;
          case 0x30:
            s[62] = 163, s[42] = 129;
            break;
          case 0x40:
            s[62] = 164, s[42] = 146;
            break;
          case 0x50:
          case 0x51:
            s[62] = 165, s[42] = 77;
            break;
          case 0x60:
            s[62] = 0xA4, s[28] = 0x4B;
            break;
          default:
            s[62] = 163;
            break;
        }
      }
      break;
    }
  }
  return s;
}

// Returns the next block frame, numbered from 1, or nothing when the device vanishes or stays
// silent. Once the download is used up, the blocks carry no data.
Bytes BleLogger::Block(uint8_t sub) {
  const int32_t next = block_ + 1;
  if (TakeFault(BleFault::kGoneAtBlock, next)) {
    gone_ = true;
    connected_ = false;
    return {};
  }
  const bool resend =
      (family_ == BleFamily::kKL3wb && sub == 0x1F) || (family_ == BleFamily::kWKL766B && sub == 0x15);
  // A repeat comes before the steps below, so it neither moves the download on nor uses up a fault
  // of the next block.
  if (resend && !lastBlock_.empty()) return lastBlock_;
  if (TakeFault(BleFault::kSilentAtBlock, next)) return {};
  const size_t n = std::min(config_.blockSize, download_.size() - sent_);
  Bytes data(download_.begin() + static_cast<std::ptrdiff_t>(sent_),
             download_.begin() + static_cast<std::ptrdiff_t>(sent_ + n));
  sent_ += n;
  block_ = next;
  // The block number travels in the status byte and wraps there, so block 257 shows as 1; kKL3A
  // sends a plain 0x06 instead.
  uint8_t status = family_ == BleFamily::kKL3A ? 0x06 : static_cast<uint8_t>(next);
  if (TakeFault(BleFault::kWrongBlockNumber, next)) {
    // The host asks again; the block is then sent afresh with its number.
    sent_ -= n;
    block_ = next - 1;
    // With the kept block gone, a repeat request also falls through to the fresh send.
    lastBlock_.clear();
    return Frame('A', static_cast<uint8_t>(status + 0x40), data);
  }
  lastBlock_ = Frame('A', status, data);
  // The block is still returned; with paused_ set, NotifyLocked holds its pieces back until
  // Resume.
  if (pauseAt_ == next) {
    paused_ = true;
    cv_.notify_all();
  }
  return lastBlock_;
}

Bytes BleLogger::Handle(const Bytes& frame, uint32_t passcode, bool& refused) {
  if (frame.size() < 7) return {};
  const uint8_t command = frame[1];
  const uint8_t sub = frame[2];
  const Bytes data(frame.begin() + 5, frame.end() - 2);
  Received(command);

  // kKL2 has no login: each message carries the passcode and is checked by itself, whereas the
  // other families depend on authenticated_, which command 0x76 sets.
  if (family_ == BleFamily::kKL2 && config_.locked && passcode != ExpectedPasscode()) {
    refused = true;
    return {};
  }
  const bool needsAuth = family_ != BleFamily::kKL2 && config_.locked && !authenticated_;
  uint8_t status = 0x06;
  // Status faults are matched by command, not by block, so TakeFault does not serve here. The
  // fault is used up even if the command is then turned down for lack of authentication.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind == BleFault::kStatus && (it->command < 0 || it->command == command)) {
      status = static_cast<uint8_t>(it->value);
      faults_.erase(it);
      break;
    }
  }

  switch (command) {
    case 0x76: {  // authentication
      const uint32_t offered = Get32(data, 0);
      Offered(offered);
      const bool ok = !config_.locked || offered == ExpectedPasscode();
      if (ok) authenticated_ = true;
      return Frame(command, ok ? status : 0x15, {});
    }
    case 0x69:  // settings
      if (needsAuth) return Frame(command, 0x15, {});
      return Frame(command, status, Settings());
    case 0x62: {  // device name
      if (needsAuth) return Frame(command, 0x15, {});
      return Frame(command, status, Bytes(config_.name.begin(), config_.name.end()));
    }
    case 0x6C: {  // scale expressions
      if (needsAuth) return Frame(command, 0x15, {});
      Bytes text(config_.scaleText.begin(), config_.scaleText.end());
      text.push_back(0);
      return Frame(command, status, text);
    }
    case 0x48:  // remote-unit settings, or a header request of the KL3wb and KL2 loggers
      if (family_ == BleFamily::kWKL766B) {
        if (needsAuth) return Frame(command, 0x15, {});
        return Frame(command, status, Settings());
      }
      [[fallthrough]];
    case 0x49:
    case 0x40:
    case 0x4A: {  // record header
      if (needsAuth) return Frame(command, 0x15, {});
      size_t bytes = 0;
      const size_t rs = static_cast<size_t>(RecordSize());
      if (command == 0x49) {
        bytes = 0;  // from a data identifier: everything
      } else if (command == 0x48) {
        bytes = Get16(data, 0);
      } else {
        // These commands count in records, while 0x48 counts in bytes: 10 records of 4 bytes make
        // 40. A count of 0 again means everything.
        bytes = Get16(data, 0) * rs;  // records
      }
      StartDownload(bytes);
      if (status != 0x06) return Frame(command, status, {});
      // The header tells the size after rounding and limiting, which is what the blocks will
      // deliver.
      return Frame(command, status, Header(download_.size()));
    }
    case 'A': {
      if (needsAuth) return Frame(command, 0x15, {});
      Bytes block = Block(sub);
      // The frame is rebuilt so that its checksum fits the injected status. The kept block retains
      // its real status, and a silent, empty reply stays empty.
      if (status != 0x06 && block.size() > 2)
        block = Frame(command, status, Bytes(block.begin() + 5, block.end() - 2));
      return block;
    }
    default:
      return Frame(command, 0x15, {});
  }
}

}  // namespace quorvel::sim
