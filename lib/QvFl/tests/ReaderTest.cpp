// Readers: what they put into the record set, and the input codes with which
// they refuse unusable objects, short blocks first of all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/QvFlRecordSet.h"
#include "lib/QvFl/tests/Samples.h"

using namespace qvfl;
using namespace qvfl_test;

namespace {

// setenv runs while the globals are initialised, before main starts a test, so the code page is
// set before a reader converts narrow device text, which the fixtures encode in code page 932. The
// stored result is 0 on success; the first test asserts it.
const int kCodePageSet = setenv("QUORVEL_CODEPAGE", "932", 1);

// Runs a reader on a fresh record set and returns the raised result, 0 when
// it filled the set.
int32_t Raised(const std::function<void(QvFlRecordSet&)>& read) {
  // The set is local and dropped, so a caller learns the result code but nothing of what a reader
  // left behind when it refused. An exception of another type is not caught here and fails the
  // test.
  QvFlRecordSet set;
  try {
    read(set);
    return 0;
  } catch (const QVFL_Exception& e) {
    return e.Result();
  }
}

}  // namespace

// Follows one Remote through successive changes. Each step edits the same object and reads it into
// a new set, so changes add up: the later steps still carry the equal limits of the last loop
// round.
TEST(QvFlReaderTest, RemoteUnitOfOneChannel) {
  ASSERT_EQ(kCodePageSet, 0);
  const Time time;
  Remote r = Wkl764Remote();
  QvFlRecordSet set;
  set.ReadRemote(&time, &r);
  // Ten samples are announced as 20 bytes at offset 30, two bytes per sample.
  ASSERT_EQ(set.channels.size(), 1u);
  const QvFlChRecord& c = set.channels[0];
  EXPECT_EQ(set.name, L"倉庫1");
  EXPECT_EQ(set.interval, 600);
  EXPECT_EQ(c.count, 10);
  EXPECT_EQ(c.unixTime, 1599994600);  // 1,600,000,000 - 9 x 600
  EXPECT_EQ(c.data, r.data);
  EXPECT_EQ(c.recordProp, r.prm);
  EXPECT_EQ(set.time.bias, -540);
  EXPECT_TRUE(c.lowerLimitEnabled && c.upperLimitEnabled);

  // Limits switched off by their values, or by being equal.
  for (auto [lower, upper] : {std::pair<uint16_t, uint16_t>{0xF060, 11000}, {1250, 1250}}) {
    // The fixture's own limits, 1200 and 1300, were both in force above. Each pair here must
    // switch off both limits, not just the one that holds the special value.
    PutU16(r.prm, 20, lower);
    PutU16(r.prm, 22, upper);
    QvFlRecordSet off;
    off.ReadRemote(&time, &r);
    EXPECT_FALSE(off.channels[0].lowerLimitEnabled || off.channels[0].upperLimitEnabled);
  }

  // No samples: one empty record; no name anywhere: the ID word.
  PutU16(r.prm, 30, 0);
  // With the name bytes cleared, the ID word is shown as eight hex digits: type 64 is 64 x 0x20000
  // = 0x00800000, and 0x2345 is added to it. The samples are still in r.data, so the empty record
  // above results from the announced count of 0, not from missing data.
  std::fill(r.prm.begin() + 52, r.prm.begin() + 60, 0);
  QvFlRecordSet empty;
  empty.ReadRemote(&time, &r);
  EXPECT_EQ(empty.channels[0].count, 0);
  EXPECT_TRUE(empty.channels[0].data.empty());
  EXPECT_EQ(empty.name, L"00802345");
  // A name given by the caller wins, even an empty one.
  r.name = std::make_shared<std::wstring>(L"");
  // A null pointer, as in the steps before, means that no name was given, and the reader then
  // looks in the block. An empty string counts as given.
  QvFlRecordSet named;
  named.ReadRemote(&time, &r);
  EXPECT_EQ(named.name, L"");
}

