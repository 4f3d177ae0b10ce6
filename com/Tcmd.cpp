/*
 * Builds the text-parameter requests of the base stations and takes their replies apart.
 * makeRequest frames the command name with m_requestPrms. For a reply, parseTcmd runs fixed steps:
 * extractTcmdPrmsFrame proves the length and sum and returns the body's range, parseTcmdPrmsFrame
 * splits that range into m_responsePrms, then the name is compared and the status digits are read.
 * Each step relies on the one before it, and a failure is thrown as a ComLibException carrying the
 * step and the point within it. m_responsePrms lives on between replies, which lets its storage be
 * reused.
 */
#include "com/Tcmd.h"

#include "base/ScriptErrors.h"

#include <cstring>
#include <limits>

namespace quorvel::com {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes [first, last) cut at the first zero byte.
std::string CutAtZero(const Bytes& bytes, size_t first, size_t last) {
  size_t end = first;
  while (end < last && bytes[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(bytes.data() + first), end - first);
}

// Does no bounds check, so the caller must have proved that offset + width lies inside the block.
// A width of 0 gives 0, which form 'E' relies on.
uint64_t ReadLe(const Bytes& bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

// Fixes the step number so that the parse functions need to know only their own points:
// StepMaker(2) called with 7 gives ComLibException(2, 7).
TcmdErrorMaker StepMaker(int32_t step) {
  return [step](int32_t point) { return ComLibException(step, point); };
}

}  // namespace

// ---------------------------------------------------------------- TcmdPrms

std::shared_ptr<Bytes> TcmdPrms::getBytes(const std::string& key) const {
  const auto it = find(key);
  if (it == end()) return nullptr;
  return std::make_shared<Bytes>(it->second);
}

std::shared_ptr<std::string> TcmdPrms::getString(const std::string& key) const {
  const auto it = find(key);
  if (it == end()) return nullptr;
  return std::make_shared<std::string>(CutAtZero(it->second, 0, it->second.size()));
}

std::shared_ptr<int32_t> TcmdPrms::getInt(const std::string& key) const {
  const auto text = getString(key);
  if (!text) return nullptr;
  size_t i = 0;
  bool negative = false;
  if (i < text->size() && ((*text)[i] == '+' || (*text)[i] == '-')) negative = (*text)[i++] == '-';
  // Empty text and a lone sign both end here, as neither has a digit.
  if (i == text->size()) return nullptr;
  int64_t value = 0;
  for (; i < text->size(); ++i) {
    if (!IsDigit((*text)[i])) return nullptr;
    value = value * 10 + ((*text)[i] - '0');
    // The bound is one above the largest int32_t so that the digits of -2147483648 get through;
    // the range test after the loop then refuses 2147483648 without a minus. Testing at every
    // digit also keeps long input from overflowing the 64-bit value.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return nullptr;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
    return nullptr;
  return std::make_shared<int32_t>(static_cast<int32_t>(value));
}

std::shared_ptr<uint32_t> TcmdPrms::getUInt(const std::string& key) const {
  const auto text = getString(key);
  if (!text) return nullptr;
  uint64_t value = 0;
  for (char c : *text) {
    const int digit = HexValue(c);
    // Stops without failing: "12G4" gives 0x12, and empty text gives 0.
    if (digit < 0) break;
    value = value * 16 + static_cast<uint64_t>(digit);
    // Clamping inside the loop keeps the next multiplication by 16 within 64 bits, however many
    // digits follow.
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;  // the 32-bit conversion saturates
  }
  return std::make_shared<uint32_t>(static_cast<uint32_t>(value));
}

std::pair<uint16_t, uint16_t> TcmdPrms::getStatusValues(const TcmdErrorMaker& makeError) const {
  // Every reply has one: its nine characters fit in the text itself, no memory taken.
  const auto it = find("STATUS");
  if (it == end()) throw makeError(1);
  const std::string text = CutAtZero(it->second, 0, it->second.size());
  // The text was cut at the first zero byte, so a zero inside the nine characters also fails here.
  if (text.size() != 9) throw makeError(2);
  uint16_t major = 0, minor = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!IsDigit(text[i])) throw makeError(3);
    major = static_cast<uint16_t>(major * 10 + (text[i] - '0'));
  }
  // Index 4 is skipped untested, as any separator is allowed there. "0005-0012" gives 5 and 12,
  // which statusValue combines into 50012.
  for (size_t i = 5; i < 9; ++i) {
    if (!IsDigit(text[i])) throw makeError(4);
    minor = static_cast<uint16_t>(minor * 10 + (text[i] - '0'));
  }
  return {major, minor};
}

// ---------------------------------------------------------------- frames

Bytes buildTcmdPrmsFrame(const std::string& name, const TcmdPrms& parameters) {
  // The body's length first, so that the frame is made in one piece.
  size_t bodySize = name.size() + 1;
  for (const auto& [key, value] : parameters) {
    if (value.size() > 0xFFFF) detail::ThrowSeriousError("Tcmd", 1, "illegal value.");
    // The 3 stands for '=' and the two length bytes. Name "AB" with K = "xy" has a body of 3 + 6 =
    // 9 bytes and a frame of 15.
    bodySize += key.size() + 3 + value.size();
  }
  // Values that each fit their own length field can still add up to too long a body.
  if (bodySize > 0xFFFF) detail::ThrowSeriousError("Tcmd", 2, "illegal value.");
  Bytes frame;
  frame.reserve(bodySize + 6);
  frame.push_back('T');
  frame.push_back('2');
  frame.push_back(static_cast<uint8_t>(bodySize));
  frame.push_back(static_cast<uint8_t>(bodySize >> 8));
  frame.insert(frame.end(), name.begin(), name.end());
  frame.push_back(':');
  // The map iterates in key order, so the frame does not depend on the order in which parameters
  // were set. This loop must write exactly the bytes counted above, since the length has already
  // been stored.
  for (const auto& [key, value] : parameters) {
    frame.insert(frame.end(), key.begin(), key.end());
    frame.push_back('=');
    frame.push_back(static_cast<uint8_t>(value.size()));
    frame.push_back(static_cast<uint8_t>(value.size() >> 8));
    frame.insert(frame.end(), value.begin(), value.end());
  }
  uint32_t sum = 0;
  // The sum starts at index 4 and so leaves out the header; only its low 16 bits are sent.
  for (size_t i = 4; i < frame.size(); ++i) sum += frame[i];
  frame.push_back(static_cast<uint8_t>(sum));
  frame.push_back(static_cast<uint8_t>(sum >> 8));
  return frame;
}

std::pair<size_t, size_t> Tcmd::extractTcmdPrmsFrame(const Bytes& frame, const TcmdErrorMaker& makeError) {
  if (frame.size() < 5) throw makeError(1);
  if (frame[0] != 'T') throw makeError(2);
  size_t header = 0, lengthWidth = 0, checkWidth = 0;
  switch (frame[1]) {
    case '1':
      header = 3, lengthWidth = 1, checkWidth = 1;
      break;
    case '2':
      header = 4, lengthWidth = 2, checkWidth = 2;
      break;
    case '4':
      header = 6, lengthWidth = 4, checkWidth = 4;
      break;
    case 'E':
      header = 6, lengthWidth = 4, checkWidth = 0;
      break;
    default:
      throw makeError(3);
  }
  // A frame shorter than its own header has no length to read.
  if (frame.size() < header) throw makeError(4);
  const uint64_t bodyLength = ReadLe(frame, 2, lengthWidth);
  // In 64 bits: a 32-bit length near its limit cannot wrap the comparison.
  if (static_cast<uint64_t>(frame.size() - header) != bodyLength + checkWidth) throw makeError(4);
  // The exact size match above bounds bodyLength by the received bytes, so the cast loses nothing
  // and the sum and check reads below stay inside the frame.
  const size_t bodyEnd = header + static_cast<size_t>(bodyLength);
  uint32_t sum = 0;
  for (size_t i = header; i < bodyEnd; ++i) sum += frame[i];
  const uint64_t check = ReadLe(frame, bodyEnd, checkWidth);
  switch (frame[1]) {
    case '1':
      if (check != (sum & 0xFFu)) throw makeError(5);
      break;
    case '2':
      // A sum of 0x12345 must arrive as 0x2345 in this form and as 0x45 in form '1'.
      if (check != (sum & 0xFFFFu)) throw makeError(6);
      break;
    case '4':
      if (check != sum) throw makeError(7);
      break;
    default:
      break;
  }
  return {header, bodyEnd};
}

void Tcmd::parseTcmdPrmsFrame(const Bytes& frame, std::pair<size_t, size_t> body, std::string& name,
                              TcmdPrms& parameters, const TcmdErrorMaker& makeError) {
  // The entries of the parameters before (the reply to the last request: a
  // download's parts come one after the other) are taken over for this
  // body's parameters, so that a reply like the last one allocates nothing;
  // those left over go at the end. What the parameters hold at any point
  // is what an emptied map with this body's parameters so far would hold.
  TcmdPrms spare;
  // Swapped out before the first check, so the old reply's parameters are gone even when point 1
  // is thrown.
  spare.swap(parameters);
  const size_t start = body.first, end = body.second;
  if (end > frame.size() || start > end) throw makeError(1);
  size_t colon = start;
  while (colon < end && frame[colon] != ':') ++colon;
  if (colon == end) throw makeError(2);
  name = CutAtZero(frame, start, colon);
  if (name.empty()) throw makeError(3);
  size_t pos = colon + 1;
  // A body that ends right after ':' is valid and has no parameters.
  while (pos < end) {
    // The search starts at a key, never inside a value, because pos jumps over each value by its
    // length. Values may therefore contain '=', ':' or zero bytes.
    size_t equals = pos;
    while (equals < end && frame[equals] != '=') ++equals;
    if (equals == end) throw makeError(4);
    std::string key = CutAtZero(frame, pos, equals);
    if (key.empty()) throw makeError(5);
    // equals is below end here, so the subtraction cannot wrap; the same holds for end -
    // valueStart once two length bytes are known to exist.
    if (end - (equals + 1) < 2) throw makeError(6);
    const size_t n = static_cast<size_t>(frame[equals + 1]) | (static_cast<size_t>(frame[equals + 2]) << 8);
    const size_t valueStart = equals + 3;
    if (end - valueStart < n) throw makeError(7);
    const auto first = frame.begin() + static_cast<std::ptrdiff_t>(valueStart);
    const auto last = first + static_cast<std::ptrdiff_t>(n);
    // The lookup must come before a spare node is used: inserting a node whose key already exists
    // would leave the earlier value in place.
    const auto it = parameters.find(key);
    if (it != parameters.end()) {
      it->second.assign(first, last);  // a key given twice: the last value counts
    } else if (!spare.empty()) {
      // Any spare node will do, since both key and value are overwritten. The key can be changed
      // only while the node is outside a map, and assign can reuse the vector's capacity.
      auto node = spare.extract(spare.begin());
      node.key() = std::move(key);
      node.mapped().assign(first, last);
      parameters.insert(std::move(node));
    } else {
      parameters.emplace(std::move(key), Bytes(first, last));
    }
    pos = valueStart + n;
  }
}

// ---------------------------------------------------------------- Tcmd

Tcmd::Tcmd(std::string name) : m_name(std::move(name)) {
  checkArguments = true;
}

Tcmd::~Tcmd() = default;

void Tcmd::setPrm(const std::string& key, const std::string& text) {
  // No terminator is added, and empty text still sends the key, with length 0.
  m_requestPrms[key].assign(text.begin(), text.end());
}

void Tcmd::setPrmBytes(const std::string& key, const Bytes& value) {
  m_requestPrms[key] = value;
}

Bytes Tcmd::getResponseData() const {
  const auto it = m_responsePrms.find("DATA");
  return it == m_responsePrms.end() ? Bytes() : it->second;
}

void Tcmd::clear() {
  // Request parameters are kept, so the command can be run again with the same arguments.
  m_responsePrms.clear();
  m_status1 = m_status2 = 0;
}

Bytes Tcmd::makeRequest(int) {
  return buildTcmdPrmsFrame(m_name, m_requestPrms);
}

void Tcmd::parseTcmd(const Bytes& bytes) {
  const auto body = extractTcmdPrmsFrame(bytes, StepMaker(1));
  std::string name;
  parseTcmdPrmsFrame(bytes, body, name, m_responsePrms, StepMaker(2));
  // m_responsePrms already holds the new reply at this point, while the status fields still have
  // their earlier values.
  if (name != m_name) throw ComLibException(3, 0);
  const auto status = m_responsePrms.getStatusValues(StepMaker(4));
  // Stored only after both halves have parsed, so a malformed status changes neither field.
  m_status1 = status.first;
  m_status2 = status.second;
}

void Tcmd::parseFrame(int, const Bytes& bytes) {
  parseTcmd(bytes);
}

int Tcmd::interval(int) {
  return 0;
}

int Tcmd::responseTimeout(int) {
  return 5000;
}

bool Tcmd::isSuccess() {
  // The base class accepts no status as success; a derived command has to override this to report
  // one.
  return false;
}

}  // namespace quorvel::com
