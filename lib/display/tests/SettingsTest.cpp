// Settings and status exports: the request bytes of each, the outputs taken
// from the reply, writes that read back, and the argument rules.
#include <cstring>
#include <functional>

#include "lib/display/Settings.h"
#include "lib/display/tests/Fixture.h"

namespace quorvel::display::testing {
namespace {

// The last request the logger received.
sim::DisplayFrame LastRequest(const DisplayLogger& logger) {
  // Without a frame the default one is returned, so a request that was never sent shows up as a
  // mismatch and not as a read from an empty list.
  const auto frames = logger.Transcript();
  return frames.empty() ? sim::DisplayFrame{} : frames.back();
}

// What a request has to carry, without start byte, length and sum.
struct Request {
  uint8_t command, subCode;
  Bytes data;
};

// Looks at the last frame alone, so it must directly follow the call it checks. For a call that
// sends several requests it sees the final one.
void ExpectRequest(const DisplayLogger& logger, const Request& r) {
  const auto f = LastRequest(logger);
  EXPECT_EQ(f.command, r.command);
  EXPECT_EQ(f.subCode, r.subCode);
  EXPECT_EQ(f.data, r.data);
}

TEST_F(DisplayTest, LightLibrarySettings) {
  for (DisplayModel model : {DisplayModel::WKL732, DisplayModel::KL32Ui}) {
    const bool radio = model == DisplayModel::WKL732;
    SCOPED_TRACE(radio ? "WKL732" : "KL32Ui");
    auto logger = Attach(model, 10, 0x60);
    // Relies on Libs() being in the order of the enum's values.
    const Lib& lib = Libs()[static_cast<size_t>(model)];
    const uint32_t s = Identify(lib);
    // Runs the export of the library under test with the identified serial in front. Both branches
    // are compiled for each use, so the two exports must accept the same arguments; exports that
    // differ in their parameters are tested separately.
    auto call = [&](auto wkl, auto kl, auto... args) { return radio ? wkl(s, args...) : kl(s, args...); };

    // -1 is not among the expected values, so an output left unwritten is noticed.
    int32_t a = -1, b = -1;
    ASSERT_EQ(call(QvWKL732Com_SetRadioCommSettings, QvKl32UiCom_SetRadioCommSettings, 1, 7), 0);
    // The second argument was 7 and goes out as 0, which is also what reads back below.
    ExpectRequest(*logger, {0x20, 0, {1, 0}});
    ASSERT_EQ(call(QvWKL732Com_GetRadioCommSettings, QvKl32UiCom_GetRadioCommSettings, &a, &b), 0);
    ExpectRequest(*logger, {0x21, 0, {}});
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);

    int16_t o[6] = {};
    logger->SetCurrent({10, 11, 12, 13, 14, 15});
    ASSERT_EQ(call(QvWKL732Com_GetCurrent, QvKl32UiCom_GetCurrent, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]),
              0);
    // The outputs are not in the order of the reply: the third and fourth come from words 4 and 5
    // (14, 15), the fifth and sixth from words 2 and 3 (12, 13).
    EXPECT_EQ(std::vector<int16_t>(o, o + 6), (std::vector<int16_t>{10, 11, 14, 15, 12, 13}));

    int16_t n = 0;
    // The logger counts values, not readings: the library divides its 40 by the four channels.
    ASSERT_EQ(call(QvWKL732Com_GetRecNum, QvKl32UiCom_GetRecNum, &n), 0);
    EXPECT_EQ(n, 10);  // 40 values over four channels

    int16_t v[4] = {};
    int32_t x[3] = {-1, -1, -1};
    // The fields are kind, status and command. Status 0x15 meets the first 0x35 request of the
    // call, and its error is returned.
    logger->InjectFault({DisplayFault::Kind::Status, 0x15, 0x35});  // sub-code 0 alone fails the call
    EXPECT_EQ(call(QvWKL732Com_GetFirmVersion, QvKl32UiCom_GetFirmVersion, &v[0], &v[1], &v[2], &v[3], &x[0],
                   &x[1], &x[2]),
              QVDISPLAY_RCV_NAK_ERR);
    // Four requests feed seven outputs. Sub-code 0 gives the first version, 2 gives the second
    // version and first x, 1 the third version and second x, and 3 the fourth version and last x.
    ASSERT_EQ(call(QvWKL732Com_GetFirmVersion, QvKl32UiCom_GetFirmVersion, &v[0], &v[1], &v[2], &v[3], &x[0],
                   &x[1], &x[2]),
              0);
    // ver1/x1 from sub-code 2, ver2/x2 from sub-code 1.
    EXPECT_EQ(std::vector<int16_t>(v, v + 4), (std::vector<int16_t>{0x0102, 0x0102, 0x0101, 0x0103}));
    EXPECT_EQ(std::vector<int32_t>(x, x + 3), (std::vector<int32_t>{0x10002, 0x10001, 0x10003}));
    // Later steps that fail give zeros and the call still succeeds.
    logger->InjectFault({DisplayFault::Kind::Status, 0x06, 0x35});  // sub-code 0 answers as ever
    // The first fault above is taken by sub-code 0 with a status that counts as success, so these
    // three silent replies fall on the three later requests.
    for (int k = 0; k < 3; ++k) logger->InjectFault({DisplayFault::Kind::Silent, 0, 0x35});
    ASSERT_EQ(call(QvWKL732Com_GetFirmVersion, QvKl32UiCom_GetFirmVersion, &v[0], &v[1], &v[2], &v[3], &x[0],
                   &x[1], &x[2]),
              0);
    // Only the version from sub-code 0 is left. The other outputs still held values from the call
    // before, so the zeros were written by this one.
    EXPECT_EQ(std::vector<int16_t>(v, v + 4), (std::vector<int16_t>{0x0102, 0, 0, 0}));
    EXPECT_EQ(std::vector<int32_t>(x, x + 3), (std::vector<int32_t>{0, 0, 0}));

