// The settings exports over vendor USB: what each sends (compared with the
// protocol's request tables), what is written reads back, the
// protocol pauses, the argument rules and the trace without key blocks.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/QvKL3wfCom/tests/BridgeFixture.h"
#include "lib/QvKL3wfCom/tests/ByteLayouts.h"
#include "platform/Folders.h"
#include "platform/TraceSink.h"

namespace wifitest {
namespace {

// The namespace-scope constant makes the registration run during static initialisation, before
// main starts the tests. GoogleTest takes ownership of the environment object, so nothing here may
// delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

// One request as "c" or, for block requests, "c:aaaa" with the block address.
std::vector<std::string> Transcript(const WifiVendorLogger& logger) {
  // Block commands 'm' and 'l' carry a 16-bit little-endian address at parameter bytes 4 and 5,
  // while 'R' and 'S' carry a single byte position at 4. Parameter bytes 80 03 therefore print as
  // "m:0380". A printable command stands alone, and one outside the printable range becomes
  // hexadecimal, as in "0xC4".
  std::vector<std::string> out;
  for (const auto& r : logger.Requests()) {
    char text[16];
    if (r.command == 'm' || r.command == 'l')
      std::snprintf(text, sizeof text, "%c:%04x", r.command, quorvel::Le16(r.params.data() + 4));
    else if (r.command == 'R' || r.command == 'S')
      std::snprintf(text, sizeof text, "%c:%02x", r.command, r.params[4]);
    else
      std::snprintf(text, sizeof text, r.command >= 0x20 && r.command < 0x7F ? "%c" : "0x%02X", r.command);
    out.push_back(text);
  }
  return out;
}

// Builds the expected transcript of n evenly spaced block reads, in the format Transcript uses.
// Reads(12, 0xC00, 64) runs from "m:0c00" to "m:0ec0", since 0xC00 + 11 * 64 = 0xEC0.
std::vector<std::string> Reads(int n, int first, int step) {
  std::vector<std::string> out;
  char text[16];
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "m:%04x", first + step * i);
    out.push_back(text);
  }
  return out;
}

class VendorSettings : public VendorFixture {
 protected:
  // Pauses are compared for equality, not within a tolerance, so the tests need this virtual
  // clock; time spent running the code on a real clock would upset the differences.
  int64_t Clock() const { return quorvel::platform::VirtualMillis(); }
};

