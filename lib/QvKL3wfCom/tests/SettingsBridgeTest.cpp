// The recording control, status and settings exports over the bridge: the
// frames each sends and the settings sessions around the writes (compared
// with the protocol's frame tables), what is written reads back, the
// access-point scan, the certificate chunks, the timers in BCD, and replies
// that carry no data.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/QvKL3wfCom/tests/BridgeFixture.h"
#include "lib/QvKL3wfCom/tests/ByteLayouts.h"

namespace wifitest {
namespace {

// Runs during static initialisation, before main, so the environment is registered by the time
// GoogleTest runs the tests. GoogleTest takes ownership of the pointer, so nothing here deletes
// it; the constant exists only to give the call an initialiser at namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

using Fault = WifiBridgeLogger::Fault;

// One frame as "cc/ss:n", with "@aaaa" for an area write's address and "*"
// when it was sent inside a settings session.
std::vector<std::string> Frames(const WifiBridgeLogger& logger) {
  // Builds one string per request in the order the logger recorded them, so comparing two vectors
  // checks the order and number of frames as well as their content.
  std::vector<std::string> out;
  for (const auto& r : logger.Requests()) {
    char text[32];
    // The command 'l' is 0x6c, the area write. Its first two data bytes are the little-endian
    // address, and the size test keeps Le16 from reading past a shorter frame. The printed size
    // still counts those two bytes: a 64-byte area at 0x00C0 gives "6c/1b@00c0:66".
    if (r.command == 'l' && r.params.size() >= 2)
      std::snprintf(text, sizeof text, "%02x/%02x@%04x:%zu", r.command, r.sub, quorvel::Le16(r.params.data()),
                    r.params.size());
    else
      std::snprintf(text, sizeof text, "%02x/%02x:%zu", r.command, r.sub, r.params.size());
    // The star is taken from the state recorded with the request, so a write sent outside its
    // session fails the comparison even if its bytes are right.
    out.push_back(std::string(text) + (r.inSession ? "*" : ""));
  }
  return out;
}

// A settings sequence: open, the page read (when one), the write, close.
std::vector<std::string> Sequence(const char* page, const char* write) {
  // The opening frame has no star because the session does not exist yet when it is sent, while
  // the closing frame has one because it still belongs to the session.
  std::vector<std::string> out{"50/1b:0"};
  // A null page stands for a setter that writes its area without reading the page first, as the
  // SetProxy, SetTimeInfo and InitBleInfo rows do.
  if (page) out.push_back(std::string(page) + "*");
  out.push_back(std::string(write) + "*");
  out.push_back("50/00:0*");
  return out;
}

class BridgeSettings : public BridgeFixture {
 protected:
  // Returned by reference, so injected faults and cleared requests act on the same logger whose
  // frames are compared afterwards.
  WifiBridgeLogger& L() { return a34->Logger(); }
};

// Runs the exports one after another against one logger and compares just the frames, not the
// values. What an earlier row wrote is still there for later ones, so keep that in mind when
// adding or moving rows.
TEST_F(BridgeSettings, EachExportSendsItsProtocolFrames) {
  // Scratch outputs shared by the rows. The lambdas capture them by reference, so they must be
  // declared before the table and outlive the loop that calls it; their contents are not checked
  // in this test.
  int16_t s[8];
  uint8_t b[2100], u[8];
  char t[8][130] = {};
  int32_t n[12];
  uint32_t code = 0;
  const char* const ip = "10.0.0.1";
  const uint8_t table[64] = {1, 2, 3};
  // 1500 bytes need two chunks: 1024 and 476. Each frame adds a 6-byte header, which gives the
  // 1030 and 482 expected in the SetCertificate row.
  std::vector<uint8_t> certificate(1500, 0x5A);
  // The call is stored rather than made, so that the loop can clear the request log just before
  // running it. std::function gives lambdas with different captures one type to sit in a table.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    std::vector<std::string> frames;
  } rows[] = {
      {"StartRec", [&] { return QvKL3wfCom_StartRec(kSerial34A, 2); }, {"30/00:4"}},
      {"ReservStartRec", [&] { return QvKL3wfCom_ReservStartRec(kSerial34A, 77, 2); }, {"31/00:4"}},
      {"RecStop", [&] { return QvKL3wfCom_RecStop(kSerial34A, 2); }, {"32/00:4"}},
      {"GetCurrent", [&] { return QvKL3wfCom_GetCurrent(kSerial34A, &s[0], &s[1], 2); }, {"33/00:4"}},
      {"GetRecNum", [&] { return QvKL3wfCom_GetRecNum(kSerial34A, &s[0], 2); }, {"34/00:4"}},
      {"GetMacCode", [&] { return QvKL3wfCom_GetMacCode(kSerial34A, &s[0], 2); }, {"35/00:4"}},
      {"SetUnit", [&] { return QvKL3wfCom_SetUnit(kSerial34A, 3, 2); }, {"37/03:4"}},
      {"SetDsp", [&] { return QvKL3wfCom_SetDsp(kSerial34A, 2, 2); }, {"38/02:0"}},
      {"GetBattery", [&] { return QvKL3wfCom_GetBattery(kSerial34A, &s[0], &s[1], 2); }, {"39/00:4"}},
      {"GetRomRevision_3A",
       [&] { return QvKL3wfCom_GetRomRevision_3A(kSerial34A, &s[0], &s[1], &s[2], 2); },
       {"35/00:4"}},
      {"SetLimit_3A",
       [&] { return QvKL3wfCom_SetLimit_3A(kSerial34A, 1, 2, 3, 4, 5, 6, 0x1B, 1, 0, 1, 0, 0, 2); },
       {"36/01:18"}},
      {"GetLimit_3A",
       [&] {
         return QvKL3wfCom_GetLimit_3A(kSerial34A, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], u, u + 1, u + 2,
                                       u + 3, u + 4, u + 5, 2);
       },
       {"36/00:0"}},
      {"ClearWarning_3A", [&] { return QvKL3wfCom_ClearWarning_3A(kSerial34A, 2); }, {"36/02:0"}},
      {"SetCalibration", [&] { return QvKL3wfCom_SetCalibration(kSerial34A, 1, 2, 3, 4, 2); }, {"52/00:12"}},
      {"GetCalibration",
       [&] { return QvKL3wfCom_GetCalibration(kSerial34A, &s[0], &s[1], &s[2], &s[3], 2); },
       {"53/00:0"}},
      {"SetName", [&] { return QvKL3wfCom_SetName(kSerial34A, "a", "b", "c", "d", 2); }, {"56/01:74"}},
      {"GetName", [&] { return QvKL3wfCom_GetName(kSerial34A, t[0], t[1], t[2], t[3], 2); }, {"56/00:0"}},
      {"SetHistory", [&] { return QvKL3wfCom_SetHistory(kSerial34A, b, 2); }, {"61/01:80"}},
      {"GetHistory", [&] { return QvKL3wfCom_GetHistory(kSerial34A, b, 2); }, {"60/00:0"}},
      {"SetAutoTransmitTime",
       [&] { return QvKL3wfCom_SetAutoTransmitTime(kSerial34A, 1, 2, 60, 1, 2, 3, 4, 5, 6, 7, 8, 2); },
       Sequence("6d/00:0", "6c/1b@00c0:66")},
      {"GetAutoTransmitTime",
       [&] {
         return QvKL3wfCom_GetAutoTransmitTime(kSerial34A, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6],
                                               &n[7], &n[8], &n[9], &n[10], 2);
       },
       {"6d/00:0"}},
      {"SetAutoSendAddress_3A",
       [&] { return QvKL3wfCom_SetAutoSendAddress_3A(kSerial34A, "host", 80, 5, 2); },
       Sequence("6d/01:0", "6c/1b@0100:130")},
      {"GetAutoSendAddress_3A",
       [&] { return QvKL3wfCom_GetAutoSendAddress_3A(kSerial34A, t[0], &s[0], &s[1], 2); },
       {"6d/01:0"}},
      {"SetWirelessLan set 2",
       [&] {
         // The high byte of an area address is the page it lies on: 0x0300 goes with the read of
         // page 3, 0x0100 with page 1 and 0x00C0 with page 0. The setter reads that page and
         // writes 128 bytes back, 130 with the address.
         return QvKL3wfCom_SetWirelessLan(kSerial34A, 2, 1, "net", 3, 2, "", "key", 4, ip, ip, ip, ip, ip, 5,
                                          2);
       },
       Sequence("6d/03:0", "6c/1b@0300:130")},
      {"GetWirelessLan set 1",
       [&] {
         // A wireless set is read from the page one above its number: set 1 from page 2 here, and
         // set 3 from page 4 in the GetWlPassword row.
         return QvKL3wfCom_GetWirelessLan(kSerial34A, 1, &n[0], t[0], &n[1], &n[2], &n[3], &n[4], t[1], t[2],
                                          t[3], t[4], t[5], &n[5], 2);
       },
       {"6d/02:0"}},
      {"GetWlPassword set 3", [&] { return QvKL3wfCom_GetWlPassword(kSerial34A, 3, b, 2); }, {"6d/04:0"}},
      {"SetProxy set 1", [&] { return QvKL3wfCom_SetProxy(kSerial34A, 1, "proxy", 8080, 2); },
       Sequence(nullptr, "6c/1b@0280:130")},
      {"GetProxy set 2", [&] { return QvKL3wfCom_GetProxy(kSerial34A, 2, t[0], &s[0], 2); }, {"6d/03:0"}},
      {"SetTimeInfo", [&] { return QvKL3wfCom_SetTimeInfo(kSerial34A, -540, 1, 60, 2); },
       Sequence(nullptr, "6c/1b@0080:8")},
      {"GetTimeInfo",
       [&] { return QvKL3wfCom_GetTimeInfo(kSerial34A, &n[0], &n[1], &n[2], 2); },
       {"6d/00:0"}},
      {"GetDateTime_3A",
       [&] { return QvKL3wfCom_GetDateTime_3A(kSerial34A, u, u + 1, u + 2, u + 3, u + 4, u + 5, 2); },
       {"6f/03:0"}},
      {"SetDateTime",
       [&] { return QvKL3wfCom_SetDateTime(kSerial34A, 26, 12, 24, 18, 0, 0, 2); },
       {"6f/00:6"}},
      {"GetRegiCode", [&] { return QvKL3wfCom_GetRegiCode(kSerial34A, &code, 2); }, {"6d/00:0"}},
      {"GetMacAddr", [&] { return QvKL3wfCom_GetMacAddr(kSerial34A, u, 2); }, {"6e/00:4"}},
      {"GetLog", [&] { return QvKL3wfCom_GetLog(kSerial34A, b, 2); }, {"6b/00:0", "6b/01:0"}},
      {"SetBleEnable", [&] { return QvKL3wfCom_SetBleEnable(kSerial34A, 1, 2); }, {"3a/01:0"}},
      {"GetBleSettings",
       [&] { return QvKL3wfCom_GetBleSettings(kSerial34A, &n[0], nullptr, 2); },
       {"3b/00:0"}},
      {"InitDevSettings", [&] { return QvKL3wfCom_InitDevSettings(kSerial34A, 2); }, {"c4/00:0"}},
      {"StartApScan", [&] { return QvKL3wfCom_StartApScan(kSerial34A, 2); }, {"78/00:4"}},
      {"StopApScan", [&] { return QvKL3wfCom_StopApScan(kSerial34A, 2); }, {"7a/00:4"}},
      {"SetButtonLock", [&] { return QvKL3wfCom_SetButtonLock(kSerial34A, 1, 2); }, {"2c/01:0"}},
      {"ClearMaxMin", [&] { return QvKL3wfCom_ClearMaxMin(kSerial34A, 2); }, {"2d/02:0"}},
      {"SetMaxMinClearTimer",
       [&] { return QvKL3wfCom_SetMaxMinClearTimer(kSerial34A, 2, 1, 1, 2, 3, 2); },
       {"2e/02:6"}},
      {"GetMaxMinClearTimer",
       [&] { return QvKL3wfCom_GetMaxMinClearTimer(kSerial34A, 1, &n[0], &n[1], &n[2], &n[3], 2); },
       {"2e/00:0"}},
      {"SetCertificate 1500",
       [&] { return QvKL3wfCom_SetCertificate(kSerial34A, certificate.data(), 1500, 2); },
       {"ca/00:1030", "ca/02:482"}},
      {"SetCertTable", [&] { return QvKL3wfCom_SetCertTable(kSerial34A, table, 2); }, {"cc/00:66"}},
      {"GetCertTable", [&] { return QvKL3wfCom_GetCertTable(kSerial34A, b, u, 2); }, {"cb/00:2", "ce/00:2"}},
      {"DeleteCertTable", [&] { return QvKL3wfCom_DeleteCertTable(kSerial34A, 2); }, {"cd/00:2"}},
      {"SetSntpInfo", [&] { return QvKL3wfCom_SetSntpInfo(kSerial34A, 1, "ntp.example", 2); },
       Sequence("6d/01:0", "6c/1b@0180:66")},
      {"GetSntpInfo", [&] { return QvKL3wfCom_GetSntpInfo(kSerial34A, &n[0], t[0], 2); }, {"6d/01:0"}},
      {"InitBleInfo", [&] { return QvKL3wfCom_InitBleInfo(kSerial34A, 2); },
       Sequence(nullptr, "6c/1b@0086:12")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Without this the frames of the earlier rows would still be in the log and each comparison
    // after the first would fail.
    L().ClearRequests();
    // Accepts positive results as well as 0, since the subject here is the frames; a negative
    // result fails the row, yet the remaining rows still run.
    EXPECT_GE(row.call(), 0);
    EXPECT_EQ(Frames(L()), row.frames);
    // A session left open, or a port not closed again, would affect the exports that follow, so
    // both are checked after each row and not just at the end.
    EXPECT_FALSE(L().SessionOpen());
    EXPECT_EQ(a34->Opens(), a34->Closes());
  }
  EXPECT_EQ(L().BadFrames(), 0);
}

