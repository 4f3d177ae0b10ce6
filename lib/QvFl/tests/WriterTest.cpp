#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "lib/QvFl/KlzWriter.h"
#include "lib/QvFl/QvFlException.h"
#include "lib/QvFl/QvFlRecordSet.h"
#include "lib/QvFl/Text.h"
#include "lib/QvFl/XmlEncoding.h"
#include "lib/QvFl/tests/Fixtures.h"
#include "platform/CodePage.h"

using namespace qvfl;
using namespace qvfl_test;

namespace {

const int kCodePageSet = setenv("QUORVEL_CODEPAGE", "932", 1);

QvFlChRecord Record(int type, size_t samples) {
  QvFlChRecord r;
  r.type = type;
  r.data = SampleBytes(1000, samples);
  r.count = int32_t(samples);
  r.dataId = 7;
  return r;
}

std::string Write(const QvFlRecordSet& set, bool remote, const std::wstring& encoding = L"UTF-8") {
  MemorySink sink;
  {
    KlzWriter w(sink, encoding);
    w.WriteFileElement("1.20", L"/tmp/x.klz");
    w.WriteBaseElement(set.id, set.name);
    if (remote)
      w.WriteRemoteChElements(set);
    else
      w.WriteChElements(set);
    w.Finish();
  }
  return sink.bytes;
}

size_t Count(const std::string& doc, const std::string& what) {
  size_t n = 0;
  for (size_t p = doc.find(what); p != std::string::npos; p = doc.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(QvFlWriterTest, Base64LinesOf64WithCrLf) {
  const std::string a64(64, 'A');
  const struct {
    size_t bytes;
    std::string expected;
  } cases[] = {
      {0, ""},
      {1, "AA==\r\n"},
      {2, "AAA=\r\n"},
      {48, a64 + "\r\n"},
      {49, a64 + "\r\nAA==\r\n"},
      {96, a64 + "\r\n" + a64 + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToBase64(std::vector<uint8_t>(c.bytes, 0)), c.expected) << c.bytes;
  const std::vector<uint8_t> text = {'M', 'a', 'n', 0xFF};
  EXPECT_EQ(ToBase64(text), "TWFu/w==\r\n");
}

// Channel elements: skipped records keep their number, emptied values by
// type, disabled limits empty even with a value, every value of the unit.
TEST(QvFlWriterTest, ChannelElements) {
  ASSERT_EQ(kCodePageSet, 0);
  QvFlRecordSet set;
  set.id = IdOf(22, 0x00AB);
  set.name = L"ユニット";
  set.interval = 60;
  set.time = {-540, 0, -60, L"東京 (標準時)"};
  set.channels = {Record(333, 2), QvFlChRecord{}, Record(329, 1), Record(13, 3)};
  set.channels[3].upperLimit = 1300;
  set.channels[3].upperLimitEnabled = 0;
  set.channels[3].lowerLimit = 900;
  set.channels[3].lowerLimitEnabled = 1;
  set.channels[3].tag = "T1";
  const std::string doc = Write(set, false);

  EXPECT_EQ(Count(doc, "<ch>"), 3u);
  EXPECT_NE(doc.find("<num>1</num>"), std::string::npos);
  EXPECT_EQ(doc.find("<num>2</num>"), std::string::npos);
  EXPECT_NE(doc.find("<num>3</num>"), std::string::npos);
  EXPECT_NE(doc.find("<num>4</num>"), std::string::npos);
  // 333 keeps data_id and loses interval; 329 loses both; 13 keeps both.
  EXPECT_EQ(Count(doc, "<data_id>7</data_id>"), 2u);
  EXPECT_EQ(Count(doc, "<data_id/>"), 1u);
  EXPECT_EQ(Count(doc, "<interval>60</interval>"), 1u);
  EXPECT_EQ(Count(doc, "<interval/>"), 2u);
  EXPECT_EQ(doc.find("<upper_limit>1300"), std::string::npos);
  EXPECT_NE(doc.find("<lower_limit>900</lower_limit>"), std::string::npos);
  EXPECT_NE(doc.find("<name tag=\"T1\">ユニット</name>"), std::string::npos);
  EXPECT_EQ(Count(doc, "<time_diff>540</time_diff>"), 3u);
  EXPECT_EQ(Count(doc, "<dst_bias>60</dst_bias>"), 3u);
  EXPECT_EQ(Count(doc, "<model>KL24</model>"), 4u);
  // Two blanks per level.
  EXPECT_NE(doc.find("\n  <ch>\n    <serial>002C00AB</serial>\n"), std::string::npos);

  // No samples in any record: file and base only.
  for (QvFlChRecord& r : set.channels) r.data.clear();
  const std::string empty = Write(set, false);
  EXPECT_EQ(Count(empty, "<ch>"), 0u);
  EXPECT_NE(empty.find("</base>\n</file>\n"), std::string::npos);
}

TEST(QvFlWriterTest, LightSensorUnitIsType154InTheRemoteVariantOnly) {
  QvFlRecordSet set;
  set.id = IdOf(258);
  set.interval = 30;
  set.prm.assign(64, 0);
  PutU32(set.prm, 36, set.id);
  set.prm[27] = 0x02;
  set.prm[28] = 0x5A;
  set.prm[62] = 0xA4;
  set.channels = {Record(73, 2), Record(329, 1)};
  const std::string remote = Write(set, true);
  EXPECT_EQ(Count(remote, "<type>154</type>"), 2u);
  EXPECT_EQ(Count(remote, "<model>WKL767B-Lx</model>"), 2u);
  EXPECT_EQ(Count(remote, "<data_id>7</data_id>"), 2u);
  EXPECT_EQ(Count(remote, "<interval>30</interval>"), 2u);
  EXPECT_EQ(Count(remote, "<base>\n    <serial>00C31234</serial>\n    <model/>"), 1u);
  const std::string single = Write(set, false);
  EXPECT_EQ(Count(single, "<type>154</type>"), 0u);
  EXPECT_EQ(Count(single, "<type>329</type>"), 1u);
}

// The declaration names the encoding as the caller spelled it; code page 932
// is Windows' (FULLWIDTH TILDE is 81 60, backslash stays 5C); characters the
// encoding cannot hold become references, and control characters that XML
// cannot carry are dropped.
TEST(QvFlWriterTest, EncodingsAndTexts) {
  QvFlRecordSet set;
  set.id = IdOf(9);
  set.name = L"A\\～B\x01\x1F€";
  set.channels = {Record(13, 1)};
  for (const wchar_t* spelling : {L"utf-8", L"Shift_JIS", L"windows-31j", L"CP932"}) {
    const std::string doc = Write(set, false, spelling);
    const std::string decl = "<?xml version=\"1.0\" encoding=\"" + ToXmlUtf8(spelling) + "\"?>\n<file";
    EXPECT_EQ(doc.rfind(decl, 0), 0u) << doc.substr(0, 60);
    if (std::wstring(spelling) == L"utf-8")
      EXPECT_NE(doc.find("<name>A\\～B€</name>"), std::string::npos);
    else
      EXPECT_NE(doc.find("<name>A\\\x81\x60"
                         "B&#8364;</name>"),
                std::string::npos);
  }
  EXPECT_STREQ(TableIconvName("SJIS"), "CP932");
  EXPECT_STREQ(TableIconvName("ms932"), "CP932");
  EXPECT_STREQ(TableIconvName("UTF8"), "UTF-8");
  EXPECT_EQ(TableIconvName("EUC-JP"), nullptr);
  EXPECT_TRUE(FindXmlEncoder("ISO-8859-1").ok);
  EXPECT_FALSE(FindXmlEncoder("no-such-encoding").ok);
  EXPECT_FALSE(FindXmlEncoder("").ok);
}

// The same record set in UTF-8 and in shift_jis differs only in the
// declaration and the byte encoding.
TEST(QvFlWriterTest, SameDocumentInTwoEncodings) {
  QvFlRecordSet set;
  set.id = IdOf(56);
  set.name = L"第3倉庫 ｶﾅ";
  set.time.standardName = L"東京 (標準時)";
  set.channels = {Record(13, 40)};
  set.channels[0].tag = "\x89\xb7\x93\x78";  // 温度 in code page 932
  const std::string utf8 = Write(set, false, L"utf-8");
  const std::string sjis = Write(set, false, L"shift_jis");
  std::wstring wide;
  ASSERT_TRUE(quorvel::platform::CodePageToWide(sjis, 932, wide));
  std::string back = ToXmlUtf8(wide);
  back.replace(back.find("shift_jis"), 9, "utf-8");
  EXPECT_EQ(back, utf8);
}

// Writers made on several threads at once, as concurrent exports make them,
// each produce the whole document. The first writers of the process set up
// the XML library's shared tables, which must happen once under a lock.
TEST(QvFlWriterTest, WritersOnSeveralThreadsAtOnce) {
  QvFlRecordSet set;
  set.id = IdOf(56);
  set.name = L"第3倉庫";
  set.channels = {Record(13, 40)};
  const std::wstring encodings[] = {L"shift_jis", L"utf-8"};
  std::vector<std::string> docs(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < docs.size(); ++t)
    threads.emplace_back([&, t] { docs[t] = Write(set, false, encodings[t % 2]); });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < docs.size(); ++t) EXPECT_EQ(docs[t], docs[t % 2]) << t;
  EXPECT_EQ(Count(docs[0], "<ch>"), 1u);
}

TEST(QvFlWriterTest, FailedOutputIsAWriterStep) {
  MemorySink sink;
  sink.failWrites = true;
  QvFlRecordSet set;
  set.channels = {Record(13, 4000)};
  try {
    KlzWriter w(sink, L"utf-8");
    w.WriteFileElement("1.20", L"/tmp/x.klz");
    w.WriteBaseElement(1, L"x");
    w.WriteChElements(set);
    w.Finish();
    FAIL() << "no failure reported";
  } catch (const QVFL_Exception& e) {
    EXPECT_EQ(e.code, 1000);
    EXPECT_GE(e.subCode, 50);
  }
}