// Each export, the requests it sends (from the protocol's request tables)
// and the pauses it makes.
TEST_F(VendorSettings, EachExportSendsItsProtocolRequestsWithItsPauses) {
  // The lambdas below capture these buffers by reference, so all rows share them and a getter's
  // output stays in place for later rows. The sizes follow the largest user: GetLog fills 12 * 64
  // = 768 bytes of b.
  int16_t s[8];
  uint8_t b[800];
  char t[8][130] = {};
  int32_t n[12];
  uint32_t u = 0;
  const char* const ip = "10.0.0.1";
  // The call is stored, not made, so that each one runs inside the loop between the clearing of
  // the log and the comparisons. In most rows a block read accounts for 100 ms and a block write
  // for 120: SetLimit takes 100 + 120 = 220 and SetProxy 2 * 120 = 240. SetWirelessLan takes 440
  // where that sum gives 340, so take a new row's pause from the protocol, not from its request
  // count.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    std::vector<std::string> requests;
    int64_t pauses;  // milliseconds on the protocol clock
  } rows[] = {
      {"StartRec", [&] { return QvKL3wfCom_StartRec(kSerialWf, 2); }, {"0"}, 100},
      {"ReservStartRec", [&] { return QvKL3wfCom_ReservStartRec(kSerialWf, 0x01020304, 2); }, {"1"}, 100},
      {"RecStop", [&] { return QvKL3wfCom_RecStop(kSerialWf, 2); }, {"2"}, 100},
      {"GetCurrent", [&] { return QvKL3wfCom_GetCurrent(kSerialWf, &s[0], &s[1], 2); }, {"3"}, 100},
      {"GetRecNum", [&] { return QvKL3wfCom_GetRecNum(kSerialWf, &s[0], 2); }, {"4"}, 100},
      {"GetMacCode", [&] { return QvKL3wfCom_GetMacCode(kSerialWf, &s[0], 2); }, {"5"}, 100},
      {"SetUnit", [&] { return QvKL3wfCom_SetUnit(kSerialWf, 2, 2); }, {"7"}, 100},
      {"SetDsp", [&] { return QvKL3wfCom_SetDsp(kSerialWf, 1, 2); }, {"8"}, 100},
      {"GetBattery", [&] { return QvKL3wfCom_GetBattery(kSerialWf, &s[0], &s[1], 2); }, {"9"}, 100},
      {"GetRomRevision", [&] { return QvKL3wfCom_GetRomRevision(kSerialWf, b, 2); }, {"r"}, 100},
      {"SetLimit",
       [&] { return QvKL3wfCom_SetLimit(kSerialWf, 1, 2, 3, 4, 5, 6, 0x0F, 2); },
       {"m:0380", "l:0380"},
       220},
      {"GetLimit",
       [&] { return QvKL3wfCom_GetLimit(kSerialWf, &s[0], &s[1], &s[2], &s[3], &s[4], &s[5], b, 2); },
       {"m:0380"},
       100},
      {"SetCalibration",
       [&] { return QvKL3wfCom_SetCalibration(kSerialWf, 1, 2, 3, 4, 2); },
       {"P", "R:22", "P", "R:23", "P", "R:24", "P", "R:25", "P", "R:26", "P", "R:27", "P", "R:28", "P",
        "R:29"},
       800},
      {"GetCalibration",
       [&] { return QvKL3wfCom_GetCalibration(kSerialWf, &s[0], &s[1], &s[2], &s[3], 2); },
       {"U"},
       100},
      {"SetName", [&] { return QvKL3wfCom_SetName(kSerialWf, "a", "b", "c", "d", 2); }, {"V"}, 20},
      {"GetName", [&] { return QvKL3wfCom_GetName(kSerialWf, t[0], t[1], t[2], t[3], 2); }, {"W"}, 100},
      {"SetHistory", [&] { return QvKL3wfCom_SetHistory(kSerialWf, b, 2); }, {"a"}, 600},
      {"GetHistory", [&] { return QvKL3wfCom_GetHistory(kSerialWf, b, 2); }, {"`"}, 100},
      {"SetAutoTransmitTime",
       [&] { return QvKL3wfCom_SetAutoTransmitTime(kSerialWf, 1, 2, 600, 1, 2, 3, 4, 5, 6, 7, 8, 2); },
       {"m:00c0", "l:00c0"},
       220},
      {"GetAutoTransmitTime",
       [&] {
         // The eleven outputs take n[0] to n[10], which sets the least size of n.
         return QvKL3wfCom_GetAutoTransmitTime(kSerialWf, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6],
                                               &n[7], &n[8], &n[9], &n[10], 2);
       },
       {"m:00c0"},
       100},
      {"SetAutoSendAddress",
       [&] { return QvKL3wfCom_SetAutoSendAddress(kSerialWf, "host.example", 8080, 2); },
       {"l:0300", "l:0340"},
       240},
      {"GetAutoSendAddress",
       [&] { return QvKL3wfCom_GetAutoSendAddress(kSerialWf, t[0], &s[0], 2); },
       {"m:0300", "m:0340"},
       200},
      {"SetWirelessLan set 2",
       [&] {
         // Set 2 lives at 0x0200, with its key block 0x40 further on; sets are 0x80 apart,
         // starting from 0x0180 for set 1. The settings block is read before it is written,
         // whereas the key block is written without a read.
         return QvKL3wfCom_SetWirelessLan(kSerialWf, 2, 1, "net", 3, 2, "", "key", 4, ip, ip, ip, ip, ip, 5,
                                          2);
       },
       {"m:0200", "l:0200", "l:0240"},
       440},
      {"SetWirelessLan_WithoutPw",
       [&] {
         // This variant takes the key length 8 as a number in place of key texts, so only the
         // settings block of set 1 is read and written and the key block at 0x01C0 gets no
         // request.
         return QvKL3wfCom_SetWirelessLan_WithoutPw(kSerialWf, 1, 1, "net", 3, 2, 8, 4, ip, ip, ip, ip, ip, 5,
                                                    2);
       },
       {"m:0180", "l:0180"},
       220},
      {"GetWirelessLan set 3",
       [&] {
         // Only the settings block is fetched here. The key comes from its own export,
         // GetWlPassword, which for set 3 reads 0x02C0.
         return QvKL3wfCom_GetWirelessLan(kSerialWf, 3, &n[0], t[0], &n[1], &n[2], &n[3], &n[4], t[1], t[2],
                                          t[3], t[4], t[5], &n[5], 2);
       },
       {"m:0280"},
       100},
      {"GetWlPassword set 3", [&] { return QvKL3wfCom_GetWlPassword(kSerialWf, 3, b, 2); }, {"m:02c0"}, 100},
      {"Set3nwLanSettings",
       [&] { return QvKL3wfCom_Set3nwLanSettings(kSerialWf, 4, ip, ip, ip, ip, ip, 5, 2); },
       {"m:0180", "l:0180"},
       220},
      {"Get3nwLanSettings",
       [&] { return QvKL3wfCom_Get3nwLanSettings(kSerialWf, &n[0], t[1], t[2], t[3], t[4], t[5], &n[1], 2); },
       {"m:0180"},
       100},
      {"SetProxy set 2",
       [&] { return QvKL3wfCom_SetProxy(kSerialWf, 2, "proxy.example", 3128, 2); },
       {"l:0440", "l:0480"},
       240},
      {"GetProxy set 7 (set 3)",
       [&] { return QvKL3wfCom_GetProxy(kSerialWf, 7, t[0], &s[0], 2); },
       {"m:04c0", "m:0500"},
       200},
      {"SetTimeInfo",
       [&] { return QvKL3wfCom_SetTimeInfo(kSerialWf, -540, 1, 60, 2); },
       {"m:0080", "l:0080"},
       220},
      {"GetTimeInfo",
       [&] { return QvKL3wfCom_GetTimeInfo(kSerialWf, &n[0], &n[1], &n[2], 2); },
       {"m:0080"},
       100},
      {"SetDateTime", [&] { return QvKL3wfCom_SetDateTime(kSerialWf, 26, 12, 24, 18, 0, 0, 2); }, {"o"}, 100},
      {"GetRegiCode", [&] { return QvKL3wfCom_GetRegiCode(kSerialWf, &u, 2); }, {"m:0000"}, 100},
      {"GetMacAddr", [&] { return QvKL3wfCom_GetMacAddr(kSerialWf, b, 2); }, {"n"}, 100},
      {"GetLog", [&] { return QvKL3wfCom_GetLog(kSerialWf, b, 2); }, Reads(12, 0xC00, 64), 1200},
      {"SetBatteryAlarm",
       [&] { return QvKL3wfCom_SetBatteryAlarm(kSerialWf, 1, 2); },
       {"m:0380", "l:0380"},
       220},
      {"GetBatteryAlarm", [&] { return QvKL3wfCom_GetBatteryAlarm(kSerialWf, &n[0], 2); }, {"m:0380"}, 100},
      {"SetBleEnable", [&] { return QvKL3wfCom_SetBleEnable(kSerialWf, 1, 2); }, {":"}, 100},
      {"GetBleSettings", [&] { return QvKL3wfCom_GetBleSettings(kSerialWf, &n[0], b, 2); }, {";"}, 100},
      {"InitDevSettings", [&] { return QvKL3wfCom_InitDevSettings(kSerialWf, 2); }, {"p", "0xC4", "q"}, 300},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The log accumulates across calls, so without this the transcript would still hold the
    // previous row's requests.
    wf->ClearRequests();
    const int64_t before = Clock();
    EXPECT_EQ(row.call(), 0);
    EXPECT_EQ(Transcript(*wf), row.requests);
    EXPECT_EQ(Clock() - before, row.pauses);
    // Each export opens and closes the device by itself; a handle left open after a call shows up
    // here, in the row that left it.
    EXPECT_FALSE(wf->IsOpen());
  }
}

