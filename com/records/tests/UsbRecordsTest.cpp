// Family helpers of the USB download records: channel types, names, scales,
// start and last-sample times, the collector-family type tables and scale
// texts, each with the value outside its table.
#include "com/records/UsbRecords.h"

#include "base/ScriptErrors.h"
#include "platform/TimeZone.h"

#include <gtest/gtest.h>

namespace mirel::com {
namespace {

using quorvel::detail::SeriousError;

// Builds raw download records byte by byte and checks what the family helpers read out of them.
// Put16 and Put32 store a value low byte first at a given offset, so the offsets in the tests
// spell out the record layout that the helpers rely on. Each test fills its own blocks, calls the
// helpers directly and compares plain values or expects an exception. The time test also replaces
// the time zone while it runs.
void Put16(uint8_t* b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* b, std::size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

// The model sits from bit 17 up, so model 4 gives 0x80017. The low bits are not zero, so a lookup
// has to leave them out.
uint32_t SerialOfModel(uint32_t model) {
  return model << 17 | 0x17;
}

TEST(JobsUsbRecords, ChannelTypesOfTheTwoChannelModels) {
  struct Case {
    uint32_t model;
    int32_t ch0, ch1;
  };
  for (const Case& c : {Case{1, 13, 13}, Case{2, 13, 208}, Case{4, 13, 209}}) {
    EXPECT_EQ(KL3UiStuff::GetChType(SerialOfModel(c.model), 0), c.ch0) << c.model;
    EXPECT_EQ(KL3UiStuff::GetChType(SerialOfModel(c.model), 1), c.ch1) << c.model;
    // Channel 7 is answered like channel 1 instead of being refused; an unknown model such as 3
    // does throw.
    EXPECT_EQ(KL3UiStuff::GetChType(SerialOfModel(c.model), 7), c.ch1) << c.model;
  }
  EXPECT_THROW(KL3UiStuff::GetChType(SerialOfModel(3), 0), SeriousError);
}

TEST(JobsUsbRecords, ChannelNameIsTheLoggerNameWithTheTrimmedChannelName) {
  KL3UiRecData r;
  r.loggerName = "Box";
  // Tabs and blanks go from both ends. A name of nothing else also drops the joining space, so the
  // second channel is just Box.
  r.channelName1 = "\t Inside  ";
  r.channelName2 = " \t\t ";
  EXPECT_EQ(KL3UiStuff::MakeChannelName(r, 0), "Box Inside");
  EXPECT_EQ(KL3UiStuff::MakeChannelName(r, 1), "Box");
}

TEST(JobsUsbRecords, ScalesFromCalibrationPairs) {
  KL3URecTblBlock b1, b2;
  Put32(b1.data(), 14, 0xCAFE);
  struct Case {
    uint16_t factor;
    int16_t offset;
    uint16_t wantFactor;
    int16_t wantOffset;
    uint8_t flag;
  };
  // A stored factor of 0 yields 1000 and 0, which drops the offset 25. The flag is 2 when the
  // resulting pair differs from 1000 and 0, otherwise 0.
  const Case cases[] = {
      {0, 25, 1000, 0, 0}, {1000, 5, 1000, 5, 2}, {1000, 0, 1000, 0, 0}, {998, -4, 998, -4, 2}};
  for (int ch = 0; ch < 3; ++ch) {
    const Case& c = cases[ch];
    // Each channel takes four bytes, factor then offset: channel 2 has its factor at 8 and its
    // offset at 10.
    Put16(b2.data(), 4 * ch, c.factor);
    Put16(b2.data(), 4 * ch + 2, static_cast<uint16_t>(c.offset));
    const KlxScale s = KL39UStuff::MakeKlxScale(b1, b2, ch);
    EXPECT_EQ(s.factor, c.wantFactor);
    EXPECT_EQ(s.offset, c.wantOffset);
    EXPECT_EQ(s.flag, c.flag);
    EXPECT_EQ(s.value, 0xCAFEu);
    EXPECT_EQ(s.constant, 0x00030003u);
  }
  EXPECT_THROW(KL39UStuff::MakeKlxScale(b1, b2, 3), SeriousError);
  EXPECT_THROW(KL39UStuff::MakeKlxScale(b1, b2, -1), SeriousError);
  DisplayRecTbl t;
  Put32(t.data(), 168, 9);
  Put16(t.data(), 172, 998);
  Put16(t.data(), 174, static_cast<uint16_t>(-4));
  const KlxScale d = KL32UiStuff::MakeKlxScale(t);
  EXPECT_EQ(d.flag, 2);
  EXPECT_EQ(d.offset, -4);
}

TEST(JobsUsbRecords, StartAndLastSampleTimes) {
  // One hour east of UTC, with daylight time that the logger's clock ignores.
  quorvel::platform::TimeZoneInformation info;
  info.bias = -60;
  info.daylightBias = -60;
  info.hasDaylight = true;
  quorvel::platform::ScopedTimeZone zone(info, quorvel::platform::TimeZoneState::Daylight);
  // Just the standard bias of one hour is taken off. Using the daylight bias as well would put the
  // start another 3600 seconds earlier.
  const int64_t start = 1782864000 - 3600;  // 2026-07-01 00:00 local standard time
  const int64_t now = 1790000000;
  struct Case {
    const char* what;
    const char* text;
    uint16_t bytes;
    uint8_t b43;
    int64_t kl3ui;  // expected last-sample time of the two-channel rule
  };
  // A reading takes 4 bytes here: 400 bytes are 100 readings, so the last one lies 99 intervals of
  // 60 seconds after the start. 32000 bytes are 8000 readings and fill the memory; without the
  // flag the start text is not used, and the time is now less the 777 seconds stored at offset 44.
  // Text that is not 14 digits falls back the same way.
  const Case cases[] = {
      {"partial memory", "20260701000000", 400, 0, start + 99 * 60},
      {"full memory, wrapped flag", "20260701000000", 32000, 0x80, start + 7999 * 60},
      {"full memory", "20260701000000", 32000, 0, now - 777},
      {"one reading", "20260701000000", 4, 0, start},
      {"letter in the text", "2026070100000x", 400, 0, now - 777},
      {"short text", "2026070100000", 400, 0, now - 777},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KL3URecTblBlock b;
    Put16(b.data(), 0, 60);
    std::memcpy(b.data() + 18, c.text, std::strlen(c.text));
    b.bytes[43] = c.b43;
    Put32(b.data(), 44, 777);
    Put16(b.data(), 60, c.bytes);
    EXPECT_EQ(KL3UiStuff::LastDataTime(b, now), c.kl3ui);
  }
  KL3URecTblBlock full;
  Put16(full.data(), 0, 10);
  std::memcpy(full.data() + 18, "20260701000000", 14);
  Put32(full.data(), 44, 5);
  // 48000 bytes at 6 bytes a reading are again 8000 readings, so the flagged case below ends 7999
  // intervals of 10 seconds after the start.
  Put16(full.data(), 60, 48000);
  EXPECT_EQ(KL39UStuff::LastDataTime(full, now), now - 5);
  full.bytes[43] = 0x80;
  EXPECT_EQ(KL39UStuff::LastDataTime(full, now), start + 7999 * 10);
}

TEST(JobsUsbRecords, DisplayTableNames) {
  DisplayRecTbl t;
  // The name's first 16 bytes lie at 146 and the rest at 128, before them. The first part has no
  // closing zero, so the field's length has to bound the read.
  std::memcpy(t.data() + 146, "0123456789ABCDEF", 16);
  std::memcpy(t.data() + 128, "tail", 4);
  std::memcpy(t.data() + 96, "Ch3-full-16bytes", 16);
  EXPECT_EQ(KL30UiStuff::GetLoggerName(t), "0123456789ABCDEFtail");
  EXPECT_EQ(KL30UiStuff::GetChannelName(t, 2), "Ch3-full-16bytes");
  EXPECT_EQ(KL30UiStuff::GetChannelName(t, 0), "");
  for (int32_t channel : {-1, 3}) {
    try {
      KL30UiStuff::GetChannelName(t, channel);
      ADD_FAILURE() << channel;
    } catch (const SeriousError& e) {
      // What the page's impossible-state answer names.
      EXPECT_EQ(e.file, "KL30UiStuff");
      EXPECT_EQ(e.line, 73);
      EXPECT_EQ(e.detail, "illegal value.");
    }
  }
}

TEST(JobsUsbRecords, CollectorFamilyTypeTables) {
  uint8_t h[64] = {};
  struct Case {
    uint8_t type;
    bool pv5;
    const wchar_t* ext;
  };
  for (const Case& c :
       {Case{80, false, L"klx"}, Case{82, false, L"klx"}, Case{177, false, L"klx"}, Case{178, false, L"klx"},
        Case{179, true, L"pvx"}, Case{180, true, L"pvx"}, Case{181, true, L"pvx"}}) {
    h[37] = c.type;
    EXPECT_EQ(KL76U8Stuff::IsPv5Type(h), c.pv5) << int(c.type);
    EXPECT_EQ(KL76U8Stuff::GetFileExtension(h), c.ext) << int(c.type);
  }
  h[37] = 90;
  EXPECT_THROW(KL76U8Stuff::IsPv5Type(h), SeriousError);
  EXPECT_THROW(KL76U8Stuff::GetFileExtension(h), SeriousError);
  const std::pair<uint8_t, int32_t> kinds[] = {{77, 13}, {78, 12}, {129, 10}, {146, 11}};
  for (auto [chType, kind] : kinds) {
    // Byte 37 still holds the refused type 90, so this lookup goes by byte 36 without checking the
    // type.
    h[36] = chType;
    EXPECT_EQ(KL76U8Stuff::GetPv5ChKind(h), kind);
  }
  h[36] = 13;
  EXPECT_THROW(KL76U8Stuff::GetPv5ChKind(h), SeriousError);
}

TEST(JobsUsbRecords, ScaleTextsAreFourWholeNumbersAndAUnit) {
  const auto plain = KL76U8Stuff::ParseScaleSetting("");
  EXPECT_EQ(plain.factor, 1);
  EXPECT_EQ(plain.unit, L"");
  const auto blank = KL76U8Stuff::ParseScaleSetting("\n\n\n");
  EXPECT_EQ(blank.factor, 1);
  const auto scaled = KL76U8Stuff::ParseScaleSetting("0.5\n-2\n1\nA");
  EXPECT_EQ(scaled.factor, 0.5);
  EXPECT_EQ(scaled.offset, -2);
  EXPECT_EQ(scaled.decimals, 1);
  EXPECT_EQ(scaled.unit, L"A");
  for (const char* bad :
       {"1\n0\n1", "x\n0\n1\nA", "1.5x\n0\n1\nA", " 1\n0\n1\nA", "1,5\n0\n1\nA", "1\n\n1\nA",
        // decimals are a digit count; numbers must be finite
        "1\n0\n1e300\nA", "1\n0\n1.0\nA", "1\n0\n-1\nA", "nan\n0\n1\nA", "1\ninf\n1\nA"}) {
    try {
      KL76U8Stuff::ParseScaleSetting(bad);
      ADD_FAILURE() << bad;
    } catch (const cef::JsExecuteException& e) {
      EXPECT_EQ(e.code, 9999) << bad;
    }
  }
}

}  // namespace
}  // namespace mirel::com