    // Both arguments are checked: 0 with 0 and 7 with 1 are refused, while 0 with 1 passes. Here
    // the bytes go out as given.
    EXPECT_EQ(call(QvWKL732Com_SetDsp, QvKl32UiCom_SetDsp, uint8_t{0}, uint8_t{0}), QVDISPLAY_ARGUMENT_ERR);
    EXPECT_EQ(call(QvWKL732Com_SetDsp, QvKl32UiCom_SetDsp, uint8_t{7}, uint8_t{1}), QVDISPLAY_ARGUMENT_ERR);
    ASSERT_EQ(call(QvWKL732Com_SetDsp, QvKl32UiCom_SetDsp, uint8_t{0}, uint8_t{1}), 0);
    ExpectRequest(*logger, {0x38, 0, {0, 1}});
    // The light libraries accept 1 and refuse 2; the accepted value is sent as a single byte.
    EXPECT_EQ(call(QvWKL732Com_SetUnit, QvKl32UiCom_SetUnit, uint8_t{2}), QVDISPLAY_ARGUMENT_ERR);
    ASSERT_EQ(call(QvWKL732Com_SetUnit, QvKl32UiCom_SetUnit, uint8_t{1}), 0);
    ExpectRequest(*logger, {0x37, 0, {1}});
    // The same value 2 is accepted by WKL732 and refused by KL32Ui, so the range check differs
    // between two libraries that are otherwise alike here.
    EXPECT_EQ(call(QvWKL732Com_SwitchLock, QvKl32UiCom_SwitchLock, uint8_t{2}),
              radio ? 0 : QVDISPLAY_ARGUMENT_ERR);

    // The last name has exactly 16 characters, the size of a name's place in the request, and so
    // travels without a terminator.
    const char* names[4] = {"Inside", "Humidity", "Light", "0123456789ABCDEF"};
    ASSERT_EQ(call(QvWKL732Com_SetChName, QvKl32UiCom_SetChName, names[0], names[1], names[2], names[3]), 0);
    // The expected data is 64 zero bytes with name i copied to offset 16 * i; shorter names are
    // therefore padded with zeros.
    ExpectRequest(*logger, {0x50, 0, [&] {
                              Bytes d(64, 0);
                              for (int i = 0; i < 4; ++i)
                                std::memcpy(d.data() + 16 * i, names[i], std::strlen(names[i]));
                              return d;
                            }()});
    char got[4][16];
    ASSERT_EQ(call(QvWKL732Com_GetChName, QvKl32UiCom_GetChName, got[0], got[1], got[2], got[3]), 0);
    // Compared with an explicit length, since 16 characters fill got[3] and leave no room for a
    // zero. The shorter name in got[1] is ended by its padding.
    EXPECT_EQ(std::string(got[3], 16), names[3]);
    EXPECT_EQ(std::string(got[1]), names[1]);
    // 17 characters are refused and not cut to 16.
    EXPECT_EQ(
        call(QvWKL732Com_SetChName, QvKl32UiCom_SetChName, names[0], names[1], names[2], "0123456789ABCDEFG"),
        QVDISPLAY_ARGUMENT_ERR);

    ASSERT_EQ(call(QvWKL732Com_SetCalibrationIU, QvKl32UiCom_SetCalibrationIU, int32_t{0x01020304},
                   int16_t{5}, int16_t{-6}, int16_t{7}, int16_t{8}),
              0);
    // Values are sent low byte first: 0x01020304 becomes 4, 3, 2, 1, and -6, which is 0xFFFA,
    // becomes 0xFA, 0xFF. Four bytes and four words make up the 12 bytes.
    ExpectRequest(*logger, {0x5B, 2, {4, 3, 2, 1, 5, 0, 0xFA, 0xFF, 7, 0, 8, 0}});
    int32_t ca = 0;
    int16_t cb[4] = {};
    ASSERT_EQ(
        call(QvWKL732Com_GetCalibrationIU, QvKl32UiCom_GetCalibrationIU, &ca, &cb[0], &cb[1], &cb[2], &cb[3]),
        0);
    EXPECT_EQ(ca, 0x01020304);
    EXPECT_EQ(std::vector<int16_t>(cb, cb + 4), (std::vector<int16_t>{5, -6, 7, 8}));
    ASSERT_EQ(
        call(QvWKL732Com_GetCalibrationTH, QvKl32UiCom_GetCalibrationTH, &ca, &cb[0], &cb[1], &cb[2], &cb[3]),
        0);
    // IU and TH use the same commands and differ in the sub-code, 2 for IU and 1 for TH.
    ExpectRequest(*logger, {0x5C, 1, {}});
    // Still 0 after the IU write, so the two calibrations are stored apart.
    EXPECT_EQ(ca, 0);

    uint8_t history[80], back[80];
    // The largest value is 79 * 3 = 237, below 256, so all 80 bytes differ and a shifted or
    // swapped byte would be found.
    for (int i = 0; i < 80; ++i) history[i] = static_cast<uint8_t>(i * 3);
    ASSERT_EQ(call(QvWKL732Com_SetHistoryTH, QvKl32UiCom_SetHistoryTH, static_cast<const uint8_t*>(history)),
              0);
    ExpectRequest(*logger, {0x5D, 1, Bytes(history, history + 80)});
    ASSERT_EQ(call(QvWKL732Com_GetHistoryTH, QvKl32UiCom_GetHistoryTH, back), 0);
    EXPECT_EQ(std::memcmp(history, back, 80), 0);

    ASSERT_EQ(call(QvWKL732Com_RecStop, QvKl32UiCom_RecStop), 0);
    // Checked on the logger itself, as the reply alone would not show that recording ended.
    EXPECT_FALSE(logger->Recording());
    serial::SimSerialPorts::Instance().Clear();
  }
}

