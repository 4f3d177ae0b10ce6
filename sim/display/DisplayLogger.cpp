/*
 * Plays the device side of the line: host bytes gathered in Write are cut into frames, OnFrame
 * carries out the command, and Reply queues the answer in out_ until Read collects it. Settings,
 * table and download state live in memory, and one mutex guards what changes after construction,
 * since the host and a controlling thread may call at the same time. Every answer goes through
 * Reply, which is also where injected faults act. A download starts with header block 0, which
 * fixes the data and resets the counters that the later block requests rely on.
 */
#include "sim/display/DisplayLogger.h"

#include <algorithm>
#include <cstring>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"

namespace quorvel::sim {
namespace {

using serial::LatchAnswer;

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr size_t kTableSize = 192;
constexpr size_t kBlockSize = 1024;
// The longest data part accepted from the host; Write takes a larger length field as a sign that
// the SOH it found was not the start of a frame.
constexpr size_t kMaxFrameData = 1024;

void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  PutLe16(b.data() + at, v);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  PutLe32(b.data() + at, v);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return Le16(b.data() + at);
}
// Clears the whole field first, so a shorter text leaves no rest of an old one: "AB" in an 8-byte
// field gives two letters and six zeros. A text that fills the field or is cut to it has no
// terminating zero.
void PutText(std::vector<uint8_t>& b, size_t at, const std::string& text, size_t size) {
  std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + size),
            0);
  std::memcpy(b.data() + at, text.data(), std::min(text.size(), size));
}

// The CRC goes out low byte first, the order in which OnFrame reads it from a request.
void AppendCrc(std::vector<uint8_t>& frame) {
  const uint16_t crc = Crc16Modbus(frame);
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

}  // namespace

// ---------------------------------------------------------------- personality

const char* DisplayLogger::LibraryName(DisplayModel model) {
  switch (model) {
    case DisplayModel::WKL732:
      return "QvWKL732Com";
    case DisplayModel::KL32Ui:
      return "QvKL32UICom";
    case DisplayModel::KL30Ui:
      return "QvKL30UiCom";
    case DisplayModel::WKL730:
      return "QvWKL730Com";
  }
  return "";
}

// The ramp of channel c climbs by c + 1 per record and starts again after 500 steps. With four
// channels, record 300 of channel 1 is 400 + (300 * 2) % 500 = 500.
std::vector<std::vector<uint16_t>> DisplayLogger::MakeRecords(int32_t channels, int32_t count) {
  std::vector<std::vector<uint16_t>> records(static_cast<size_t>(channels));
  for (int32_t k = 0; k < count; ++k) {
    for (int32_t c = 0; c < channels; ++c) {
      // Temperature-like, humidity-like and code-like ramps, one per channel.
      const uint32_t base = channels == 4 ? (c == 0   ? 1200
                                             : c == 1 ? 400
                                             : c == 2 ? 0x1000
                                                      : 0x0200)
                                          : (c == 0   ? 0x0190
                                             : c == 1 ? 1200
                                                      : 400);
      records[static_cast<size_t>(c)].push_back(static_cast<uint16_t>(base + (k * (c + 1)) % 500));
    }
  }
  return records;
}

DisplayLogger::DisplayLogger(DisplayLoggerConfig config) : config_(std::move(config)) {
  const int32_t channels = Channels();
  // A wrong number of lists is replaced by empty ones, one per channel, so that records[0] exists
  // and the lists can be indexed by channel from here on.
  if (config_.records.size() != static_cast<size_t>(channels)) config_.records.assign(channels, {});
  size_t count = config_.records[0].size();
  for (auto& list : config_.records) count = std::min(count, list.size());
  // With four channels a record takes 8 bytes, so the limit of 8000 records makes 64000 bytes,
  // which still fits the 16-bit byte counts of the table. Longer lists are cut at their end, to
  // the length of the shortest.
  count = std::min<size_t>(count, kMaxRecords);
  for (auto& list : config_.records) list.resize(count);
  if (config_.modelCode < 0) {
    config_.modelCode = config_.model == DisplayModel::KL30Ui   ? 1124
                        : config_.model == DisplayModel::WKL730 ? 0x0480
                                                                : 0x0467;
  }
  current_ = channels == 4 ? std::vector<uint16_t>{1234, 456, 0x1200, 0x0034, 77, 88}
                           : std::vector<uint16_t>{0x0190, 1234, 456, 0};
  calibration1_.assign(12, 0);
  calibration2_.assign(12, 0);
  history1_.assign(80, 0);
  history2_.assign(80, 0);
  comInfo_.assign(18, 0);
  recordStart_.assign(42, 0);
  // Comes last because the table is made from the trimmed records and the model code settled
  // above.
  BuildTable();
}

