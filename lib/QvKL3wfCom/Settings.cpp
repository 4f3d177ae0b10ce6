// Settings exports: limits, calibration, names, history, automatic
// transmission and the wireless and wired LAN.
#include <algorithm>

#include "lib/QvKL3wfCom/SettingsPatterns.h"

namespace quorvel::kl3wf {

// ---------------------------------------------------------------- patterns

int32_t VRead(uint32_t serial, uint32_t timeout, uint16_t address, uint8_t* out64, bool trace) {
  // Opens a session of its own for a single 64-byte read. The trace flag is handed on to
  // ReadBlock, so a caller that reads a key block can pass false and keep its content out of the
  // trace.
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  return session.ReadBlock(address, out64, trace);
}

// Changes part of a 64-byte block by reading it, letting change edit the copy and writing the
// whole copy back in the same session. Bytes that change leaves alone therefore go back as they
// were read. If the read fails, change is not called and nothing is written.
int32_t VModify(uint32_t serial, uint32_t timeout, uint16_t address,
                const std::function<void(uint8_t*)>& change) {
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  uint8_t block[64] = {};
  if (const int32_t rc = session.ReadBlock(address, block); rc != 0) return rc;
  change(block);
  return session.WriteBlock(address, block);
}

// Turns the byte count of a successful read into 0, so that callers can use the same rc != 0 test
// as on the other link. Negative codes pass through unchanged.
int32_t BPage(uint32_t serial, uint32_t timeout, uint8_t page, uint8_t out[256]) {
  const int32_t n = ReadBridgePageOnce(serial, page, out, timeout);
  return n < 0 ? n : 0;
}

// Runs one bridge write: start the session, read a page, let build make the area and its address
// from that page, then write the area. A negative page skips the read, and build then sees 256
// zero bytes. The need argument is the number of leading page bytes that build relies on; 0
// accepts a page read of any length.
int32_t BSequence(uint32_t serial, uint32_t timeout, int32_t page, size_t need, const AreaBuilder& build) {
  BridgeSettings session(timeout);
  if (const int32_t rc = session.Start(serial); rc != 0) return rc;
  uint8_t bytes[256] = {};
  if (page >= 0) {
    const int32_t n = session.ReadPage(static_cast<uint8_t>(page), bytes);
    if (n < 0) return n;
    // What is written back is made from the page: the page must be whole
    // where it is used, or the write would clear the logger's settings.
    if (static_cast<size_t>(n) < need) return QVKL3WF_INVALID_DATA_ERR;
  }
  std::vector<uint8_t> area;
  uint16_t address = 0;
  build(bytes, area, address);
  const int32_t rc = session.WriteArea(address, area.data(), area.size());
  // The area and the page can both hold a wireless key, so they are wiped once the write has
  // returned, whether or not it succeeded. The result is kept in rc until then.
  Wipe(area.data(), area.size());
  Wipe(bytes, sizeof bytes);
  return rc;
}

namespace {

// ---- limits

constexpr uint16_t kLimitBlock = 0x380;

// ---- names

constexpr size_t kField = 16;
// The bridge name block gives the logger name 26 bytes and the other three names 16 each: 26 + 3 *
// 16 = 74, the block size that SetName and GetName use.
constexpr size_t kBridgeLoggerName = 26;

// ---- automatic transmission

constexpr uint16_t kTransmitBlock = 0x0C0;
// The limit is inclusive: 86400 passes and 86401 is refused. Accepted values also fit the signed
// interval that the getter hands out.
constexpr uint32_t kMaxInterval = 86400;

// Fills bytes 0, 1, 4 to 7 and 8 to 39; the last value, i = 7, starts at 8 + 28 = 36. Bytes 2, 3
// and 40 to 63 are not touched, so the caller must pass a block that already holds the logger's
// current content.
void PutTransmit(uint8_t* b, uint8_t a, uint8_t bValue, uint32_t interval, const uint32_t v[8]) {
  b[0] = a;
  b[1] = bValue;
  PutLe32(b + 4, interval);
  for (int i = 0; i < 8; ++i) PutLe32(b + 8 + 4 * i, v[i]);
}

// Reads the offsets that PutTransmit writes. The 32-bit values are unsigned when set but signed
// here, so one of 0x80000000 or more comes out negative.
void TakeTransmit(const uint8_t* b, int32_t* a, int32_t* bValue, int32_t* interval, int32_t* const v[8]) {
  *a = b[0];
  *bValue = b[1];
  *interval = static_cast<int32_t>(Le32(b + 4));
  // The pointers are not tested here; GetAutoTransmitTime refuses null ones before it reads from
  // the logger.
  for (int i = 0; i < 8; ++i) *v[i] = static_cast<int32_t>(Le32(b + 8 + 4 * i));
}

// ---- wireless LAN

constexpr size_t kNetworkName = 32;
constexpr size_t kKey = 64;
// With security 3 the 64-byte key block is shared by two texts, 32 bytes for each.
constexpr size_t kKeyHalf = 32;

// Sets 1, 2 and 3 give 0x180, 0x200 and 0x280. The callers check the range first, because set 4
// would give 0x300, where the automatic transmission address is stored.
uint16_t WirelessBlock(int32_t set) {
  return static_cast<uint16_t>(0x180 + 0x80 * (set - 1));
}
// The key block directly follows the 64 bytes of settings: for set 1 it is 0x1C0 to 0x1FF, ending
// just below the settings of set 2 at 0x200.
uint16_t KeyBlock(int32_t set) {
  return static_cast<uint16_t>(WirelessBlock(set) + 0x40);
}

// Holds five addresses in binary form between the argument check and the write. Parsing them ahead
// of the session means that a bad text is refused before anything is sent to the logger.
struct Addresses {
  uint8_t bytes[5][4] = {};
  // 0, or -20 when a text is not a dotted address.
  int32_t Parse(const char* const texts[5]) {
    // Stops at the first text that does not parse. Entries before it are already filled by then,
    // so the object must not be used after a failure.
    for (int i = 0; i < 5; ++i)
      if (ParseDottedIp(texts[i], bytes[i]) != 0) return QVKL3WF_ARGUMENT_ERR;
    return 0;
  }
  // Fills bytes 38 to 57: the fifth address starts at 38 + 16 = 54 and ends just before byte 58,
  // which the callers set themselves.
  void Put(uint8_t* block) const {
    for (int i = 0; i < 5; ++i) std::memcpy(block + 38 + 4 * i, bytes[i], 4);
  }
};

// The network name is a borrowed pointer. It is read again when the block is built, so the
// caller's text must stay valid until the write call returns.
struct WirelessArgs {
  int32_t set, a, b, security;
  const char* networkName;
  uint8_t d, e;
  Addresses addresses;
};

// The checks both wireless writes make; the address texts are parsed here.
int32_t CheckWireless(WirelessArgs& w, uint32_t serial, uint32_t timeout, const char* const addresses[5]) {
  // The set number must be checked before WirelessBlock, KeyBlock or a bridge page number is
  // worked out from it. The values d and e are bytes and are passed on without a range check.
  if (w.set < 1 || w.set > 3 || (w.a != 0 && w.a != 1) || w.b < 0 || w.b > 14 || w.security < 0 ||
      w.security > 3 || BadArguments(serial, timeout))
    return QVKL3WF_ARGUMENT_ERR;
  // The parsed addresses are stored in w, which is why it is not const. Without this step
  // PutWireless would write five addresses of zeros.
  if (w.addresses.Parse(addresses) != 0) return QVKL3WF_ARGUMENT_ERR;
  // The network name fills at most its 32-byte field; a longer one would run
  // into the fields behind it.
  if (TextLength(w.networkName) > kNetworkName) return QVKL3WF_ARGUMENT_ERR;
  return 0;
}

// Fills bytes 0 to 58 of the settings block and leaves 59 to 63 as the caller read them. The key
// length is a separate argument because one of the callers has no key text to measure.
void PutWireless(uint8_t* block, const WirelessArgs& w, uint8_t keyLength) {
  // CheckWireless has limited the name to 32 bytes, so its length fits both the field at 2 to 33
  // and the single length byte in front of it.
  const size_t nameLength = TextLength(w.networkName);
  block[0] = static_cast<uint8_t>(w.a);
  block[1] = static_cast<uint8_t>(nameLength);
  PutText(block + 2, kNetworkName, w.networkName, nameLength);
  block[34] = static_cast<uint8_t>(w.security);
  block[35] = keyLength;
  block[36] = static_cast<uint8_t>(w.b);
  block[37] = w.d;
  w.addresses.Put(block);
  block[58] = w.e;
}

// Lays out the 64 key bytes. With security 3, key takes bytes 0 to 31 and second takes 32 to 63;
// otherwise key may use the full width and second is ignored. The lengths must have been checked
// against these widths before.
void BuildKeyBlock(uint8_t* keyBlock, int32_t security, const char* key, const char* second) {
  // SetWirelessLan passes an uninitialised buffer and sends the full 64 bytes, so the part behind
  // a short key has to be cleared.
  std::memset(keyBlock, 0, kKey);
  if (security == 3) {
    PutText(keyBlock, kKeyHalf, key);
    PutText(keyBlock + kKeyHalf, kKeyHalf, second);
  } else {
    PutText(keyBlock, kKey, key);
  }
}

// Gathers the caller's output pointers so that both links can share TakeWireless. That function
// writes through all of them without a test, so Complete must have returned true first.
struct WirelessOut {
  int32_t *a, *b, *security, *keyLength, *d, *e;
  char* networkName;
  char* addresses[5];
  bool Complete() const {
    bool ok = a && b && security && keyLength && d && e && networkName;
    for (char* p : addresses) ok = ok && p;
    return ok;
  }
};

// Takes the settings back from the offsets used by PutWireless and reads nothing beyond byte 58,
// so a 64-byte block and a full bridge page both serve as input. No terminating zero is added to
// the network name.
void TakeWireless(const uint8_t* block, const WirelessOut& o) {
  *o.a = block[0];
  *o.b = block[36];
  *o.security = block[34];
  *o.keyLength = block[35];
  *o.d = block[37];
  *o.e = block[58];
  // The logger's length byte reaches no further than the 32-byte field.
  std::memcpy(o.networkName, block + 2, std::min<size_t>(block[1], kNetworkName));
  for (int i = 0; i < 5; ++i) PutDotted(o.addresses[i], block + 38 + 4 * i);
}

}  // namespace
}  // namespace quorvel::kl3wf