// The libraries take different words from the battery reply. WKL732 hands out all four, KL30Ui
// words 0 and 2, and KL32Ui gets a reply with two words and hands out both.
TEST_F(DisplayTest, BatteryWordsPerLibrary) {
  auto w = Attach(DisplayModel::WKL732, 0, 0x61);
  const uint32_t sw = Identify(Libs()[0]);
  int16_t b[4] = {};
  ASSERT_EQ(QvWKL732Com_GetBattery(sw, &b[0], &b[1], &b[2], &b[3]), 0);
  EXPECT_EQ(std::vector<int16_t>(b, b + 4), (std::vector<int16_t>{3000, 1, 2900, 2}));
  Attach(DisplayModel::KL30Ui, 0, 0x62);
  // Has to come right after its Attach, because Identify goes to the port attached last; the
  // loggers attached earlier stay where they are.
  const uint32_t sc = Identify(Libs()[2]);
  ASSERT_EQ(QvKl30UiCom_GetBattery(sc, &b[0], &b[1]), 0);
  EXPECT_EQ(b[0], 3000);
  // b[1] held 1 from the call before, so 2900 is newly written. Likewise the 1 expected at the end
  // replaces this 2900.
  EXPECT_EQ(b[1], 2900);  // words 0 and 2
  Attach(DisplayModel::KL32Ui, 0, 0x63);
  const uint32_t sk = Identify(Libs()[1]);
  ASSERT_EQ(QvKl32UiCom_GetBattery(sk, &b[0], &b[1]), 0);  // an 11-byte reply
  EXPECT_EQ(b[1], 1);
}

// Runs the same checks on KL30Ui and WKL730, whose exports take the same arguments for the calls
// made here.
TEST_F(DisplayTest, Co2LibrarySettings) {
  for (DisplayModel model : {DisplayModel::KL30Ui, DisplayModel::WKL730}) {
    const bool radio = model == DisplayModel::WKL730;
    SCOPED_TRACE(radio ? "WKL730" : "KL30Ui");
    auto logger = Attach(model, 10, 0x70);
    const Lib& lib = Libs()[static_cast<size_t>(model)];
    const uint32_t s = Identify(lib);
    // Like its counterpart for the light libraries, it needs both exports to accept the same
    // arguments.
    auto call = [&](auto wkl, auto kl, auto... args) { return radio ? wkl(s, args...) : kl(s, args...); };

    int32_t f[4] = {-1, -1, -1, -1};
    ASSERT_EQ(
        call(QvWKL730Com_GetRadioCommSettings, QvKl30UiCom_GetRadioCommSettings, &f[0], &f[1], &f[2], &f[3]),
        0);
    // Four outputs here, against two in the light libraries.
    EXPECT_EQ(std::vector<int32_t>(f, f + 4), (std::vector<int32_t>{1, 0, 1, 0}));
    int16_t o[3];
    ASSERT_EQ(call(QvWKL730Com_GetCurrent, QvKl30UiCom_GetCurrent, &o[0], &o[1], &o[2]), 0);
    EXPECT_EQ(o[0], 0x0190);
    int16_t n = 0;
    ASSERT_EQ(call(QvWKL730Com_GetRecNum, QvKl30UiCom_GetRecNum, &n), 0);
    // The divisor follows the library: 30 / 3 = 10, where the light libraries divide by four.
    EXPECT_EQ(n, 10);  // 30 values over three channels
    int16_t ver = 0;
    ASSERT_EQ(call(QvWKL730Com_GetFirmVersion, QvKl30UiCom_GetFirmVersion, &ver), 0);
    EXPECT_EQ(ver, 0x0102);
    // A single request with sub-code 0 is enough for the one version. The light libraries go on to
    // sub-codes 2, 1 and 3 under the same name.
    ExpectRequest(*logger, {0x35, 0, {}});
    EXPECT_EQ(call(QvWKL730Com_SetDsp, QvKl30UiCom_SetDsp, uint8_t{3}), QVDISPLAY_ARGUMENT_ERR);
    ASSERT_EQ(call(QvWKL730Com_SetDsp, QvKl30UiCom_SetDsp, uint8_t{2}), 0);
    // One argument, two data bytes: the 2 is followed by a 3. The request keeps the two-byte
    // length it has in the light libraries.
    ExpectRequest(*logger, {0x38, 0, {2, 3}});
    // Both CO2 libraries accept 2 here, as WKL732 does and KL32Ui does not.
    ASSERT_EQ(call(QvWKL730Com_SwitchLock, QvKl30UiCom_SwitchLock, uint8_t{2}), 0);

    ASSERT_EQ(call(QvWKL730Com_SetCalibrationCh1, QvKl30UiCom_SetCalibrationCh1, int32_t{9}, int16_t{1},
                   int16_t{2}),
              0);
    // Two values are given, but the command has room for four, so the last four of its 12 bytes
    // are zero.
    ExpectRequest(*logger, {0x5B, 2, {9, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0}});
    int32_t ca = 0;
    int16_t cb = 0, cc = 0;
    ASSERT_EQ(call(QvWKL730Com_GetCalibrationCh1, QvKl30UiCom_GetCalibrationCh1, &ca, &cb, &cc), 0);
    EXPECT_EQ(ca, 9);
    EXPECT_EQ(cc, 2);

    // The sensor's register: read FE 03 00 1F 00 01, write FE 06 00 1F 00 v, CRC low byte first.
    int32_t on = -1;
    ASSERT_EQ(call(QvWKL730Com_GetAutoCalibSetting, QvKl30UiCom_GetAutoCalibSetting, &on), 0);
    // The register access is the data of an ordinary frame with command 0xA6; reading and writing
    // use the same command and differ in the second byte, 0x03 or 0x06.
    ExpectRequest(*logger, {0xA6, 0, {0xFE, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xA1, 0xC3}});
    EXPECT_EQ(on, 1);
    ASSERT_EQ(call(QvWKL730Com_SetAutoCalibSetting, QvKl30UiCom_SetAutoCalibSetting, uint32_t{2}), 0);
    EXPECT_EQ(LastRequest(*logger).data[5], 0);  // anything but 1 switches it off
    // Confirms in the logger's register what the request byte shows: the argument 2 stored 0.
    EXPECT_EQ(logger->AutoCalibRegister(), 0);
    ASSERT_EQ(call(QvWKL730Com_GetAutoCalibSetting, QvKl30UiCom_GetAutoCalibSetting, &on), 0);
    EXPECT_EQ(on, 0);
    ASSERT_EQ(call(QvWKL730Com_SetAutoCalibSetting, QvKl30UiCom_SetAutoCalibSetting, uint32_t{1}), 0);
    // Byte 5 is the low byte of the register value, so switching on stores 180; the read export
    // turns it back into 1.
    EXPECT_EQ(LastRequest(*logger).data[5], 180);
    // The outer frame is intact here and only the sensor's own CRC inside it is wrong, so the
    // frame checks pass and the answer is refused one level higher.
    logger->InjectFault({DisplayFault::Kind::BadSensorCrc, 0, 0xA6});
    EXPECT_EQ(call(QvWKL730Com_GetAutoCalibSetting, QvKl30UiCom_GetAutoCalibSetting, &on), -22);
    logger->InjectFault(
        {DisplayFault::Kind::DataSize, 7, 0xA6});  // a good answer in a frame of another length
    EXPECT_EQ(call(QvWKL730Com_SetAutoCalibSetting, QvKl30UiCom_SetAutoCalibSetting, uint32_t{1}), -22);

    // Air pressure in hPa: 1013 is stored as p1 = 1, p2 = 10004 and reads back.
    ASSERT_EQ(call(QvWKL730Com_SetAirPressureSetting, QvKl30UiCom_SetAirPressureSetting, int32_t{1013}), 0);
    // Two numbers are stored for one pressure, the first signed and the second unsigned.
    EXPECT_EQ(logger->PressureValues(), (std::pair<int16_t, uint16_t>{1, 10004}));
    // 10004 is 0x2714 and goes out as 0x14, 0x27. The remaining 12 of the 16 data bytes are zero.
    ExpectRequest(*logger, {0x5F, 1, {1, 0, 0x14, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}});
    int32_t pressure = 0;
    ASSERT_EQ(call(QvWKL730Com_GetAirPressureSetting, QvKl30UiCom_GetAirPressureSetting, &pressure), 0);
    EXPECT_EQ(pressure, 1013);
    // Reading uses the same command as writing, with sub-code 0 and not 1, and still sends 16 data
    // bytes, all zero.
    ExpectRequest(*logger, {0x5F, 0, Bytes(16, 0)});
    // A pressure whose factor is 0 or less (about 388 hPa and below) or that
    // the 16-bit values cannot hold is refused.
    for (int32_t bad : {388, 483, 0, -1000, 7000, 600000})
      EXPECT_EQ(call(QvWKL730Com_SetAirPressureSetting, QvKl30UiCom_SetAirPressureSetting, bad),
                QVDISPLAY_ARGUMENT_ERR)
          << bad;
    serial::SimSerialPorts::Instance().Clear();
  }
}