// Byte 62 decides how many records come out of the block: 0xA5 yields the samples and a total,
// 0xA2 the samples alone. The scale text is shared out accordingly, four lines to a record.
TEST(QvFlReaderTest, PulseUnitAndScaleExpressions) {
  const Time time;
  Remote r;
  r.prm.assign(64, 0);
  PutU16(r.prm, 0, 60);
  // This value becomes the total: 1000 is 0x3E8 and turns up as E8 03 00 00 in the last four bytes
  // of the second record's data.
  PutU32(r.prm, 25, 1000);
  PutU16(r.prm, 30, 8);
  PutU32(r.prm, 36, IdOf(97));
  r.prm[42] = 77;
  r.prm[62] = 0xA5;
  r.data = SampleBytes(5, 4);
  r.unixTime = kNewest;
  // Nine lines: a to d go to the first record, e to h to the second, and the ninth is dropped. The
  // line feeds stay in the pieces.
  r.scaleExpr = "a\nb\nc\nd\ne\nf\ng\nh\nrest\n";
  QvFlRecordSet set;
  set.ReadRemote(&time, &r);
  ASSERT_EQ(set.channels.size(), 2u);
  EXPECT_EQ(set.channels[0].count, 4);
  const QvFlChRecord& total = set.channels[1];
  EXPECT_EQ(total.type, 589);
  EXPECT_EQ(total.count, 1);
  EXPECT_EQ(total.unixTime, kNewest);
  ASSERT_EQ(total.data.size(), 12u);
  EXPECT_EQ(Bytes(total.data.end() - 4, total.data.end()), (Bytes{0xE8, 0x03, 0x00, 0x00}));
  EXPECT_EQ(set.channels[0].scaleExpr, "a\nb\nc\nd\n");
  EXPECT_EQ(set.channels[1].scaleExpr, "e\nf\ng\nh\n");

  // One record: a second piece is ignored; fewer than four line feeds give none.
  r.prm[62] = 0xA2;
  // The last text has four lines but three line feeds, so an unterminated line does not complete a
  // piece and the result is empty rather than partial.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {{"1\n2\n3\n4\n5\n6\n7\n8\n", "1\n2\n3\n4\n"}, {"1\n2\n3\n", ""}, {"1\n2\n3\n4", ""}};
  for (const auto& c : cases) {
    r.scaleExpr = c.text;
    QvFlRecordSet one;
    one.ReadRemote(&time, &r);
    ASSERT_EQ(one.channels.size(), 1u);
    EXPECT_EQ(one.channels[0].scaleExpr, c.expected);
  }
  r.prm[62] = 0xA5;
  // Type 77 in byte 42 was accepted together with 0xA5 at the start of the test; type 13 in its
  // place is refused.
  r.prm[42] = 13;
  EXPECT_EQ(Raised([&](QvFlRecordSet& s) { s.ReadRemote(&time, &r); }), 10505);
}

// A WKL-732 unit's illuminance limit 0xF060 stays in force (rule E), the
// temperature one does not (rule ET).
TEST(QvFlReaderTest, Wkl732LimitRules) {
  const Time time;
  Remote first, second;
  Wkl732Pair(first, second);
  // The second unit already holds 0xF060 at the same offset, so now both units carry the same
  // lower limit and the difference between channels 0 and 2 comes from the rule alone.
  PutU16(first.prm, 20, 0xF060);
  QvFlRecordSet set;
  set.ReadRemotePairWKL732(&time, &first, &second);
  EXPECT_EQ(set.channels[0].lowerLimitEnabled, 1);
  EXPECT_EQ(set.channels[2].lowerLimitEnabled, 0);
  EXPECT_EQ(set.channels[4].upperLimit, 0x3000);
  EXPECT_EQ(set.channels[4].upperLimitEnabled, 1);
  EXPECT_EQ(set.channels[5].upperLimitEnabled, 0);
  // The second unit held three newer samples: all four channels now cover
  // the same ten time steps, the temperature from its oldest sample on.
  for (int p = 0; p < 4; ++p) EXPECT_EQ(set.channels[p].count, 10) << p;
  // The data ids are 0xFFFE and 0x0001. Their distance is taken in 16 bits, across the wrap:
  // 0x10001 - 0xFFFE = 3. The second unit's 13 samples, 1200 to 1212, therefore lose the newest
  // three and keep 1200 to 1209.
  EXPECT_EQ(set.channels[2].data, SampleBytes(1200, 10));
  // Each of these channels carries the whole block of the unit it came from: temperature that of
  // the second unit, cumulative illuminance that of the first.
  EXPECT_EQ(set.channels[2].recordProp, second.prm);
  EXPECT_EQ(set.channels[4].recordProp, first.prm);
}