using namespace quorvel::kl3wf;

extern "C" {

// ---------------------------------------------------------------- limits

QVKL3WF_API int32_t QvKL3wfCom_SetLimit(uint32_t serial, int16_t ch1Upper, int16_t ch1Lower, int16_t ch1Third,
                                        int16_t ch2Upper, int16_t ch2Lower, int16_t ch2Third, uint8_t enable,
                                        uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  // The array order is the order in the block: upper, lower and third value of channel 1, then the
  // same for channel 2. GetLimit lists its pointers in this order too, and the two must stay in
  // step.
  const int16_t values[6] = {ch1Upper, ch1Lower, ch1Third, ch2Upper, ch2Lower, ch2Third};
  return VModify(serial, timeout, kLimitBlock, [&](uint8_t* b) {
    b[0] = enable;
    // The values occupy bytes 2 to 13; for example ch2Upper, i = 3, goes to byte 8. Byte 1 and
    // bytes 14 to 63 keep what VModify has read.
    for (int i = 0; i < 6; ++i) PutLe16(b + 2 + 2 * i, static_cast<uint16_t>(values[i]));
  });
}

QVKL3WF_API int32_t QvKL3wfCom_GetLimit(uint32_t serial, int16_t* ch1Upper, int16_t* ch1Lower,
                                        int16_t* ch1Third, int16_t* ch2Upper, int16_t* ch2Lower,
                                        int16_t* ch2Third, uint8_t* enable, uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  int16_t* const out[6] = {ch1Upper, ch1Lower, ch1Third, ch2Upper, ch2Lower, ch2Third};
  // Pointers are checked before the logger is contacted, and the results are stored only after a
  // successful read, so a failure leaves the caller's variables unchanged.
  for (int16_t* p : out)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (!enable) return QVKL3WF_ARGUMENT_ERR;
  uint8_t b[64];
  if (const int32_t rc = VRead(serial, timeout, kLimitBlock, b); rc != 0) return rc;
  for (int i = 0; i < 6; ++i) *out[i] = static_cast<int16_t>(Le16(b + 2 + 2 * i));
  *enable = b[0];
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetLimit_3A(uint32_t serial, int16_t ch1Upper, int16_t ch1Lower,
                                           int16_t ch1Third, int16_t ch2Upper, int16_t ch2Lower,
                                           int16_t ch2Third, uint8_t enable, int32_t f1, int32_t f2,
                                           int32_t f3, int32_t f4, int32_t f5, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  uint8_t d[18] = {};
  // Packs the lowest bit of each flag: f1 goes to bit 5, f2 to bit 3, and f3, f4 and f5 to bits 2,
  // 1 and 0. Bit 4 stays 0. With f1 = 1 and f5 = 1 alone the byte is 0x21; a flag value of 2
  // counts as 0.
  d[0] = static_cast<uint8_t>((f1 & 1) << 5 | (f2 & 1) << 3 | (f3 & 1) << 2 | (f4 & 1) << 1 | (f5 & 1));
  d[1] = enable;
  // The third value has a 32-bit field here. The cast to uint16_t keeps the upper half zero: -1 is
  // sent as 0x0000FFFF, not 0xFFFFFFFF, and GetLimit_3A takes back the low 16 bits. Note that the
  // order is third, lower, upper, the reverse of SetLimit.
  PutLe32(d + 2, static_cast<uint16_t>(ch1Third));
  PutLe16(d + 6, static_cast<uint16_t>(ch1Lower));
  PutLe16(d + 8, static_cast<uint16_t>(ch1Upper));
  PutLe32(d + 10, static_cast<uint16_t>(ch2Third));
  PutLe16(d + 14, static_cast<uint16_t>(ch2Lower));
  PutLe16(d + 16, static_cast<uint16_t>(ch2Upper));
  // Command 0x36 is shared by three functions and told apart by the next argument: 1 writes the
  // limits, 0 reads them in GetLimit_3A and 2 clears the warning.
  return BCommand(serial, timeout, 0x36, 1, d, sizeof d);
}

QVKL3WF_API int32_t QvKL3wfCom_GetLimit_3A(uint32_t serial, int16_t* ch1Upper, int16_t* ch1Lower,
                                           int16_t* ch1Third, int16_t* ch2Upper, int16_t* ch2Lower,
                                           int16_t* ch2Third, uint8_t* enable, uint8_t* f1, uint8_t* f2,
                                           uint8_t* f3, uint8_t* f4, uint8_t* f5, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  int16_t* const values[6] = {ch1Upper, ch1Lower, ch1Third, ch2Upper, ch2Lower, ch2Third};
  uint8_t* const flags[5] = {f1, f2, f3, f4, f5};
  for (int16_t* p : values)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  for (uint8_t* p : flags)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (!enable) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[18] = {};
  if (const int32_t n = BRead(serial, timeout, 0x36, 0, nullptr, 0, d, sizeof d); n <= 0) return n;
  *ch1Upper = static_cast<int16_t>(Le16(d + 8));
  *ch1Lower = static_cast<int16_t>(Le16(d + 6));
  *ch1Third = static_cast<int16_t>(Le16(d + 2));
  *ch2Upper = static_cast<int16_t>(Le16(d + 16));
  *ch2Lower = static_cast<int16_t>(Le16(d + 14));
  *ch2Third = static_cast<int16_t>(Le16(d + 10));
  *enable = d[1];
  // These are the bit positions that SetLimit_3A shifts f1 to f5 to. Bit 4 is skipped in both.
  const int bits[5] = {5, 3, 2, 1, 0};
  for (int i = 0; i < 5; ++i) *flags[i] = (d[0] >> bits[i]) & 1;
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_ClearWarning_3A(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  return BCommand(serial, timeout, 0x36, 2, nullptr, 0);
}

// ---------------------------------------------------------------- calibration

QVKL3WF_API int32_t QvKL3wfCom_SetCalibration(uint32_t serial, int16_t c1, int16_t c2, int16_t c3, int16_t c4,
                                              uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  const int16_t values[4] = {c1, c2, c3, c4};
  if (IsBridgeModel(serial)) {
    uint8_t d[12];
    // The current time fills the first four bytes and the values follow from byte 4, which makes 4
    // + 4 * 2 = 12 bytes. GetCalibration skips the time when it reads the record.
    PutLe32(d, static_cast<uint32_t>(NowSeconds()));
    for (int i = 0; i < 4; ++i) PutLe16(d + 4 + 2 * i, static_cast<uint16_t>(values[i]));
    return BCommand(serial, timeout, 'R', 0, d, sizeof d);
  }
  // Eight single-byte writes into the record table (positions 34 to 41),
  // each after its write permission; a failure keeps the bytes before it.
  for (int i = 0; i < 8; ++i) {
    // The permission is requested inside the loop because it has to precede each single write.
    // Moving it in front of the loop would cover the first byte only.
    if (const int32_t rc = SendPreWrite(serial, timeout); rc != 0) return rc;
    Packet request = Request('R', 4);
    request.b[12] = static_cast<uint8_t>(0x22 + i);
    // Sends the low byte of a value first, then the high byte. For c2 = 0x1234, i = 2 writes 0x34
    // to position 36 and i = 3 writes 0x12 to position 37.
    request.b[14] = static_cast<uint8_t>(static_cast<uint16_t>(values[i / 2]) >> (8 * (i % 2)));
    Steps steps;
    steps.replyWaitMs = 0;
    if (const int32_t rc = VRequest(serial, timeout, request, nullptr, steps); rc != 0) return rc;
  }
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetCalibration(uint32_t serial, int16_t* c1, int16_t* c2, int16_t* c3,
                                              int16_t* c4, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  int16_t* const out[4] = {c1, c2, c3, c4};
  for (int16_t* p : out)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t d[12] = {};
    if (const int32_t n = BRead(serial, timeout, 'S', 0, nullptr, 0, d, sizeof d); n <= 0) return n;
    for (int i = 0; i < 4; ++i) *out[i] = static_cast<int16_t>(Le16(d + 4 + 2 * i));
    return 0;
  }
  uint8_t table[64];
  if (const int32_t rc = VRequestData(serial, timeout, Request('U'), table); rc != 0) return rc;
  // Offset 34 is the position 0x22 at which SetCalibration starts its single-byte writes, so the
  // four values lie in bytes 34 to 41 of the table.
  for (int i = 0; i < 4; ++i) *out[i] = static_cast<int16_t>(Le16(table + 34 + 2 * i));
  return 0;
}

// ---------------------------------------------------------------- names

QVKL3WF_API int32_t QvKL3wfCom_SetName(uint32_t serial, const char* loggerName, const char* groupName,
                                       const char* ch1Name, const char* ch2Name, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  const char* const texts[4] = {loggerName, groupName, ch1Name, ch2Name};
  if (IsBridgeModel(serial)) {
    uint8_t block[74] = {};
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
      // The offset must advance by the field width and not by the text length. The fields then
      // start at 0, 26, 42 and 58 however short the names are, and the unused bytes stay zero.
      const size_t width = i == 0 ? kBridgeLoggerName : kField;
      // The copy below has no bound of its own; it relies on the converted text being no longer
      // than the width passed here.
      const std::string utf8 = AnsiToUtf8Room(texts[i], width);
      std::memcpy(block + at, utf8.data(), utf8.size());
      at += width;
    }
    return BCommand(serial, timeout, 'V', 1, block, sizeof block);
  }
  uint8_t block[64] = {};
  for (int i = 0; i < 4; ++i) {
    if (IsUtf8NameModel(serial)) {
      const std::string utf8 = AnsiToUtf8Room(texts[i], kField);
      std::memcpy(block + kField * i, utf8.data(), utf8.size());
    } else if (texts[i]) {
      // A null name leaves its field zero, which clears that name in the logger. strnlen limits
      // the copy to 16 bytes, and a name of exactly 16 fills its field without a terminating zero.
      std::memcpy(block + kField * i, texts[i], strnlen(texts[i], kField));
    }
  }
  Steps steps;
  steps.data = block;
  steps.replyWaitMs = 0;
  return VRequest(serial, timeout, Request('V', 0x0074, 1), nullptr, steps);
}

QVKL3WF_API int32_t QvKL3wfCom_GetName(uint32_t serial, char* loggerName, char* groupName, char* ch1Name,
                                       char* ch2Name, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  char* const out[4] = {loggerName, groupName, ch1Name, ch2Name};
  for (char* p : out)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t block[74] = {};
    if (const int32_t n = BRead(serial, timeout, 'V', 0, nullptr, 0, block, sizeof block); n <= 0) return n;
    // The logger name uses its 26-byte width here but 16 on the other link, so a caller that
    // serves both kinds of model needs room for the wider one.
    FieldOut(loggerName, Utf8ToAnsiRoom(block, kBridgeLoggerName, kBridgeLoggerName), kBridgeLoggerName);
    for (int i = 1; i < 4; ++i) {
      // The fields after the logger name start at 26, 42 and 58; i - 1 allows for the first field
      // being wider than the others.
      const uint8_t* field = block + kBridgeLoggerName + kField * (i - 1);
      FieldOut(out[i], Utf8ToAnsiRoom(field, kField, kField), kField);
    }
    return 0;
  }
  uint8_t block[64];
  if (const int32_t rc = VRequestData(serial, timeout, Request('W'), block); rc != 0) return rc;
  // Models without UTF-8 names get the 16 stored bytes copied unchanged, padding included. No zero
  // is added, so a name that fills its field arrives unterminated.
  for (int i = 0; i < 4; ++i) {
    if (IsUtf8NameModel(serial))
      FieldOut(out[i], Utf8ToAnsiRoom(block + kField * i, kField, kField), kField);
    else
      std::memcpy(out[i], block + kField * i, kField);
  }
  return 0;
}

// ---------------------------------------------------------------- history

QVKL3WF_API int32_t QvKL3wfCom_SetHistory(uint32_t serial, const uint8_t* history80, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!history80) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    return BCommand(serial, timeout, 0x61, 1, history80, 80);
  }
  Packet request = Request('a', 92, 1);
  // The 80 bytes do not fit one packet on this link. Bytes 0 to 39 travel inside the request and
  // bytes 40 to 79 in the data block, whose last 24 bytes stay zero.
  std::memcpy(request.data(), history80, 40);
  uint8_t second[64] = {};
  std::memcpy(second, history80 + 40, 40);
  Steps steps;
  steps.data = second;
  steps.dataWaitMs = 500;
  return VRequest(serial, timeout, request, nullptr, steps);
}