TEST_F(VendorSettings, SettersSendTheLayoutsOfTheirBlocksAndRequests) {
  // Each setter with distinctive values; the block it wrote ('l' at the
  // block's address, the block as data packet) or the request it sent, at
  // the places the block and request tables give (in a request's
  // parameters, counted from request byte 8).
  std::vector<uint8_t> values;
  // The numbers 11 to 18 as eight little-endian 32-bit words, 32 bytes in all. In the
  // auto-transmit block they fill bytes 8 to 39, and since each differs from the others, swapped
  // arguments are noticed.
  for (uint32_t v = 11; v <= 18; ++v) {
    const auto b = Le32Of(v);
    values.insert(values.end(), b.begin(), b.end());
  }
  // The same five addresses in two forms: as the texts the setters take, and below as the 20 raw
  // bytes expected in the block. They take up bytes 38 to 57, directly before the one-byte value
  // at 58.
  const char* ip[5] = {"10.1.2.3", "255.255.0.0", "10.1.0.1", "8.8.4.4", "1.1.1.1"};
  const std::vector<uint8_t> addresses = {10, 1, 2, 3, 255, 255, 0, 0, 10, 1, 0, 1, 8, 8, 4, 4, 1, 1, 1, 1};
  // One expected write: the block's address and the pieces of content to look for, each a byte
  // offset followed by the bytes that start there.
  struct Block {
    uint16_t address;
    std::vector<At> at;
  };
  // Multi-byte values are expected in little-endian order with negatives in two's complement.
  // SetLimit's 0x0102 is stored as 02 01 and its -2 as FE FF; SetTimeInfo's -540 is 0xFDE4 and so
  // becomes E4 FD.
  struct Row {
    const char* what;
    std::function<int32_t()> call;
    std::vector<Block> blocks;
  } rows[] = {
      {"SetLimit",
       [&] { return QvKL3wfCom_SetLimit(kSerialWf, 0x0102, 0x0304, 0x0506, 0x0708, 0x090A, -2, 0x0B, 2); },
       {{0x380,
         {{0, {0x0B}}, {2, {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x0A, 0x09, 0xFE, 0xFF}}}}}},
      {"SetAutoTransmitTime",
       [&] {
         // 86400 does not fit in 16 bits, so this value also proves that the field at bytes 4 to 7
         // is written in its full 32-bit width.
         return QvKL3wfCom_SetAutoTransmitTime(kSerialWf, 1, 2, 86400, 11, 12, 13, 14, 15, 16, 17, 18, 2);
       },
       {{0x0C0, {{0, {1, 2}}, {4, Le32Of(86400)}, {8, values}}}}},
      {"SetTimeInfo",
       [&] { return QvKL3wfCom_SetTimeInfo(kSerialWf, -540, 1, -2, 2); },
       {{0x080, {{0, {0xE4, 0xFD, 1}}, {4, {0xFE, 0xFF}}}}}},
      {"SetBatteryAlarm",
       [&] { return QvKL3wfCom_SetBatteryAlarm(kSerialWf, 1, 2); },
       {{0x380, {{26, {1, 0}}}}}},
      {"Set3nwLanSettings",
       [&] { return QvKL3wfCom_Set3nwLanSettings(kSerialWf, 7, ip[0], ip[1], ip[2], ip[3], ip[4], 9, 2); },
       {{0x180, {{0, {1}}, {37, {7}}, {38, addresses}, {58, {9}}}}}},
      {"SetWirelessLan",
       [&] {
         // The name is stored as a length byte followed by its text, here 5 and "plant". From byte
         // 34 the order differs from the arguments: kind 3, key length 3, then 14 and 7. The two
         // key texts go to bytes 0 and 32 of the next block, and the 29 bytes between "key" and
         // the second half must be zero so that no older key remains there.
         return QvKL3wfCom_SetWirelessLan(kSerialWf, 2, 1, "plant", 14, 3, "two", "key", 7, ip[0], ip[1],
                                          ip[2], ip[3], ip[4], 9, 2);
       },
       {{0x200, {{0, {1, 5, 'p', 'l', 'a', 'n', 't'}}, {34, {3, 3, 14, 7}}, {38, addresses}, {58, {9}}}},
        {0x240, {{0, Text("key")}, {3, std::vector<uint8_t>(29, 0)}, {32, Text("two")}}}}},
      {"SetWirelessLan_WithoutPw",
       [&] {
         // The caller's 12 lands in byte 35, the place where SetWirelessLan puts the length of the
         // key it sends. Set 3 puts the block at 0x280.
         return QvKL3wfCom_SetWirelessLan_WithoutPw(kSerialWf, 3, 0, "yard", 5, 1, 12, 6, ip[0], ip[1], ip[2],
                                                    ip[3], ip[4], 4, 2);
       },
       {{0x280, {{0, {0, 4, 'y', 'a', 'r', 'd'}}, {34, {1, 12, 5, 6}}, {38, addresses}, {58, {4}}}}}},
      {"SetProxy",
       [&] { return QvKL3wfCom_SetProxy(kSerialWf, 2, "proxy.example", 3128, 2); },
       {{0x440, {{0, Text("proxy.example")}}}, {0x480, {{0, {0}}, {62, Le16Of(3128)}}}}},
      {"SetAutoSendAddress",
       [&] { return QvKL3wfCom_SetAutoSendAddress(kSerialWf, "host.example", 8080, 2); },
       {{0x300, {{0, Text("host.example")}}}, {0x340, {{62, Le16Of(8080)}}}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    wf->ClearRequests();
    // A failed setter may have written nothing, so the layout checks after it would only add
    // noise; the assertion ends the whole test instead.
    ASSERT_EQ(row.call(), 0);
    const auto requests = wf->Requests();
    for (const auto& block : row.blocks) {
      SCOPED_TRACE(block.address);
      // The search does not stop at the first match, so if a setter writes the same block more
      // than once, the last write is the one checked.
      const quorvel::sim::WifiRequest* write = nullptr;
      for (const auto& r : requests)
        if (r.command == 'l' && quorvel::Le16(r.params.data() + 4) == block.address) write = &r;
      // Must stay fatal, because the lines below dereference the pointer.
      ASSERT_NE(write, nullptr);
      EXPECT_EQ(quorvel::Le16(write->params.data()), 0x0074);
      // The size is settled before ExpectAt looks at positions as high as 62 and 63, where the
      // ports are.
      ASSERT_EQ(write->data.size(), 64u);
      ExpectAt(write->data, block.at);
    }
  }

  // Requests with parameters of their own.
  uint8_t history[80];
  // Gives the distinct values 0x80 to 0xCF, so a byte that is shifted or taken from the wrong half
  // cannot match by accident.
  for (int i = 0; i < 80; ++i) history[i] = static_cast<uint8_t>(0x80 + i);
  wf->ClearRequests();
  ASSERT_EQ(QvKL3wfCom_SetHistory(kSerialWf, history, 2), 0);
  ASSERT_EQ(QvKL3wfCom_SetDateTime(kSerialWf, 24, 12, 31, 23, 59, 58, 2), 0);
  ASSERT_EQ(QvKL3wfCom_SetBleEnable(kSerialWf, 1, 2), 0);
  ASSERT_EQ(QvKL3wfCom_SetCalibration(kSerialWf, 0x0102, 0x0304, 0x0506, 0x0708, 2), 0);
  const auto requests = wf->Requests();
  // Returns a copy of the first request with this command. Fatal assertions need a function
  // returning void, so a missing request is recorded with ADD_FAILURE and an empty request is
  // returned to keep the lambda's return type.
  auto first = [&](uint8_t command) {
    for (const auto& r : requests)
      if (r.command == command) return r;
    ADD_FAILURE() << "no request " << static_cast<int>(command);
    return quorvel::sim::WifiRequest{};
  };
  const auto a = first('a');
  // The 80 history bytes are split: the first 40 travel in the request's parameters from byte 4,
  // the other 40 in the data packet.
  ExpectAt(a.params, {{0, Le16Of(92)}, {4, std::vector<uint8_t>(history, history + 40)}});
  std::vector<uint8_t> second(history + 40, history + 80);
  // The data packet is always 64 bytes, so the remaining 24 after the second half are expected to
  // be zero. The whole packet is compared, not just the 40 bytes in use.
  second.resize(64, 0);
  EXPECT_EQ(a.data, second);
  ExpectAt(first('o').params, {{0, Le16Of(6)}, {4, {24, 12, 31, 23, 59, 58}}});
  ExpectAt(first(':').params, {{0, Le16Of(1)}, {4, {1}}});
  // The calibration as eight byte writes at table positions 34 to 41.
  const uint8_t bytes[8] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07};
  // Counts the 'R' requests and at the same time gives the expected position and value: the first
  // goes to 0x22 with 0x02, the last to 0x29 with 0x07. The 'P' requests sent in between are
  // skipped.
  int i = 0;
  for (const auto& r : requests) {
    if (r.command != 'R') continue;
    // Stops a ninth write before it indexes past bytes; the check after the loop catches too few.
    ASSERT_LT(i, 8);
    ExpectAt(r.params, {{0, Le16Of(4)}, {4, {static_cast<uint8_t>(0x22 + i), 0, bytes[i]}}});
    ++i;
  }
  EXPECT_EQ(i, 8);
}

TEST_F(VendorSettings, WhatIsWrittenReadsBack) {
  // Six different values, one of them negative, so that exchanged fields or a lost sign cannot go
  // unnoticed.
  ASSERT_EQ(QvKL3wfCom_SetLimit(kSerialWf, 300, -50, 7, 800, 100, 9, 0x0B, 2), 0);
  int16_t v[6];
  uint8_t enable = 0;
  ASSERT_EQ(QvKL3wfCom_GetLimit(kSerialWf, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &enable, 2), 0);
  EXPECT_EQ(std::vector<int16_t>(v, v + 6), std::vector<int16_t>({300, -50, 7, 800, 100, 9}));
  EXPECT_EQ(enable, 0x0B);
  // The limit block's other bytes stay as they were (the battery alarm shares it).
  ASSERT_EQ(QvKL3wfCom_SetBatteryAlarm(kSerialWf, 1, 2), 0);
  int32_t alarm = 0;
  ASSERT_EQ(QvKL3wfCom_GetBatteryAlarm(kSerialWf, &alarm, 2), 0);
  EXPECT_EQ(alarm, 1);
  // Reads the limits again after the alarm was written into byte 26 of the same block 0x380. A
  // setter that wrote a fresh block instead of changing the one it had read would have lost them.
  ASSERT_EQ(QvKL3wfCom_GetLimit(kSerialWf, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &enable, 2), 0);
  EXPECT_EQ(v[1], -50);

  ASSERT_EQ(QvKL3wfCom_SetCalibration(kSerialWf, 1001, -2, 999, 3, 2), 0);
  int16_t c[4];
  ASSERT_EQ(QvKL3wfCom_GetCalibration(kSerialWf, &c[0], &c[1], &c[2], &c[3], 2), 0);
  EXPECT_EQ(std::vector<int16_t>(c, c + 4), std::vector<int16_t>({1001, -2, 999, 3}));

  uint8_t history[80], back[80];
  // Runs downwards from 200 to 121, giving 80 different bytes, so both halves of the split
  // transfer have to come back in their right places.
  for (int i = 0; i < 80; ++i) history[i] = static_cast<uint8_t>(200 - i);
  ASSERT_EQ(QvKL3wfCom_SetHistory(kSerialWf, history, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetHistory(kSerialWf, back, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 80), std::vector<uint8_t>(history, history + 80));

  ASSERT_EQ(QvKL3wfCom_SetAutoTransmitTime(kSerialWf, 1, 2, 86400, 11, 12, 13, 14, 15, 16, 17, 18, 2), 0);
  int32_t t[11];
  ASSERT_EQ(QvKL3wfCom_GetAutoTransmitTime(kSerialWf, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &t[6], &t[7],
                                           &t[8], &t[9], &t[10], 2),
            0);
  EXPECT_EQ(std::vector<int32_t>(t, t + 11),
            std::vector<int32_t>({1, 2, 86400, 11, 12, 13, 14, 15, 16, 17, 18}));
  // V5 ... V8 come from block bytes 24 to 39.
  EXPECT_EQ(quorvel::kl3wf::Le32(wf->Block(0x0C0).data() + 24), 15u);

  // Both times are stored as 16-bit values but are widened differently when read. The first keeps
  // its sign and returns -540; the second, stored as FF FF, returns 65535 and not -1.
  ASSERT_EQ(QvKL3wfCom_SetTimeInfo(kSerialWf, -540, 1, -1, 2), 0);
  int32_t t1 = 0, flag = 0, t2 = 0;
  ASSERT_EQ(QvKL3wfCom_GetTimeInfo(kSerialWf, &t1, &flag, &t2, 2), 0);
  EXPECT_EQ(t1, -540);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(t2, 65535);  // unsigned over vendor USB

  uint32_t code = 0;
  ASSERT_EQ(QvKL3wfCom_GetRegiCode(kSerialWf, &code, 2), 0);
  EXPECT_EQ(code, 0x12345678u);
  uint8_t log[768];
  ASSERT_EQ(QvKL3wfCom_GetLog(kSerialWf, log, 2), 0);
  // The last byte belongs to the twelfth and final block read. 767 % 26 is 13, so 'n' is expected,
  // and a read that stops a block early fails here.
  EXPECT_EQ(log[767], 'a' + 767 % 26);
}

TEST_F(VendorSettings, StatusValuesAndRequestParameters) {
  int16_t a = 0, b = 0;
  // The expected readings in this first part are the simulator's preset values, not anything the
  // test wrote before.
  ASSERT_EQ(QvKL3wfCom_GetCurrent(kSerialWf, &a, &b, 2), 0);
  EXPECT_EQ(std::vector<int16_t>({a, b}), std::vector<int16_t>({215, 480}));
  ASSERT_EQ(QvKL3wfCom_GetBattery(kSerialWf, &a, &b, 2), 0);
  EXPECT_EQ(std::vector<int16_t>({a, b}), std::vector<int16_t>({300, 3}));
  ASSERT_EQ(QvKL3wfCom_GetRecNum(kSerialWf, &a, 2), 0);
  EXPECT_EQ(a, 8000);
  uint8_t revision = 0;
  ASSERT_EQ(QvKL3wfCom_GetRomRevision(kSerialWf, &revision, 2), 0);
  EXPECT_EQ(revision, 0x21);
  // The checks below address the requests by index, so the getters' requests above have to go
  // first.
  wf->ClearRequests();
  ASSERT_EQ(QvKL3wfCom_ReservStartRec(kSerialWf, 0x01020304, 2), 0);
  ASSERT_EQ(QvKL3wfCom_SetUnit(kSerialWf, 5, 2), 0);
  ASSERT_EQ(QvKL3wfCom_RecStop(kSerialWf, 2), 0);
  EXPECT_FALSE(wf->Recording());
  const auto requests = wf->Requests();
  // Fatal, because the three requests are indexed next.
  ASSERT_EQ(requests.size(), 3u);
  // Bytes 8-9 the parameter length, parameters from byte 12.
  EXPECT_EQ(std::vector<uint8_t>(requests[0].params.begin(), requests[0].params.begin() + 8),
            (std::vector<uint8_t>{4, 0, 0, 0, 4, 3, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(requests[1].params.begin(), requests[1].params.begin() + 5),
            (std::vector<uint8_t>{1, 0, 0, 0, 5}));
  // RecStop sends no parameters, so its length byte is zero.
  EXPECT_EQ(requests[2].params[0], 0);
}

TEST_F(VendorSettings, NamesAreRawBytesOrUtf8ByModel) {
  // Model 9: the caller's bytes as they are, 16 at most.
  ASSERT_EQ(QvKL3wfCom_SetName(kSerialWf, "0123456789ABCDEFGH", nullptr, "K\xFChl", "x", 2), 0);
  const auto raw = wf->Names();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data()), 16), "0123456789ABCDEF");
  EXPECT_EQ(raw[16], 0);  // a null text leaves its field zero
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw.data() + 32)), "K\xFChl");
  // Each output is exactly one field wide. A 16-byte name fills it without a terminator, so it may
  // only be turned into a string with an explicit length.
  char n[4][16];
  ASSERT_EQ(QvKL3wfCom_GetName(kSerialWf, n[0], n[1], n[2], n[3], 2), 0);
  EXPECT_EQ(std::string(n[0], 16), "0123456789ABCDEF");
  // Model 27: stored as UTF-8, handed back in the legacy code page.
  ASSERT_EQ(QvKL3wfCom_SetName(kSerialWb, "K\xFChlraum", "", "", "", 2), 0);
  const auto utf8 = wb->Names();
  // The byte FC becomes the pair C3 BC, so this 8-character name takes 9 bytes on the device and
  // comes back as 8.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(utf8.data())), "K\xC3\xBChlraum");
  char back[4][16] = {};
  ASSERT_EQ(QvKL3wfCom_GetName(kSerialWb, back[0], back[1], back[2], back[3], 2), 0);
  EXPECT_EQ(std::string(back[0], 8), "K\xFChlraum");
}