// Data ids 100 (CO2) and 95 (temperature and humidity): the CO2 channel loses
// its newest five samples, the others drop their oldest down to its length.
TEST(QvFlReaderTest, Wkl730PairAlignment) {
  const Time time;
  Remote co2 = Wkl730Co2Remote();
  co2.data = SampleBytes(400, 12);
  PutU16(co2.prm, 30, 24);
  // Starting from a copy gives both units the same interval and ID word, as two units of one
  // device have. The lines below change the types, unit number, data id and samples.
  Remote th = co2;
  th.prm[42] = 13;
  th.prm[43] = 208;
  th.prm[60] = 2;
  PutU16(th.prm, 34, 95);
  // 40 bytes are ten time steps of two channels at two bytes each, stored alternately as
  // temperature and humidity.
  PutU16(th.prm, 30, 40);
  th.data.clear();
  for (int i = 0; i < 10; ++i) {
    const Bytes t = SampleBytes(uint16_t(1200 + i), 1), h = SampleBytes(uint16_t(1500 + i), 1);
    th.data.insert(th.data.end(), t.begin(), t.end());
    th.data.insert(th.data.end(), h.begin(), h.end());
  }
  QvFlRecordSet set;
  set.ReadRemotePairWKL730(&time, &co2, &th);
  // The ids differ by 100 - 95 = 5, so the 12 CO2 samples 400 to 411 shrink to 400 to 406. The
  // other unit has ten steps and drops 10 - 7 = 3 from the old end, which makes temperature start
  // at 1203 and humidity at 1503.
  EXPECT_EQ(set.channels[0].data, SampleBytes(400, 7));
  EXPECT_EQ(set.channels[1].data, SampleBytes(1203, 7));
  EXPECT_EQ(set.channels[2].data, SampleBytes(1503, 7));
  EXPECT_EQ(set.channels[0].count, 7);
  // The temperature record bears the CO2 unit's data id, not the 95 of its own block.
  EXPECT_EQ(set.channels[1].dataId, 100);

  // The cut unit holds no more samples than the part to cut.
  PutU16(co2.prm, 34, 200);
  // 200 - 95 = 105 samples would have to be cut, but the CO2 unit has 12.
  EXPECT_EQ(Raised([&](QvFlRecordSet& s) { s.ReadRemotePairWKL730(&time, &co2, &th); }), 10631);
  // The other unit holds fewer samples than the cut one keeps.
  PutU16(co2.prm, 34, 96);
  // Cutting 96 - 95 = 1 sample leaves 11 of CO2, more than the ten steps of the other unit, so no
  // common length can be reached by dropping its oldest ones.
  EXPECT_EQ(Raised([&](QvFlRecordSet& s) { s.ReadRemotePairWKL730(&time, &co2, &th); }), 10633);
}