DisplayLogger::~DisplayLogger() = default;

int32_t DisplayLogger::Channels() const {
  return config_.model == DisplayModel::WKL732 || config_.model == DisplayModel::KL32Ui ? 4 : 3;
}

bool DisplayLogger::Radio() const {
  return config_.model == DisplayModel::WKL732 || config_.model == DisplayModel::WKL730;
}

// Lays out the three 64-byte blocks that command 0x55 hands out one by one. Multi-byte numbers are
// little-endian, and bytes not set here stay zero. It is run once by the constructor; later
// changes are written straight into table_ by commands 0x50 and 0x60.
void DisplayLogger::BuildTable() {
  const int32_t channels = Channels();
  table_.assign(kTableSize, 0);
  Put16(table_, 0, config_.interval);
  // The 64-bit start time is stored as two 32-bit halves, the low one first.
  const auto start = static_cast<uint64_t>(config_.start);
  Put32(table_, 2, static_cast<uint32_t>(start));
  Put32(table_, 6, static_cast<uint32_t>(start >> 32));
  table_[10] = config_.settingB;
  table_[11] = config_.settingA;
  Put32(table_, 12, config_.elapsed);
  Put32(table_, 45, config_.serial);
  static const uint8_t kLightTypes[] = {13, 208, 73, 85};
  static const uint8_t kCo2Types[] = {66, 13, 208};
  for (int32_t c = 0; c < channels; ++c) table_[50 + c] = channels == 4 ? kLightTypes[c] : kCo2Types[c];
  Put16(table_, 54, config_.cumulative1);
  // Bytes, not records: 100 records of three channels give 600. A download replaces the count at
  // 58 in its own copy of the table.
  const size_t recorded = config_.records[0].size() * static_cast<size_t>(2 * channels);
  Put16(table_, 58, static_cast<uint32_t>(recorded));
  Put16(table_, 60, static_cast<uint32_t>(recorded));
  Put16(table_, 62, static_cast<uint32_t>(config_.modelCode));
  // Surplus names are ignored: four names of 16 bytes fill 64 to 127 exactly, and a fifth would
  // run into the fields at 128.
  for (size_t c = 0; c < config_.channelNames.size() && c < static_cast<size_t>(channels); ++c)
    PutText(table_, 64 + 16 * c, config_.channelNames[c], 16);
  if (Radio()) {
    PutText(table_, 128, config_.field1, 8);
    PutText(table_, 136, config_.field2, 8);
    PutText(table_, 154, config_.name, 8);
  } else {
    std::string name = config_.name;
    // Padding to 32 bytes makes both substr calls valid for a short name. The two halves are
    // stored out of order, the first at 146 and the second at 128, and commands 0x60 and 0x61 use
    // the same places.
    name.resize(32, '\0');
    PutText(table_, 146, name.substr(0, 16), 16);
    PutText(table_, 128, name.substr(16, 16), 16);
  }
  Put16(table_, 166, config_.cumulative2);
  Put32(table_, 168, config_.scaleWord);
  Put16(table_, 172, config_.scaleFactor);
  Put16(table_, 174, config_.scaleOffset);
}