TEST_F(VendorSettings, DestinationAndProxySplitOverTwoBlocks) {
  // A destination has 64 bytes in the first block and 62 in the second, followed by the port at
  // bytes 62 and 63, so 126 characters fit. The 64-byte text fills the first block exactly and
  // must leave the second one's text part zero; the 130-byte text loses its last 4 characters.
  const std::string a64(64, 'a'), a130(130, 'b');
  ASSERT_EQ(QvKL3wfCom_SetAutoSendAddress(kSerialWf, a64.c_str(), 8080, 2), 0);
  auto second = wf->Block(0x340);
  EXPECT_EQ(std::vector<uint8_t>(second.begin(), second.begin() + 62), std::vector<uint8_t>(62, 0));
  EXPECT_EQ(quorvel::Le16(&second[62]), 8080);
  ASSERT_EQ(QvKL3wfCom_SetAutoSendAddress(kSerialWf, a130.c_str(), 80, 2), 0);
  // Exactly 126 bytes, with no room for a terminator. The getter must therefore write no more than
  // that, and the comparison below passes the length.
  char address[126];
  int16_t port = 0;
  ASSERT_EQ(QvKL3wfCom_GetAutoSendAddress(kSerialWf, address, &port, 2), 0);
  EXPECT_EQ(std::string(address, 126), a130.substr(0, 126));
  EXPECT_EQ(port, 80);

  ASSERT_EQ(QvKL3wfCom_SetProxy(kSerialWf, 3, a130.c_str(), 3128, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetProxy(kSerialWf, 3, address, &port, 2), 0);
  EXPECT_EQ(std::string(address, 126), a130.substr(0, 126));
  EXPECT_EQ(port, 3128);
}

TEST_F(VendorSettings, WirelessSettingsRoundTripAndLengthsAreChecked) {
  const char* ip[5] = {"192.168.0.10", "255.255.255.0", "192.168.0.1", "8.8.8.8", "0.0.0.0"};
  ASSERT_EQ(QvKL3wfCom_SetWirelessLan(kSerialWf, 2, 1, "plant-wlan", 14, 3, "second-part", "key-part", 7,
                                      ip[0], ip[1], ip[2], ip[3], ip[4], 9, 2),
            0);
  // The fourth output is the stored key length. It is 8 for "key-part" alone; the 11 characters of
  // the second text are not counted.
  int32_t a, b, security, keyLength, d, e;
  char name[32] = {}, addr[5][16] = {};
  ASSERT_EQ(QvKL3wfCom_GetWirelessLan(kSerialWf, 2, &a, name, &b, &security, &keyLength, &d, addr[0], addr[1],
                                      addr[2], addr[3], addr[4], &e, 2),
            0);
  EXPECT_EQ(std::vector<int32_t>({a, b, security, keyLength, d, e}),
            std::vector<int32_t>({1, 14, 3, 8, 7, 9}));
  EXPECT_EQ(std::string(name), "plant-wlan");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(addr[i]), ip[i]);
  uint8_t key[64];
  ASSERT_EQ(QvKL3wfCom_GetWlPassword(kSerialWf, 2, key, 2), 0);
  // Each half starts at a fixed place, 0 or 32, and is padded with zeros. Both texts are shorter
  // than 32 characters, so they can be read as terminated strings.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key)), "key-part");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(key + 32)), "second-part");

  // Lengths on both sides of each limit. A kind 3 key gets only the first 32-byte half of the key
  // block, as the second half holds the other text, while a kind 2 key may fill all 64 bytes. A
  // network name may have up to 32.
  const std::string k32(32, 'k'), k33(33, 'k'), k64(64, 'k'), k65(65, 'k'), n32(32, 'n'), n33(33, 'n');
  struct Case {
    const char* what;
    int32_t security;
    std::string key, name;
    const char* address;
    int32_t expected;
  } cases[] = {
      {"kind 3 with a 33-byte key", 3, k33, "n", ip[0], QVKL3WF_ARGUMENT_ERR},
      {"kind 3 with a 32-byte key", 3, k32, "n", ip[0], 0},
      {"kind 2 with a 64-byte key", 2, k64, "n", ip[0], 0},
      {"kind 2 with a 65-byte key", 2, k65, "n", ip[0], QVKL3WF_ARGUMENT_ERR},
      {"a 32-byte network name", 0, "", n32, ip[0], 0},
      {"a 33-byte network name", 0, "", n33, ip[0], QVKL3WF_ARGUMENT_ERR},
      {"an address with 256", 0, "", "n", "1.2.3.256", QVKL3WF_ARGUMENT_ERR},
      {"an address with three numbers", 0, "", "n", "1.2.3", QVKL3WF_ARGUMENT_ERR},
      {"an address starting negative", 0, "", "n", "-1.2.3.4", QVKL3WF_ARGUMENT_ERR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf->ClearRequests();
    EXPECT_EQ(QvKL3wfCom_SetWirelessLan(kSerialWf, 1, 0, c.name.c_str(), 0, c.security, "", c.key.c_str(), 0,
                                        c.address, ip[1], ip[2], ip[3], ip[4], 0, 2),
              c.expected);
    // A refused argument must be noticed before anything is sent; otherwise the device could be
    // left with new settings and an old key.
    if (c.expected != 0) {
      EXPECT_TRUE(wf->Requests().empty());
    }
  }
}

TEST_F(VendorSettings, ALengthByteBeyondTheFieldReadsNoFurther) {
  auto block = wf->Block(0x180);
  // Byte 1 is the name's length and the name field covers bytes 2 to 33, so a length of 200 points
  // far beyond the field and even beyond the 64-byte block.
  block[1] = 200;
  for (int i = 0; i < 32; ++i) block[2 + i] = 'x';
  wf->SetBlock(0x180, block);
  char guard[48];
  // The output is larger than the 32 bytes the getter may fill, and the '#' pattern shows any
  // write past them. Position 32 must still hold '#', so not even a terminator may be added there.
  std::memset(guard, '#', sizeof guard);
  int32_t v[6];
  char addr[5][16];
  ASSERT_EQ(QvKL3wfCom_GetWirelessLan(kSerialWf, 1, &v[0], guard, &v[1], &v[2], &v[3], &v[4], addr[0],
                                      addr[1], addr[2], addr[3], addr[4], &v[5], 2),
            0);
  EXPECT_EQ(std::string(guard, 32), std::string(32, 'x'));
  EXPECT_EQ(guard[32], '#');
}

TEST_F(VendorSettings, ArgumentAndModelChecksComeFirst) {
  int16_t s = 0;
  uint8_t u8 = 0;
  int32_t i32 = 0;
  char text[130];
  // Unlike the stored calls in the earlier tables, these run while the array is being initialised,
  // in order and before the loop starts. That is why one look at the request log after the loop
  // covers all the calls made with kSerialWf.
  struct Rule {
    const char* what;
    int32_t got, expected;
  } rules[] = {
      {"SetLimit model 30 before the time-out",
       QvKL3wfCom_SetLimit((30u << 17) | 1, 0, 0, 0, 0, 0, 0, 0, 181), QVKL3WF_MODEL_ERR},
      {"GetLimit_3A for model 9",
       QvKL3wfCom_GetLimit_3A(kSerialWf, &s, &s, &s, &s, &s, &s, &u8, &u8, &u8, &u8, &u8, &u8, 2),
       QVKL3WF_MODEL_ERR},
      {"SetAutoTransmitTime 86401",
       QvKL3wfCom_SetAutoTransmitTime(kSerialWf, 0, 0, 86401, 0, 0, 0, 0, 0, 0, 0, 0, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"SetAutoSendAddress null", QvKL3wfCom_SetAutoSendAddress(kSerialWf, nullptr, 0, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"SetDateTime month 13", QvKL3wfCom_SetDateTime(kSerialWf, 26, 13, 1, 0, 0, 0, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"GetBatteryAlarm model 29", QvKL3wfCom_GetBatteryAlarm(kSerial3A, &i32, 2), QVKL3WF_MODEL_ERR},
      {"SetProxy set 4", QvKL3wfCom_SetProxy(kSerialWf, 4, "x", 0, 2), QVKL3WF_ARGUMENT_ERR},
      {"GetWirelessLan set 0",
       QvKL3wfCom_GetWirelessLan(kSerialWf, 0, &i32, text, &i32, &i32, &i32, &i32, text, text, text, text,
                                 text, &i32, 2),
       QVKL3WF_ARGUMENT_ERR},
      {"SetBleEnable flag 2", QvKL3wfCom_SetBleEnable(kSerialWf, 2, 2), QVKL3WF_ARGUMENT_ERR},
      {"SetTimeInfo flag 2", QvKL3wfCom_SetTimeInfo(kSerialWf, 0, 2, 0, 2), QVKL3WF_ARGUMENT_ERR},
  };
  for (const auto& r : rules) EXPECT_EQ(r.got, r.expected) << r.what;
  EXPECT_TRUE(wf->Requests().empty());
  // Month 0 and day 0 are accepted.
  EXPECT_EQ(QvKL3wfCom_SetDateTime(kSerialWf, 26, 0, 0, 0, 0, 0, 2), 0);
  // The destination and proxy writes bound no time-out.
  EXPECT_EQ(QvKL3wfCom_SetAutoSendAddress(kSerialWf, "x", 0, 1000), 0);
  // A null proxy address is accepted, whereas a null destination address is refused in the table
  // above.
  EXPECT_EQ(QvKL3wfCom_SetProxy(kSerialWf, 1, nullptr, 0, 1000), 0);
}

TEST_F(VendorSettings, AFailingSecondBlockKeepsTheFirstAndAFailedByteKeepsTheBytesBefore) {
  using quorvel::sim::FaultKind;
  // A fault that changes nothing (status 0x06) lets the first read pass.
  wf->InjectFault({FaultKind::kStatus, 0x06, 'm'});
  // Injected faults are used up one per matching request, in the order they were added. The first
  // 'm' takes the harmless 0x06 and the second takes 0x0F, so the read of block 0x340 is the one
  // that fails.
  wf->InjectFault({FaultKind::kStatus, 0x0F, 'm'});
  char address[126];
  // The pattern separates bytes the getter wrote from bytes it never touched.
  std::memset(address, '#', sizeof address);
  int16_t port = 0;
  EXPECT_EQ(QvKL3wfCom_GetAutoSendAddress(kSerialWf, address, &port, 2), QVKL3WF_ACK_COMMAND_REF);
  EXPECT_EQ(address[0], 0);     // the first block arrived (the simulator's destination is empty)
  EXPECT_EQ(address[64], '#');  // the second did not
  // Calibration: the third byte's write permission fails; bytes 34 and 35
  // stay written.
  wf->InjectFault({FaultKind::kStatus, 0x06, 'P'});
  wf->InjectFault({FaultKind::kStatus, 0x06, 'P'});
  wf->InjectFault({FaultKind::kStatus, 0x13, 'P'});
  const auto before = wf->Table();
  // Each calibration byte is a 'P' followed by an 'R'. The third 'P' is refused, so the call stops
  // before the third 'R': 02 and 01 are in the table, and position 36 keeps its old value.
  EXPECT_EQ(QvKL3wfCom_SetCalibration(kSerialWf, 0x0102, 0x0304, 0, 0, 2), QVKL3WF_ACK_BUSY);
  const auto after = wf->Table();
  EXPECT_EQ(after[34], 0x02);
  EXPECT_EQ(after[35], 0x01);
  EXPECT_EQ(after[36], before[36]);
}

// ---------------------------------------------------------------- trace

struct TraceLine {
  int64_t time;
  std::u16string module, message;
};

// A record is 296 bytes: the time in bytes 0 to 7, the module as 64 UTF-16 units from byte 8, and
// the message as 80 units from byte 136 (8 + 2 * 64). Each text ends at a zero unit or at the end
// of its field, so a full field without a terminator does not run into what follows. The high half
// of the time is widened before the shift, because shifting a 32-bit value by 32 is undefined.
TraceLine Decode(const uint8_t* r) {
  TraceLine line;
  line.time = static_cast<int64_t>(quorvel::kl3wf::Le32(r) |
                                   static_cast<uint64_t>(quorvel::kl3wf::Le32(r + 4)) << 32);
  for (int i = 0; i < 64 && quorvel::Le16(r + 8 + 2 * i); ++i)
    line.module += static_cast<char16_t>(quorvel::Le16(r + 8 + 2 * i));
  for (int i = 0; i < 80 && quorvel::Le16(r + 136 + 2 * i); ++i)
    line.message += static_cast<char16_t>(quorvel::Le16(r + 136 + 2 * i));
  return line;
}

// Narrows unit by unit, so it is meant only for ASCII texts; the Japanese message is compared as
// UTF-16 instead.
std::string Ascii(const std::u16string& text) {
  return std::string(text.begin(), text.end());
}

// Tracing switched on with a receiver listening, over either fixture.
template <class Base>
class TraceOf : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    folder_ = quorvel::platform::RuntimeFolder() + "/trace-bin";
    std::filesystem::create_directories(folder_);
    // The temporary stream creates the empty marker file and closes it at the end of the
    // statement. The file and the folder override must both be in place before RunTraceStartTest,
    // which decides from them whether tracing is on.
    std::ofstream(folder_ + "/TraceScope.exe") << "";
    quorvel::platform::SetModuleFolderOverride(folder_);
    quorvel::kl3wf::RunTraceStartTest();
    receiver_ = std::make_unique<quorvel::platform::TraceReceiver>("TraceScope");
    // If this fails, SetUp returns before the thread starts. StopReceiver copes with that by
    // asking whether the thread is joinable.
    ASSERT_TRUE(receiver_->IsOpen());
    // A viewer takes the records as they come.
    drainer_ = std::thread([this] {
      uint8_t record[400];
      while (!stop_) {
        // A result of zero or less means no record, and the loop then looks at stop_ again. The
        // wait has to stay short, since StopReceiver blocks until the thread gets there.
        const int32_t n = receiver_->Receive(record, sizeof record, 10);
        if (n <= 0) continue;
        // The lock is taken only after a record has arrived, so waiting for one never holds up
        // Lines(). Size and text are added under the same lock and so stay paired by index.
        std::lock_guard lock(mutex_);
        sizes_.push_back(n);
        lines_.push_back(Decode(record));
      }
    });
  }
  // The order matters: the thread uses receiver_ until it has been joined, so the receiver may be
  // destroyed only afterwards. A second call does nothing, which lets a test stop the receiver
  // early and TearDown call this again.
  void StopReceiver() {
    stop_ = true;
    if (drainer_.joinable()) drainer_.join();
    receiver_.reset();
  }
  void TearDown() override {
    StopReceiver();
    quorvel::platform::SetModuleFolderOverride("");
    // Runs the start test again with the override gone, so that the tracing state set up for this
    // test is not carried into the next one.
    quorvel::kl3wf::RunTraceStartTest();
    std::filesystem::remove_all(folder_);
    Base::TearDown();
  }
  // What was sent so far: a marker record of our own goes to the sink, and
  // records arrive in the order they were sent, so every earlier one has
  // arrived once the marker has (a minute guards against a hang).
  std::vector<TraceLine> Lines() {
    // The marker has the size of a real record, so it passes through the receiver like any other.
    // Only its module name is filled in; time and message stay zero. Since only the drainer thread
    // adds lines, calling Lines() after StopReceiver would wait out the full minute and then fail.
    uint8_t marker[296] = {};
    const std::u16string name = u"end of lines";
    for (size_t i = 0; i < name.size(); ++i) quorvel::PutLe16(marker + 8 + 2 * i, name[i]);
    // Sending is retried, as the sink can refuse a record for the moment: 3000 tries of 20 ms make
    // the minute.
    for (int i = 0; i < 3000 && !quorvel::platform::SendTraceRecord("TraceScope", marker, sizeof marker); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 3000; ++i) {
      {
        // The inner block releases the lock before the sleep; otherwise the drainer could not add
        // the marker that this loop is waiting for.
        std::lock_guard lock(mutex_);
        if (!lines_.empty() && lines_.back().module == name) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(!lines_.empty() && lines_.back().module == name) << "the marker did not arrive";
    if (!lines_.empty() && lines_.back().module == name) {
      // The marker is taken out of both lists, so callers see only the library's lines and the
      // sizes still match them.
      lines_.pop_back();
      sizes_.pop_back();
    }
    for (int32_t n : sizes_) EXPECT_EQ(n, 296);
    auto lines = std::move(lines_);
    // A moved-from vector has no specified content, so it is cleared explicitly. The next call
    // then returns only what was traced after this one.
    lines_.clear();
    sizes_.clear();
    return lines;
  }
  // The 64-byte packets dumped, as their hexadecimal text.
  std::vector<std::string> Dumps(const std::vector<TraceLine>& lines) {
    // Joining a dump's lines into one string lets a search find bytes that straddle two lines.
    // Each byte is two digits and a space, so a 64-byte packet gives 192 characters, and the empty
    // line adds nothing. The bound on j ends a dump whose dashed line never came.
    std::vector<std::string> dumps;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (Ascii(lines[i].message) != "=========== Communication Start ==========") continue;
      std::string hex;
      for (size_t j = i + 1; j < lines.size() && Ascii(lines[j].message) != std::string(42, '-'); ++j)
        hex += Ascii(lines[j].message);
      dumps.push_back(hex);
    }
    return dumps;
  }

  std::string folder_;
  std::unique_ptr<quorvel::platform::TraceReceiver> receiver_;
  // Must be joined before the fixture is destroyed: destroying a std::thread that is still
  // joinable ends the program, and the members declared below, which the thread uses, are
  // destroyed before it.
  std::thread drainer_;
  // Atomic because the drainer reads it without taking the mutex, which guards only lines_ and
  // sizes_.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<TraceLine> lines_;
  std::vector<int32_t> sizes_;
};

using Trace = TraceOf<VendorSettings>;
using BridgeTrace = TraceOf<BridgeFixture>;

TEST_F(Trace, APacketDumpIsSixLinesAndTheRecordCarriesModuleAndTime) {
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  const auto lines = Lines();
  // Request and reply: a start line, four lines of 48 characters, one empty
  // line and the dashed line each.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(Ascii(lines[0].module), "QvKL3wfCom");
  EXPECT_GT(lines[0].time, 1700000000);
  EXPECT_EQ(Ascii(lines[0].message), "=========== Communication Start ==========");
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(lines[i].message.size(), 48u);
  // The first byte dumped is the command itself: 0x35 is '5', the request GetMacCode sends.
  EXPECT_EQ(Ascii(lines[1].message).substr(0, 3), "35 ");
  EXPECT_TRUE(lines[5].message.empty());
  EXPECT_EQ(Ascii(lines[6].message), std::string(42, '-'));
}

TEST_F(Trace, ReplyErrorsWriteTheirLine) {
  // No command is named for this fault, unlike the faults in the earlier test; the single request
  // of GetMacCode meets it.
  wf->InjectFault({quorvel::sim::FaultKind::kStatus, 0x09});
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), QVKL3WF_ACK_NOW_ONREC);
  const auto lines = Lines();
  ASSERT_FALSE(lines.empty());
  // The error line comes after the dumps of the exchange, so it is the last one. It is compared as
  // UTF-16 because Ascii would mangle the Japanese text.
  EXPECT_EQ(lines.back().message, u"QvKl3wfCom:応答ステータスエラー(記録中)");
}

TEST_F(Trace, LongLinesAreCutTo76Characters) {
  const std::string text(100, 'z');
  // Goes straight to the trace writer without any device exchange, so exactly one line is
  // expected. The cut at 76 leaves room in the record's 80-unit message field.
  ASSERT_TRUE(quorvel::kl3wf::WriteTraceLine(text.c_str(), text.size()));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, std::u16string(76, u'z'));
}