TEST_F(DisplayTest, ConnectionInformationAndDeviceNames) {
  auto radio = Attach(DisplayModel::WKL732, 0, 0x80);
  const uint32_t sr = Identify(Libs()[0]);
  // Two 32-bit values, each sent low byte first. With 8 bytes of text and the two single bytes
  // they make up the 18 bytes expected below.
  const int32_t a[2] = {0x11223344, 0x55};
  ASSERT_EQ(QvWKL732Com_SetComInfo(sr, a, "Gate 7", 3, 4), 0);
  ExpectRequest(*radio,
                {0x60, 0, {0x44, 0x33, 0x22, 0x11, 0x55, 0, 0, 0, 'G', 'a', 't', 'e', ' ', '7', 0, 0, 3, 4}});
  int32_t ga[2] = {}, gb[2] = {};
  char c = 0, d = 0;
  ASSERT_EQ(QvWKL732Com_GetComInfo(sr, ga, gb, &c, &d), 0);
  EXPECT_EQ(ga[0], 0x11223344);
  // The text comes back as two 32-bit values. The bytes 'G' 0x47, 'a' 0x61, 't' 0x74, 'e' 0x65
  // read from the lowest up give 0x65746147.
  EXPECT_EQ(gb[0], 0x65746147);  // "Gate"
  EXPECT_EQ(c, 3);
  EXPECT_EQ(d, 4);
  // Argument rules come before the serial is looked up.
  EXPECT_EQ(QvWKL732Com_SetComInfo(sr + 1, a, "", 3, 4), QVDISPLAY_ARGUMENT_ERR);
  // Nine characters are one more than the text's place holds; eight would still be accepted.
  EXPECT_EQ(QvWKL732Com_SetComInfo(sr, a, "123456789", 3, 4), QVDISPLAY_ARGUMENT_ERR);

  auto usb = Attach(DisplayModel::KL30Ui, 0, 0x81);
  const uint32_t su = Identify(Libs()[2]);
  usb->ClearTranscript();
  ASSERT_EQ(QvKl30UiCom_SetMacName(su, "Greenhouse"), 0);
  const auto frames = FramesOf(*usb, 0x60);
  // A device name takes two requests of 18 bytes, each with 16 characters and two zero bytes. The
  // first half goes out first with sub-code 1, the second half with sub-code 0.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].subCode, 1);
  EXPECT_EQ(frames[0].data,
            (Bytes{'G', 'r', 'e', 'e', 'n', 'h', 'o', 'u', 's', 'e', 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frames[1].subCode, 0);
  // The second request is sent even when the name fits in the first. Without it the tail of a
  // longer name stored before would remain.
  EXPECT_EQ(frames[1].data, Bytes(18, 0));
  char name[32];
  ASSERT_EQ(QvKl30UiCom_GetMacName(su, name), 0);
  EXPECT_EQ(std::string(name), "Greenhouse");
  const std::string longName = "A name of exactly thirty-two ch.";
  // Guards the test data: with any other length the limit of 32 would not be the one under test.
  ASSERT_EQ(longName.size(), 32u);
  ASSERT_EQ(QvKl30UiCom_SetMacName(su, longName.c_str()), 0);
  ASSERT_EQ(QvKl30UiCom_GetMacName(su, name), 0);
  // 32 characters fill the buffer to the end, so the length is given and no terminator is
  // expected.
  EXPECT_EQ(std::string(name, 32), longName);
  // One character more is refused, and so is an empty name.
  EXPECT_EQ(QvKl30UiCom_SetMacName(su, (longName + "x").c_str()), QVDISPLAY_ARGUMENT_ERR);
  EXPECT_EQ(QvKl30UiCom_SetMacName(su, ""), QVDISPLAY_ARGUMENT_ERR);
  // The name is what the record table shows at 146 and 128.
  DisplayRecTbl table;
  ASSERT_EQ(QvKl30UiCom_GetRecTbl(su, &table), 0);
  // The halves are not adjacent in order: the first 16 characters lie at 146, the second 16 at
  // 128, before them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data()) + 146, 16), longName.substr(0, 16));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.data()) + 128, 16), longName.substr(16));

  Attach(DisplayModel::WKL730, 0, 0x82);
  const uint32_t s7 = Identify(Libs()[3]);
  int16_t ver = 0;
  int32_t x = 0;
  ASSERT_EQ(QvWKL730Com_GetRfVersion(s7, &ver, &x), 0);
  // The version and the number both come from the reply to sub-code 3, the one that fills the last
  // pair of outputs in the light libraries' GetFirmVersion.
  EXPECT_EQ(ver, 0x0103);
  EXPECT_EQ(x, 0x10003);
}

// Tests the conversion alone, without a logger: a pressure becomes p1 and p2 or is refused, and p1
// is enough to get the pressure back.
TEST(DisplayPressure, ValuesOfThePressureSetting) {
  int16_t p1 = 0;
  uint16_t p2 = 0;
  ASSERT_TRUE(AirPressureValues(1013, &p1, &p2));
  EXPECT_EQ(p1, 1);
  EXPECT_EQ(p2, 10004);
  EXPECT_EQ(AirPressureFromValue(1), 1013);
  // Every pressure that can be stored reads back within the sensor's step.
  for (int32_t p = 500; p <= 2000; p += 37) {
    ASSERT_TRUE(AirPressureValues(p, &p1, &p2)) << p;
    // Not exact, since p1 is a whole number and several pressures can share one value.
    EXPECT_NEAR(AirPressureFromValue(p1), p, 2) << p;
  }
  EXPECT_FALSE(AirPressureValues(388, &p1, &p2));  // a factor of -0.0004: p2 would be negative
  EXPECT_FALSE(AirPressureValues(483, &p1, &p2));  // p2 would exceed 16 bits
  // The lower limit lies between 483 and 484, where p2 still fits into 16 unsigned bits. It grows
  // as the pressure falls, from 10004 at 1013.
  EXPECT_TRUE(AirPressureValues(484, &p1, &p2));
  // The upper limit comes from p1 instead, which is signed and must stay at or below 32767.
  EXPECT_TRUE(AirPressureValues(6264, &p1, &p2));
  EXPECT_FALSE(AirPressureValues(6300, &p1, &p2));  // p1 would exceed 16 bits
}

}  // namespace
}  // namespace quorvel::display::testing