// The request is a byte count and is rounded down to whole records: with four channels, 20 bytes
// asked for give two records, or 16 bytes. Fewer bytes than one record, but not 0, give an empty
// download. Records go out oldest first, with the channels side by side and each reading low byte
// first.
std::vector<uint8_t> DisplayLogger::DownloadBytes(uint16_t requested) const {
  const size_t recordSize = static_cast<size_t>(2 * Channels());
  const size_t recorded = config_.records[0].size();
  // The newest readings when fewer are asked for; 0 asks for all.
  const size_t n = requested == 0 ? recorded : std::min(recorded, requested / recordSize);
  std::vector<uint8_t> bytes;
  bytes.reserve(n * recordSize);
  for (size_t r = recorded - n; r < recorded; ++r) {
    for (const auto& channel : config_.records) {
      bytes.push_back(static_cast<uint8_t>(channel[r]));
      bytes.push_back(static_cast<uint8_t>(channel[r] >> 8));
    }
  }
  return bytes;
}

// ---------------------------------------------------------------- controls

void DisplayLogger::InjectFault(const DisplayFault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void DisplayLogger::SetOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  openFails_ = fails;
}

// Also ends a failure set earlier with SetLatchAnswer, so the value can be read at once.
void DisplayLogger::SetLatch(uint16_t value) {
  std::lock_guard lock(mutex_);
  latch_ = value;
  latchAnswer_ = LatchAnswer::Ok;
}

void DisplayLogger::SetLatchAnswer(LatchAnswer answer) {
  std::lock_guard lock(mutex_);
  latchAnswer_ = answer;
}

// A negative number switches the pause point off, since block indexes start at 0.
void DisplayLogger::PauseBeforeBlock(int32_t k) {
  std::lock_guard lock(mutex_);
  pauseAt_ = k;
}

// Returns at once if a request is already held, and false if none is held before the timeout. Call
// it before Resume: a Resume that comes before the hold has no effect, because HoldHere sets
// paused_ afterwards.
bool DisplayLogger::WaitUntilPaused(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return paused_; });
}

void DisplayLogger::PauseBeforeHeader(int32_t b) {
  std::lock_guard lock(mutex_);
  pauseHeaderAt_ = b;
}

void DisplayLogger::PauseBeforeInfo(int32_t b) {
  std::lock_guard lock(mutex_);
  pauseInfoAt_ = b;
}

// Blocks the thread that is inside Write, so Resume has to come from another thread. The wait
// releases the mutex, which lets that thread in; state read before the call may therefore have
// changed when it returns.
bool DisplayLogger::HoldHere(std::unique_lock<std::mutex>& lock, int32_t& point) {
  point = -1;  // each pause point holds once
  paused_ = true;
  cv_.notify_all();
  cv_.wait(lock, [this] { return !paused_; });
  return !vanished_;
}

void DisplayLogger::Resume() {
  std::lock_guard lock(mutex_);
  paused_ = false;
  cv_.notify_all();
}

std::vector<DisplayFrame> DisplayLogger::Transcript() const {
  std::lock_guard lock(mutex_);
  return std::vector<DisplayFrame>(transcript_.begin(), transcript_.end());
}

void DisplayLogger::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

// A copy of the live table; the header copy of a running download, with its own byte count, is not
// seen here.
std::vector<uint8_t> DisplayLogger::Table() const {
  std::lock_guard lock(mutex_);
  return table_;
}

std::vector<uint8_t> DisplayLogger::RecordStartBlock() const {
  std::lock_guard lock(mutex_);
  return recordStart_;
}

bool DisplayLogger::Recording() const {
  std::lock_guard lock(mutex_);
  return recording_;
}

uint16_t DisplayLogger::AutoCalibRegister() const {
  std::lock_guard lock(mutex_);
  return autoCalib_;
}

std::pair<int16_t, uint16_t> DisplayLogger::PressureValues() const {
  std::lock_guard lock(mutex_);
  return {p1_, p2_};
}

void DisplayLogger::SetCurrent(const std::vector<uint16_t>& words) {
  std::lock_guard lock(mutex_);
  current_ = words;
}

// ---------------------------------------------------------------- the line

bool DisplayLogger::Open(int32_t) {
  std::lock_guard lock(mutex_);
  in_.clear();
  out_.clear();
  return !openFails_ && !vanished_;
}

void DisplayLogger::Close() {}

