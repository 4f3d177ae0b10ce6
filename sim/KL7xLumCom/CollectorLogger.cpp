/*
 * Plays the logger's side of the framed protocol entirely in memory. Handle is the entry for a
 * request: under one lock it records the request, lets Answer change the state and build a reply,
 * then lets ApplyFaults alter or suppress that reply. EncodeReply later turns the reply into wire
 * bytes, and only there do the bad sum, bad start and cut take effect. A download needs its
 * opening command first, because that command takes the snapshot from which the block commands are
 * served.
 */
#include "sim/KL7xLumCom/CollectorLogger.h"

#include <algorithm>
#include <cstring>

#include "base/LittleEndian.h"

namespace quorvel::sim {
namespace {

// Puts the low byte of each value first, so 0x0123 becomes 23 01.
std::vector<uint8_t> Le16s(const std::vector<uint16_t>& values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// Replaces the whole block: data shorter than N leave zeros behind them, not bytes of the former
// content, and bytes past N are dropped.
template <size_t N>
void Fill(std::array<uint8_t, N>& target, const std::vector<uint8_t>& data) {
  target.fill(0);
  std::copy_n(data.begin(), std::min(N, data.size()), target.begin());
}

template <size_t N>
std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& source) {
  return std::vector<uint8_t>(source.begin(), source.end());
}

}  // namespace

// The total is cut to its low 16 bits, so a long frame wraps around. LoggerLine checks incoming
// requests with this same function, which keeps both directions in step.
uint16_t FrameSum(const uint8_t* bytes, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

// The sum covers everything before it, start byte included. An acknowledgement of 0x30 with status
// 0x06 and four zero bytes is 01 30 06 04 00 00 00 00 00 with the sum 0x3B, 11 bytes in all.
std::vector<uint8_t> EncodeFrame(uint8_t command, uint8_t status, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> frame(5 + data.size() + 2);
  frame[0] = 0x01;
  frame[1] = command;
  frame[2] = status;
  PutLe16(frame.data() + 3, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  PutLe16(frame.data() + 5 + data.size(), FrameSum(frame.data(), 5 + data.size()));
  return frame;
}

std::vector<uint8_t> EncodeReply(const LoggerReply& reply) {
  std::vector<uint8_t> frame = EncodeFrame(reply.command, reply.status, reply.data);
  // The faults are put on the finished frame, so the sum is still that of the undamaged bytes. The
  // XOR with a nonzero value is certain to change the high byte of the sum.
  if (reply.badSum) frame[frame.size() - 1] ^= 0x5A;
  if (reply.badStart) frame[0] = 0x02;
  // The cut comes last because the lines above index into the full frame. A cutTo of 0 leaves an
  // empty frame, which LoggerLine does not queue, and a value at or past the frame's size changes
  // nothing.
  if (reply.cutTo >= 0 && static_cast<size_t>(reply.cutTo) < frame.size()) frame.resize(reply.cutTo);
  return frame;
}

CollectorLogger::CollectorLogger(CollectorLoggerConfig config) : config_(std::move(config)) {
  PutLe16(table_.data(), config_.interval);
  // Only the first 8 bytes of the name fit the table; the bytes after a shorter name stay zero.
  // Command 0x36 still answers with the full name from config_.
  std::memcpy(table_.data() + 2, config_.name.data(), std::min<size_t>(8, config_.name.size()));
  std::memcpy(table_.data() + 18, config_.start.data(), std::min<size_t>(14, config_.start.size()));
  table_[33] = config_.chType;
  table_[34] = config_.kind;
  table_[43] = config_.flag;
  // The seconds are stored low byte first in bytes 44 to 47.
  for (int i = 0; i < 4; ++i) table_[44 + i] = static_cast<uint8_t>(config_.seconds >> (8 * i));
  // Within each of these three blocks every byte has its own value, so a shifted or shortened read
  // shows. Byte 5 of eeprom_ is 0x45, for example.
  for (size_t i = 0; i < eeprom_.size(); ++i) eeprom_[i] = static_cast<uint8_t>(0x40 + i);
  for (size_t i = 0; i < checkBlock_.size(); ++i) checkBlock_[i] = static_cast<uint8_t>(0x80 + i);
  for (size_t i = 0; i < adjustment_.size(); ++i) adjustment_[i] = static_cast<uint8_t>(0x10 + i);
  sensor_ = {0, 0, 3, 7};
  std::copy_n(config_.aplMemo.begin(), std::min<size_t>(aplMemo_.size(), config_.aplMemo.size()),
              aplMemo_.begin());
}

// Takes no lock, because Answer calls it with mutex_ held and a std::mutex must not be locked
// twice by one thread. The counts go into a copy, so table_ itself never receives them from here.
std::array<uint8_t, 64> CollectorLogger::Header(uint16_t count) const {
  std::array<uint8_t, 64> h = table_;
  // The counts are 16-bit fields, so at most 65535 bytes can be announced even when more are
  // recorded.
  const size_t held = std::min<size_t>(config_.data.size(), 0xFFFF);
  // Zero asks for everything, and a count above what is held is reduced to it. With 3000 bytes
  // held, 2048 offers 2048, while 0 and 5000 both offer 3000.
  const size_t offered = (count == 0 || count > held) ? held : count;
  PutLe16(h.data() + 58, static_cast<uint32_t>(offered));
  PutLe16(h.data() + 60, static_cast<uint32_t>(held));
  return h;
}

std::array<uint8_t, 64> CollectorLogger::Table() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return table_;
}
bool CollectorLogger::Recording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return config_.recording;
}
int32_t CollectorLogger::SpeedCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return speedCode_;
}
// Lists the blocks in the order they went out, so a block that was sent again appears twice.
std::vector<int32_t> CollectorLogger::BlocksSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocksSent_;
}
std::vector<LoggerFrame> CollectorLogger::Received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::vector<LoggerFrame>(received_.begin(), received_.end());
}
void CollectorLogger::ClearReceived() {
  std::lock_guard<std::mutex> lock(mutex_);
  received_.clear();
}
void CollectorLogger::InjectFault(const LoggerFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

// An acknowledgement carries four zero data bytes; refusals use the same shape and differ only in
// the status.
LoggerReply CollectorLogger::Ack(uint8_t command, uint8_t status) const {
  LoggerReply r;
  r.command = command;
  r.status = status;
  r.data.assign(4, 0);
  return r;
}

// The status keeps the default 0x06 of LoggerReply unless the caller changes it afterwards.
LoggerReply CollectorLogger::Data(uint8_t command, std::vector<uint8_t> data) const {
  LoggerReply r;
  r.command = command;
  r.data = std::move(data);
  return r;
}

// The lock is held for the whole exchange, and Answer, Header and ApplyFaults rely on it without
// locking themselves.
std::optional<LoggerReply> CollectorLogger::Handle(const LoggerFrame& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The oldest request makes room first, so the list never exceeds kReceivedLimit.
  if (received_.size() >= kReceivedLimit) received_.pop_front();
  received_.push_back(request);
  // The request takes effect before any fault is looked up. A silenced 0x30 has therefore still
  // started the recording; the host merely does not hear of it.
  LoggerReply reply = Answer(request);
  bool silent = false;
  ApplyFaults(&reply, &silent);
  if (silent) return std::nullopt;
  return reply;
}

// Uses up at most one fault per reply, the earliest injected one that matches. Two faults for the
// same command thus act on two successive replies, and faults that do not match yet keep their
// place.
void CollectorLogger::ApplyFaults(LoggerReply* reply, bool* silent) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command >= 0 && it->command != reply->command) continue;
    // Replies that carry no download block have block -1, so a fault bound to a block number
    // passes them by.
    if (it->block >= 0 && reply->block != it->block) continue;
    switch (it->kind) {
      case LoggerFault::kStatus:
        reply->status = static_cast<uint8_t>(it->value);
        break;
      case LoggerFault::kSilent:
        *silent = true;
        break;
      case LoggerFault::kBadSum:
        reply->badSum = true;
        break;
      case LoggerFault::kBadStart:
        reply->badStart = true;
        break;
      case LoggerFault::kCut:
        reply->cutTo = it->value;
        break;
      case LoggerFault::kDelay:
        reply->delayMs = it->value;
        break;
      case LoggerFault::kData:
        reply->data = it->bytes;
        break;
    }
    // Erasing invalidates the iterator, so the loop must end here.
    faults_.erase(it);
    return;
  }
}