TEST(QvFlReaderTest, UsbDisplayLoggers) {
  const Time time;
  WKL732USB u = Wkl732Usb();
  // The count covers all four sets together: 800 bytes / 4 channels / 2 bytes = 100 samples each.
  // The sets are filled with 120, so the announced count must win over the size handed over.
  PutU16(u.recTbl, 58, 800);
  for (int k = 0; k < 4; ++k) u.data[k].assign(120, uint16_t(k));
  QvFlRecordSet set;
  set.ReadWKL732USB(&time, &u);
  ASSERT_EQ(set.channels.size(), 6u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(set.channels[k].count, 100);
    EXPECT_EQ(set.channels[k].data.size(), 200u);
  }
  EXPECT_EQ(set.channels[1].lowerLimitEnabled, 0);  // equal limits
  EXPECT_EQ(set.channels[2].upperLimitEnabled, 0);  // 11000 on temperature
  EXPECT_EQ(set.channels[4].type, 329);
  // The 60 is the 32-bit number at offset 12 of the table, added to the newest-sample time.
  EXPECT_EQ(set.channels[4].unixTime, kNewest + 60);
  // A cumulative record holds its time as eight little-endian bytes, then the value: 1,600,000,060
  // is 0x5F5E103C, and 777 is 0x0309.
  EXPECT_EQ(set.channels[4].data, (Bytes{0x3C, 0x10, 0x5E, 0x5F, 0, 0, 0, 0, 0x09, 0x03}));
  EXPECT_EQ(set.channels[5].upperLimitEnabled, 0);
  EXPECT_EQ(set.name, L"展示室");

  const WKL730USB v = Wkl730Usb();
  QvFlRecordSet three;
  three.ReadWKL730USB(&time, &v);
  ASSERT_EQ(three.channels.size(), 3u);
  // 24 announced bytes / 3 channels / 2 bytes = 4 samples.
  EXPECT_EQ(three.channels[0].count, 4);
  EXPECT_EQ(three.channels[0].lowerLimitEnabled, 0);  // 0xF000 on CO2
  EXPECT_EQ(three.channels[2].lowerLimitEnabled, 0);  // 0xEEEE
  EXPECT_EQ(three.channels[2].recordProp.size(), 192u);
}

TEST(QvFlReaderTest, TimesAtTheEndsOfTheRangeWrapInsteadOfOverflowing) {
  // The newest-sample time comes from the caller as it stands; the times
  // derived from it wrap like the 64-bit numbers they are written as.
  const Time time;
  // Both values lie five seconds inside the range, so small offsets cross the end. Signed overflow
  // is undefined in C++, so a plain addition would not give a dependable wrap; AddToTime has to
  // define it.
  const int64_t top = INT64_MAX - 5, bottom = INT64_MIN + 5;
  WKL732USB u = Wkl732Usb();
  u.lastUnixTime = top;
  QvFlRecordSet set;
  set.ReadWKL732USB(&time, &u);
  EXPECT_EQ(set.channels[4].unixTime, INT64_MIN + 54);  // top + 60
  EXPECT_EQ(AddToTime(bottom, -10), INT64_MAX - 4);

  WKL730USB v = Wkl730Usb();
  v.lastUnixTime = bottom;
  QvFlRecordSet three;
  three.ReadWKL730USB(&time, &v);
  // Four samples span three intervals of 60 seconds. INT64_MIN + 5 - 180 goes 175 below the bottom
  // and reappears as INT64_MAX - 174.
  EXPECT_EQ(three.channels[0].unixTime, AddToTime(bottom, -int64_t(3) * three.interval));
  EXPECT_GT(three.channels[0].unixTime, 0);  // wrapped past the bottom
}