// Sends the limits with bytes that all differ, so that a swapped field or byte order shows up, and
// then reads the flags back through the getter.
TEST_F(BridgeSettings, LimitFlagsTakeTheirOwnBits) {
  // F1 ... F5 in bits 5, 3, 2, 1 and 0 of the first data byte, one at a
  // time, written and read back; the other fields at their offsets.
  const struct {
    // Only the lowest bit of a flag argument counts. In the last case 3, 2, 5, 4, 7 become 1, 0,
    // 1, 0, 1, which is 0x20 + 0x04 + 0x01 = 0x25.
    int32_t f[5];
    uint8_t byte0;
  } cases[] = {
      {{1, 0, 0, 0, 0}, 0x20}, {{0, 1, 0, 0, 0}, 0x08}, {{0, 0, 1, 0, 0}, 0x04},
      {{0, 0, 0, 1, 0}, 0x02}, {{0, 0, 0, 0, 1}, 0x01}, {{3, 2, 5, 4, 7}, 0x25},
  };
  for (const auto& c : cases) {
    // Cast to int because a uint8_t would be streamed as a character and not as a number.
    SCOPED_TRACE(static_cast<int>(c.byte0));
    L().ClearRequests();
    ASSERT_EQ(QvKL3wfCom_SetLimit_3A(kSerial34A, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, -2, 0x1B, c.f[0],
                                     c.f[1], c.f[2], c.f[3], c.f[4], 2),
              0);
    const auto requests = L().Requests();
    // Fatal on purpose, because the next line indexes the first request.
    ASSERT_EQ(requests.size(), 1u);
    const auto& data = requests[0].params;
    // The limits do not travel in argument order. After the flags and the enable byte come the
    // third argument at offset 2, the second at 6, the first at 8, the sixth at 10, the fifth at
    // 14 and the fourth at 16, each low byte first: 0x0506 becomes 06 05 and -2 becomes FE FF.
    // Bytes 4, 5, 12 and 13 are zero.
    const std::vector<uint8_t> expected = {c.byte0, 0x1B, 0x06, 0x05, 0, 0,    0x04, 0x03, 0x02,
                                           0x01,    0xFE, 0xFF, 0,    0, 0x0A, 0x09, 0x08, 0x07};
    EXPECT_EQ(data, expected);
    int16_t v[6];
    uint8_t enable = 0, f[5];
    ASSERT_EQ(QvKL3wfCom_GetLimit_3A(kSerial34A, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &enable, &f[0],
                                     &f[1], &f[2], &f[3], &f[4], 2),
              0);
    // The getter gives back the stored bit and not the number passed in, so a flag set as 5 reads
    // as 1 and one set as 4 reads as 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(f[i], c.f[i] & 1) << "F" << i + 1;
  }
}

