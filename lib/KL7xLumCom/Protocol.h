// The two protocols of the collector-family loggers, without any transport:
// the framed protocol (SOH frames with a 16-bit length and a 16-bit byte sum,
// replies read as a 5-byte head and then data and sum) with the table of its
// commands and how each reply is unpacked, and the legacy protocol (single
// command bytes, fixed replies, a 60-byte header and a running 32-bit sum).
// The checks record their codes in the error record they are given.
//
// Every length a reply brings is checked against the bytes received and the
// caller's output before anything is copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/KL7xLumCom/ErrorRecord.h"

namespace quorvel::kl7x {

constexpr uint8_t kSoh = 0x01;
constexpr uint8_t kAccepted = 0x06;
constexpr size_t kHeadSize = 5;
constexpr size_t kMaxRequestData = 64;  // no command sends more
constexpr size_t kHeaderData = 64;      // the recorded-data header of command 0x40
constexpr size_t kBlockSize = 1024;

uint16_t Sum16(const uint8_t* bytes, size_t n, uint16_t start = 0);

// 0x01, command, sub-code, length, data, sum.
std::vector<uint8_t> BuildFrame(uint8_t command, uint8_t sub, const uint8_t* data, size_t n);

// The same frame in a buffer of the longest frame's size, for the requests
// of a download, which are sent block after block: the frame's size.
constexpr size_t kMaxFrame = kHeadSize + kMaxRequestData + 2;
using FrameBytes = std::array<uint8_t, kMaxFrame>;
size_t BuildFrame(uint8_t command, uint8_t sub, const uint8_t* data, size_t n, FrameBytes& frame);

// What the first step of a framed exchange gives.
struct ReplyHead {
  uint8_t status = 0;
  uint16_t length = 0;
  uint16_t partialSum = 0;  // the sum of the five head bytes
};

// Checks the 5-byte head: SOH and a length above 0 (else -201). The partial
// sum is set in both cases.
bool CheckReplyHead(const uint8_t* head5, ReplyHead* out, ErrorRecord& error);

// How the data of a reply reach the caller.
enum class Unpack : uint8_t {
  kNone,       // the sum only
  kCopy,       // the first `size` data bytes, once the sum matched
  kCopyFirst,  // the data bytes (at most `size`; 0x57: the first one) copied before the sum is checked
  kCode,       // the model-code answer, copied before the sum is checked (reply length + 4 bytes)
  kHeader7s,   // CGet7sHeader_Data from the 64 header bytes
  kHeaderW7,   // CGetW7Header_Data from the 64 header bytes
  kEeprom,     // CGet77iEEPROM_Data
};

// One framed command as the collecting step sees it.
struct FramedCommand {
  uint8_t code;
  Unpack unpack;
  uint16_t size;       // bytes the caller's output takes
  uint8_t usbRequest;  // request count of its collecting packet on the USB cable
};

namespace cmd {
// Recording and settings (the sum only).
inline constexpr FramedCommand kStart{0x30, Unpack::kNone, 0, 2};
inline constexpr FramedCommand kStartAt{0x31, Unpack::kNone, 0, 4};
inline constexpr FramedCommand kStop{0x32, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSensorSelect{0x38, Unpack::kNone, 0, 1};
inline constexpr FramedCommand kRecordSettings{0x3D, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kTablePermit{0x50, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSettings7s{0x54, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kMemoWriteByte{0x56, Unpack::kNone, 0, 4};
inline constexpr FramedCommand kMemoWriteAll{0x58, Unpack::kNone, 0, 64};
inline constexpr FramedCommand kUserMemoWrite{0x5A, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kUserMemoWriteAll{0x5C, Unpack::kNone, 0, 64};
inline constexpr FramedCommand kAplMemoWriteAll{0x6B, Unpack::kNone, 0, 64};
inline constexpr FramedCommand kCheckModeOn{0x70, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kCheckModeOff{0x71, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSecIdSet{0x75, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSecIdCertify{0x76, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kIrDASet{0x77, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kAdjustmentSet{0x79, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kAdjustHistSet{0x7B, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSensorSet{0x7E, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kEepromCheckSet{0x8C, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kInitSensors{0xC4, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kSpeed{0xE0, Unpack::kNone, 0, 0};
inline constexpr FramedCommand kClearArmTime{0xE1, Unpack::kNone, 0, 0};
// Readings.
inline constexpr FramedCommand kCurrent{0x33, Unpack::kCopy, 4, 0};
inline constexpr FramedCommand kCode{0x35, Unpack::kCode, 16, 0};
inline constexpr FramedCommand kName{0x36, Unpack::kCopyFirst, 256, 0};
inline constexpr FramedCommand kHeaderW7{0x40, Unpack::kHeaderW7, 70, 0};
inline constexpr FramedCommand kHeader7s{0x40, Unpack::kHeader7s, 80, 0};
inline constexpr FramedCommand kMemoReadByte{0x57, Unpack::kCopyFirst, 1, 1};
inline constexpr FramedCommand kMemoReadAll{0x59, Unpack::kCopy, 64, 0};
inline constexpr FramedCommand kUserMemoRead{0x5B, Unpack::kCopy, 1, 0};
inline constexpr FramedCommand kUserMemoReadAll{0x5D, Unpack::kCopy, 64, 0};
inline constexpr FramedCommand kAplMemoReadAll{0x6C, Unpack::kCopy, 64, 0};
inline constexpr FramedCommand kSecIdGet{0x74, Unpack::kCopy, 2, 0};
inline constexpr FramedCommand kIrDAGet{0x77, Unpack::kCopy, 1, 0};
inline constexpr FramedCommand kEeprom{0x78, Unpack::kEeprom, 8, 0};
inline constexpr FramedCommand kAdjustmentGet{0x7A, Unpack::kCopy, 12, 0};
inline constexpr FramedCommand kAdjustHistGet{0x7C, Unpack::kCopy, 40, 0};
inline constexpr FramedCommand kSensorGet{0x7F, Unpack::kCopy, 4, 0};
inline constexpr FramedCommand kEepromTest{0x87, Unpack::kCopy, 1, 0};
inline constexpr FramedCommand kEepromCheckGet{0x8D, Unpack::kCopy, 46, 0};
inline constexpr FramedCommand kSerial{0xB3, Unpack::kCopyFirst, 4, 0};
inline constexpr FramedCommand kArmTime{0xE2, Unpack::kCopy, 4, 0};
}  // namespace cmd

// Checks the data of a reply (`bytes`: the head's length of data bytes, then
// the two sum bytes; `available` bytes were received) and unpacks it into
// `out` (the command's size in bytes). A sum that does not match records
// -200 and fails, leaving the output as it was unless the command copies
// before it checks. A reply shorter than the command needs, or longer than
// its output, fails before anything is copied. The header commands record
// -203 when the record reports no data. `usb`: the USB variant of a header
// also copies D14..17 to bytes 76..79.
bool ParseFramedData(const FramedCommand& command, const ReplyHead& head, const uint8_t* bytes,
                     size_t available, void* out, bool usb, ErrorRecord& error);

// The 64 header bytes D0..D63 placed into the two header records.
void Fill7sHeader(const uint8_t* d64, uint8_t* rec80, bool usb);
void FillW7Header(const uint8_t* d64, uint8_t* rec70);
// The header bytes D0..D63 back from a 7s header record.
std::array<uint8_t, 64> HeaderBytesOf7s(const uint8_t* rec80);

// ---------------------------------------------------------------- legacy protocol

namespace legacy {
constexpr uint8_t kRecordStart = 0x05;
constexpr uint8_t kAcknowledge = 0x06;
constexpr uint8_t kRecordClose = 0x09;
constexpr uint8_t kRequestData = 0x0A;
constexpr uint8_t kNowData = 0x0B;
constexpr uint8_t kModelCode = 0x11;
constexpr size_t kNowReply = 10;
constexpr size_t kHeaderSerial = 60;
constexpr size_t kHeaderUsb = 64;
constexpr size_t kTotalSize = 4;
}  // namespace legacy

// The 16-bit sum rule: the sum of n bytes is not 0 and equals the value after them.
bool LegacySumMatches(const uint8_t* bytes, size_t n);

// The now-data reply (10 bytes): the sum rule over r[0..5] against r[6..7]
// (else -300); then the serial form takes r[0] and r[2..3] to now[0] and
// now[2..3], the USB form r[0..1] to now[0..1].
bool ParseNowData(const uint8_t* r10, bool usb, uint8_t* now, ErrorRecord& error);

// The model-code reply: r[0] is 0x11 (else -301); the code is r[1] (serial)
// or the 16-bit value r[1..2] (USB; a byte not received counts as 0).
bool ParseLegacyCode(const uint8_t* r, size_t n, bool usb, int16_t* code, ErrorRecord& error);

// The legacy header (60 bytes on the serial cable, 64 through the USB
// cable): every byte added to the running sum, the record's 44 bytes filled
// (the count at 38 and 40). r[58..59] is the count of data bytes plus two;
// below three there is no data (count 0, -302). Always succeeds.
void ParseLegacyHeader(const uint8_t* r, size_t n, uint8_t* rec44, uint32_t* runningSum, uint16_t* count,
                       ErrorRecord& error);

// The logger's 4-byte total compared with the running sum (else -300).
bool CheckLegacyTotal(const uint8_t* r4, uint32_t runningSum, ErrorRecord& error);
uint32_t AddToRunningSum(uint32_t sum, const uint8_t* bytes, size_t n);

// The legacy recording-settings block: a1 (16 bits), 8 bytes of a2, 14 bytes
// of a3, a4, a5, a6 (32 bits), the 16-bit sum of bytes 0..61 at 62.
std::array<uint8_t, 64> LegacySettingsBlock(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                            int32_t a5, int32_t a6);

// ---------------------------------------------------------------- recording-settings blocks

// The W7 block of command 0x3D (a2: 14 bytes; a8 and a9 stand swapped).
std::array<uint8_t, 64> W7SettingsBlock(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        uint32_t a11, int32_t a12);
// The 7s block of command 0x54 from the arguments and the current header D.
std::array<uint8_t, 64> Settings7sBlock(const uint8_t* d64, int32_t a1, const void* a2, const void* a3,
                                        int32_t a4, int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                        int32_t a9, int32_t a10, int32_t a11, int32_t a12, int32_t a13,
                                        int32_t a14, uint32_t a15);

// The 77i block of command 0x3D: the current header D overlaid with o1..o11,
// byte 55 = 1 and byte 57 = 0, then the variant's own bytes.
struct Values77i {
  int32_t o1;
  const void* o2;  // 8 bytes
  const void* o3;  // 14 bytes
  int32_t o4, o5, o6, o7, o8, o9, o10;
  uint32_t o11;
};
enum class Variant77i { kBase, kElectric, kVolt, kPulse };
struct Extra77i {
  int32_t byte35 = 0;  // Electric, Volt: a12
  int32_t word44 = 0;  // Volt: a13 (16 bits)
  int32_t byte46 = 0;  // Volt: a14; Pulse: a15
  int32_t byte33 = 0;  // Pulse: a4
  int32_t byte44 = 0;  // Pulse: a13
  int32_t byte45 = 0;  // Pulse: a14
};
std::array<uint8_t, 64> Settings77iBlock(const uint8_t* d64, const Values77i& v, Variant77i variant,
                                         const Extra77i& extra);

// A 77i recording start as the exports of every family take it: the values,
// the variant and the variant's own arguments.
struct Start77i {
  Values77i values;
  Variant77i variant;
  Extra77i extra;
};
Start77i Base77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                 int32_t a8, int32_t a9, int32_t a10, uint32_t a11);
Start77i Electric77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6,
                     int32_t a7, int32_t a8, int32_t a9, int32_t a10, uint32_t a11, int32_t a12);
Start77i Volt77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                 int32_t a8, int32_t a9, int32_t a10, uint32_t a11, int32_t a12, int32_t a13, int32_t a14);
// The pulse variant puts a4 at byte 33; a5..a12 are the values o4..o11.
Start77i Pulse77i(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5, int32_t a6, int32_t a7,
                  int32_t a8, int32_t a9, int32_t a10, int32_t a11, uint32_t a12, int32_t a13, int32_t a14,
                  int32_t a15);
// The block of a 77i start over the 7s header record just read.
std::array<uint8_t, 64> Start77iBlock(const uint8_t* rec80, const Start77i& start);

}  // namespace quorvel::kl7x