TEST(QvFlReaderTest, SingleLoggers) {
  const Time time;
  KL2 k = Kl2();
  QvFlRecordSet kl2;
  kl2.ReadKL2(&time, &k);
  // Ten samples at 60 seconds: 1,600,000,000 - 9 x 60.
  EXPECT_EQ(kl2.channels[0].unixTime, 1599999460);
  EXPECT_EQ(kl2.channels[0].tag, "Temp");
  // Neither 0 nor 1 byte makes a whole sample. Both give an empty record although k.data still
  // holds 20 bytes; the refusal of samples unlike the count does not apply here. The block is left
  // out of the record as well.
  for (uint16_t announced : {0, 1}) {
    PutU16(k.prm, 30, announced);
    QvFlRecordSet none;
    none.ReadKL2(&time, &k);
    EXPECT_EQ(none.channels[0].count, 0);
    EXPECT_TRUE(none.channels[0].data.empty());
    EXPECT_TRUE(none.channels[0].recordProp.empty());
  }

  KL366W w = Kl366w();
  // Clearing the second channel's type byte does not make this a one-channel logger: the
  // alternating samples are still split in two, 12 bytes into three for each channel.
  w.prm[32] = 0;
  QvFlRecordSet kl366w;
  kl366w.ReadKL366W(&time, &w);
  EXPECT_EQ(kl366w.channels[0].count, 3);
  EXPECT_EQ(kl366w.channels[0].data, SampleBytes(1200, 3));
  EXPECT_EQ(kl366w.channels[1].data, SampleBytes(1600, 3));
  // The block is kept once, on the first channel.
  EXPECT_EQ(kl366w.channels[0].recordProp.size(), 38u);
  EXPECT_TRUE(kl366w.channels[1].recordProp.empty());
  EXPECT_EQ(kl366w.channels[0].lowerLimitEnabled + kl366w.channels[0].upperLimitEnabled, 2);

  KL3wfUSB h = Kl3wfHeader();
  QvFlRecordSet header;
  header.ReadKL3wfUSBHeader(&time, &h);
  EXPECT_EQ(header.channels[0].type, 13);  // 14 is stored as 13
  // Four samples at 30 seconds put the first one 3 x 30 = 90 seconds before the newest.
  EXPECT_EQ(header.channels[0].unixTime, kNewest - 90);

  KL3wfUSB t = Kl3wfHeader();
  t.recTbl.assign(128, 0);
  t.recTbl[30] = 13;
  // The data id is 16 bits wide and takes the low half of this number.
  PutU32(t.recTbl, 108, 0x00012345);
  // A newest-sample time of 0 clears the time zone fields of the set. This holds only while there
  // are samples: once both channels are emptied below, the same zero time leaves the caller's bias
  // of -540 in place.
  t.lastUnixTime = 0;
  QvFlRecordSet table;
  table.ReadKL3wfUSBRecTbl(&time, &t);
  EXPECT_EQ(table.channels[0].dataId, 0x2345);
  EXPECT_EQ(table.channels[1].unixTime, 0);
  EXPECT_EQ(table.time.bias, 0);
  EXPECT_EQ(table.time.daylightBias, 0);
  EXPECT_TRUE(table.time.standardName.empty());
  t.ch1.clear();
  t.ch2.clear();
  QvFlRecordSet noSamples;
  noSamples.ReadKL3wfUSBRecTbl(&time, &t);
  EXPECT_EQ(noSamples.time.bias, -540);

  KL3Ui u = Kl32Ui();
  // Sixteen characters leave no room for a closing zero, so the reader must stop at the field's
  // end. This half comes first in the name although it lies behind the other half, at 128.
  PutText(u.recTbl, 146, "ABCDEFGHIJKLMNOP");  // the first half fills its field
  QvFlRecordSet kl32;
  kl32.ReadKL3Ui(&time, &u);
  ASSERT_EQ(kl32.channels.size(), 6u);
  EXPECT_EQ(kl32.name, L"ABCDEFGHIJKLMNOP倉庫");
  EXPECT_EQ(kl32.channels[2].type, 13);
  EXPECT_EQ(kl32.channels[2].tag, Ansi(L"温度"));
  // Channels 4 and 5 carry a single raw value: the count is 0 although the data is not empty, and
  // the time is that of the newest sample. Code that takes the size from the count would lose the
  // value.
  EXPECT_EQ(kl32.channels[4].count, 0);
  EXPECT_EQ(kl32.channels[4].data, Bytes{0x11});
  EXPECT_EQ(kl32.channels[5].unixTime, kNewest);
  EXPECT_EQ(kl32.channels[0].unixTime, kNewest - 20);
}