// Takes bytes in pieces of any size: an incomplete frame stays in in_ until a later call completes
// it, and one call may handle several frames. Replies are queued before it returns, but a pause
// point can hold the call until Resume.
bool DisplayLogger::Write(const uint8_t* bytes, size_t count) {
  std::unique_lock lock(mutex_);
  if (vanished_) return false;
  in_.insert(in_.end(), bytes, bytes + count);
  for (;;) {
    while (!in_.empty() && in_.front() != kSoh) in_.pop_front();
    // SOH, command, sub-code and the two length bytes must be there before the length can be read.
    if (in_.size() < 5) break;
    const size_t length = static_cast<size_t>(in_[3] | in_[4] << 8);
    if (length > kMaxFrameData) {
      in_.pop_front();  // no frame of ours is that long: look for the next SOH
      continue;
    }
    // The 7 bytes around the data are those five and the two of the sum, so a frame with 2 data
    // bytes is 9 bytes long.
    if (in_.size() < length + 7) break;
    DisplayFrame frame;
    frame.bytes.assign(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length + 7));
    // The frame is copied and taken out of in_ before OnFrame runs, because a hold there releases
    // the lock and other calls may then change in_.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length + 7));
    frame.command = frame.bytes[1];
    frame.subCode = frame.bytes[2];
    frame.data.assign(frame.bytes.begin() + 5, frame.bytes.begin() + 5 + static_cast<std::ptrdiff_t>(length));
    // Frames are logged before the sum is checked, so the transcript also shows those refused for
    // a bad sum. At the limit the oldest makes room.
    if (transcript_.size() >= kTranscriptLimit) transcript_.pop_front();
    transcript_.push_back(frame);
    if (ByteSum16({frame.bytes.data(), length + 5}) != Get16(frame.bytes, length + 5)) {
      Reply(frame.command, kNak, {});
      continue;
    }
    OnFrame(frame, lock);
    // The logger vanished on this frame, so frames still waiting in in_ are not handled. This call
    // still reports success, as its bytes were taken; the next Write fails.
    if (vanished_) break;
  }
  return true;
}

// Never waits: 0 means that nothing is queued at the moment, -1 that the logger has vanished.
int32_t DisplayLogger::Read(uint8_t* buffer, size_t max) {
  std::lock_guard lock(mutex_);
  if (vanished_) return -1;
  size_t n = 0;
  while (n < max && !out_.empty()) {
    buffer[n++] = out_.front();
    out_.pop_front();
  }
  return static_cast<int32_t>(n);
}

// The queues are named from the logger's side: 0 drops replies the host has not read yet, and
// other values drop host bytes not yet made into a frame.
void DisplayLogger::Purge(int32_t which) {
  std::lock_guard lock(mutex_);
  if (which == 0)
    out_.clear();
  else
    in_.clear();
}

LatchAnswer DisplayLogger::ReadLatch(uint16_t* value) {
  std::lock_guard lock(mutex_);
  // The caller's value is left untouched when the read does not succeed.
  if (latchAnswer_ == LatchAnswer::Ok) *value = latch_;
  return latchAnswer_;
}

// ---------------------------------------------------------------- replies