// Checks setters against fixed bytes instead of reading back, because a setter and a getter that
// share the same wrong offset would still agree with each other.
TEST_F(BridgeSettings, SettersSendTheLayoutsOfTheirFrames) {
  // Each setter with distinctive values; the data of the frame it sent (an
  // area write: its 16-bit address, then the area) at the places the frame
  // tables give, whatever a getter would make of it.
  uint8_t history[80], table[64];
  // The history runs from 0x80 to 0xCF and the table from 0x40 to 0x7F. No value repeats within a
  // block, so data shifted by even one byte is noticed.
  for (int i = 0; i < 80; ++i) history[i] = static_cast<uint8_t>(0x80 + i);
  for (int i = 0; i < 64; ++i) table[i] = static_cast<uint8_t>(0x40 + i);
  // 86400 is 0x00015180 and does not fit in 16 bits, so its four bytes 80 51 01 00 also show that
  // the interval is sent at full width.
  std::vector<uint8_t> interval = Le32Of(86400), values;
  // Lays the eight numbers 11 to 18 end to end as 32-bit little-endian values, 32 bytes in all,
  // the form in which they follow the interval in the frame.
  for (uint32_t v = 11; v <= 18; ++v) {
    const auto b = Le32Of(v);
    values.insert(values.end(), b.begin(), b.end());
  }
  const char* ip[5] = {"10.1.2.3", "255.255.0.0", "10.1.0.1", "8.8.4.4", "1.1.1.1"};
  // The five texts above as four bytes each in reading order, 20 bytes together. They fill frame
  // offsets 40 to 59 of the wireless area.
  const std::vector<uint8_t> addresses = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 1, 8, 8, 4, 4, 1, 1, 1, 1};
  // The offsets count from the start of the frame's data. For an area write that includes the two
  // address bytes, so an offset inside the area itself is the listed one minus 2.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    uint8_t command, sub;
    size_t size;
    std::vector<At> at;
  } rows[] = {
      {"SetCalibration",
       [&] { return QvKL3wfCom_SetCalibration(kSerial34A, 0x0102, 0x0304, 0x0506, 0x0708, 2); },
       'R',
       0,
       12,
       {{4, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07}}}},
      {"SetName",
       [&] { return QvKL3wfCom_SetName(kSerial34A, "Logger", "Group", "Ch1", "Ch2", 2); },
       'V',
       1,
       74,
       {{0, Text("Logger")},
        {6, std::vector<uint8_t>(20, 0)},
        {26, Text("Group")},
        {42, Text("Ch1")},
        {58, Text("Ch2")}}},
      {"SetHistory",
       [&] { return QvKL3wfCom_SetHistory(kSerial34A, history, 2); },
       0x61,
       1,
       80,
       {{0, std::vector<uint8_t>(history, history + 80)}}},
      {"SetAutoTransmitTime",
       [&] {
         // The two leading values take one byte each at 2 and 3. The interval follows at 6 and the
         // eight numbers at 10 to 41, each four bytes wide.
         return QvKL3wfCom_SetAutoTransmitTime(kSerial34A, 1, 2, 86400, 11, 12, 13, 14, 15, 16, 17, 18, 2);
       },
       'l',
       0x1B,
       66,
       {{0, Le16Of(0x00C0)}, {2, {1, 2}}, {6, interval}, {10, values}}},
      {"SetAutoSendAddress_3A",
       [&] { return QvKL3wfCom_SetAutoSendAddress_3A(kSerial34A, "host.example", 8080, 77, 2); },
       'l',
       0x1B,
       130,
       {{0, Le16Of(0x0100)}, {2, Text("host.example")}, {126, Le16Of(77)}, {128, Le16Of(8080)}}},
      {"SetProxy",
       [&] { return QvKL3wfCom_SetProxy(kSerial34A, 1, "proxy.example", 3128, 2); },
       'l',
       0x1B,
       130,
       {{0, Le16Of(0x0280)}, {2, Text("proxy.example")}, {128, Le16Of(3128)}}},
      {"SetWirelessLan",
       [&] {
         // Texts are stored with their lengths apart from them: the 5 before "plant" is its
         // length, and the 3 at offset 61 is that of "two", whose characters start at 98. A change
         // to either text here needs its length byte changed as well.
         return QvKL3wfCom_SetWirelessLan(kSerial34A, 2, 1, "plant", 14, 3, "two", "key", 7, ip[0], ip[1],
                                          ip[2], ip[3], ip[4], 9, 2);
       },
       'l',
       0x1B,
       130,
       {{0, Le16Of(0x0300)},
        {2, {1, 5, 'p', 'l', 'a', 'n', 't'}},
        {36, {3, 3, 14, 7}},
        {40, addresses},
        {60, {9, 3}},
        {66, Text("key")},
        {98, Text("two")}}},
      {"SetTimeInfo",
       [&] { return QvKL3wfCom_SetTimeInfo(kSerial34A, -540, 1, -2, 2); },
       'l',
       0x1B,
       8,
       {{0, {0x80, 0x00, 0xE4, 0xFD, 1, 0, 0xFE, 0xFF}}}},
      {"SetDateTime",
       [&] { return QvKL3wfCom_SetDateTime(kSerial34A, 24, 12, 31, 23, 59, 58, 2); },
       0x6F,
       0,
       6,
       {{0, {24, 12, 31, 23, 59, 58}}}},
      {"SetBleEnable", [&] { return QvKL3wfCom_SetBleEnable(kSerial34A, 1, 2); }, 0x3A, 1, 0, {}},
      {"SetButtonLock", [&] { return QvKL3wfCom_SetButtonLock(kSerial34A, 1, 2); }, 0x2C, 1, 0, {}},
      {"SetCertTable",
       [&] { return QvKL3wfCom_SetCertTable(kSerial34A, table, 2); },
       0xCC,
       0,
       66,
       {{0, {7, 0}}, {2, std::vector<uint8_t>(table, table + 64)}}},
      {"SetSntpInfo",
       [&] { return QvKL3wfCom_SetSntpInfo(kSerial34A, 1, "ntp.example", 2); },
       'l',
       0x1B,
       66,
       {{0, Le16Of(0x0180)}, {2, {1, 0}}, {4, Text("ntp.example")}}},
      {"InitBleInfo",
       [&] { return QvKL3wfCom_InitBleInfo(kSerial34A, 2); },
       'l',
       0x1B,
       12,
       {{0, {0x86, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}}}},
      {"SetRecTblRecStart_3A",
       [&] {
         // The frame order differs from the argument order. The last argument, 0x090A0B0C, follows
         // directly on the second, 0x03040506, at offset 22, and the sixth argument at offset 40
         // comes before the fifth, 0x80, at 41.
         return QvKL3wfCom_SetRecTblRecStart_3A(kSerial34A, 0x0102, 0x03040506, 99, 0x07, 0x80, 1, 0x090A0B0C,
                                                2);
       },
       '=',
       0,
       64,
       {{0, {0x02, 0x01, 0, 0x07}}, {18, {0x06, 0x05, 0x04, 0x03, 0x0C, 0x0B, 0x0A, 0x09}}, {40, {1, 0x80}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    L().ClearRequests();
    ASSERT_GE(row.call(), 0);
    quorvel::sim::WifiRequest sent;
    // Picks out the frame under test, because a settings write is surrounded by the session frames
    // and possibly a page read. If the command occurs more than once, the last one is used.
    for (const auto& r : L().Requests())
      if (r.command == row.command) sent = r;
    ASSERT_EQ(sent.command, row.command);
    EXPECT_EQ(sent.sub, row.sub);
    // Fatal, so that the byte comparison below works only on data of the full expected length.
    ASSERT_EQ(sent.params.size(), row.size);
    ExpectAt(sent.params, row.at);
  }
}

// Goes through the setter and getter pairs on one logger, and looks into the logger's own memory
// where a matching pair alone would not prove how the value is stored.
TEST_F(BridgeSettings, WhatIsWrittenReadsBack) {
  int16_t v[6];
  uint8_t enable = 0, f[5];
  ASSERT_EQ(QvKL3wfCom_SetLimit_3A(kSerial34A, 300, -50, -1, 800, 100, 9, 0x1B, 1, 0, 1, 0, 0, 2), 0);
  const auto limits = L().Limits();
  EXPECT_EQ(limits[0], 0x24);  // F1 ... F5 = 1, 0, 1, 0, 0
  // The third limit, -1, takes exactly two bytes. The two after it must stay zero; a value written
  // as 32 bits would have spread its sign into them.
  EXPECT_EQ(std::vector<uint8_t>(limits.begin() + 2, limits.begin() + 6),
            (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
  ASSERT_EQ(QvKL3wfCom_GetLimit_3A(kSerial34A, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &enable, &f[0],
                                   &f[1], &f[2], &f[3], &f[4], 2),
            0);
  EXPECT_EQ(std::vector<int16_t>(v, v + 6), std::vector<int16_t>({300, -50, -1, 800, 100, 9}));
  EXPECT_EQ(enable, 0x1B);
  EXPECT_EQ(std::vector<uint8_t>(f, f + 5), std::vector<uint8_t>({1, 0, 1, 0, 0}));

  int16_t c[4];
  ASSERT_EQ(QvKL3wfCom_SetCalibration(kSerial34A, 1001, -2, 999, 3, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetCalibration(kSerial34A, &c[0], &c[1], &c[2], &c[3], 2), 0);
  EXPECT_EQ(std::vector<int16_t>(c, c + 4), std::vector<int16_t>({1001, -2, 999, 3}));

  // Names: UTF-8 in the logger, the legacy code page at the exports; a null
  // text leaves its field zero; the logger name has 26 bytes.
  ASSERT_EQ(QvKL3wfCom_SetName(kSerial34A,
                               "Gew\xE4"
                               "chshaus Nord-West 12",
                               nullptr, "T",
                               "\xB0"
                               "C",
                               2),
            0);
  const auto names = L().Names();
  // The code page byte E4 becomes the two bytes C3 A4, so the 24 characters take 25 bytes and just
  // leave room for a terminator in the 26-byte field. The literals are split because the "c" after
  // the escape is itself a hex digit and would be read as part of it.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(names.data())),
            "Gew\xC3\xA4"
            "chshaus Nord-West 12");
  // Byte 26 is the first of the group name, which was passed as null. A logger name running over
  // its field would show here too.
  EXPECT_EQ(names[26], 0);
  char n[4][32] = {};
  ASSERT_EQ(QvKL3wfCom_GetName(kSerial34A, n[0], n[1], n[2], n[3], 2), 0);
  EXPECT_EQ(std::string(n[0]),
            "Gew\xE4"
            "chshaus Nord-West 12");
  EXPECT_EQ(std::string(n[3]),
            "\xB0"
            "C");

  uint8_t history[80], back[80];
  // The largest value is 79 * 3 = 237, so nothing wraps and the 80 bytes all differ.
  for (int i = 0; i < 80; ++i) history[i] = static_cast<uint8_t>(i * 3);
  ASSERT_EQ(QvKL3wfCom_SetHistory(kSerial34A, history, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetHistory(kSerial34A, back, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 80), std::vector<uint8_t>(history, history + 80));

  ASSERT_EQ(QvKL3wfCom_SetAutoTransmitTime(kSerial34A, 1, 2, 3600, 11, 12, 13, 14, 15, 16, 17, 18, 2), 0);
  int32_t t[11];
  ASSERT_EQ(QvKL3wfCom_GetAutoTransmitTime(kSerial34A, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7],
                                           &t[8], &t[9], &t[10], 2),
            0);
  EXPECT_EQ(std::vector<int32_t>(t, t + 11),
            std::vector<int32_t>({1, 2, 3600, 11, 12, 13, 14, 15, 16, 17, 18}));

  char address[126] = {};
  int16_t port = 0, second = 0;
  ASSERT_EQ(QvKL3wfCom_SetAutoSendAddress_3A(kSerial34A, "collector.example", 8443, 7, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetAutoSendAddress_3A(kSerial34A, address, &port, &second, 2), 0);
  EXPECT_EQ(std::string(address), "collector.example");
  EXPECT_EQ(port, 8443);
  EXPECT_EQ(second, 7);

  const char* ip[5] = {"192.168.0.10", "255.255.255.0", "192.168.0.1", "8.8.8.8", "0.0.0.0"};
  ASSERT_EQ(QvKL3wfCom_SetWirelessLan(kSerial34A, 3, 1, "field", 14, 3, "second", "key", 7, ip[0], ip[1],
                                      ip[2], ip[3], ip[4], 9, 2),
            0);
  // Set 3 lies on page 4. Byte 59 of the page is offset 61 of the write frame, less the two
  // address bytes.
  EXPECT_EQ(L().Page(4)[59], 6);  // kind 3: the second text's length
  int32_t w[6];
  char ssid[32] = {}, a[5][16] = {};
  ASSERT_EQ(QvKL3wfCom_GetWirelessLan(kSerial34A, 3, &w[0], ssid, &w[1], &w[2], &w[3], &w[4], a[0], a[1],
                                      a[2], a[3], a[4], &w[5], 2),
            0);
  // Six numbers come back although the setter took five beside the set number. The additional 3
  // matches the length of "key"; "second" would have given 6.
  EXPECT_EQ(std::vector<int32_t>(w, w + 6), std::vector<int32_t>({1, 14, 3, 3, 7, 9}));
  EXPECT_EQ(std::string(ssid), "field");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(a[i]), ip[i]);
  uint8_t key[64];
  ASSERT_EQ(QvKL3wfCom_GetWlPassword(kSerial34A, 3, key, 2), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key)), "key");
  // The buffer holds two texts at a fixed distance of 32 bytes, the same spacing they have in the
  // write frame, where they start at 66 and 98.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 32)), "second");

  ASSERT_EQ(QvKL3wfCom_SetProxy(kSerial34A, 2, "proxy.example", 3128, 2), 0);
  // The text field starts at frame offset 2 and the port sits at 128, so the text can take up at
  // most 126 bytes, the size of this buffer.
  char proxy[126] = {};
  ASSERT_EQ(QvKL3wfCom_GetProxy(kSerial34A, 2, proxy, &port, 2), 0);
  EXPECT_EQ(std::string(proxy), "proxy.example");
  EXPECT_EQ(port, 3128);

  int32_t t1 = 0, flag = 0, t2 = 0;
  // Has to come before the first SetTimeInfo of this test, since it checks the value the logger
  // starts with.
  ASSERT_EQ(QvKL3wfCom_GetTimeInfo(kSerial34A, &t1, &flag, &t2, 2), 0);
  EXPECT_EQ(t2, -1);  // the stored FF FF, signed over the bridge
  // -540 is stored in two bytes as E4 FD. The getter has to widen it with its sign; without that
  // it would come back as 64996.
  ASSERT_EQ(QvKL3wfCom_SetTimeInfo(kSerial34A, -540, 0, 60, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetTimeInfo(kSerial34A, &t1, &flag, &t2, 2), 0);
  EXPECT_EQ(std::vector<int32_t>({t1, flag, t2}), std::vector<int32_t>({-540, 0, 60}));

  int32_t on = 0;
  // The server text begins at offset 4 of a 66-byte frame, which leaves 62 bytes for it.
  char server[62] = {};
  ASSERT_EQ(QvKL3wfCom_SetSntpInfo(kSerial34A, 0, "time.example", 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetSntpInfo(kSerial34A, &on, server, 2), 0);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(std::string(server), "time.example");

  // Nothing in this test sets these values. They come from the logger's initial state, and the
  // expected numbers show how the exports convert them, for example 302 / 10 cut down to 30.
  int16_t battery1 = 0, battery2 = 0, count = 0, revision[3];
  ASSERT_EQ(QvKL3wfCom_GetBattery(kSerial34A, &battery1, &battery2, 2), 0);
  EXPECT_EQ(battery1, 30);  // 302 / 10
  EXPECT_EQ(battery2, 3);   // 0x0B & 7
  ASSERT_EQ(QvKL3wfCom_GetRecNum(kSerial34A, &count, 2), 0);
  EXPECT_EQ(count, 1500);  // twice the logger's value of 750
  ASSERT_EQ(QvKL3wfCom_GetRomRevision_3A(kSerial34A, &revision[0], &revision[1], &revision[2], 2), 0);
  EXPECT_EQ(std::vector<int16_t>(revision, revision + 3), std::vector<int16_t>({105, 210, 300}));
}

TEST_F(BridgeSettings, ASessionEndsAndThePortClosesAlsoWhenItsPageReadFails) {
  // 'm' is 0x6d, the page read, so the session is already open when the refusal arrives. The
  // export must skip the write, still send the close, and return the error of the read instead of
  // the result of the close.
  L().InjectFault(Fault::Status, 'm', 0x0F);
  EXPECT_EQ(QvKL3wfCom_SetAutoTransmitTime(kSerial34A, 1, 2, 60, 0, 0, 0, 0, 0, 0, 0, 0, 2),
            QVKL3WF_ACK_COMMAND_REF);
  EXPECT_EQ(Frames(L()), (std::vector<std::string>{"50/1b:0", "6d/00:0*", "50/00:0*"}));
  EXPECT_FALSE(L().SessionOpen());
  // A page too short for the fields written back: nothing is written.
  L().ClearRequests();
  // The area to be changed starts at 0xC0. A page cut to 0xC0 bytes therefore ends exactly before
  // it and holds none of the bytes that the setter would have to write back.
  L().InjectFault(Fault::Cut, 'm', 0xC0);
  EXPECT_EQ(QvKL3wfCom_SetAutoTransmitTime(kSerial34A, 1, 2, 60, 0, 0, 0, 0, 0, 0, 0, 0, 2),
            QVKL3WF_INVALID_DATA_ERR);
  EXPECT_EQ(Frames(L()), (std::vector<std::string>{"50/1b:0", "6d/00:0*", "50/00:0*"}));
  // A failed start sends nothing more.
  L().ClearRequests();
  L().InjectFault(Fault::Status, 'P', 0x15);
  EXPECT_EQ(QvKL3wfCom_SetTimeInfo(kSerial34A, 1, 0, 2, 2), QVKL3WF_BRIDGE_NAK);
  // No closing frame is expected, because the session never came into being. The same call
  // succeeds right after this, so an injected fault is used up by one exchange.
  EXPECT_EQ(Frames(L()), (std::vector<std::string>{"50/1b:0"}));
  // The next export opens the port as usual.
  EXPECT_EQ(QvKL3wfCom_SetTimeInfo(kSerial34A, 1, 0, 2, 2), 0);
  EXPECT_EQ(a34->Opens(), a34->Closes());
}

TEST_F(BridgeSettings, ReadersTakeRepliesWithoutDataAndShortRepliesAsAnswers) {
  // A frame reader whose reply carries no data answers 0 and leaves its
  // outputs as they were; a page reader answers 0 from a zero page.
  int16_t s[6] = {9, 9, 9, 9, 9, 9};
  uint8_t u[6] = {9, 9, 9, 9, 9, 9};
  char names[4][32] = {"x", "x", "x", "x"};
  uint8_t table[128];
  // The filler makes an untouched buffer distinguishable from one overwritten with zeros, which is
  // the difference between the two kinds of empty answer tested here.
  std::memset(table, 0x77, sizeof table);
  // 2040 bytes are two halves of 1020, one for each of the two log frames.
  std::vector<uint8_t> log(2040, 0xEE);
  // The command names the exchange whose reply is cut to nothing, which must be one that the call
  // really sends; otherwise the fault would stay pending and hit a later call.
  struct Case {
    const char* what;
    uint8_t command;
    std::function<int32_t()> call;
  };
  const Case frames[] = {
      {"GetLimit_3A", 0x36,
       [&] {
         return QvKL3wfCom_GetLimit_3A(kSerial34A, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], u, u + 1, u + 2,
                                       u + 3, u + 4, u + 5, 2);
       }},
      {"GetName", 'V',
       [&] { return QvKL3wfCom_GetName(kSerial34A, names[0], names[1], names[2], names[3], 2); }},
      {"GetCalibration", 'S',
       [&] { return QvKL3wfCom_GetCalibration(kSerial34A, &s[0], &s[1], &s[2], &s[3], 2); }},
      {"GetCurrent", 0x33, [&] { return QvKL3wfCom_GetCurrent(kSerial34A, &s[0], &s[1], 2); }},
      {"GetRecTbl_3A, current table", 'U', [&] { return QvKL3wfCom_GetRecTbl_3A(kSerial34A, table, 0, 2); }},
      {"GetRecTbl_3A, recorded table", 0x40,
       [&] { return QvKL3wfCom_GetRecTbl_3A(kSerial34A, table, 1, 2); }},
      {"GetLog, first half", 0x6B, [&] { return QvKL3wfCom_GetLog(kSerial34A, log.data(), 2); }},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.what);
    // The reply itself still succeeds and only its data is gone, so the exports answer 0 and not
    // an error. GetLog is checked here for its result alone; its buffer is looked at further down.
    L().InjectFault(Fault::Cut, c.command, 0);
    EXPECT_EQ(c.call(), 0);
  }
  // The limits, calibration and current readers all had this array as their output, so one check
  // after the loop covers the three of them.
  EXPECT_EQ(std::vector<int16_t>(s, s + 6), std::vector<int16_t>(6, 9));
  EXPECT_EQ(std::vector<uint8_t>(u, u + 6), std::vector<uint8_t>(6, 9));
  EXPECT_EQ(std::string(names[0]), "x");
  EXPECT_EQ(table[0], 0x77);
  EXPECT_EQ(table[127], 0x77);

  uint32_t code = 5;
  L().InjectFault(Fault::Cut, 'm', 0);
  EXPECT_EQ(QvKL3wfCom_GetRegiCode(kSerial34A, &code, 2), 0);
  // The 5 set beforehand is replaced, unlike the outputs above: a page reader does store a value
  // when the page comes back empty.
  EXPECT_EQ(code, 0u);

  // A short reply fills the outputs from its bytes and zeros after them:
  // ten bytes of limit data reach the channel 1 limits, not those of
  // channel 2.
  ASSERT_EQ(QvKL3wfCom_SetLimit_3A(kSerial34A, 300, -50, 7, 800, 100, 9, 0x1B, 1, 1, 1, 1, 1, 2), 0);
  // Ten bytes end after the first argument's limit at offset 8. The sixth starts at 10, the fifth
  // at 14 and the fourth at 16, so these three are read as zero although 9, 100 and 800 were just
  // written.
  L().InjectFault(Fault::Cut, 0x36, 10);
  ASSERT_EQ(QvKL3wfCom_GetLimit_3A(kSerial34A, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], u, u + 1, u + 2,
                                   u + 3, u + 4, u + 5, 2),
            0);
  EXPECT_EQ(std::vector<int16_t>(s, s + 6), std::vector<int16_t>({300, -50, 7, 0, 0, 0}));
  // The enable byte is at offset 1 and therefore still part of the shortened reply.
  EXPECT_EQ(u[0], 0x1B);

  // A current table of 100 bytes: those bytes and 28 zeros.
  uint8_t full[128];
  // Read whole first, to have the logger's own table to compare the shortened one with.
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerial34A, full, 0, 2), 0);
  L().InjectFault(Fault::Cut, 'U', 100);
  std::memset(table, 0x77, sizeof table);
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerial34A, table, 0, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(table, table + 100), std::vector<uint8_t>(full, full + 100));
  EXPECT_EQ(std::vector<uint8_t>(table + 100, table + 128), std::vector<uint8_t>(28, 0));

  // A name block cut inside the group name: the logger name whole, the rest empty.
  L().InjectFault(Fault::Cut, 'V', 26);
  ASSERT_EQ(QvKL3wfCom_GetName(kSerial34A, names[0], names[1], names[2], names[3], 2), 0);
  EXPECT_EQ(std::string(names[0]), "Keller Ost");
  // The 26 bytes are used up by the logger name. The "x" left from the start is overwritten with
  // an empty text, whereas a reply with no data at all left it standing.
  EXPECT_EQ(std::string(names[1]), "");

  // A log whose first half comes without data ends there: the second half
  // is never asked for, and the whole log is zero.
  std::fill(log.begin(), log.end(), 0xEE);
  L().ClearRequests();
  L().InjectFault(Fault::Cut, 0x6B, 0);
  ASSERT_EQ(QvKL3wfCom_GetLog(kSerial34A, log.data(), 2), 0);
  EXPECT_EQ(Frames(L()), std::vector<std::string>{"6b/00:0"});
  EXPECT_EQ(log, std::vector<uint8_t>(log.size(), 0));

  // The log's second half without data: its place stays zero, not an earlier read's.
  std::fill(log.begin(), log.end(), 0xEE);
  L().ClearRequests();
  // Faults for the same command are used in the order they were injected. The first lets the first
  // half through as usual, as the data at log[0] shows, and is only there so that the cut falls on
  // the second half.
  L().InjectFault(Fault::Status, 0x6B, 0x06);
  L().InjectFault(Fault::Cut, 0x6B, 0);
  ASSERT_EQ(QvKL3wfCom_GetLog(kSerial34A, log.data(), 2), 0);
  EXPECT_EQ(Frames(L()), (std::vector<std::string>{"6b/00:0", "6b/01:0"}));
  EXPECT_EQ(log[0], 'A');
  // 1019 is the last byte of the first half. The pattern repeats every 26 letters and 1019 % 26 is
  // 5, so an 'F' is expected.
  EXPECT_EQ(log[1019], 'A' + 1019 % 26);
  EXPECT_EQ(log[1020], 0);
  EXPECT_EQ(log[2039], 0);
  EXPECT_EQ(a34->Opens(), a34->Closes());
}