TEST_F(Trace, KeyBlocksNeverReachTheTrace) {
  const char* ip = "1.2.3.4";
  ASSERT_EQ(QvKL3wfCom_SetWirelessLan(kSerialWf, 1, 1, "net", 0, 2, "", "TOPSECRETKEY", 0, ip, ip, ip, ip, ip,
                                      0, 2),
            0);
  uint8_t key[64];
  ASSERT_EQ(QvKL3wfCom_GetWlPassword(kSerialWf, 1, key, 2), 0);
  // The number of dumps is checked as well as their content, because a trace that wrote nothing at
  // all would also contain no key.
  const auto dumps = Dumps(Lines());
  // SetWirelessLan: 'm' request, reply, data; 'l' request, data, reply;
  // 'l' request and reply (its data packet left out). GetWlPassword: 'm'
  // request and reply (its data packet left out).
  EXPECT_EQ(dumps.size(), 8u + 2u);
  // Has to match the dump's own format, lowercase digits with single spaces; in any other notation
  // the search would find nothing and the test would pass without proving anything.
  const std::string keyHex = "54 4f 50 53 45 43 52 45 54";  // "TOPSECRET"
  for (const auto& d : dumps) EXPECT_EQ(d.find(keyHex), std::string::npos) << d;
}

TEST_F(Trace, NoMarkerMeansNoRecordsAndNoReceiverMeansDroppedRecords) {
  std::filesystem::remove(folder_ + "/TraceScope.exe");
  // Removing the file is not enough by itself, as the tracing state is settled by the start test
  // and has to be worked out again.
  quorvel::kl3wf::RunTraceStartTest();
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  // Lines() still works with tracing off, because its marker goes directly to the sink and does
  // not pass through the library's switch.
  EXPECT_TRUE(Lines().empty());
  // With the marker but nobody listening, the exchanges go on unchanged.
  std::ofstream(folder_ + "/TraceScope.exe") << "";
  quorvel::kl3wf::RunTraceStartTest();
  StopReceiver();
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  // The writer reports a record that nobody took by returning false, while the export above still
  // succeeds.
  EXPECT_FALSE(quorvel::kl3wf::WriteTraceLine("x", 1));
}

