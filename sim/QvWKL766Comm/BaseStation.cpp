/*
 * Simulates two devices that answer named requests in checksummed 'T' frames: a base station with
 * a remote unit at its window, and a two-channel logger of its own. Feed cuts the host's bytes
 * into frames and passes each valid request to HandleFrame, which logs it, asks the device's
 * Answer for the reply, applies at most one queued fault and queues the bytes that Take later
 * hands out. Feed holds mutex_ throughout, so Answer must not call a method that locks it again. A
 * download begins with an EISUC request that fills pending_, and EISUC requests with MODE 9 then
 * drain it in chunks.
 */
#include "sim/QvWKL766Comm/BaseStation.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"
#include "platform/Clock.h"

namespace quorvel::sim {
namespace {

// The buffer must already reach past the written bytes; this neither grows it nor checks the
// offset.
void Put16(ByteVector& b, size_t at, uint32_t v) {
  PutLe16(b.data() + at, v);
}

void Put32(ByteVector& b, size_t at, uint32_t v) {
  PutLe32(b.data() + at, v);
}

// An S frame: 0x01, command, status, 16-bit length, data, CRC high byte first.
ByteVector SFrame(uint8_t command, uint8_t status, const ByteVector& data) {
  ByteVector f;
  f.reserve(5 + data.size() + 2);
  for (uint8_t b : {uint8_t{0x01}, command, status, static_cast<uint8_t>(data.size()),
                    static_cast<uint8_t>(data.size() >> 8)})
    f.push_back(b);
  f.insert(f.end(), data.begin(), data.end());
  // The CRC covers the five header bytes and the data. With no data the whole frame is 7 bytes,
  // the least that the EISOH request accepts.
  const uint16_t crc = Crc16Xmodem(f);
  f.push_back(static_cast<uint8_t>(crc >> 8));
  f.push_back(static_cast<uint8_t>(crc));
  return f;
}

// Pads with zeros to eight upper-case digits: 0x1A2B becomes "00001A2B".
std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// Records i of a ramp: the same on every run.
uint16_t Ramp(int32_t i, int32_t channel) {
  // Channel 0 stays within 1200 to 1499 and the other within 4000 to 5999: record 43 gives 1200 +
  // 301 % 300 = 1201 and 4000 + 559 = 4559.
  return static_cast<uint16_t>(channel == 0 ? 1200 + (i * 7) % 300 : 4000 + (i * 13) % 2000);
}

// The last `k` records as the unit sends them: one 16-bit sample a record,
// or channel 1 then channel 2 for two channels.
ByteVector Samples(const std::vector<uint16_t>& ch1, const std::vector<uint16_t>& ch2, bool twoChannels,
                   size_t k) {
  ByteVector out;
  // k must not exceed the stored count, or the unsigned subtraction wraps; both callers clamp it
  // first. With 10 records and k = 3, sending starts at index 7.
  const size_t from = ch1.size() - k;
  for (size_t i = from; i < ch1.size(); ++i) {
    out.push_back(static_cast<uint8_t>(ch1[i]));
    out.push_back(static_cast<uint8_t>(ch1[i] >> 8));
    if (twoChannels) {
      // A missing channel 2 sample is sent as 0, so each record still takes four bytes and the
      // interleaving holds.
      const uint16_t v = i < ch2.size() ? ch2[i] : 0;
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------- remote units

void SimRemoteUnit::Generate(int32_t count) {
  // Set ch2Type before calling this: with type 0 the second channel is left empty.
  ch1.clear();
  ch2.clear();
  for (int32_t i = 0; i < count; ++i) {
    ch1.push_back(Ramp(i, 0));
    if (ch2Type != 0) ch2.push_back(Ramp(i, 1));
  }
}

ByteVector SimRemoteUnit::SettingsBlock(int64_t now, size_t records) const {
  ByteVector b(64, 0);
  // Without a fixed newest time, the last record is taken to be one interval old.
  const int64_t newest = newestTime != 0 ? newestTime : now - interval;
  // n records span n - 1 intervals: 3 records at 60 s start 120 s before the newest one. An empty
  // selection has a start time of 0.
  const int64_t first = records == 0 ? 0 : newest - static_cast<int64_t>(records - 1) * interval;
  const uint32_t bytes = static_cast<uint32_t>(records * BytesPerRecord());
  Put16(b, 0, interval);
  Put32(b, 2, static_cast<uint32_t>(first));
  // The age of the newest record in seconds. It is held at 0 when that record lies in the future,
  // since the field is unsigned.
  Put32(b, 12, static_cast<uint32_t>(now > newest ? now - newest : 0));
  Put16(b, 20, 0xF060);  // limits not in force
  Put16(b, 22, 11000);
  if (ch2Type != 0) {
    Put16(b, 25, 0xF060);
    Put16(b, 27, 11000);
  }
  Put16(b, 30, bytes);
  Put16(b, 32, bytes);
  Put16(b, 34, dataId);
  Put32(b, 36, serial);
  b[42] = ch1Type;
  b[43] = ch2Type;
  // The name fills bytes 52 to 59, cut to eight bytes. A shorter one is padded by the block's
  // zeros, and a full one has no terminator.
  for (size_t i = 0; i < 8 && i < name.size(); ++i) b[52 + i] = static_cast<uint8_t>(name[i]);
  b[60] = 1;
  b[62] = subType;
  return b;
}

// ---------------------------------------------------------------- frames

TFrameDevice::TFrameDevice() = default;
TFrameDevice::~TFrameDevice() = default;

// Adds no terminator; callers whose field needs a closing zero append it themselves.
ByteVector TFrameDevice::Text(const std::string& text) {
  return ByteVector(text.begin(), text.end());
}

// Status(5, 0) gives "0005:0000".
ByteVector TFrameDevice::Status(int32_t major, int32_t minor) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d:%04d", major, minor);
  return Text(text);
}

// Accepts a whole decimal number with an optional minus. A missing or empty value, or any other
// character, yields the fallback, so a caller can't tell a malformed value from an absent one.
int32_t TFrameDevice::IntOf(const Params& request, const std::string& key, int32_t fallback) {
  const auto it = request.find(key);
  if (it == request.end() || it->second.empty()) return fallback;
  int64_t value = 0;
  bool negative = false;
  size_t i = 0;
  if (it->second[0] == '-') negative = true, i = 1;
  for (; i < it->second.size(); ++i) {
    const uint8_t c = it->second[i];
    if (c < '0' || c > '9') return fallback;
    value = value * 10 + (c - '0');
    // Checking after each digit stops a long run of digits before the 64-bit value can overflow.
    // The limit applies to the magnitude, so -2147483648 also yields the fallback.
    if (value > 0x7FFFFFFF) return fallback;
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Wall-clock seconds for record times; delivery timing uses ClockMillis instead.
int64_t TFrameDevice::Now() const {
  return static_cast<int64_t>(std::time(nullptr));
}

// Builds a "T2" frame, whose length and sum are 16 bits, low byte first. The map puts the keys in
// sorted order. Name "A" without parameters gives the body 41 3A, so the frame is 54 32 02 00 41
// 3A 7B 00. Body and values must each stay below 65536 bytes to fit their length fields.
ByteVector TFrameDevice::BuildFrame(const std::string& name,
                                    const std::map<std::string, ByteVector>& parameters) {
  ByteVector body(name.begin(), name.end());
  body.push_back(':');
  for (const auto& [key, value] : parameters) {
    body.insert(body.end(), key.begin(), key.end());
    body.push_back('=');
    body.push_back(static_cast<uint8_t>(value.size()));
    body.push_back(static_cast<uint8_t>(value.size() >> 8));
    body.insert(body.end(), value.begin(), value.end());
  }
  // The sum covers the body alone, not the four header bytes, matching what Feed checks.
  uint32_t sum = 0;
  for (uint8_t b : body) sum += b;
  ByteVector frame;
  frame.reserve(4 + body.size() + 2);
  for (uint8_t b : {uint8_t{'T'}, uint8_t{'2'}, static_cast<uint8_t>(body.size()),
                    static_cast<uint8_t>(body.size() >> 8)})
    frame.push_back(b);
  frame.insert(frame.end(), body.begin(), body.end());
  frame.push_back(static_cast<uint8_t>(sum));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  return frame;
}

// Takes bytes in any split: an incomplete frame waits in input_ for the next call, and one call
// may answer several frames.
void TFrameDevice::Feed(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.insert(input_.end(), bytes, bytes + count);
  for (;;) {
    const auto start = std::find(input_.begin(), input_.end(), static_cast<uint8_t>('T'));
    input_.erase(input_.begin(), start);  // pad bytes and noise before a frame
    if (input_.size() < 2) return;
    size_t header = 0, width = 0, check = 0;
    // The second byte selects the widths of the length and the check; an 'E' frame carries no
    // check at all.
    switch (input_[1]) {
      case '1':
        header = 3, width = 1, check = 1;
        break;
      case '2':
        header = 4, width = 2, check = 2;
        break;
      case '4':
        header = 6, width = 4, check = 4;
        break;
      case 'E':
        header = 6, width = 4, check = 0;
        break;
      default:
        // Drops just this 'T' and searches again, so a real frame starting right behind a stray
        // 'T' is still found.
        input_.erase(input_.begin());
        continue;
    }
    if (input_.size() < header) return;
    uint64_t length = 0;
    for (size_t i = 0; i < width; ++i) length |= static_cast<uint64_t>(input_[2 + i]) << (8 * i);
    // Without this limit a false header could announce a huge length and leave Feed waiting while
    // real requests pile up behind it.
    if (length > (1u << 20)) {  // no request is that long: not a frame
      input_.erase(input_.begin());
      continue;
    }
    const size_t total = header + static_cast<size_t>(length) + check;
    if (input_.size() < total) return;
    // The frame leaves input_ before it is examined, so a bad one can simply be skipped with
    // continue.
    const ByteVector frame(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(total));
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(total));

    uint32_t sum = 0;
    for (size_t i = header; i < header + length; ++i) sum += frame[i];
    uint64_t stored = 0;
    for (size_t i = 0; i < check; ++i) stored |= static_cast<uint64_t>(frame[header + length + i]) << (8 * i);
    // The sum is kept in 32 bits but compared at the width of the check: with a one-byte check, a
    // sum of 0x17B matches a stored 0x7B.
    const uint64_t mask = check == 1 ? 0xFF : check == 2 ? 0xFFFF : 0xFFFFFFFF;
    bool ok = check == 0 || (sum & mask) == stored;
    // Body: NAME ':' then KEY '=' len16 value.
    std::string name;
    Params request;
    size_t p = header;
    const size_t end = header + static_cast<size_t>(length);
    while (ok && p < end && frame[p] != ':') name.push_back(static_cast<char>(frame[p++]));
    // A body without ':' runs the name to the end and is refused here, as is an empty name.
    ok = ok && p < end && !name.empty();
    ++p;
    while (ok && p < end) {
      std::string key;
      while (p < end && frame[p] != '=') key.push_back(static_cast<char>(frame[p++]));
      // Needs '=' and two length bytes. A key without '=' stops at the end and fails the same
      // test.
      if (p + 3 > end || key.empty()) {
        ok = false;
        break;
      }
      const size_t n = frame[p + 1] | (frame[p + 2] << 8);
      p += 3;
      // Values are measured by length, not by a separator, so they may contain '=' or ':' freely.
      // A length beyond the body rejects the whole request.
      if (end - p < n) {
        ok = false;
        break;
      }
      // If a key is repeated, the last value wins.
      request[key] = ByteVector(frame.begin() + static_cast<std::ptrdiff_t>(p),
                                frame.begin() + static_cast<std::ptrdiff_t>(p + n));
      p += n;
    }
    if (!ok) continue;  // a request whose check is wrong gets no reply
    HandleFrame(name, request);
  }
}

// The request is logged before it is answered, so the transcript also shows requests that get no
// reply.
void TFrameDevice::HandleFrame(const std::string& name, const Params& request) {
  commands_.push_back(name);
  requests_.push_back(request);
  const bool followUp = name == "EISUC" && IntOf(request, "MODE", -1) == 9;
  // Counts the MODE 9 requests since the download was opened. An EISUC with another mode resets
  // the count, while other commands leave it alone.
  followUps_ = followUp ? followUps_ + 1 : (name == "EISUC" ? 0 : followUps_);

  std::optional<Params> reply = Answer(name, request);
  if (!reply) return;

  std::optional<SimTFault> fault;
  if (!faults_.empty()) {
    // Faults apply strictly in order: one at the front that is not yet due also holds back those
    // behind it. A pause with value 2 is due at the second follow-up.
    const SimTFault& front = faults_.front();
    const bool forThis = front.command.empty() || front.command == name;
    const bool due = front.kind != SimTFault::Kind::kPauseBefore || (followUp && followUps_ == front.value);
    if (forThis && due) {
      fault = front;
      faults_.pop_front();
    }
  }
  using K = SimTFault::Kind;
  // The value packs both halves of the status, so 20001 becomes "0002:0001". 50000 and 20000 are
  // the success codes the devices use, so those keep the rest of the reply.
  if (fault && fault->kind == K::kStatus) {
    // A refusal carries its status alone.
    if (fault->value != 50000 && fault->value != 20000) reply = Params{};
    (*reply)["STATUS"] = Status(fault->value / 10000, fault->value % 10000);
  }
  ByteVector frame = BuildFrame(name, *reply);
  Outgoing out;
  out.ready = platform::ClockMillis();
  if (fault) {
    switch (fault->kind) {
      case K::kBadCheck:
        // Inverting the last byte of the sum guarantees a mismatch.
        frame.back() ^= 0xFF;
        break;
      case K::kShort:
        // A cut to 0 still queues an empty reply, which Take removes while returning 0.
        frame.resize(std::min(frame.size(), static_cast<size_t>(fault->value < 0 ? 0 : fault->value)));
        break;
      case K::kSilent:
        return;
      case K::kGarbage:
        frame[0] = static_cast<uint8_t>(fault->value);
        break;
      case K::kOversize: {
        // Swaps the four-byte "T2" header for a "T4" one announcing the fault's length, followed
        // by the unchanged body and its two-byte sum. The announced length is thus independent of
        // what is sent.
        ByteVector big{'T', '4', 0, 0, 0, 0};
        Put32(big, 2, static_cast<uint32_t>(fault->value));
        big.insert(big.end(), frame.begin() + 4, frame.end());
        frame = std::move(big);
        break;
      }
      case K::kDelay:
        out.ready += fault->value;
        break;
      case K::kPauseBefore:
        // The reply is queued but withheld until Resume; the notification at the end of this
        // method wakes WaitUntilPaused.
        out.held = true;
        paused_ = true;
        break;
      // The first half is queued at once and the rest becomes due 20 ms later: 9 bytes go out as 4
      // and then 5.
      case K::kSplit: {
        Outgoing first = out;
        first.bytes.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
        output_.push_back(std::move(first));
        frame.erase(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(frame.size() / 2));
        out.ready += 20;
        break;
      }
      default:
        break;
    }
  }
  out.bytes = std::move(frame);
  output_.push_back(std::move(out));
  cv_.notify_all();
}

// Serves the front reply alone, so one call does not join two replies, and a held or delayed one
// blocks those behind it. Returns 0 when nothing is due.
size_t TFrameDevice::Take(uint8_t* buffer, size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_.empty() || max == 0) return 0;
  Outgoing& front = output_.front();
  if (front.held || front.ready > platform::ClockMillis()) return 0;
  const size_t n = std::min(max, front.bytes.size());
  std::copy(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  front.bytes.erase(front.bytes.begin(), front.bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (front.bytes.empty()) output_.pop_front();
  return n;
}

// Tests the same conditions as Take without removing anything.
bool TFrameDevice::Ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !output_.empty() && !output_.front().held && output_.front().ready <= platform::ClockMillis();
}

void TFrameDevice::DropPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A reply held by a pause stays: the host's purge comes before its next request.
  std::deque<Outgoing> kept;
  for (auto& o : output_)
    if (o.held) kept.push_back(std::move(o));
  output_.swap(kept);
}

void TFrameDevice::DropInput() {
  std::lock_guard<std::mutex> lock(mutex_);
  input_.clear();
}

void TFrameDevice::InjectFault(const SimTFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

// Releases every held reply; each still waits for its own ready time.
void TFrameDevice::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& o : output_) o.held = false;
  paused_ = false;
  cv_.notify_all();
}

// Returns at once if a pause is already in effect, so the host may get there first. False means
// the time ran out.
bool TFrameDevice::WaitUntilPaused(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return paused_; });
}

std::vector<std::string> TFrameDevice::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

std::vector<std::map<std::string, ByteVector>> TFrameDevice::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void TFrameDevice::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mutex_);
  commands_.clear();
  requests_.clear();
}