TEST(QvFlReaderTest, FirstRecordTimeOfARecordTable) {
  // Fills in the fields the calculation depends on and leaves the rest zero. The interval is fixed
  // at 60 seconds, and the parameters do not follow the order of the offsets.
  auto table = [](uint8_t f, uint32_t n, uint32_t e, uint32_t b, uint32_t s) {
    Bytes t(128, 0);
    PutU16(t, 0, 60);
    PutU32(t, 18, s);
    PutU32(t, 22, b);
    PutU32(t, 26, e);
    t[41] = f;
    PutU32(t, 108, n);
    return t;
  };
  const uint32_t now = 1700000000;
  // The 400 at offset 22 is a byte count: at four bytes a step it makes 100 steps. The newest lies
  // 300 seconds before now and the first 99 intervals earlier. The start time 123 is not used with
  // a total of 40,000.
  EXPECT_EQ(CalcFirstRecordTime(now, table(0, 40000, 300, 400, 123).data()), now - 300 - 99 * 60);
  EXPECT_EQ(CalcFirstRecordTime(now, table(0, 100, 300, 400, 5000).data()), 5000u);
  // 360 bytes are 90 steps out of 100 recorded, so the first ten are gone and the time moves ten
  // intervals past the start. In the case before, all 100 are still held and the start time itself
  // is the answer.
  EXPECT_EQ(CalcFirstRecordTime(now, table(0, 100, 300, 360, 5000).data()), 5000u + 10 * 60);
  // Without a start time the result is counted back from now, as in the first case.
  EXPECT_EQ(CalcFirstRecordTime(now, table(1, 100, 300, 400, 0).data()), now - 300 - 99 * 60);
  // 29,900 is 30,000 less the 100 steps held, so the total of 50,000 is not used as it stands.
  EXPECT_EQ(CalcFirstRecordTime(now, table(1, 50000, 0, 400, 5000).data()), 5000u + 29900 * 60);
}