// Must run with mutex_ held. Each case both changes the state and builds the reply, so calling it
// twice for one request would, for example, advance a download by two blocks.
LoggerReply CollectorLogger::Answer(const LoggerFrame& q) {
  // Data bytes missing from a short request read as 0, which lets the cases below index without
  // checking the length.
  const auto d = [&](size_t i) -> uint8_t { return i < q.data.size() ? q.data[i] : 0; };
  switch (q.command) {
    case 0x30:
      config_.recording = true;
      return Ack(q.command);
    case 0x31:
    case 0x37:
    case 0x38:
    case 0x3E:
    case 0x3F:
    case 0x50:
    case 0x56:
    case 0x70:
    case 0x71:
    case 0xC4:
      return Ack(q.command);
    case 0x32:
      config_.recording = false;
      return Ack(q.command);
    case 0x33:
      return Data(q.command, Le16s(config_.current));
    case 0x34:
      // Counts bytes, not readings, and stops at 0xFFFF to fit the 16-bit answer.
      return Data(q.command, Le16s({static_cast<uint16_t>(std::min<size_t>(config_.data.size(), 0xFFFF))}));
    case 0x35:
      return Data(q.command,
                  {static_cast<uint8_t>(config_.modelCode), static_cast<uint8_t>(config_.modelCode >> 8),
                   static_cast<uint8_t>(config_.modelMiddle), static_cast<uint8_t>(config_.modelMiddle >> 8),
                   static_cast<uint8_t>(config_.modelExtra), static_cast<uint8_t>(config_.modelExtra >> 8)});
    case 0x36:
      return Data(q.command, std::vector<uint8_t>(config_.name.begin(), config_.name.end()));
    case 0x3D:
      // Settings and start: a new recording begins.
      Fill(table_, q.data);
      // Unlike 0x52 and 0x54, this command is accepted during a recording. Clearing the data does
      // not disturb an opened download, which works on its own copy.
      config_.recording = true;
      config_.data.clear();
      return Ack(q.command);
    case 0x40:
    case 0x44: {
      const uint16_t count = static_cast<uint16_t>(d(0) | (d(1) << 8));
      const std::array<uint8_t, 64> h = Header(count);
      // The amount is read back from the header just built, so the snapshot always matches what
      // the host is told.
      const size_t offered = static_cast<size_t>(h[58] | (h[59] << 8));
      // A partial download takes the end of the data: with 3000 bytes held and 2048 asked for, it
      // covers bytes 952 to 2999. The amount never exceeds what is held, so the start stays inside
      // the vector.
      download_.assign(config_.data.end() - static_cast<std::ptrdiff_t>(offered), config_.data.end());
      // With -1 as the last block, the first request for a next block yields block 0.
      lastBlock_ = -1;
      blocksSent_.clear();
      return Data(q.command, Bytes(h));
    }
    case 0x41:
    case 0x45: {
      // 0x06: the next block (block 0 first); 0x15: the same block again.
      const int32_t block = q.sub == 0x15 ? std::max(lastBlock_, 0) : lastBlock_ + 1;
      const size_t from = static_cast<size_t>(block) * 1024u;
      // Past the end the reply is empty and lastBlock_ stays, so 0x15 can still repeat the final
      // block. For 2048 bytes, blocks 0 and 1 are sent and block 2 would start at 2048, which ends
      // it.
      if (from >= download_.size()) return Data(q.command, {});
      lastBlock_ = block;
      blocksSent_.push_back(block);
      const size_t n = std::min<size_t>(1024, download_.size() - from);
      LoggerReply r =
          Data(q.command, std::vector<uint8_t>(download_.begin() + from, download_.begin() + from + n));
      r.block = block;
      // A block of 0x41 carries its number counted from 1 in the status
      // byte; 0x45 acknowledges its block with 0x06.
      if (q.command == 0x41) r.status = static_cast<uint8_t>(block + 1);
      return r;
    }
    case 0x52:
      // Single settings cannot be changed during a recording; status 0x09 refuses them and the
      // table stays as it was.
      if (config_.recording) return Ack(q.command, 0x09);
      // The mask keeps the index within the 64 bytes, so 0x45 addresses byte 5. The new value is
      // the third data byte; the second is not looked at.
      table_[d(0) & 63] = d(2);
      return Ack(q.command);
    case 0x53:
      return Data(q.command, {table_[d(0) & 63], 0});
    case 0x54:
      if (config_.recording) return Ack(q.command, 0x09);
      Fill(table_, q.data);
      return Ack(q.command);
    case 0x55:
      return Data(q.command, Bytes(Header(0)));
    case 0x57:
      return Data(q.command, {memo_[d(0) & 63]});
    case 0x58:
      Fill(memo_, q.data);
      return Ack(q.command);
    case 0x59:
      return Data(q.command, Bytes(memo_));
    case 0x5A:
      userMemo_[d(0) & 63] = d(2);
      return Ack(q.command);
    case 0x5B:
      return Data(q.command, {userMemo_[d(0) & 63]});
    case 0x5C:
      Fill(userMemo_, q.data);
      return Ack(q.command);
    case 0x5D:
      return Data(q.command, Bytes(userMemo_));
    case 0x6B:
      Fill(aplMemo_, q.data);
      return Ack(q.command);
    case 0x6C:
      return Data(q.command, Bytes(aplMemo_));
    case 0x74:
      return Data(q.command, {secIdState_[0], secIdState_[1], 0, 0});
    case 0x75:
      secIdState_[0] = 1;
      secIdState_[1] = q.sub;
      return Ack(q.command);
    case 0x76:
      return Ack(q.command);
    case 0x77:
      // The value 0x80 asks for the setting instead of storing it, so it can never become the
      // setting itself.
      if (d(0) == 0x80) return Data(q.command, {irda_});
      irda_ = d(0);
      return Ack(q.command);
    case 0x78: {
      std::vector<uint8_t> e = Bytes(eeprom_);
      // The current setting is laid over a copy, so the reply follows 0x77 while eeprom_ stays
      // unchanged.
      e[22] = irda_;
      return Data(q.command, e);
    }
    case 0x79:
      Fill(adjustment_, q.data);
      return Ack(q.command);
    case 0x7A:
      return Data(q.command, Bytes(adjustment_));
    case 0x7B:
      Fill(adjustHistory_, q.data);
      return Ack(q.command);
    case 0x7C:
      return Data(q.command, Bytes(adjustHistory_));
    case 0x7E:
      // Only the last two of the four bytes can be set; the first two keep their initial zeros.
      sensor_[2] = d(0);
      sensor_[3] = d(1);
      return Ack(q.command);
    case 0x7F:
      return Data(q.command, Bytes(sensor_));
    case 0x87:
      return Data(q.command, {0x01});
    case 0x8C:
      Fill(checkBlock_, q.data);
      return Ack(q.command);
    case 0x8D:
      return Data(q.command, Bytes(checkBlock_));
    case 0xB3:
      return Data(q.command,
                  {static_cast<uint8_t>(config_.serial), static_cast<uint8_t>(config_.serial >> 8),
                   static_cast<uint8_t>(config_.serial >> 16), static_cast<uint8_t>(config_.serial >> 24)});
    case 0xE0:
      speedCode_ = d(0);
      return Ack(q.command);
    case 0xE1:
      alarmTime_ = 0;
      return Ack(q.command);
    case 0xE2:
      return Data(q.command,
                  {static_cast<uint8_t>(alarmTime_), static_cast<uint8_t>(alarmTime_ >> 8),
                   static_cast<uint8_t>(alarmTime_ >> 16), static_cast<uint8_t>(alarmTime_ >> 24)});
    default:
      return Ack(q.command, 0x15);
  }
}

}  // namespace quorvel::sim