// ---------------------------------------------------------------- base station

BaseStation::BaseStation(uint32_t serial, std::string name, std::string description)
    : serial_(serial), name_(std::move(name)), description_(std::move(description)) {}

void BaseStation::SetWindowUnit(std::optional<SimRemoteUnit> unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = std::move(unit);
  // Leftover samples belong to the previous unit, so a MODE 9 request after the change finds
  // nothing.
  pending_.clear();
}

void BaseStation::AddAirUnit(const SimRemoteUnit& unit) {
  std::lock_guard<std::mutex> lock(mutex_);
  air_.push_back(unit);
}

void BaseStation::SetChunkSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A chunk of 0 would leave pending_ undrained, so the least is one byte.
  chunk_ = bytes == 0 ? 1 : bytes;
}

// Runs under the lock taken by Feed. RUINF reports success as 2:0, the unit requests as 5:0, and a
// request needing a unit while the window is empty gets 2:1.
std::optional<TFrameDevice::Params> BaseStation::Answer(const std::string& name, const Params& request) {
  const ByteVector ok = Status(5, 0);
  const ByteVector noUnit = Status(2, 1);
  if (name == "RUINF")
    return Params{{"STATUS", Status(2, 0)},
                  {"NAME", Text(name_)},
                  {"DESC", Text(description_)},
                  {"SER", Text(Hex8(serial_))}};
  if (name == "EISET") {
    if (!window_) return Params{{"STATUS", noUnit}};
    return Params{{"STATUS", ok}, {"DATA", window_->SettingsBlock(Now(), window_->ch1.size())}};
  }
  if (name == "EISCL") {
    if (!window_) return Params{{"STATUS", noUnit}};
    ByteVector scale = Text(window_->scale);
    scale.push_back(0);
    return Params{{"STATUS", ok}, {"DATA", scale}};
  }
  // DATA carries a whole S frame for the unit. The outer status reports whether that frame was
  // well formed, while the unit's own verdict is the status byte inside the returned frame.
  if (name == "EISOH") {
    if (!window_) return Params{{"STATUS", noUnit}};
    const auto data = request.find("DATA");
    if (data == request.end() || data->second.size() < 7 || data->second[0] != 0x01)
      return Params{{"STATUS", Status(9, 1)}};
    const ByteVector& s = data->second;
    // The CRC covers all but the last two bytes, which hold it high byte first.
    const uint16_t crc = Crc16Xmodem({s.data(), s.size() - 2});
    if (s[s.size() - 2] != static_cast<uint8_t>(crc >> 8) || s.back() != static_cast<uint8_t>(crc))
      return Params{{"STATUS", Status(9, 2)}};
    const uint8_t command = s[1];
    // Command 0x62 returns the device name with status 0x06 if one is set. Without a name, or for
    // other commands, the inner frame carries 0x15 and no data.
    if (command == 0x62 && !window_->deviceName.empty()) {
      ByteVector deviceName = Text(window_->deviceName);
      deviceName.push_back(0);
      return Params{{"STATUS", ok}, {"DATA", SFrame(command, 0x06, deviceName)}};
    }
    return Params{{"STATUS", ok}, {"DATA", SFrame(command, 0x15, {})}};
  }
  if (name == "EISUC") return Download(request);
  return Params{{"STATUS", Status(9, 0)}};
}