// Over the bridge only the download's blocks are dumped, each with the bytes
// it carried; the settings frames are not traced.
TEST_F(BridgeTrace, BridgeDownloadBlocksAreDumpedAndFramesAreNot) {
  char names[4][32] = {};
  ASSERT_EQ(QvKL3wfCom_GetName(kSerial38A, names[0], names[1], names[2], names[3], 2), 0);
  // This call also empties the collected lines, so the dumps counted below belong to the download
  // alone.
  EXPECT_TRUE(Lines().empty());
  // 257 samples on two 16-bit channels make 257 * 4 = 1028 bytes, one block of 1024 and a rest of
  // 4. At three characters per byte the dumps are 3072 and 12 characters long, so the short last
  // block must not be padded.
  std::vector<int16_t> ch1(257), ch2(257);
  uint8_t table[128];
  ASSERT_EQ(QvKL3wfCom_GetRecData_3A(kSerial38A, ch1.data(), ch2.data(), table, 257, 2), 257);
  const auto dumps = Dumps(Lines());
  ASSERT_EQ(dumps.size(), 2u);
  EXPECT_EQ(dumps[0].size(), 3u * 1024);
  EXPECT_EQ(dumps[1].size(), 3u * 4);
}

}  // namespace
}  // namespace wifitest