void DisplayLogger::Reply(uint8_t command, uint8_t status, const std::vector<uint8_t>& dataIn,
                          int32_t block) {
  std::vector<uint8_t> data = dataIn;
  std::optional<DisplayFault> fault;
  // The first fault that fits is used up, even if it changes nothing in this reply. Replies other
  // than data blocks carry block -1, so a fault meant for a certain block passes them by.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->command >= 0 && it->command != command) continue;
    if (it->block >= 0 && it->block != block) continue;
    fault = *it;
    faults_.erase(it);
    break;
  }
  using K = DisplayFault::Kind;
  if (fault && fault->kind == K::Silent) return;
  if (fault && fault->kind == K::Vanish) {
    vanished_ = true;
    out_.clear();
    return;
  }
  // Damages only the last data byte, the high CRC byte of a sensor answer; the outer sum is formed
  // later and still matches.
  if (fault && fault->kind == K::BadSensorCrc && !data.empty()) data.back() ^= 0xFF;
  if (fault && fault->kind == K::DataSize) data.resize(static_cast<size_t>(std::max(0, fault->value)));
  if (fault && fault->kind == K::SkipCounter && block >= 0) {
    // Raises this block's counter through status, and through counterShift_ those of the blocks
    // after it: with a first counter of 0, a skip at block 2 sends 3 and then 4. A resend of block
    // 2 gives 3 again.
    ++counterShift_;
    ++status;
  }
  std::vector<uint8_t> frame(data.size() + 7, 0);
  frame[0] = kSoh;
  frame[1] = command;
  frame[2] = fault && fault->kind == K::Status ? static_cast<uint8_t>(fault->value) : status;
  Put16(frame, 3, static_cast<uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), frame.begin() + 5);
  if (fault && fault->kind == K::WrongCommand) frame[1] ^= 0x01;
  // Done before the sum is formed, so the length alone gives the fault away.
  if (fault && fault->kind == K::WrongLength) Put16(frame, 3, static_cast<uint32_t>(data.size() + 1));
  Put16(frame, data.size() + 5, ByteSum16({frame.data(), data.size() + 5}));
  if (fault && fault->kind == K::BadSum) frame.back() ^= 0xFF;
  if (fault && fault->kind == K::NoSoh) frame[0] = 0x02;
  // Cuts the finished frame, so its length field still announces the full data.
  if (fault && fault->kind == K::Short)
    frame.resize(std::min(frame.size(), static_cast<size_t>(std::max(0, fault->value))));
  out_.insert(out_.end(), frame.begin(), frame.end());
}

// Sends the 1024-byte piece number k: a download of 2500 bytes goes out as 1024, 1024 and 452
// bytes, and block 3 is answered with NAK. An empty download gets NAK from block 0 on.
void DisplayLogger::SendBlock(int32_t k) {
  const size_t from = kBlockSize * static_cast<size_t>(k);
  if (from >= download_.size()) {
    Reply(0x41, kNak, {}, k);
    return;
  }
  const size_t to = std::min(download_.size(), from + kBlockSize);
  // The counter is a single byte and wraps: a first counter of 254 gives 1 for block 3. It takes
  // the place of the status byte in the reply.
  const auto counter = static_cast<uint8_t>(config_.firstCounter + k + counterShift_);
  Reply(0x41, counter,
        std::vector<uint8_t>(download_.begin() + static_cast<std::ptrdiff_t>(from),
                             download_.begin() + static_cast<std::ptrdiff_t>(to)),
        k);
}