namespace quorvel::display::testing {
namespace {

// Every settings and status export of every library, once each: answered
// by the simulator, with the command, sub-code and data length of its
// request; writes read back through their read export.
struct Call {
  // Goes into the trace, so a failure names the export that caused it.
  const char* name;
  // Takes the serial and returns 0 for success. Read exports also compare what came back and
  // return -100 on a mismatch or error, which is negative and so also meets the check with an
  // unknown serial.
  std::function<int32_t(uint32_t)> run;
  // Describe the last request of the call, which matters for exports that send more than one.
  uint8_t command, subCode;
  size_t dataLength;
};

// The order of the list is part of the test: a read export follows the write whose values it
// expects, so entries must not be sorted or run singly.
std::vector<Call> LightCalls(bool radio) {
  // Static, because the lambdas run after this function has returned. The entries share these
  // buffers, so a check may rely only on what its own call has just written.
  static int16_t s[8];
  static int32_t i[8];
  static char c[4][64];
  static uint8_t h[80];
  // Chooses one of two function pointers. Both must have the same type, or the conditional does
  // not compile, so exports whose parameters differ are added in the branches at the end.
  auto pick = [radio](auto wkl, auto kl) { return radio ? wkl : kl; };
  std::vector<Call> calls = {
      {"GetRadioCommSettings",
       [=](uint32_t n) {
         return pick(QvWKL732Com_GetRadioCommSettings, QvKl32UiCom_GetRadioCommSettings)(n, &i[0], &i[1]);
       },
       0x21, 0, 0},
      {"SetRadioCommSettings",
       [=](uint32_t n) {
         return pick(QvWKL732Com_SetRadioCommSettings, QvKl32UiCom_SetRadioCommSettings)(n, 1, 1);
       },
       0x20, 0, 2},
      {"RecStop", [=](uint32_t n) { return pick(QvWKL732Com_RecStop, QvKl32UiCom_RecStop)(n); }, 0x32, 0, 0},
      {"GetCurrent",
       [=](uint32_t n) {
         return pick(QvWKL732Com_GetCurrent, QvKl32UiCom_GetCurrent)(n, &s[0], &s[1], &s[2], &s[3], &s[4],
                                                                     &s[5]);
       },
       0x33, 0, 0},
      {"GetRecNum", [=](uint32_t n) { return pick(QvWKL732Com_GetRecNum, QvKl32UiCom_GetRecNum)(n, &s[0]); },
       0x34, 0, 0},
      {"GetMacCode",
       [=](uint32_t n) { return pick(QvWKL732Com_GetMacCode, QvKl32UiCom_GetMacCode)(n, &s[0]); }, 0x35, 0,
       0},
      {"GetFirmVersion",
       [=](uint32_t n) {
         // Sends four requests, sub-codes 0, 2, 1 and 3 in this order; the 3 expected below is the
         // last.
         return pick(QvWKL732Com_GetFirmVersion, QvKl32UiCom_GetFirmVersion)(n, &s[0], &s[1], &s[2], &s[3],
                                                                             &i[0], &i[1], &i[2]);
       },
       0x35, 3, 0},
      {"SetUnit", [=](uint32_t n) { return pick(QvWKL732Com_SetUnit, QvKl32UiCom_SetUnit)(n, 1); }, 0x37, 0,
       1},
      {"SetDsp", [=](uint32_t n) { return pick(QvWKL732Com_SetDsp, QvKl32UiCom_SetDsp)(n, 6, 0); }, 0x38, 0,
       2},
      {"SwitchLock", [=](uint32_t n) { return pick(QvWKL732Com_SwitchLock, QvKl32UiCom_SwitchLock)(n, 1); },
       0x3A, 0, 1},
      {"SetChName",
       [=](uint32_t n) { return pick(QvWKL732Com_SetChName, QvKl32UiCom_SetChName)(n, "a", "b", "c", "d"); },
       0x50, 0, 64},
      {"GetChName",
       [=](uint32_t n) {
         return pick(QvWKL732Com_GetChName, QvKl32UiCom_GetChName)(n, c[0], c[1], c[2], c[3]);
       },
       0x51, 0, 0},
      {"SetCalibrationTH",
       [=](uint32_t n) {
         return pick(QvWKL732Com_SetCalibrationTH, QvKl32UiCom_SetCalibrationTH)(n, 7, 1, 2, 3, 4);
       },
       0x5B, 1, 12},
      {"GetCalibrationTH",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL732Com_GetCalibrationTH, QvKl32UiCom_GetCalibrationTH)(n, &i[0], &s[0], &s[1],
                                                                                       &s[2], &s[3]);
         // Checks the first and the last value, so a reply read from the wrong offset is noticed
         // at either end.
         return rc == 0 && i[0] == 7 && s[3] == 4 ? 0 : -100;
       },
       0x5C, 1, 0},
      {"SetCalibrationIU",
       [=](uint32_t n) {
         // Uses other numbers than the TH entry, 8 and 5 to 8 against 7 and 1 to 4, so a mix-up of
         // the two sub-codes would be seen in the read that follows.
         return pick(QvWKL732Com_SetCalibrationIU, QvKl32UiCom_SetCalibrationIU)(n, 8, 5, 6, 7, 8);
       },
       0x5B, 2, 12},
      {"GetCalibrationIU",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL732Com_GetCalibrationIU, QvKl32UiCom_GetCalibrationIU)(n, &i[0], &s[0], &s[1],
                                                                                       &s[2], &s[3]);
         return rc == 0 && i[0] == 8 && s[0] == 5 ? 0 : -100;
       },
       0x5C, 2, 0},
      {"SetHistoryIU",
       [=](uint32_t n) {
         std::memset(h, 0x5A, 80);
         return pick(QvWKL732Com_SetHistoryIU, QvKl32UiCom_SetHistoryIU)(n, h);
       },
       0x5D, 2, 80},
      {"GetHistoryIU",
       [=](uint32_t n) {
         // Clears the shared buffer, which still holds 0x5A from the write, so that the check
         // below sees the logger's bytes.
         std::memset(h, 0, 80);
         int32_t rc = pick(QvWKL732Com_GetHistoryIU, QvKl32UiCom_GetHistoryIU)(n, h);
         // Byte 79 is the last one; it is right only if the whole length was copied.
         return rc == 0 && h[79] == 0x5A ? 0 : -100;
       },
       0x5E, 2, 0},
      {"SetHistoryTH",
       [=](uint32_t n) {
         std::memset(h, 0x3C, 80);
         return pick(QvWKL732Com_SetHistoryTH, QvKl32UiCom_SetHistoryTH)(n, h);
       },
       0x5D, 1, 80},
      {"GetHistoryTH",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL732Com_GetHistoryTH, QvKl32UiCom_GetHistoryTH)(n, h);
         return rc == 0 && h[0] == 0x3C ? 0 : -100;
       },
       0x5E, 1, 0},
      {"SetRecTblRecStart",
       [=](uint32_t n) {
         // The 22 numbers all differ from each other and are packed into 42 data bytes. The CO2
         // export takes 18 numbers for the same length.
         return pick(QvWKL732Com_SetRecTblRecStart, QvKl32UiCom_SetRecTblRecStart)(
             n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22);
       },
       0x3D, 0, 42},
  };
  // Exports that only one of the two light libraries has, or that take different parameters, as
  // GetBattery does with four outputs or two.
  if (radio) {
    calls.push_back({"GetBattery",
                     [](uint32_t n) { return QvWKL732Com_GetBattery(n, &s[0], &s[1], &s[2], &s[3]); }, 0x39,
                     0, 0});
    calls.push_back({"SetComInfo",
                     [](uint32_t n) {
                       // Local to the lambda, as the values need to last for the call only.
                       const int32_t a[2] = {1, 2};
                       return QvWKL732Com_SetComInfo(n, a, "x", 1, 2);
                     },
                     0x60, 0, 18});
    calls.push_back({"GetComInfo",
                     [](uint32_t n) {
                       int32_t rc = QvWKL732Com_GetComInfo(n, &i[0], &i[2], c[0], c[1]);
                       // Looks at the second of the two numbers written by SetComInfo, which shows
                       // that both were carried.
                       return rc == 0 && i[1] == 2 ? 0 : -100;
                     },
                     0x61, 0, 0});
  } else {
    calls.push_back(
        {"GetBattery", [](uint32_t n) { return QvKl32UiCom_GetBattery(n, &s[0], &s[1]); }, 0x39, 0, 0});
    // Sends two requests; the second half of the name, with sub-code 0, is the last and the one
    // compared.
    calls.push_back(
        {"SetMacName", [](uint32_t n) { return QvKl32UiCom_SetMacName(n, "Room"); }, 0x60, 0, 18});
    calls.push_back({"GetMacName",
                     [](uint32_t n) {
                       int32_t rc = QvKl32UiCom_GetMacName(n, c[0]);
                       // The name is shorter than its place, so zero padding ends the string; c[0]
                       // has 64 bytes, more than the 32 a name can take.
                       return rc == 0 && std::string(c[0]) == "Room" ? 0 : -100;
                     },
                     0x61, 0, 0});
  }
  return calls;
}