std::optional<TFrameDevice::Params> BaseStation::Download(const Params& request) {
  const int32_t mode = IntOf(request, "MODE", -1);
  if (mode == 9) {
    // With 1000 bytes waiting and a chunk of 400, the replies carry 400, 400 and 200 bytes. After
    // that DATA is left out though the status is still good, which tells the host that the
    // download is complete.
    const size_t n = std::min(chunk_, pending_.size());
    Params reply{{"STATUS", Status(5, 0)}};
    if (n > 0)
      reply["DATA"] = ByteVector(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return reply;
  }
  if (!window_) return Params{{"STATUS", Status(2, 1)}};
  const int32_t range = IntOf(request, "RANGE", 0);
  const size_t stored = window_->ch1.size();
  // Starts from all records; a RANGE of zero or less, or a mode other than 0 and 2, leaves it so.
  size_t k = stored;
  if (mode == 0 && range > 0) k = std::min(stored, static_cast<size_t>(range));
  // Here RANGE counts minutes, and the extra record covers both ends: 60 minutes at 300 s give
  // 3600 / 300 + 1 = 13. The interval test guards the division, and the 64-bit product keeps a
  // large range from overflowing.
  if (mode == 2 && range > 0 && window_->interval > 0)
    k = std::min(stored, static_cast<size_t>(static_cast<int64_t>(range) * 60 / window_->interval + 1));
  // Replaces what an earlier download left. The settings block is built for the same k, so its
  // start time and byte counts describe exactly these samples.
  pending_ = Samples(window_->ch1, window_->ch2, window_->ch2Type != 0, k);
  return Params{{"STATUS", Status(5, 0)},
                {"DATA", window_->SettingsBlock(Now(), k)},
                {"SIZE", Text(std::to_string(pending_.size()))}};
}

// ---------------------------------------------------------------- KL366W

KL366WLogger::KL366WLogger(uint32_t serial, std::string name, std::string ch1Name, std::string ch2Name)
    : serial_(serial), name_(std::move(name)), ch1Name_(std::move(ch1Name)), ch2Name_(std::move(ch2Name)) {}

void KL366WLogger::Generate(int32_t count) {
  ch1.clear();
  ch2.clear();
  for (int32_t i = 0; i < count; ++i) {
    ch1.push_back(Ramp(i, 0));
    ch2.push_back(Ramp(i, 1));
  }
}

void KL366WLogger::SetChunkSize(size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  chunk_ = bytes == 0 ? 1 : bytes;
}

// A shorter block than the remote unit's, with its own offsets; it holds the newest time but
// neither start time nor record count.
ByteVector KL366WLogger::SettingsBlock(int64_t now) const {
  ByteVector b(38, 0);
  Put32(b, 6, static_cast<uint32_t>(newestTime != 0 ? newestTime : now - interval));
  Put16(b, 20, interval);
  Put16(b, 22, dataId);
  b[26] = ch1Type;
  b[32] = ch2Type;
  return b;
}

std::optional<TFrameDevice::Params> KL366WLogger::Answer(const std::string& name, const Params& request) {
  // This logger reports success as 2:0 for downloads too, where the base station uses 5:0.
  const ByteVector ok = Status(2, 0);
  if (name == "RUINF")
    return Params{{"STATUS", ok},           {"NAME", Text(name_)},
                  {"DESC", Text("KL366W")}, {"SER", Text(Hex8(serial_))},
                  {"CH1", Text(ch1Name_)},  {"CH2", Text(ch2Name_)}};
  if (name != "EISUC") return Params{{"STATUS", Status(9, 0)}};
  const int32_t mode = IntOf(request, "MODE", -1);
  if (mode == 9) {
    const size_t n = std::min(chunk_, pending_.size());
    Params reply{{"STATUS", ok}};
    if (n > 0)
      reply["DATA"] = ByteVector(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return reply;
  }
  const int32_t range = IntOf(request, "RANGE", 0);
  size_t k = ch1.size();
  // RANGE is a record count in every mode but 9; a missing, zero or negative one selects all
  // records.
  if (range > 0) k = std::min(k, static_cast<size_t>(range));
  // Both channels are sent regardless of their types, so 100 records make a SIZE of "400".
  pending_ = Samples(ch1, ch2, true, k);
  return Params{
      {"STATUS", ok}, {"DATA", SettingsBlock(Now())}, {"SIZE", Text(std::to_string(pending_.size()))}};
}

}  // namespace quorvel::sim