// Carries out one checked frame and gives one reply, except when the logger vanished during a
// hold. Commands that need a minimum of data answer NAK and change nothing if it is too short;
// several short settings commands just acknowledge without storing.
void DisplayLogger::OnFrame(const DisplayFrame& f, std::unique_lock<std::mutex>& lock) {
  const bool light = Channels() == 4;
  const auto& d = f.data;
  auto words = [](const std::vector<uint16_t>& w) {
    std::vector<uint8_t> b(w.size() * 2);
    for (size_t i = 0; i < w.size(); ++i) Put16(b, 2 * i, w[i]);
    return b;
  };
  auto slice = [this](size_t at, size_t size) {
    return std::vector<uint8_t>(table_.begin() + static_cast<std::ptrdiff_t>(at),
                                table_.begin() + static_cast<std::ptrdiff_t>(at + size));
  };
  // Leaves the target as it was when too few bytes came, and ignores bytes beyond the wanted size.
  auto store = [&d](std::vector<uint8_t>& into, size_t size) {
    if (d.size() < size) return false;
    into.assign(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(size));
    return true;
  };
  switch (f.command) {
    case 0x55:  // info blocks
      if (f.subCode > 2) return Reply(f.command, kNak, {});
      if (f.subCode == pauseInfoAt_ && !HoldHere(lock, pauseInfoAt_)) return;
      return Reply(f.command, kAck, slice(64 * f.subCode, 64));
    case 0x40: {  // header blocks of a download
      if (f.subCode > 2) return Reply(f.command, kNak, {});
      if (f.subCode == pauseHeaderAt_ && !HoldHere(lock, pauseHeaderAt_)) return;
      // Sub-code 0 begins the download and must come first, since sub-codes 1 and 2 read the
      // header_ filled here. Asking for it again starts over with block 0.
      if (f.subCode == 0) {
        // The wanted byte count is optional; a request without it counts as 0, which means all
        // records.
        download_ = DownloadBytes(d.size() >= 2 ? Get16(d, 0) : 0);
        // A logger that announces another count sends that many bytes too.
        if (config_.announcedBytes >= 0) download_.resize(static_cast<size_t>(config_.announcedBytes), 0);
        // A copy, so that settings written during the download do not change header blocks 1 and
        // 2.
        header_ = table_;
        // The host learns here how many bytes will really follow, after rounding to whole records
        // or the configured override.
        Put16(header_, 58, static_cast<uint32_t>(download_.size()));
        nextBlock_ = 0;
        lastBlock_ = -1;
        counterShift_ = 0;
      }
      return Reply(
          f.command, kAck,
          std::vector<uint8_t>(header_.begin() + 64 * f.subCode, header_.begin() + 64 * (f.subCode + 1)));
    }
    case 0x41: {  // a data block: 0x06 the next one, 0x15 the last one again
      if (f.subCode == kAck) {
        const int32_t k = nextBlock_;
        if (k == pauseAt_ && !HoldHere(lock, pauseAt_)) return;
        // Both indexes move on before the block is sent, so a block lost to a fault can be fetched
        // again with 0x15. A request past the end moves them too, and a repeat then gets NAK
        // again.
        lastBlock_ = k;
        ++nextBlock_;
        return SendBlock(k);
      }
      // Any sub-code other than 0x06 lands here. Before the first block has gone out it sends
      // block 0 without moving on, so the next 0x06 sends block 0 once more.
      return SendBlock(lastBlock_ < 0 ? nextBlock_ : lastBlock_);
    }
    case 0x21:  // radio settings
      return Reply(f.command, kAck, std::vector<uint8_t>(radio_, radio_ + (light ? 2 : 4)));
    case 0x20:
      if (d.size() >= 2) {
        radio_[0] = d[0];
        radio_[1] = d[1];
      }
      return Reply(f.command, kAck, {});
    case 0x32:
      recording_ = false;
      return Reply(f.command, kAck, {});
    case 0x33:
      return Reply(f.command, kAck, words(current_));
    case 0x34:
      // Counts single readings rather than records: 100 records of four channels give 400.
      return Reply(
          f.command, kAck,
          words({static_cast<uint16_t>(config_.records[0].size() * static_cast<size_t>(Channels()))}));
    case 0x35: {
      if (f.subCode == 0)
        return Reply(f.command, kAck, words({static_cast<uint16_t>(config_.modelCode), 0, 0, 0x0102}));
      std::vector<uint8_t> b(6, 0);
      // Sub-code 2, for example, gives the words 0x00010002 and 0x0102, sent as 02 00 01 00 02 01.
      Put32(b, 0, 0x00010000u + f.subCode);
      Put16(b, 4, 0x0100u + f.subCode);
      return Reply(f.command, kAck, b);
    }
    case 0x37:
      if (!d.empty()) unit_ = d[0];
      return Reply(f.command, kAck, {});
    case 0x38:
      if (d.size() >= 2) {
        display_[0] = d[0];
        display_[1] = d[1];
      }
      return Reply(f.command, kAck, {});
    case 0x39:
      if (config_.model == DisplayModel::KL32Ui) return Reply(f.command, kAck, words({3000, 1}));
      return Reply(f.command, kAck, words({3000, 1, 2900, 2}));
    case 0x3A:
      if (!d.empty()) lock_ = d[0];
      return Reply(f.command, kAck, {});
    case 0x3D:
      // Recording starts only if the whole 42-byte block arrived; otherwise the earlier block and
      // the recording state stay.
      if (!store(recordStart_, 42)) return Reply(f.command, kNak, {});
      recording_ = true;
      return Reply(f.command, kAck, {});
    case 0x50:
      if (d.size() < 64) return Reply(f.command, kNak, {});
      // Overwrites the second table block, 64 to 127, where the channel names are, so command 0x55
      // with sub-code 1 and command 0x51 show the new bytes.
      std::copy(d.begin(), d.begin() + 64, table_.begin() + 64);
      return Reply(f.command, kAck, {});
    case 0x51:
      return Reply(f.command, kAck, slice(64, 64));
    case 0x5B:
      // Sub-code 2 selects the second set and any other the first, in the same way for reading
      // with 0x5C and for the pair 0x5D and 0x5E.
      if (!store(f.subCode == 2 ? calibration2_ : calibration1_, 12)) return Reply(f.command, kNak, {});
      return Reply(f.command, kAck, {});
    case 0x5C:
      return Reply(f.command, kAck, f.subCode == 2 ? calibration2_ : calibration1_);
    case 0x5D:
      if (!store(f.subCode == 2 ? history2_ : history1_, 80)) return Reply(f.command, kNak, {});
      return Reply(f.command, kAck, {});
    case 0x5E:
      return Reply(f.command, kAck, f.subCode == 2 ? history2_ : history1_);
    case 0x60:
      // Both kinds need 18 bytes, though the USB models keep only the first 16; 0x61 fills the
      // last two with zeros to return the same size.
      if (d.size() < 18) return Reply(f.command, kNak, {});
      if (Radio()) {
        comInfo_.assign(d.begin(), d.begin() + 18);
      } else {
        // Name bytes 0-15 (sub-code 1) or 16-31 (sub-code 0).
        std::copy(d.begin(), d.begin() + 16, table_.begin() + (f.subCode == 1 ? 146 : 128));
      }
      return Reply(f.command, kAck, {});
    case 0x61: {
      if (Radio()) return Reply(f.command, kAck, comInfo_);
      // 16 bytes of the table and two zero bytes.
      std::vector<uint8_t> b(18, 0);
      const auto from = table_.begin() + (f.subCode == 1 ? 146 : 128);
      std::copy(from, from + 16, b.begin());
      return Reply(f.command, kAck, b);
    }
    case 0x5F: {
      if (light) return Reply(f.command, kNak, {});
      // Only sub-code 1 with at least 4 bytes writes. The reply is made afterwards, so a write
      // gets the new values back and any other request reads the present ones.
      if (f.subCode == 1 && d.size() >= 4) {
        p1_ = static_cast<int16_t>(Get16(d, 0));
        p2_ = Get16(d, 2);
      }
      std::vector<uint8_t> b(16, 0);
      Put16(b, 0, static_cast<uint16_t>(p1_));
      Put16(b, 2, p2_);
      return Reply(f.command, kAck, b);
    }
    case 0xA6: {  // a Modbus frame for the CO2 sensor: register 0x1F only
      // The length is tested first because the other tests index up to byte 7. The CRC covers the
      // first 6 bytes and follows low byte first.
      if (light || d.size() != 8 || Crc16Modbus({d.data(), 6}) != (d[6] | d[7] << 8) || d[0] != 0xFE ||
          d[2] != 0x00 || d[3] != 0x1F)
        return Reply(f.command, kNak, {});
      if (d[1] == 0x03) {
        // Modbus sends register values high byte first, unlike the little-endian frame around it:
        // the initial 180 goes out as FE 03 02 00 B4 and the CRC.
        std::vector<uint8_t> answer = {0xFE, 0x03, 0x02, static_cast<uint8_t>(autoCalib_ >> 8),
                                       static_cast<uint8_t>(autoCalib_)};
        AppendCrc(answer);
        return Reply(f.command, kAck, answer);
      }
      if (d[1] == 0x06) {
        autoCalib_ = static_cast<uint16_t>(d[4] << 8 | d[5]);
        // A Modbus write of a single register is confirmed by echoing the request, so its CRC can
        // be reused as it is.
        return Reply(f.command, kAck, d);
      }
      return Reply(f.command, kNak, {});
    }
    default:
      return Reply(f.command, kNak, {});
  }
}

}  // namespace quorvel::sim