// Every reader checks a block's size before it reads a field of it, and
// sample counts against the bytes actually handed over.
TEST(QvFlReaderTest, InputCodes) {
  const Time time;
  struct Case {
    const char* what;
    int32_t expected;
    std::function<void(QvFlRecordSet&)> read;
  };
  auto remote = [&](std::function<void(Remote&)> change) {
    // The change is captured by value because the returned function outlives this call's
    // parameter; time is captured by reference and lives until the loop at the end has run.
    return [&time, change](QvFlRecordSet& s) {
      Remote r = Wkl764Remote();
      change(r);
      s.ReadRemote(&time, &r);
    };
  };
  auto pair = [&](std::function<void(Remote&, Remote&)> change) {
    return [&time, change](QvFlRecordSet& s) {
      Remote a, b;
      Wkl732Pair(a, b);
      change(a, b);
      s.ReadRemotePairWKL732(&time, &a, &b);
    };
  };
  auto usb732 = [&](std::function<void(WKL732USB&)> change) {
    return [&time, change](QvFlRecordSet& s) {
      WKL732USB u = Wkl732Usb();
      change(u);
      s.ReadWKL732USB(&time, &u);
    };
  };
  const std::vector<Case> cases = {
      {"remote: fine", 0, remote([](Remote&) {})},
      {"remote: time null", 10001,
       [&](QvFlRecordSet& s) {
         Remote r = Wkl764Remote();
         s.ReadRemote(nullptr, &r);
       }},
      {"remote: unit null", 10002, [&](QvFlRecordSet& s) { s.ReadRemote(&time, nullptr); }},
      {"remote: size 0", 10003, remote([](Remote& r) { r.prmSize = 0; })},
      {"remote: 36 bytes, ID word beyond", 10003, remote([](Remote& r) { r.prm.resize(36); })},
      {"remote: 39 bytes, ID word cut", 10003, remote([](Remote& r) { r.prm.resize(39); })},
      {"remote: block null", 10004, remote([](Remote& r) { r.nullPrm = true; })},
      {"remote: samples missing", 10005, remote([](Remote& r) { r.nullData = true; })},
      {"remote: negative sample size", 10005, remote([](Remote& r) { r.dataSize = -2; })},
      {"764: 40-byte block", 10012, remote([](Remote& r) { r.prm.resize(40); })},
      {"764: odd count", 10013, remote([](Remote& r) { PutU16(r.prm, 30, 19); })},
      {"764: count beyond the samples", 10014, remote([](Remote& r) { PutU16(r.prm, 30, 22); })},
      {"769: 128-byte block", 10032, remote([](Remote& r) {
         // Blocks can also be too long: this type refuses 128 bytes where 64 are expected.
         r.prm.resize(128);
         PutU32(r.prm, 36, IdOf(66));
       })},
      {"769: count not of 4", 10033, remote([](Remote& r) {
         PutU32(r.prm, 36, IdOf(94));
         // 18 is even and within the 20 bytes of data, so what fails is the division into steps of
         // two channels at two bytes each.
         PutU16(r.prm, 30, 18);
       })},
      {"kl3wf: 40-byte block", 10762, remote([](Remote& r) {
         PutU32(r.prm, 36, IdOf(9));
         // Forty bytes still hold the whole ID word at 36 to 39, so the model is recognised and
         // its own size check answers instead of the general 10003.
         r.prm.resize(40);
       })},
      {"kl3wf: count beyond the samples", 10034, remote([](Remote& r) {
         PutU32(r.prm, 36, IdOf(9));
         PutU16(r.prm, 30, 24);
       })},
      {"767: 40-byte block", 10501, remote([](Remote& r) {
         PutU32(r.prm, 36, IdOf(258));
         r.prm.resize(40);
       })},
      {"767: count beyond the samples", 10504, remote([](Remote& r) {
         PutU32(r.prm, 36, IdOf(97));
         PutU16(r.prm, 30, 40);
       })},
      {"732: 64-byte block", 10052, remote([](Remote& r) { PutU32(r.prm, 36, IdOf(96)); })},
      {"730: 64-byte block", 10602, remote([](Remote& r) { PutU32(r.prm, 36, IdOf(98)); })},
      {"unknown model", 30, remote([](Remote& r) { PutU32(r.prm, 36, IdOf(41)); })},
      {"732 unit: type without a slot", 10061,
       [&](QvFlRecordSet& s) {
         Remote a, b;
         Wkl732Pair(a, b);
         a.prm[42] = 66;
         s.ReadRemote(&time, &a);
       }},
      {"732 unit: samples beyond the data", 10071,
       [&](QvFlRecordSet& s) {
         Remote a, b;
         Wkl732Pair(a, b);
         // The block announces 40 bytes.
         a.data.resize(36);
         s.ReadRemote(&time, &a);
       }},
      {"730 unit: CO2 with a second type", 10671,
       [&](QvFlRecordSet& s) {
         Remote r = Wkl730Co2Remote();
         r.prm[43] = 13;
         s.ReadRemote(&time, &r);
       }},
      {"730 unit: first type neither 13 nor 66", 10670,
       [&](QvFlRecordSet& s) {
         Remote r = Wkl730Co2Remote();
         r.prm[42] = 73;
         s.ReadRemote(&time, &r);
       }},
      {"730 unit: odd CO2 count", 10700,
       [&](QvFlRecordSet& s) {
         Remote r = Wkl730Co2Remote();
         // 7 is below the 8 bytes present, so the refusal is for the odd count and not for missing
         // samples.
         PutU16(r.prm, 30, 7);
         s.ReadRemote(&time, &r);
       }},
      {"pair: fine", 0, pair([](Remote&, Remote&) {})},
      {"pair: first block 64 bytes", 10083, pair([](Remote& a, Remote&) { a.prm.resize(64); })},
      {"pair: second block null", 10086, pair([](Remote&, Remote& b) { b.nullPrm = true; })},
      {"pair: serials differ", 10087, pair([](Remote&, Remote& b) { PutU32(b.prm, 36, IdOf(96, 1)); })},
      {"pair: intervals differ", 10089, pair([](Remote&, Remote& b) { PutU16(b.prm, 0, 60); })},
      {"pair: model not 96", 30, pair([](Remote& a, Remote& b) {
         // Both units change alike; altering one would make the ID words differ, which is the
         // serial case above.
         PutU32(a.prm, 36, IdOf(98));
         PutU32(b.prm, 36, IdOf(98));
       })},
      {"pair: second unit's samples short", 10071, pair([](Remote&, Remote& b) { b.data.resize(40); })},
      {"pair: cut unit too short", 10091, pair([](Remote&, Remote& b) { PutU16(b.prm, 34, 0x0100); })},
      {"usb732: fine", 0, usb732([](WKL732USB&) {})},
      {"usb732: table of 191 bytes", 10303, usb732([](WKL732USB& u) { u.recTbl.resize(191); })},
      {"usb732: set 1 empty", 10304, usb732([](WKL732USB& u) {
         // All four sets are emptied so that they still agree in size and emptiness is what gets
         // reported.
         for (int k = 0; k < 4; ++k) u.data[k].clear();
       })},
      {"usb732: set 3 of another size", 10305, usb732([](WKL732USB& u) { u.data[2].pop_back(); })},
      {"usb732: set 6 empty", 10306, usb732([](WKL732USB& u) { u.data[5].clear(); })},
      {"usb732: model 98", 10320, usb732([](WKL732USB& u) { PutU32(u.recTbl, 45, IdOf(98)); })},
      {"usb732: count beyond the sets", 10313, usb732([](WKL732USB& u) { PutU16(u.recTbl, 58, 48); })},
      {"usb730: table of 64 bytes", 10743,
       [&](QvFlRecordSet& s) {
         WKL730USB u = Wkl730Usb();
         u.recTbl.resize(64);
         s.ReadWKL730USB(&time, &u);
       }},
      {"usb730: model 96", 10749,
       [&](QvFlRecordSet& s) {
         WKL730USB u = Wkl730Usb();
         PutU32(u.recTbl, 45, IdOf(96));
         s.ReadWKL730USB(&time, &u);
       }},
      {"kl2: block of 63 bytes", 10010,
       [&](QvFlRecordSet& s) {
         KL2 k = Kl2();
         k.prm.resize(63);
         s.ReadKL2(&time, &k);
       }},
      {"kl2: no samples", 10012,
       [&](QvFlRecordSet& s) {
         KL2 k = Kl2();
         // The block still announces 20 bytes. A missing sample block is refused, while an
         // announced count of 0 is accepted, as the single-logger test shows.
         k.data.clear();
         s.ReadKL2(&time, &k);
       }},
      {"kl2: samples unlike the count", 10021,
       [&](QvFlRecordSet& s) {
         KL2 k = Kl2();
         k.data.resize(18);
         s.ReadKL2(&time, &k);
       }},
      {"kl366w: block of 37 bytes", 10003,
       [&](QvFlRecordSet& s) {
         KL366W k = Kl366w();
         k.prm.resize(37);
         s.ReadKL366W(&time, &k);
       }},
      {"kl3wf: header of 63 bytes", 10003,
       [&](QvFlRecordSet& s) {
         KL3wfUSB k = Kl3wfHeader();
         k.recTbl.resize(63);
         s.ReadKL3wfUSBHeader(&time, &k);
       }},
      {"kl32ui: table of 191 bytes", 10010,
       [&](QvFlRecordSet& s) {
         KL3Ui k = Kl32Ui();
         k.recTbl.resize(191);
         s.ReadKL3Ui(&time, &k);
       }},
      {"kl32ui: set 4 unlike set 1", 10019,
       [&](QvFlRecordSet& s) {
         KL3Ui k = Kl32Ui();
         k.data[3].pop_back();
         s.ReadKL3Ui(&time, &k);
       }},
      {"kl30ui: set 3 unlike set 1", 10016,
       [&](QvFlRecordSet& s) {
         KL3Ui k = Kl32Ui();
         // The model is taken from the id of the object. Model 7 is checked here on its third set,
         // model 5 above on its fourth, each with a code of its own.
         k.id = int32_t(IdOf(7));
         k.data[2].pop_back();
         s.ReadKL3Ui(&time, &k);
       }},
      {"kl3ui: model 9", 30000,
       [&](QvFlRecordSet& s) {
         KL3Ui k = Kl32Ui();
         k.id = int32_t(IdOf(9));
         s.ReadKL3Ui(&time, &k);
       }},
  };
  // The label matters in a failure message because codes repeat between readers: 10012 is a block
  // size for a remote unit and missing samples for a KL2.
  for (const Case& c : cases) EXPECT_EQ(Raised(c.read), c.expected) << c.what;
}