// The counterpart for the CO2 libraries, under the same rule: writes stand before the reads that
// check them. It has its own static buffers, so nothing carries over from the light list.
std::vector<Call> Co2Calls(bool radio) {
  static int16_t s[8];
  static int32_t i[8];
  static char c[4][64];
  static uint8_t h[80];
  auto pick = [radio](auto wkl, auto kl) { return radio ? wkl : kl; };
  std::vector<Call> calls = {
      {"GetRadioCommSettings",
       [=](uint32_t n) {
         return pick(QvWKL730Com_GetRadioCommSettings, QvKl30UiCom_GetRadioCommSettings)(n, &i[0], &i[1],
                                                                                         &i[2], &i[3]);
       },
       0x21, 0, 0},
      {"SetRadioCommSettings",
       [=](uint32_t n) {
         return pick(QvWKL730Com_SetRadioCommSettings, QvKl30UiCom_SetRadioCommSettings)(n, 0, 1);
       },
       0x20, 0, 2},
      {"RecStop", [=](uint32_t n) { return pick(QvWKL730Com_RecStop, QvKl30UiCom_RecStop)(n); }, 0x32, 0, 0},
      {"GetCurrent",
       [=](uint32_t n) {
         return pick(QvWKL730Com_GetCurrent, QvKl30UiCom_GetCurrent)(n, &s[0], &s[1], &s[2]);
       },
       0x33, 0, 0},
      {"GetRecNum", [=](uint32_t n) { return pick(QvWKL730Com_GetRecNum, QvKl30UiCom_GetRecNum)(n, &s[0]); },
       0x34, 0, 0},
      {"GetMacCode",
       [=](uint32_t n) { return pick(QvWKL730Com_GetMacCode, QvKl30UiCom_GetMacCode)(n, &s[0]); }, 0x35, 0,
       0},
      {"GetFirmVersion",
       [=](uint32_t n) { return pick(QvWKL730Com_GetFirmVersion, QvKl30UiCom_GetFirmVersion)(n, &s[0]); },
       0x35, 0, 0},
      {"SetUnit", [=](uint32_t n) { return pick(QvWKL730Com_SetUnit, QvKl30UiCom_SetUnit)(n, 0); }, 0x37, 0,
       1},
      {"SetDsp", [=](uint32_t n) { return pick(QvWKL730Com_SetDsp, QvKl30UiCom_SetDsp)(n, 1); }, 0x38, 0, 2},
      {"GetBattery",
       [=](uint32_t n) { return pick(QvWKL730Com_GetBattery, QvKl30UiCom_GetBattery)(n, &s[0], &s[1]); },
       0x39, 0, 0},
      {"SwitchLock", [=](uint32_t n) { return pick(QvWKL730Com_SwitchLock, QvKl30UiCom_SwitchLock)(n, 0); },
       0x3A, 0, 1},
      {"SetChName",
       [=](uint32_t n) { return pick(QvWKL730Com_SetChName, QvKl30UiCom_SetChName)(n, "a", "b", "c"); }, 0x50,
       0, 64},
      {"GetChName",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL730Com_GetChName, QvKl30UiCom_GetChName)(n, c[0], c[1], c[2]);
         // The third name is the last one a CO2 library has, although the request still has the 64
         // bytes of four names.
         return rc == 0 && c[2][0] == 'c' ? 0 : -100;
       },
       0x51, 0, 0},
      {"SetCalibrationCh2Ch3",
       [=](uint32_t n) {
         // Channels 2 and 3 use sub-code 1 and channel 1 uses sub-code 2, the same split as TH and
         // IU in the light libraries.
         return pick(QvWKL730Com_SetCalibrationCh2Ch3, QvKl30UiCom_SetCalibrationCh2Ch3)(n, 3, 1, 2, 3, 4);
       },
       0x5B, 1, 12},
      {"GetCalibrationCh2Ch3",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL730Com_GetCalibrationCh2Ch3, QvKl30UiCom_GetCalibrationCh2Ch3)(
             n, &i[0], &s[0], &s[1], &s[2], &s[3]);
         return rc == 0 && i[0] == 3 && s[3] == 4 ? 0 : -100;
       },
       0x5C, 1, 0},
      {"SetCalibrationCh1",
       [=](uint32_t n) {
         return pick(QvWKL730Com_SetCalibrationCh1, QvKl30UiCom_SetCalibrationCh1)(n, 4, 1, 2);
       },
       0x5B, 2, 12},
      {"GetCalibrationCh1",
       [=](uint32_t n) {
         int32_t rc =
             pick(QvWKL730Com_GetCalibrationCh1, QvKl30UiCom_GetCalibrationCh1)(n, &i[0], &s[0], &s[1]);
         // The 4 differs from the 3 written for channels 2 and 3, so reading the wrong calibration
         // would fail here.
         return rc == 0 && i[0] == 4 ? 0 : -100;
       },
       0x5C, 2, 0},
      {"SetHistoryCh1",
       [=](uint32_t n) {
         std::memset(h, 0x11, 80);
         return pick(QvWKL730Com_SetHistoryCh1, QvKl30UiCom_SetHistoryCh1)(n, h);
       },
       0x5D, 2, 80},
      {"GetHistoryCh1",
       [=](uint32_t n) {
         // Cleared first, so the 0x11 expected afterwards has come from the logger and is not left
         // from the write.
         std::memset(h, 0, 80);
         int32_t rc = pick(QvWKL730Com_GetHistoryCh1, QvKl30UiCom_GetHistoryCh1)(n, h);
         return rc == 0 && h[5] == 0x11 ? 0 : -100;
       },
       0x5E, 2, 0},
      {"SetHistoryCh2Ch3",
       [=](uint32_t n) {
         std::memset(h, 0x22, 80);
         return pick(QvWKL730Com_SetHistoryCh2Ch3, QvKl30UiCom_SetHistoryCh2Ch3)(n, h);
       },
       0x5D, 1, 80},
      {"GetHistoryCh2Ch3",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL730Com_GetHistoryCh2Ch3, QvKl30UiCom_GetHistoryCh2Ch3)(n, h);
         return rc == 0 && h[5] == 0x22 ? 0 : -100;
       },
       0x5E, 1, 0},
      {"SetAutoCalibSetting",
       [=](uint32_t n) {
         return pick(QvWKL730Com_SetAutoCalibSetting, QvKl30UiCom_SetAutoCalibSetting)(n, 1);
       },
       0xA6, 0, 8},
      {"GetAutoCalibSetting",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL730Com_GetAutoCalibSetting, QvKl30UiCom_GetAutoCalibSetting)(n, &i[0]);
         // The entry before switched the setting on, and the read returns 1 for it, not the
         // register's 180.
         return rc == 0 && i[0] == 1 ? 0 : -100;
       },
       0xA6, 0, 8},
      {"SetAirPressureSetting",
       [=](uint32_t n) {
         return pick(QvWKL730Com_SetAirPressureSetting, QvKl30UiCom_SetAirPressureSetting)(n, 900);
       },
       0x5F, 1, 16},
      {"GetAirPressureSetting",
       [=](uint32_t n) {
         int32_t rc = pick(QvWKL730Com_GetAirPressureSetting, QvKl30UiCom_GetAirPressureSetting)(n, &i[0]);
         // One hPa of difference is allowed because the pressure is stored in steps and may not
         // read back exactly.
         return rc == 0 && std::abs(i[0] - 900) <= 1 ? 0 : -100;
       },
       0x5F, 0, 16},
      {"SetRecTblRecStart",
       [=](uint32_t n) {
         // 18 numbers, four fewer than in the light libraries, in a request of the same 42 bytes.
         return pick(QvWKL730Com_SetRecTblRecStart, QvKl30UiCom_SetRecTblRecStart)(
             n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18);
       },
       0x3D, 0, 42},
  };
  if (radio) {
    calls.push_back({"SetComInfo",
                     [](uint32_t n) {
                       const int32_t a[2] = {5, 6};
                       // Eight characters fill the text's place completely, the longest text that
                       // is accepted.
                       return QvWKL730Com_SetComInfo(n, a, "12345678", 1, 2);
                     },
                     0x60, 0, 18});
    calls.push_back({"GetComInfo",
                     [](uint32_t n) {
                       int32_t rc = QvWKL730Com_GetComInfo(n, &i[0], &i[2], c[0], c[1]);
                       return rc == 0 && i[0] == 5 ? 0 : -100;
                     },
                     0x61, 0, 0});
    // WKL730 reads its radio version through this export of its own; it is command 0x35 with
    // sub-code 3.
    calls.push_back(
        {"GetRfVersion", [](uint32_t n) { return QvWKL730Com_GetRfVersion(n, &s[0], &i[0]); }, 0x35, 3, 0});
  } else {
    calls.push_back(
        {"SetMacName", [](uint32_t n) { return QvKl30UiCom_SetMacName(n, "Office"); }, 0x60, 0, 18});
    calls.push_back({"GetMacName",
                     [](uint32_t n) {
                       int32_t rc = QvKl30UiCom_GetMacName(n, c[0]);
                       // Compares the full string, so the two halves must have been joined in the
                       // right order and ended by a zero.
                       return rc == 0 && std::string(c[0]) == "Office" ? 0 : -100;
                     },
                     0x61, 0, 0});
  }
  return calls;
}

