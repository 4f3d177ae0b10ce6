/*
 * Answers logger requests from memory held in the object. OnPacket passes packets to
 * CollectRequest, which calls back Handle with the request and, where there is one, a second
 * packet of data. Handle builds a 64-byte reply, reads or changes the settings, names, history and
 * recording state, and queues the reply before any data packet. A download takes its own path,
 * queueing its reply and then numbered header and data packets. Two things carry over between
 * requests: a write permission that lasts for one following request, and count overrides that one
 * download uses up.
 */
#include "sim/packetusb/PacketLogger.h"

#include <algorithm>
#include <cstring>

#include "base/LittleEndian.h"

namespace quorvel::sim {

namespace {

// These go in byte 2 of the reply. kAccepted is also the condition for sending a data packet or a
// download stream after it.
constexpr uint8_t kAccepted = 0x06, kOnRecording = 0x09, kRefused = 0x0F;

// Text longer than the field is cut, and no terminator is added. Shorter text leaves the rest of
// the field as it was, which is zero in the constructor because the buffers have just been filled
// with zeros.
void CopyText(uint8_t* field, size_t width, const std::string& text) {
  std::memcpy(field, text.data(), std::min(width, text.size()));
}

}  // namespace

PacketLogger::PacketLogger(const PacketLoggerConfig& config) : config_(config) {
  const bool three = config_.model == PacketModel::kThreeChannel;
  table_.assign(three ? 128 : 64, 0);
  // The sizes are 32 bytes for the logger's name plus 16 per channel: 32 + 3 * 16 = 80 and 32 + 2
  // * 16 = 64.
  names_.assign(three ? 80 : 64, 0);
  // Each channel has 40 bytes of history, so 3 * 40 or 2 * 40.
  history_.assign(three ? 120 : 80, 0);
  PutLe16(&table_[0], config_.interval);
  CopyText(&table_[18], 14, config_.start);
  // The words lie four bytes apart: 0x40, 0x44 and 0x48 for three channels, 0x22 and 0x26 for two.
  // The two bytes after each 1000 stay zero.
  const size_t calibration = three ? 0x40 : 0x22;
  for (int i = 0; i < (three ? 3 : 2); ++i) PutLe16(&table_[calibration + 4 * i], 1000);
  CopyText(&names_[0], 32, config_.name);
  // Names beyond the channel count are ignored. The third channel's name starts at 32 + 16 * 2 =
  // 64, which is why it falls in block 1 of the names.
  for (size_t c = 0; c < config_.channelNames.size() && c < (three ? 3u : 2u); ++c)
    CopyText(&names_[32 + 16 * c], 16, config_.channelNames[c]);
  for (size_t i = 0; i < history_.size(); ++i) history_[i] = static_cast<uint8_t>(i);
  // Passing the config's own samples through SetSamples gives them one list per channel of equal
  // length. Handle and Download index samples[0] without a check and depend on this.
  SetSamples(config_.samples);
}

int32_t PacketLogger::Channels() const {
  return config_.model == PacketModel::kThreeChannel ? 3 : 2;
}
int32_t PacketLogger::RecordSize() const {
  return 2 * Channels();
}
uint32_t PacketLogger::Serial() const {
  return config_.serial;
}

std::vector<uint8_t> PacketLogger::Table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

void PacketLogger::SetTableByte(size_t address, uint8_t value) {
  std::lock_guard lock(mutex_);
  // An address past the end of the table is ignored.
  if (address < table_.size()) table_[address] = value;
}

bool PacketLogger::Recording() const {
  std::lock_guard lock(mutex_);
  return config_.recording;
}

void PacketLogger::SetSamples(std::vector<std::vector<uint16_t>> samples) {
  std::lock_guard lock(mutex_);
  // The list count is fixed first, so samples[0] exists even for empty input. The first channel
  // then sets the length for all: lists of 3, 5 and 1 values become 3 each, cut or filled with
  // zeros. With at most 8000 records of 6 bytes, a recording is 48000 bytes and its count fits the
  // 16-bit fields of a download.
  samples.resize(Channels());
  size_t records = std::min<size_t>(samples[0].size(), kMaxRecords);
  for (auto& channel : samples) channel.resize(records, 0);
  config_.samples = std::move(samples);
}

void PacketLogger::SetDownloadOverrides(const DownloadOverrides& overrides) {
  std::lock_guard lock(mutex_);
  overrides_ = overrides;
}

std::vector<std::vector<uint16_t>> PacketLogger::MakeSamples(int32_t channels, int32_t records) {
  std::vector<std::vector<uint16_t>> out(channels);
  for (int32_t c = 0; c < channels; ++c) {
    out[c].resize(records);
    // Channel 0 starts at 1000 and climbs by 3, channel 1 at 2000 by 4, and so on, falling back
    // before the rise reaches 997. For channel 0, record 333 gives 999 % 997 = 2, so 1002.
    for (int32_t r = 0; r < records; ++r)
      out[c][r] = static_cast<uint16_t>(1000 * (c + 1) + (r * (c + 3)) % 997);
  }
  return out;
}

void PacketLogger::OnResync() {
  DropPendingRequest();
}

void PacketLogger::OnPacket(const uint8_t* data, int32_t length) {
  CollectRequest(data, length,
                 [this](const uint8_t* request, const uint8_t* second) { Handle(request, second); });
}

// Missing bytes read as zero. Block 1 of the 80-byte names is 16 real bytes and 48 zeros, and a
// block wholly past the end is all zeros, not an error.
std::vector<uint8_t> PacketLogger::Block(const std::vector<uint8_t>& memory, int block) const {
  std::vector<uint8_t> out(64, 0);
  const size_t from = static_cast<size_t>(block) * 64;
  if (from < memory.size())
    std::copy_n(memory.begin() + from, std::min<size_t>(64, memory.size() - from), out.begin());
  return out;
}

void PacketLogger::Handle(const uint8_t* request, const uint8_t* second) {
  const bool three = config_.model == PacketModel::kThreeChannel;
  const uint8_t command = request[0];
  uint8_t reply[64] = {};
  reply[0] = command;
  reply[6] = request[6];
  reply[7] = request[7];
  reply[2] = kAccepted;
  // Request data starts at byte 12, so data[2] is request[14]. Values in the reply start at byte
  // 12 too.
  const uint8_t* data = request + 12;
  const bool wellFormed = request[1] == 0 && request[2] == 0 && request[3] == 0;
  std::vector<uint8_t> dataPacket;  // a data packet that follows the reply
  // The permission is taken and cleared before anything is checked, so any request uses it up,
  // even a malformed one. 'P' then 'R' may write; 'P', 'S', 'R' may not.
  const bool permitted = permit_;
  permit_ = false;

  auto refuse = [&](uint8_t status) { reply[2] = status; };
  if (!wellFormed) {
    refuse(kRefused);
    QueueReply(reply);
    return;
  }
  switch (command) {
    case 'X':
      PutLe32(&reply[12], config_.serial);
      break;
    case '5':
      PutLe16(&reply[12], static_cast<uint16_t>(config_.machineCode));
      break;
    case '0':
      if (config_.recording)
        refuse(kOnRecording);
      else
        config_.recording = true;
      break;
    case '1':
      reservedStart_ = Le32(data);
      break;
    case '2':
      config_.recording = false;
      break;
    case '3':
      for (int c = 0; c < Channels(); ++c) PutLe16(&reply[12 + 2 * c], static_cast<uint16_t>(current_[c]));
      reply[three ? 30 : 24] = state_;
      break;
    case '4':
      PutLe16(&reply[12], static_cast<uint16_t>(config_.samples[0].size()));
      break;
    case '7':
      unit_ = data[0];
      break;
    case '8':
      display_ = data[0];
      break;
    case '9':
      PutLe16(&reply[12], static_cast<uint16_t>(battery_[0]));
      PutLe16(&reply[14], static_cast<uint16_t>(battery_[1]));
      break;
    case 'P':
      permit_ = true;
      break;
    case 'U':
      // A block number is read only on the three-channel model and only when bytes 8-9 are not
      // zero. Otherwise block 0 is sent.
      dataPacket = Block(table_, three && Le16(&request[8]) > 0 ? data[0] : 0);
      break;
    case 'W':
      dataPacket = Block(names_, three && Le16(&request[8]) > 0 ? data[0] : 0);
      break;
    case 'S':
      if (data[0] < table_.size())
        reply[12] = table_[data[0]];
      else
        refuse(kRefused);
      break;
    case 'R':
      // Recording is tested first, so a write during recording gets kOnRecording whether or not it
      // was permitted.
      if (config_.recording)
        refuse(kOnRecording);
      else if (!permitted || data[0] >= table_.size())
        refuse(kRefused);
      else
        table_[data[0]] = data[2];
      break;
    case 'T':
    case '=': {
      const size_t block = three ? data[0] : 0;
      // The size test keeps the copy inside the table: block 1 ends at 128, which fits the
      // three-channel table, while block 2 would end at 192 and is refused.
      if (config_.recording)
        refuse(kOnRecording);
      else if (!permitted || !second || (block + 1) * 64 > table_.size())
        refuse(kRefused);
      else {
        std::copy_n(second, 64, table_.begin() + block * 64);
        // Recording starts once block 0, the last one written, is in place.
        if (command == '=' && block == 0) config_.recording = true;
      }
      break;
    }
    case 'V': {
      const size_t block = three ? data[0] : 0;
      // The bound is two full blocks although the three-channel names end at byte 80. Block 1 is
      // accepted, but only its first 16 bytes are stored.
      if (!second || (block + 1) * 64 > (three ? 128u : 64u))
        refuse(kRefused);
      else if (block == 0)
        std::copy_n(second, 64, names_.begin());
      else
        std::copy_n(second, 16, names_.begin() + 64);
      break;
    }
    case 'a':
      // Three channels send one channel per request, its number in data[0] and the 40 bytes after
      // it. Two channels send both in one go, the first in the request and the second in the extra
      // packet.
      if (three) {
        if (data[0] > 2)
          refuse(kRefused);
        else
          std::copy_n(data + 1, 40, history_.begin() + 40 * data[0]);
      } else if (!second) {
        refuse(kRefused);
      } else {
        std::copy_n(data, 40, history_.begin());
        std::copy_n(second, 40, history_.begin() + 40);
      }
      break;
    case '`':
      if (three) {
        if (data[0] > 2)
          refuse(kRefused);
        else
          std::copy_n(history_.begin() + 40 * data[0], 40, &reply[12]);
      } else {
        std::copy_n(history_.begin(), 40, &reply[12]);
        dataPacket.assign(64, 0);
        std::copy_n(history_.begin() + 40, 40, dataPacket.begin());
      }
      break;
    case '\\':
      if (!three) refuse(kRefused);
      pressMode_ = data[0];
      pressValue_ = Le16(data + 2);
      break;
    case ']':
      if (!three) refuse(kRefused);
      reply[12] = pressMode_;
      PutLe16(&reply[14], pressValue_);
      break;
    case 'r':
      reply[12] = romRevision_;
      break;
    case 'Z':
      comMode_ = data[0];
      break;
    case 0xB3:
      reply[28] = comMode_;
      break;
    // Download queues the reply itself, since the stream must come after it. Breaking out to the
    // common code would queue the reply twice.
    case 'A':
      Download(request, reply);
      return;
    default:
      refuse(kRefused);
      break;
  }
  QueueReply(reply);
  if (!dataPacket.empty() && reply[2] == kAccepted) QueueData(dataPacket.data());
}

void PacketLogger::Download(const uint8_t* request, uint8_t* reply) {
  const bool three = config_.model == PacketModel::kThreeChannel;
  const int32_t recordSize = RecordSize();
  const size_t records = config_.samples[0].size();
  size_t bytes = records * recordSize;
  const uint16_t requested = Le16(&request[12]);
  // A requested count of 0 means the whole recording. Otherwise it is a limit in bytes and may end
  // inside a record.
  if (requested != 0) bytes = std::min<size_t>(bytes, requested);

  // The loop writes whole records, so the buffer needs room for one more than the limit. With
  // 6-byte records and 20 bytes wanted, four records fill 24 of the 26 bytes, and the resize then
  // cuts the stream to 20.
  std::vector<uint8_t> stream(bytes + recordSize, 0);
  for (size_t r = 0; r * recordSize < bytes; ++r)
    for (int32_t c = 0; c < Channels(); ++c) PutLe16(&stream[r * recordSize + 2 * c], config_.samples[c][r]);
  stream.resize(bytes);

  const int32_t headers = three ? 2 : 1;
  // Rounds up to whole packets: 64 bytes need 1, 65 need 2, and an empty recording needs none, so
  // only headers follow.
  const int32_t dataPackets = static_cast<int32_t>((bytes + 63) / 64);
  const int32_t packets = headers + dataPackets;
  const uint32_t headerBytes = overrides_.headerByteCount >= 0 ? overrides_.headerByteCount : bytes;
  PutLe16(&reply[4], overrides_.packetCount >= 0 ? overrides_.packetCount : packets);
  PutLe16(&reply[8], overrides_.byteCount >= 0 ? overrides_.byteCount : static_cast<uint32_t>(bytes + 64));
  // Cleared once all three have been read, so the next download announces true counts again.
  overrides_ = {};
  QueueReply(reply);
  if (reply[2] != kAccepted) return;

  // The count the download converts: bytes 58-59 of the three-channel
  // model's first header, whose bytes 60-61 keep the byte count of the whole
  // recording (a field of its own); bytes 60-61 of the two-channel model's.
  std::vector<uint8_t> header = Block(table_, 0);
  // header is a copy, so the counts written here never reach table_ and do not show up when the
  // settings are read.
  if (three) {
    PutLe16(&header[58], headerBytes);
    PutLe16(&header[60], static_cast<uint32_t>(records * recordSize));
  } else {
    PutLe16(&header[60], headerBytes);
  }
  // Stream packets are numbered from 1, headers included, so the three-channel model's data starts
  // at 3 and the two-channel model's at 2.
  int32_t k = 1;
  QueueStream(header.data(), k++);
  if (three) QueueStream(Block(table_, 1).data(), k++);
  for (int32_t i = 0; i < dataPackets; ++i) {
    uint8_t packet[64] = {};
    const size_t from = static_cast<size_t>(i) * 64;
    // The last packet takes only the bytes that are left, and the rest of it stays zero.
    std::copy_n(stream.begin() + from, std::min<size_t>(64, bytes - from), packet);
    QueueStream(packet, k++);
  }
}

}  // namespace quorvel::sim