TEST_F(BridgeSettings, AccessPointTextUpToItsEndMark) {
  const std::string list = "SSID:alfa,RSSI:-40\r\nSSID:beta,RSSI:-70\r\n";
  // The chunk of 20 in the second case depends on this length: two replies carry the list, 20
  // bytes a line, and the third begins with the mark.
  ASSERT_EQ(list.size(), 40u);
  // The chunk is how much text the logger puts in one reply, and the size is what the export is
  // told about its buffer. Reading ends at the mark, at an empty reply or after ten replies: 1024
  // bytes without a mark cost a second, empty reply, and of 200 bytes in chunks of 16 only 160 are
  // fetched.
  struct Case {
    const char* what;
    std::string text;
    size_t chunk;
    int32_t size;
    int32_t expected;
    std::string copied;
    size_t frames;
  } cases[] = {
      {"mark at byte 40 of the first reply", list + "No.Of AP Found:2\r\n", 1024, 1024, 0, list, 1},
      {"over three replies, the mark opening the third", list + "No.Of AP Found:2\r\n", 20, 1024, 0, list, 3},
      {"buffer smaller than the first reply", list + "No.Of AP Found:2\r\n", 1024, 20, QVKL3WF_BUFARIA_ERR,
       "", 1},
      {"a full reply without a terminator, no mark", std::string(1024, 'Q'), 1024, 4096, 0,
       std::string(1024, 'Q'), 2},
      {"ten replies without the mark", std::string(200, 'R'), 16, 4096, 0, std::string(160, 'R'), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(QvKL3wfCom_StartApScan(kSerial34A, 2), 0);
    L().SetApText(c.text, c.chunk);
    // Takes the frame of StartApScan out of the count, which is meant for GetAPInfo alone.
    L().ClearRequests();
    // The eight zero bytes lie beyond the size given to the export, so the text has an end to be
    // found even if it fills the stated size.
    std::vector<char> buffer(static_cast<size_t>(c.size) + 8, 0);
    EXPECT_EQ(QvKL3wfCom_GetAPInfo(kSerial34A, buffer.data(), c.size, 2), c.expected);
    // For the buffer that is too small this must be empty: the export copies nothing rather than a
    // part of the list.
    EXPECT_EQ(std::string(buffer.data(), strnlen(buffer.data(), buffer.size())), c.copied);
    EXPECT_EQ(L().Requests().size(), c.frames);
  }
}

TEST_F(BridgeSettings, CertificatesGoInNumberedChunks) {
  // A frame carries up to 1024 bytes behind its 6-byte header, with sub-command 2 on the last
  // chunk and 0 on those before. An exact multiple gets no empty chunk at the end: 2048 bytes are
  // two full frames. That is also the largest size accepted, and a size of 0 succeeds without
  // sending anything.
  struct Case {
    int32_t size;
    int32_t expected;
    std::vector<std::string> frames;
  } cases[] = {
      {1024, 0, {"ca/02:1030"}},
      {1500, 0, {"ca/00:1030", "ca/02:482"}},
      {2048, 0, {"ca/00:1030", "ca/02:1030"}},
      {0, 0, {}},
      {2049, QVKL3WF_ARGUMENT_ERR, {}},
      {-1, QVKL3WF_ARGUMENT_ERR, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // At least one byte, because a negative size cast to size_t would ask for an enormous vector.
    std::vector<uint8_t> certificate(static_cast<size_t>(std::max(c.size, 1)));
    for (size_t i = 0; i < certificate.size(); ++i) certificate[i] = static_cast<uint8_t>(i * 7);
    L().ClearRequests();
    const int32_t opens = a34->Opens();
    EXPECT_EQ(QvKL3wfCom_SetCertificate(kSerial34A, certificate.data(), c.size, 2), c.expected);
    EXPECT_EQ(Frames(L()), c.frames);
    if (c.expected != 0) {
      EXPECT_EQ(a34->Opens(), opens);  // refused before the port is opened
    }
    // Size 0 is left out because the vector then holds one byte that was never uploaded, and there
    // are no frames to look at.
    if (c.size > 0 && c.expected == 0) {
      EXPECT_EQ(L().Certificate(), certificate);  // the logger took the chunks in order
      const auto requests = L().Requests();
      for (size_t i = 0; i < requests.size(); ++i) {
        // The header is three little-endian words: 7, the chunk number counted from 0, and the
        // size of the whole certificate. Both chunks of the 1500-byte upload thus carry 1500 and
        // not their own length.
        EXPECT_EQ(quorvel::Le16(requests[i].params.data()), 7);
        EXPECT_EQ(quorvel::Le16(requests[i].params.data() + 2), i);
        EXPECT_EQ(quorvel::Le16(requests[i].params.data() + 4), c.size);
      }
    }
  }
  // A refused chunk waits 300 ms and ends the upload with the chunks before it sent.
  L().InjectFault(Fault::Status, 0xCA, 0x15);
  const int64_t before = quorvel::platform::VirtualMillis();
  std::vector<uint8_t> two(1500, 1);
  EXPECT_EQ(QvKL3wfCom_SetCertificate(kSerial34A, two.data(), 1500, 2), QVKL3WF_BRIDGE_NAK);
  // Measured on the platform layer's virtual clock, and as a lower bound, so that other steps may
  // add time of their own.
  EXPECT_GE(quorvel::platform::VirtualMillis() - before, 300);

  uint8_t table[64] = {0x11, 0x22}, back[64] = {};
  // Starts at neither 0 nor 1, so the first check proves that the export stored a result.
  uint8_t valid = 9;
  // Deleting first puts the logger in a known state without a table, whatever it started with.
  // Only then does the change from 0 to 1 after SetCertTable mean something.
  ASSERT_EQ(QvKL3wfCom_DeleteCertTable(kSerial34A, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), 0);
  EXPECT_EQ(valid, 0);
  ASSERT_EQ(QvKL3wfCom_SetCertTable(kSerial34A, table, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(back[1], 0x22);
  // The first exchange failing: valid stays 0, the table untouched.
  std::fill(std::begin(back), std::end(back), 0xAB);
  L().InjectFault(Fault::Status, 0xCB, 0x0F);
  EXPECT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), QVKL3WF_ACK_COMMAND_REF);
  // The previous read left 1 here, so the export must clear it even though its very first exchange
  // is refused.
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(back[0], 0xAB);
  // A validity text that fills the whole reply is searched inside it.
  L().InjectFault(Fault::Long, 0xCE, 200);
  EXPECT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), 0);
  EXPECT_EQ(valid, 1);
  // A second reply without data: 0, the table as it was and valid 0; a
  // short table is the caller's with zeros after its bytes.
  std::fill(std::begin(back), std::end(back), 0xAB);
  L().InjectFault(Fault::Cut, 0xCE, 0);
  EXPECT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), 0);
  EXPECT_EQ(valid, 0);
  // The first reply did bring a table, but the caller's buffer is filled only once the second
  // reply has data as well.
  EXPECT_EQ(back[0], 0xAB);
  L().InjectFault(Fault::Cut, 0xCB, 2);
  EXPECT_EQ(QvKL3wfCom_GetCertTable(kSerial34A, back, &valid, 2), 0);
  EXPECT_EQ(valid, 1);
  EXPECT_EQ(back[0], 0x11);
  EXPECT_EQ(back[1], 0x22);
  // The buffer held 0xAB before, so these zeros were written by the export and are not left over.
  EXPECT_EQ(std::vector<uint8_t>(back + 2, back + 64), std::vector<uint8_t>(62, 0));
}