QVKL3WF_API int32_t QvKL3wfCom_GetHistory(uint32_t serial, uint8_t* history80, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!history80) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    // Reads into a local buffer so that the caller's 80 bytes are not touched when the read fails.
    uint8_t d[80] = {};
    if (const int32_t n = BRead(serial, timeout, 0x60, 0, nullptr, 0, d, sizeof d); n <= 0) return n;
    std::memcpy(history80, d, sizeof d);
    return 0;
  }
  Packet reply;
  uint8_t second[64];
  if (const int32_t rc = VRequestData(serial, timeout, Request(0x60), second, &reply); rc != 0) return rc;
  // One request returns both parts: the first 40 bytes in the reply packet and the rest at the
  // start of the data block, split as in SetHistory.
  std::memcpy(history80, reply.data(), 40);
  std::memcpy(history80 + 40, second, 40);
  return 0;
}

// ---------------------------------------------------------------- automatic transmission

QVKL3WF_API int32_t QvKL3wfCom_SetAutoTransmitTime(uint32_t serial, uint8_t a, uint8_t b, uint32_t interval,
                                                   uint32_t v1, uint32_t v2, uint32_t v3, uint32_t v4,
                                                   uint32_t v5, uint32_t v6, uint32_t v7, uint32_t v8,
                                                   uint32_t timeout) {
  if (interval > kMaxInterval || BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  const uint32_t v[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
  if (IsBridgeModel(serial)) {
    // The block is the last quarter of page 0, so 0xC0 + 64 = 256 bytes are needed. Anything less
    // than the complete page is refused before the area is built.
    return BSequence(serial, timeout, 0, kTransmitBlock + 64,
                     [&](const uint8_t* page, std::vector<uint8_t>& area, uint16_t& address) {
                       // The current block is copied first and then overwritten in part, so the
                       // bytes that PutTransmit skips return to the logger unchanged.
                       area.assign(page + kTransmitBlock, page + kTransmitBlock + 64);
                       PutTransmit(area.data(), a, b, interval, v);
                       address = kTransmitBlock;
                     });
  }
  return VModify(serial, timeout, kTransmitBlock,
                 [&](uint8_t* block) { PutTransmit(block, a, b, interval, v); });
}

QVKL3WF_API int32_t QvKL3wfCom_GetAutoTransmitTime(uint32_t serial, int32_t* a, int32_t* b, int32_t* interval,
                                                   int32_t* v1, int32_t* v2, int32_t* v3, int32_t* v4,
                                                   int32_t* v5, int32_t* v6, int32_t* v7, int32_t* v8,
                                                   uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  int32_t* const v[8] = {v1, v2, v3, v4, v5, v6, v7, v8};
  for (int32_t* p : v)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (!a || !b || !interval) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t page[256];
    // Page 0 covers the addresses from 0 to 0xFF, so the block address also serves as the offset
    // into the page.
    if (const int32_t rc = BPage(serial, timeout, 0, page); rc != 0) return rc;
    TakeTransmit(page + kTransmitBlock, a, b, interval, v);
    return 0;
  }
  uint8_t block[64];
  if (const int32_t rc = VRead(serial, timeout, kTransmitBlock, block); rc != 0) return rc;
  TakeTransmit(block, a, b, interval, v);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetAutoSendAddress(uint32_t serial, const char* address, int16_t port,
                                                  uint32_t timeout) {
  if (!address) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  const size_t length = std::strlen(address);
  uint8_t first[64] = {}, second[64] = {};
  std::memcpy(first, address, std::min<size_t>(length, 64));
  // The text is spread over two blocks, 64 bytes in the first and up to 62 in the second, with the
  // port in the last two bytes. A text of 100 bytes is split into 64 and 36; whatever lies beyond
  // 126 bytes is cut off.
  if (length > 64) std::memcpy(second, address + 64, std::min<size_t>(length - 64, 62));
  PutLe16(second + 62, static_cast<uint16_t>(port));
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  // Both blocks are built in full, so no earlier read is needed. They are separate writes: if the
  // second fails, the first 64 bytes of the new address are already stored.
  if (const int32_t rc = session.WriteBlock(0x300, first); rc != 0) return rc;
  return session.WriteBlock(0x340, second);
}

QVKL3WF_API int32_t QvKL3wfCom_GetAutoSendAddress(uint32_t serial, char* address, int16_t* port,
                                                  uint32_t timeout) {
  if (BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (!address || !port) return QVKL3WF_ARGUMENT_ERR;
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  if (const int32_t rc = session.ReadBlock(0x300, block); rc != 0) return rc;
  // The same buffer serves the second read, so the first part must be copied out before it.
  // Together the two copies need 126 bytes at address, and no terminating zero is added.
  std::memcpy(address, block, 64);  // kept when the second read fails
  if (const int32_t rc = session.ReadBlock(0x340, block); rc != 0) return rc;
  std::memcpy(address + 64, block, 62);
  *port = static_cast<int16_t>(Le16(block + 62));
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetAutoSendAddress_3A(uint32_t serial, const char* address, int16_t port,
                                                     int16_t second, uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (!address) return QVKL3WF_ARGUMENT_ERR;
  // The page read opens the sequence; its content is not used.
  return BSequence(serial, timeout, 1, 0, [&](const uint8_t*, std::vector<uint8_t>& area, uint16_t& at) {
    // The area is made from zeros instead of the page, which is why BSequence is called with a
    // need of 0. It holds 124 bytes of text, then second, then port: 128 bytes written to the
    // start of page 1.
    area.assign(128, 0);
    PutText(area.data(), 124, address);
    PutLe16(&area[124], static_cast<uint16_t>(second));
    PutLe16(&area[126], static_cast<uint16_t>(port));
    at = 0x0100;
  });
}

QVKL3WF_API int32_t QvKL3wfCom_GetAutoSendAddress_3A(uint32_t serial, char* address, int16_t* port,
                                                     int16_t* second, uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (!address || !port || !second) return QVKL3WF_ARGUMENT_ERR;
  uint8_t page[256];
  if (const int32_t rc = BPage(serial, timeout, 1, page); rc != 0) return rc;
  // Copies the full text field with its padding, so address must have room for 124 bytes whatever
  // the length of the text.
  std::memcpy(address, page, 124);
  *second = static_cast<int16_t>(Le16(page + 124));
  *port = static_cast<int16_t>(Le16(page + 126));
  return 0;
}

// ---------------------------------------------------------------- wireless and wired LAN

QVKL3WF_API int32_t QvKL3wfCom_SetWirelessLan(uint32_t serial, int32_t set, int32_t a,
                                              const char* networkName, int32_t b, int32_t security,
                                              const char* second, const char* key, uint8_t d,
                                              const char* address1, const char* address2,
                                              const char* address3, const char* address4,
                                              const char* address5, uint8_t e, uint32_t timeout) {
  WirelessArgs w{set, a, b, security, networkName, d, e, {}};
  const char* const texts[5] = {address1, address2, address3, address4, address5};
  if (const int32_t rc = CheckWireless(w, serial, timeout, texts); rc != 0) return rc;
  const size_t keyLength = TextLength(key), secondLength = TextLength(second);
  // A text that is too long is refused, not shortened. A 40-byte key passes with security 0 to 2
  // but fails with 3, where key and second have 32 bytes each; second is not checked in the other
  // modes because it is not used there.
  if (security == 3 ? (keyLength > kKeyHalf || secondLength > kKeyHalf) : keyLength > kKey)
    return QVKL3WF_ARGUMENT_ERR;

  // The key block lives only for this call.
  uint8_t keyBlock[kKey];
  BuildKeyBlock(keyBlock, security, key, second);
  // The destructor clears the key block on every return below, including the early ones after a
  // failed session, read or write.
  struct WipeKey {
    uint8_t* k;
    ~WipeKey() { Wipe(k, kKey); }
  } wipeKey{keyBlock};

  if (IsBridgeModel(serial)) {
    // On the bridge, sets 1 to 3 occupy pages 2 to 4, which is address 0x200 for set 1. Only the
    // first 64 page bytes are needed, because the key half is replaced completely.
    return BSequence(serial, timeout, set + 1, 64,
                     [&](const uint8_t* page, std::vector<uint8_t>& area, uint16_t& address) {
                       area.assign(page, page + 64);
                       PutWireless(area.data(), w, static_cast<uint8_t>(keyLength));
                       // PutWireless ends at byte 58, so the length of the second text is added
                       // here. In the other modes byte 59 keeps the value read from the page.
                       if (security == 3) area[59] = static_cast<uint8_t>(secondLength);
                       // Appending the key makes an area of 128 bytes, with settings and key sent
                       // in a single write. BSequence wipes the area afterwards.
                       area.insert(area.end(), keyBlock, keyBlock + kKey);
                       address = static_cast<uint16_t>(0x100 * (set + 1));
                     });
  }
  // VModify is not used because the settings and the key go out as two writes in one session. If
  // the key write fails, the new settings, including the new key length, are already stored.
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  uint8_t block[64] = {};
  if (const int32_t rc = session.ReadBlock(WirelessBlock(set), block); rc != 0) return rc;
  PutWireless(block, w, static_cast<uint8_t>(keyLength));
  if (const int32_t rc = session.WriteBlock(WirelessBlock(set), block); rc != 0) return rc;
  Pause(100);
  // The packet that carries the key is never traced.
  return session.WriteBlock(KeyBlock(set), keyBlock, false);
}

QVKL3WF_API int32_t QvKL3wfCom_SetWirelessLan_WithoutPw(uint32_t serial, int32_t set, int32_t a,
                                                        const char* networkName, int32_t b, int32_t security,
                                                        uint8_t keyLength, uint8_t d, const char* address1,
                                                        const char* address2, const char* address3,
                                                        const char* address4, const char* address5, uint8_t e,
                                                        uint32_t timeout) {
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  WirelessArgs w{set, a, b, security, networkName, d, e, {}};
  const char* const texts[5] = {address1, address2, address3, address4, address5};
  if (const int32_t rc = CheckWireless(w, serial, timeout, texts); rc != 0) return rc;
  // Writes the settings block alone and leaves the stored key as it is. No key text is passed in,
  // so byte 35 takes the key length given by the caller.
  return VModify(serial, timeout, WirelessBlock(set),
                 [&](uint8_t* block) { PutWireless(block, w, keyLength); });
}

QVKL3WF_API int32_t QvKL3wfCom_GetWirelessLan(uint32_t serial, int32_t set, int32_t* a, char* networkName,
                                              int32_t* b, int32_t* security, int32_t* keyLength, int32_t* d,
                                              char* address1, char* address2, char* address3, char* address4,
                                              char* address5, int32_t* e, uint32_t timeout) {
  if (set < 1 || set > 3 || BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  const WirelessOut out{a, b, security,    keyLength,
                        d, e, networkName, {address1, address2, address3, address4, address5}};
  if (!out.Complete()) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t page[256];
    const int32_t rc = BPage(serial, timeout, static_cast<uint8_t>(set + 1), page);
    // The outputs are filled only after a good read, while the wipe that follows runs in either
    // case.
    if (rc == 0) TakeWireless(page, out);
    Wipe(page, sizeof page);  // the page holds the key block as well
    return rc;
  }
  uint8_t block[64];
  if (const int32_t rc = VRead(serial, timeout, WirelessBlock(set), block); rc != 0) return rc;
  TakeWireless(block, out);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetWlPassword(uint32_t serial, int32_t set, uint8_t* keyBlock64,
                                             uint32_t timeout) {
  if (set < 1 || set > 3 || BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  if (!keyBlock64) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t page[256];
    const int32_t rc = BPage(serial, timeout, static_cast<uint8_t>(set + 1), page);
    // The key block is the second 64 bytes of the page, where SetWirelessLan appended it.
    if (rc == 0) std::memcpy(keyBlock64, page + 64, kKey);
    Wipe(page, sizeof page);
    return rc;
  }
  uint8_t block[64];
  // The packet that returns the key is never traced.
  const int32_t rc = VRead(serial, timeout, KeyBlock(set), block, false);
  // The caller gets the raw 64 bytes, without lengths. For a set stored with security 3 they are
  // two 32-byte halves, so the security value from GetWirelessLan is needed to split them.
  if (rc == 0) std::memcpy(keyBlock64, block, kKey);
  Wipe(block, sizeof block);
  return rc;
}

QVKL3WF_API int32_t QvKL3wfCom_Set3nwLanSettings(uint32_t serial, uint8_t d, const char* address1,
                                                 const char* address2, const char* address3,
                                                 const char* address4, const char* address5, uint8_t e,
                                                 uint32_t timeout) {
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  Addresses addresses;
  const char* const texts[5] = {address1, address2, address3, address4, address5};
  if (addresses.Parse(texts) != 0) return QVKL3WF_ARGUMENT_ERR;
  // Address 0x180 is also the settings block of wireless set 1, and the same offsets are used.
  // This write therefore replaces the addresses and bytes 0, 37 and 58 of that set, while its
  // network name, security and key length go back as read.
  return VModify(serial, timeout, 0x180, [&](uint8_t* block) {
    block[0] = 1;
    block[37] = d;
    addresses.Put(block);
    block[58] = e;
  });
}

QVKL3WF_API int32_t QvKL3wfCom_Get3nwLanSettings(uint32_t serial, int32_t* d, char* address1, char* address2,
                                                 char* address3, char* address4, char* address5, int32_t* e,
                                                 uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  char* const addresses[5] = {address1, address2, address3, address4, address5};
  for (char* p : addresses)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  if (!d || !e) return QVKL3WF_ARGUMENT_ERR;
  uint8_t block[64];
  if (const int32_t rc = VRead(serial, timeout, 0x180, block); rc != 0) return rc;
  *d = block[37];
  *e = block[58];
  // The addresses lie at the offsets that Addresses::Put fills. As the block is shared, the values
  // shown here are also those of wireless set 1.
  for (int i = 0; i < 5; ++i) PutDotted(addresses[i], block + 38 + 4 * i);
  return 0;
}

}  // extern "C"