TEST(DisplaySettingsArguments, CalibrationTakesAtMostFourValues) {
  // The command carries a and four 16-bit values in 12 bytes; more values
  // would write past it, so they are refused before anything is sent.
  const Model model{"CalibrationArgs", 4, -14, 0, -22, -23, false, NameOutput::TwoFields, true, false, 10000};
  // No logger is attached or identified. An argument error for serial 1 therefore also shows that
  // the arguments are checked before the serial is looked up.
  Library library(model);
  // One value more than the command holds. With a count of 100 the array would be overrun if the
  // values were read before the count is checked.
  const int16_t values[5] = {1, 2, 3, 4, 5};
  for (int32_t count : {-1, 5, 100}) {
    EXPECT_EQ(SetCalibration(library, 1, 1, 0, values, count), QVDISPLAY_ARGUMENT_ERR) << count;
  }
  // The count is valid here, so the null pointer alone causes the refusal.
  EXPECT_EQ(SetCalibration(library, 1, 1, 0, nullptr, 4), QVDISPLAY_ARGUMENT_ERR);
}

TEST_F(DisplayTest, EverySettingsExportOfEveryLibraryIsAnsweredAndReadsBack) {
  for (const Lib& lib : Libs()) {
    const bool radio = lib.model == DisplayModel::WKL732 || lib.model == DisplayModel::WKL730;
    auto logger = Attach(lib.model, 3, 0x90);
    const uint32_t serial = Identify(lib);
    // The number of channels picks the list, and `radio` picks the library within it.
    const auto calls = lib.channels == 4 ? LightCalls(radio) : Co2Calls(radio);
    for (const Call& call : calls) {
      SCOPED_TRACE(std::string(lib.name) + " " + call.name);
      EXPECT_EQ(call.run(serial), 0);
      // Taken before the transcript is cleared below; it holds the last request of this call.
      const auto f = LastRequest(*logger);
      EXPECT_EQ(f.command, call.command);
      EXPECT_EQ(f.subCode, call.subCode);
      EXPECT_EQ(f.data.size(), call.dataLength);
      // Unknown loggers are not reached.
      logger->ClearTranscript();
      // Flips the low 17 bits and leaves the model code as it is: 0x90 becomes 0x1FF6F, a serial
      // of the same family that was never identified.
      EXPECT_LT(call.run(serial ^ 0x1FFFF), 0);
      // Cleared just before the call, so an empty transcript proves that the unknown serial was
      // refused without sending anything.
      EXPECT_TRUE(logger->Transcript().empty());
    }
    // Takes this logger away before the next library attaches its own.
    serial::SimSerialPorts::Instance().Clear();
  }
}

}  // namespace
}  // namespace quorvel::display::testing
