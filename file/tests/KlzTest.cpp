/*
 * Checks a writer that turns recorded channels into an XML document with the samples in base64.
 * Fixtures are filled through KlzFile::Data(), Written collects the document in memory, and the
 * tests compare it with literal text or golden files and have xmllint confirm that it is
 * well-formed. Other tests cover the helpers behind the document: time-zone signs, file names,
 * device text and base64 lines. The last two drive the stream itself, first with too little room
 * and then with a file large enough to count the write calls.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "file/ByteSink.h"
#include "file/KlzFile.h"
#include "file/QvFlAdapters.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

using namespace quorvel::file;
using namespace quorvel::file::klz;

namespace {

// Makes repeatable bytes that differ from their neighbours: 1, 8, 15 and so on, wrapping at 256,
// so index 37 gives 260 - 256 = 4.
std::vector<uint8_t> Counting(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 1);
  return v;
}

// The first channel fills the optional fields and the second empties most of them, so one document
// shows both forms. Names hold quotes, ampersands and angle brackets to exercise the escaping.
KlzFile FullFile() {
  KlzFile f;
  KlzFileData& d = f.Data();
  d.name = "Kitchen & Hall.klz";
  d.author = "A. O'Neil <lab>";
  d.base = {0x0A1B2C3D, "KL3wb-A", "Kitchen"};
  d.group.name = "Ground floor";

  KlzChData first;
  first.serial = 0x0A1B2C3D;
  first.model = "KL3wb-A";
  first.tag = "T\"1";
  first.name = "Temp";
  first.num = 0;
  SetChTimeZone(first, TimeZoneInfo(-540, 0, -60, L"Tokyo Standard Time", false));
  first.type = 13;
  // Above 2147483647, so it would come out negative if it were written as a signed 32-bit number.
  first.unixTime = 3000000000u;
  first.dataId = 7;
  first.interval = 600;
  first.count = 24;
  first.data = Counting(48);
  // A limit is a pointer so that a limit of 0 differs from no limit: the first is written as 0,
  // the second as an empty element.
  first.upperLimit = std::make_shared<const uint16_t>(0);
  first.lowerLimit = std::make_shared<const uint16_t>(1000);
  first.recordProp = Counting(49);
  d.channels.push_back(first);

  KlzChData second = first;  // shares the limits
  second.tag.clear();
  second.name = "Humidity";
  second.num = 1;
  // Set directly and therefore written as it stands, whereas SetChTimeZone turned the first
  // channel's -540 into 540.
  second.timeDiff = -540;
  second.type = 208;
  second.count = 0;
  second.data.clear();
  // Drops only this channel's hold on the shared value; the first channel keeps its limits.
  second.upperLimit.reset();
  second.lowerLimit.reset();
  second.scaleExpr = "a<b\n";
  second.recordProp.clear();
  d.channels.push_back(second);
  return f;
}

// Works on the caller's own object, and the tests write the same file more than once, so writing
// must leave the data unchanged.
std::string Written(KlzFile& f) {
  std::ostringstream out(std::ios::binary);
  f.write(out);
  return out.str();
}

// Writes the document to a file and asks xmllint whether it is well-formed.
void ExpectWellFormed(const std::string& doc) {
  qvtest::TempFolder folder("klz");
  // A failed ASSERT returns from this helper only; the calling test carries on.
  ASSERT_FALSE(folder.path().empty());
  const std::string path = folder / "doc.klz";
  ASSERT_TRUE(qvtest::WriteFile(path, doc));
  EXPECT_TRUE(qvtest::XmlWellFormed(path)) << doc;
}

// Gives 0 when nothing is thrown, so a nonzero expected code fails the comparison in that case.
template <typename F>
int32_t CatchCode(F&& f) {
  try {
    f();
  } catch (const FileLibException& e) {
    return e.code;
  }
  return 0;
}

}  // namespace

// Pins the order of the elements, the indentation and the form of fields left at their defaults.
// Without a file name or author the root element has neither attribute, and nothing follows the
// closing tag, not even a line break.
TEST(FileKlz, MinimalDocumentByteForByte) {
  KlzFile f;
  f.Data().base = {1, "M", ""};
  KlzChData ch;
  // The largest 32-bit serial shows eight uppercase hex digits; the base serial 1 shows the
  // padding, 00000001.
  ch.serial = 0xFFFFFFFFu;
  ch.model = "M";
  ch.count = 2;
  ch.data = {1, 2, 3, 4};
  f.Data().channels.push_back(ch);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<file format=\"recorded_data\" version=\"1.26\">\n"
      "  <base>\n"
      "    <serial>00000001</serial>\n"
      "    <model>M</model>\n"
      "    <name></name>\n"
      "  </base>\n"
      "  <group>\n"
      "    <name></name>\n"
      "  </group>\n"
      "  <ch>\n"
      "    <serial>FFFFFFFF</serial>\n"
      "    <model>M</model>\n"
      "    <name></name>\n"
      "    <num>1</num>\n"
      "    <time_diff>0</time_diff>\n"
      "    <std_bias>0</std_bias>\n"
      "    <dst_bias>0</dst_bias>\n"
      "    <time_zone></time_zone>\n"
      "    <type>0</type>\n"
      "    <unix_time>0</unix_time>\n"
      "    <data_id>0</data_id>\n"
      "    <interval>0</interval>\n"
      "    <count>2</count>\n"
      "    <data>AQIDBA==\r\n</data>\n"
      "    <upper_limit></upper_limit>\n"
      "    <lower_limit></lower_limit>\n"
      "    <scale_expr></scale_expr>\n"
      "    <record_prop></record_prop>\n"
      "  </ch>\n"
      "</file>";
  f.validate();
  std::string doc = Written(f);
  EXPECT_EQ(doc, expected);
  qvtest::ExpectGolden("klz_minimal.klz", doc);
  ExpectWellFormed(doc);
}

TEST(FileKlz, FullDocumentGolden) {
  KlzFile f = FullFile();
  EXPECT_TRUE(f.hasData());
  f.validate();
  std::string doc = Written(f);
  qvtest::ExpectGolden("klz_full.klz", doc);
  ExpectWellFormed(doc);
  // The points the golden file pins, spelled out.
  EXPECT_NE(doc.find("name=\"Kitchen &amp; Hall.klz\" author=\"A. O&#x27;Neil &lt;lab&gt;\">\n"),
            std::string::npos);
  EXPECT_NE(doc.find("<name tag=\"T&quot;1\">Temp</name>"), std::string::npos);
  EXPECT_NE(doc.find("    <name>Humidity</name>\n"), std::string::npos);
  EXPECT_NE(doc.find("<time_diff>540</time_diff>\n    <std_bias>0</std_bias>\n    <dst_bias>60</dst_bias>"),
            std::string::npos);
  EXPECT_NE(doc.find("<time_diff>-540</time_diff>"), std::string::npos);
  EXPECT_NE(doc.find("<unix_time>3000000000</unix_time>"), std::string::npos);
  EXPECT_NE(doc.find("<upper_limit>0</upper_limit>\n    <lower_limit>1000</lower_limit>"), std::string::npos);
  EXPECT_NE(doc.find("<data></data>"), std::string::npos);
  EXPECT_NE(doc.find("<scale_expr>a&lt;b\n</scale_expr>"), std::string::npos);
  // 48 bytes: one line of 64; 49 bytes: 64 and 4 characters, each with CR LF.
  size_t data = doc.find("<data>") + 6;
  // The line break after the base64 text belongs to the element, so the closing tag starts on a
  // line of its own.
  EXPECT_EQ(doc.substr(data + 64, 9), "\r\n</data>");
  size_t prop = doc.find("<record_prop>") + 13;
  EXPECT_EQ(doc.substr(prop + 64, 2), "\r\n");
  // The second line starts at 66, after 64 characters and CR LF. Its four characters carry the
  // 49th byte, so two of them, at 68 and 69, are padding.
  EXPECT_EQ(doc.substr(prop + 68, 19), "==\r\n</record_prop>\n");
  EXPECT_EQ(doc.substr(doc.size() - 15), "  </ch>\n</file>");
}

TEST(FileKlz, DeviceTextAlwaysMakesWellFormedUtf8) {
  KlzFile f = FullFile();
  KlzFileData& d = f.Data();
  // A name stored in code page 932 ("温度"), converted as a save job does.
  const uint8_t sjis[] = {0x89, 0xB7, 0x93, 0x78, 0, 0x41};
  // The whole array is passed, but conversion ends at the zero byte, so the 0x41 after it does not
  // show up as an A.
  d.channels[0].name = DeviceTextToUtf8(sjis, sizeof sjis, 932);
  EXPECT_EQ(d.channels[0].name, "温度");
  // Bytes that reached the record unconverted: erased flash, stray
  // continuation bytes, a truncated sequence, an overlong slash, control
  // characters and a surrogate.
  d.base.name = std::string(16, '\xFF');
  d.group.name = "ok\x80\xE3\x81";
  // The literal is split because a hex escape takes every hex digit that follows: joined, \x01B
  // would be the single character 0x1B.
  d.channels[1].name =
      "A\x01"
      "B\x1F\tC\r\nD\x7F";
  d.channels[1].tag = "\xC0\xAF\xED\xA0\x80";
  d.channels[1].timeZone = "\xEF\xBF\xBE";  // U+FFFE is not an XML character
  std::string doc = Written(f);
  qvtest::ExpectGolden("klz_device_text.klz", doc);
  ExpectWellFormed(doc);
  EXPECT_NE(doc.find(">温度</name>"), std::string::npos);
  // The control characters 0x01 and 0x1F are dropped, while tab, CR, LF and 0x7F are kept.
  EXPECT_NE(doc.find(">AB\tC\r\nD\x7F</name>"), std::string::npos);
  // Each of the three bad bytes gets its own U+FFFD (EF BF BD), and the valid text before them
  // stays.
  EXPECT_NE(doc.find("<name>ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</name>"), std::string::npos);
}

// The name is stored with its folders and cut when the document is written. Both kinds of slash
// count as separators, also mixed in one path.
TEST(FileKlz, FileNameNeverCarriesFolders) {
  for (const char* path :
       {"/home/someone/Documents/records/x.klz", "C:\\Users\\someone\\x.klz", "x.klz", "rel/dir\\x.klz"}) {
    KlzFile f = FullFile();
    f.Data().name = path;
    std::string doc = Written(f);
    EXPECT_NE(doc.find("<file format=\"recorded_data\" version=\"1.26\" name=\"x.klz\" author="),
              std::string::npos)
        << path;
    ExpectWellFormed(doc);
    EXPECT_EQ(doc.find("someone"), std::string::npos);
  }
  EXPECT_EQ(FileNameOfPath(std::wstring(L"/a/b\\c.klz")), L"c.klz");
  EXPECT_EQ(FileNameOfPath(std::wstring(L"")), L"");
  EXPECT_EQ(FileNameOfPath(std::string("/a/")), "");
  KlzFile f = FullFile();
  f.Data().name = "/only/folders/";
  std::string doc = Written(f);
  // Nothing is left after the last slash, so the name attribute is omitted instead of being
  // written empty.
  EXPECT_NE(doc.find("version=\"1.26\" author="), std::string::npos);
  ExpectWellFormed(doc);
}

TEST(FileKlz, DaylightBiasIsWrittenNegatedLikeTheOtherBiases) {
  // The zone of a computer whose daylight time is one hour ahead: bias -60
  // in the operating system's convention, so dst_bias 60 in the file, the
  // same sign rule as time_diff and std_bias.
  KlzChData ch;
  SetChTimeZone(ch, TimeZoneInfo(-60, 0, -60, L"CET", true));
  EXPECT_EQ(ch.timeDiff, 60);
  EXPECT_EQ(ch.stdBias, 0);
  EXPECT_EQ(ch.dstBias, 60);
  EXPECT_EQ(ch.timeZone, "CET");
  // A zone that cannot be read gives the defaults 0, 0, 60: dst_bias -60.
  QvFlTime fallback;
  // Uses the overload that takes separate values; the signs are turned here as well, so 60 becomes
  // -60.
  SetChTimeZone(ch, fallback.bias, fallback.standardBias, fallback.daylightBias, fallback.standardName);
  EXPECT_EQ(ch.dstBias, -60);
  KlzFile f;
  f.Data().base = {1, "M", ""};
  f.Data().channels.push_back(ch);
  std::string doc = Written(f);
  EXPECT_NE(doc.find("<time_diff>0</time_diff>\n    <std_bias>0</std_bias>\n    <dst_bias>-60</dst_bias>"),
            std::string::npos);
  ExpectWellFormed(doc);
}

// Walks one file from empty to valid, so the order of the steps matters: each part builds on what
// the one before has set.
TEST(FileKlz, DataTestAndValidation) {
  KlzFile f;
  EXPECT_FALSE(f.hasData());
  f.Data().channels.resize(2);
  f.Data().channels[1].count = 5;
  EXPECT_FALSE(f.hasData()) << "the first channel decides";
  // The count alone decides; no sample bytes have been added.
  f.Data().channels[0].count = 1;
  EXPECT_TRUE(f.hasData());

  // The model is checked before the serial number: 3310 comes first, and 3311 appears once the
  // model is set.
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 3310);
  f.Data().base.model = "M";
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 3311);
  f.Data().base.serial = 9;
  EXPECT_NO_THROW(f.validate());

  // Reading accepts any input and leaves the data as it was.
  std::istringstream in("anything");
  EXPECT_NO_THROW(f.read(in));
  EXPECT_EQ(f.Data().base.serial, 9u);
}

TEST(FileKlz, Base64Lines) {
  struct Row {
    size_t bytes;
    size_t lines;
    size_t lastLine;
  };
  // A line holds 48 bytes as 64 characters. For 100 bytes, two lines take 96 and the last 4 bytes
  // need two groups of four, hence 8 characters.
  for (const auto& row :
       {Row{1, 1, 4}, Row{47, 1, 64}, Row{48, 1, 64}, Row{49, 2, 4}, Row{96, 2, 64}, Row{100, 3, 8}}) {
    std::string text;
    EXPECT_TRUE(ToBase64(Counting(row.bytes), text));
    size_t lines = 0, start = 0, last = 0;
    // Moves start past each CR LF, so it ends at the text's size only if no characters follow the
    // last line break.
    for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2) {
      ++lines;
      last = pos - start;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with CR LF";
    EXPECT_EQ(lines, row.lines) << row.bytes;
    EXPECT_EQ(last, row.lastLine) << row.bytes;
  }
  std::string text;
  // The last two bytes, FF FE, split into the six-bit values 63, 63 and 56, which are written as /
  // / 4, and one = completes the group.
  ToBase64(std::vector<uint8_t>{'M', 'a', 'n', 0xFF, 0xFE}, text);
  EXPECT_EQ(text, "TWFu//4=\r\n");
}

// Unlike the KLX writer, which has a code for each step, this one reports the same code wherever
// the stream gives out.
TEST(FileKlz, StreamFailureStopsWithCode3299) {
  KlzFile f = FullFile();
  std::string whole = Written(f);
  for (size_t capacity : {size_t{0}, size_t{60}, size_t{300}, whole.size() - 3}) {
    MemorySink sink(capacity);
    SinkOStream out(sink);
    try {
      f.write(out);
      ADD_FAILURE() << "no failure at " << capacity;
    } catch (const Result& r) {
      EXPECT_EQ(r.kind, 51);
      EXPECT_EQ(r.code, 3299);
      EXPECT_EQ(r.where, "");
    }
  }
}

TEST(FileKlz, ALargeFileReachesTheDiskIn64KiBPieces) {
  if (qvtest::WriteCalls() < 0) GTEST_SKIP() << "the write calls cannot be counted here";
  // About 2.9 MB of text: two channels of 1 MB samples in base64 lines,
  // which the writer hands on in pieces of a little over 64 KiB that go to
  // the file as they are; the text between them is gathered.
  KlzFile f = FullFile();
  for (auto& ch : f.Data().channels) {
    ch.count = 500000;
    ch.data = Counting(1000000);
  }
  qvtest::TempFolder folder("klz");
  const std::string path = folder / "large.klz";
  // The count is a difference of two readings, so nothing else that writes may be placed between
  // them. The comparison with the saved file comes after the second reading.
  const int64_t before = qvtest::WriteCalls();
  SaveRecordFile(f, path);
  const int64_t calls = qvtest::WriteCalls() - before;
  const std::string saved = qvtest::ReadFile(path);
  EXPECT_EQ(saved, Written(f));
  // One million bytes make 20833 lines of 66 characters and a last one of 26, with CR LF included,
  // so the two channels alone give 2750008.
  EXPECT_GT(saved.size(), 2700000u);
  // No more calls than pieces of 64 KiB would take, but for the end of each
  // channel's block, whose last piece is shorter.
  EXPECT_LE(calls, static_cast<int64_t>(saved.size() / 65536 + f.Data().channels.size() + 1))
      << saved.size() << " bytes";
}