TEST_F(BridgeSettings, TimersTravelInBcd) {
  // The data is the on flag, a constant 2, then second, minute, hour and a zero. BCD puts each
  // decimal digit in its own half byte, so 59 travels as 0x59 and not as 0x3B. The second case
  // shows that any on value other than 0 is sent as 1, and with timer 2 that the timer number is
  // not in the data.
  struct Case {
    int32_t timer, on, hour, minute, second;
    std::vector<uint8_t> data;
  } cases[] = {
      {1, 1, 23, 59, 5, {1, 2, 0x05, 0x59, 0x23, 0}},
      {2, 7, 0, 0, 0, {1, 2, 0, 0, 0, 0}},
      {1, 0, 9, 10, 58, {0, 2, 0x58, 0x10, 0x09, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hour);
    L().ClearRequests();
    ASSERT_EQ(QvKL3wfCom_SetMaxMinClearTimer(kSerial34A, c.timer, c.on, c.hour, c.minute, c.second, 2), 0);
    EXPECT_EQ(L().Requests().back().params, c.data);
    // -1 is not a valid result for any of the four, so an output that is left unset cannot pass.
    int32_t on = -1, hour = -1, minute = -1, second = -1;
    ASSERT_EQ(QvKL3wfCom_GetMaxMinClearTimer(kSerial34A, c.timer, &on, &hour, &minute, &second, 2), 0);
    // The on value returns as 0 or 1, so the 7 of the second case is expected back as 1.
    EXPECT_EQ(std::vector<int32_t>({on, hour, minute, second}),
              std::vector<int32_t>({c.on != 0 ? 1 : 0, c.hour, c.minute, c.second}));
  }
  // Each entry is timer, hour, minute and second with exactly one of them out of range: timer 3,
  // hour 24, minute 60 and second -1. They are the nearest values outside the limits, so they also
  // pin down where the limits lie.
  for (const auto& bad :
       std::vector<std::vector<int32_t>>{{3, 0, 0, 0}, {1, 24, 0, 0}, {1, 0, 60, 0}, {1, 0, 0, -1}})
    EXPECT_EQ(QvKL3wfCom_SetMaxMinClearTimer(kSerial34A, bad[0], 1, bad[1], bad[2], bad[3], 2),
              QVKL3WF_ARGUMENT_ERR);
}

TEST_F(BridgeSettings, ModelAndArgumentChecksComeFirst) {
  int32_t i32 = 0;
  uint8_t u8 = 0;
  // The results are plain numbers, so every call has been made, in list order, by the time the
  // array is built; the loop below only compares.
  struct Rule {
    const char* what;
    int32_t got, expected;
  } rules[] = {
      {"GetRomRevision for model 30", QvKL3wfCom_GetRomRevision(kSerial38A, &u8, 2), QVKL3WF_MODEL_ERR},
      {"GetRomRevision_3A serial 0", QvKL3wfCom_GetRomRevision_3A(0, nullptr, nullptr, nullptr, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"SetButtonLock 2", QvKL3wfCom_SetButtonLock(kSerial34A, 2, 2), QVKL3WF_ARGUMENT_ERR},
      {"StartApScan for model 9", QvKL3wfCom_StartApScan(kSerialWf, 2), QVKL3WF_MODEL_ERR},
      {"SetSntpInfo on 2", QvKL3wfCom_SetSntpInfo(kSerial34A, 2, "x", 2), QVKL3WF_ARGUMENT_ERR},
      {"GetBatteryAlarm for model 29", QvKL3wfCom_GetBatteryAlarm(kSerial34A, &i32, 2), QVKL3WF_MODEL_ERR},
      {"SetAutoSendAddress_3A null", QvKL3wfCom_SetAutoSendAddress_3A(kSerial34A, nullptr, 0, 0, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"SetWirelessLan_WithoutPw for model 29",
       QvKL3wfCom_SetWirelessLan_WithoutPw(kSerial34A, 1, 0, "n", 0, 0, 0, 0, "1.1.1.1", "1.1.1.1", "1.1.1.1",
                                           "1.1.1.1", "1.1.1.1", 0, 2),
       QVKL3WF_MODEL_ERR},
  };
  for (const auto& r : rules) EXPECT_EQ(r.got, r.expected) << r.what;
  // The request log is not cleared in this test, so it being empty shows that none of the refused
  // calls for this logger got as far as sending a frame.
  EXPECT_TRUE(L().Requests().empty());
}

}  // namespace
}  // namespace wifitest
