// The exports of libQvFl.so: golden documents in UTF-8 and shift_jis, the
// result codes, and what a failed call leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/tests/Samples.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace qvfl_test;

namespace {

using qvtest::ReadFile;
using qvtest::WriteFile;

// Runs while statics are initialised, before main starts a test, so the exports already see code
// page 932. The last argument replaces a value inherited from the environment, and the golden test
// checks the returned 0.
const int kCodePageSet = setenv("QUORVEL_CODEPAGE", "932", 1);

// A private folder for the documents the exports write.
class TempDir {
 public:
  fs::path path() const { return folder_.path(); }
  std::wstring Wide(const std::string& name) const { return (path() / name).wstring(); }
  // Counts the direct entries of the folder, dot-named ones included, so a temporary file left by
  // a failed export shows up too.
  size_t Entries() const {
    return size_t(std::distance(fs::directory_iterator(path()), fs::directory_iterator()));
  }

 private:
  qvtest::TempFolder folder_{"qvfl"};
};

// One document per export. A path form writes to `path`; a stream form writes
// into `sink` with the same encoding.
using Writer =
    std::function<int32_t(const std::wstring& path, const std::wstring& encoding, MemorySink& sink)>;

// The name is the stem of the written file and of the golden files, and the stream cases repeat it
// in their path. The stream flag tells Produce where to find the bytes, so it has to match the
// form that the writer calls.
struct GoldenCase {
  const char* name;
  bool stream;
  Writer write;
};

// The stream keeps only the address of the sink, so the sink must outlive it. Nothing is written
// under the path given here; it supplies the file name for the document. The name is widened
// character by character, which is right for ASCII names only.
OStream StreamFor(MemorySink& sink, const std::wstring& encoding, const std::string& name,
                  const std::wstring& author) {
  OStream s;
  s.sink = &sink;
  s.encoding = encoding;
  s.path = L"/home/user/Documents/" + std::wstring(name.begin(), name.end()) + L".klz";
  s.author = author;
  return s;
}

// The table is built once. The time is a function static as well, because the lambdas capture
// nothing and still use it after this function has returned.
const std::vector<GoldenCase>& GoldenCases() {
  static const Time time;
  static const std::vector<GoldenCase> cases = {
      {"remote_wkl764", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         Base base;
         base.serial = int32_t(IdOf(43, 0x0B01));
         base.name = L"親機 本館";
         const Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
       }},
      {"remote_lux", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         Base base;
         base.serial = int32_t(IdOf(44, 0x0B02));
         base.name = L"親機";
         const Remote r = LuxRemote();
         return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
       }},
      {"remote_co2", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         Base base;
         base.serial = int32_t(IdOf(257, 0x0B03));
         base.name = L"親機";
         const Remote r = Wkl730Co2Remote();
         return QvFlCreateKlzRecordedData(path.c_str(), &time, &base, &r, enc.c_str());
       }},
      {"pair_wkl732", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         Base base;
         base.serial = int32_t(IdOf(43, 0x0B04));
         base.name = L"親機";
         // Both units are filled by one fixture call, since the pair export refuses units whose
         // numbers are not consecutive.
         Remote first, second;
         Wkl732Pair(first, second);
         return QvFlCreateKlzRecordedData2RemoteUnits(path.c_str(), &time, &base, &first, &second,
                                                      enc.c_str());
       }},
      {"pair_wkl730", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         Base base;
         base.serial = int32_t(IdOf(43, 0x0B05));
         base.name = L"親機";
         Remote first, second;
         Wkl730Pair(first, second);
         return QvFlCreateKlzRecordedData2RemoteUnits(path.c_str(), &time, &base, &first, &second,
                                                      enc.c_str());
       }},
      {"wkl732usb", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         const WKL732USB u = Wkl732Usb();
         return QvFlCreateKlzRecordedDataWKL732USB(path.c_str(), &time, &u, enc.c_str());
       }},
      {"wkl730usb", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         const WKL730USB u = Wkl730Usb();
         return QvFlCreateKlzRecordedDataWKL730USB(path.c_str(), &time, &u, enc.c_str());
       }},
      {"kl2", true,
       [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
         // The author is not ASCII, so this case also covers the conversion of stream text to
         // shift_jis.
         OStream s = StreamFor(sink, enc, "kl2", L"検査担当");
         const KL2 k = Kl2();
         return QvFlCreateKlzRecordedDataKL2(&s, &time, &k);
       }},
      {"kl366w", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         const KL366W k = Kl366w();
         return QvFlCreateKlzRecordedDataKL366W(path.c_str(), &time, &k, enc.c_str());
       }},
      {"kl3ui", true,
       [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
         OStream s = StreamFor(sink, enc, "kl3ui", L"");
         const KL3Ui k = Kl32Ui();
         return QvFlCreateKlzRecordedDataKL3Ui(&s, &time, &k);
       }},
      {"kl3wfusb_stream", true,
       [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
         OStream s = StreamFor(sink, enc, "kl3wfusb_stream", L"QA");
         const KL3wfUSB k = Kl3wfHeader();
         return QvFlCreateKlzRecordedDataKL3wfUSB(&s, &time, &k);
       }},
      {"kl3wfusb_table", true,
       [](const std::wstring&, const std::wstring& enc, MemorySink& sink) {
         OStream s = StreamFor(sink, enc, "kl3wfusb_table", L"");
         const KL3wfUSB k = Kl3aTable();
         return QvFlCreateKlzRecordedDataKL3wfUSB(&s, &time, &k);
       }},
      {"kl3wfusb_path", false,
       [](const std::wstring& path, const std::wstring& enc, MemorySink&) {
         // The same fixture as in kl3wfusb_stream, sent through the path form; each form has
         // golden files of its own.
         const KL3wfUSB k = Kl3wfHeader();
         return QvFlCreateKlzRecordedDataKL3wfUSB(path.c_str(), &time, &k, enc.c_str());
       }},
  };
  return cases;
}

// Writes one golden case and returns the document's bytes.
std::string Produce(const GoldenCase& c, const std::wstring& encoding, const TempDir& dir) {
  // A new sink for every call, so the second encoding is not appended to the first.
  MemorySink sink;
  const std::string file = std::string(c.name) + ".klz";
  const int32_t rc = c.write(dir.Wide(file), encoding, sink);
  // ASSERT_EQ cannot be used in a function that returns a value, so a failed export is recorded
  // here and the test goes on with whatever bytes exist.
  EXPECT_EQ(rc, 0) << c.name;
  return c.stream ? sink.bytes : ReadFile(dir.path() / file);
}

}  // namespace

// Every export's document, in UTF-8 and in shift_jis, equals its golden file,
// is well-formed for an independent parser, and the shift_jis document turned
// into UTF-8 by that parser is byte for byte its UTF-8 twin.
// QV_UPDATE_GOLDEN=1 rewrites the golden files.
TEST(QvFlExportTest, GoldenDocumentsInBothEncodings) {
  ASSERT_EQ(kCodePageSet, 0);
  TempDir dir;
  for (const GoldenCase& c : GoldenCases()) {
    SCOPED_TRACE(c.name);
    // Both runs use the same file name because it can become part of the document; two names would
    // break the comparison of the twins below. The second run replaces the file of the first,
    // whose bytes are already held in memory. The upper-case spelling matters too, as the
    // declaration repeats it and xmllint writes "UTF-8" after converting.
    const std::string utf8 = Produce(c, L"UTF-8", dir);
    const std::string sjis = Produce(c, L"shift_jis", dir);
    qvtest::ExpectGolden(std::string(c.name) + ".utf8.klz", utf8);
    qvtest::ExpectGolden(std::string(c.name) + ".sjis.klz", sjis);
    // Catches an export that ignores its encoding argument: the declarations alone must differ.
    EXPECT_NE(utf8, sjis);

    const std::string u = dir.path() / "check.utf8.klz", s = dir.path() / "check.sjis.klz";
    ASSERT_TRUE(WriteFile(u, utf8));
    ASSERT_TRUE(WriteFile(s, sjis));
    EXPECT_TRUE(qvtest::XmlWellFormed(u));
    EXPECT_TRUE(qvtest::XmlWellFormed(s));
    // xmllint prints the converted document on its standard output, so the comparison covers the
    // declaration and the line ends as well as the text.
    const qvtest::ProgramResult converted = qvtest::RunProgram({"xmllint", "--encode", "UTF-8", s});
    EXPECT_EQ(converted.exitCode, 0) << converted.err;
    EXPECT_EQ(converted.out, utf8);
  }
}

namespace {

// The path is handed to every call, but the stream cases ignore it and write to a sink that the
// test owns.
struct ResultCase {
  const char* what;
  int32_t expected;
  std::function<int32_t(const std::wstring& path)> call;
};

}  // namespace

// Null arguments, model checks and readers refusing unusable blocks, through
// the exports; none of them leaves a file behind.
TEST(QvFlExportTest, ResultCodes) {
  static const Time time;
  static Base base;
  const wchar_t* utf8 = L"utf-8";
  MemorySink sink;
  OStream stream;
  stream.sink = &sink;
  // Its sink is left unset, to tell a missing sink from a missing stream object.
  OStream nullSinkStream;

  // Codes from 11 up follow the position of the null argument: in the five-argument export the
  // path is 11 and the encoding 15. Each lambda builds its own fixture, so damage done for one
  // case cannot reach the next.
  const std::vector<ResultCase> cases = {
      // QvFlCreateKlzRecordedData
      {"data: path", 11,
       [&](auto&) {
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(nullptr, &time, &base, &r, utf8);
       }},
      {"data: time", 12,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(p.c_str(), nullptr, &base, &r, utf8);
       }},
      {"data: base", 13,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(p.c_str(), &time, nullptr, &r, utf8);
       }},
      {"data: remote", 14,
       [&](auto& p) { return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, nullptr, utf8); }},
      {"data: encoding", 15,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, nullptr);
       }},
      {"data: unknown encoding", 1003,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, L"no-such-encoding");
       }},
      {"data: encoding name with a quote", 1003,
       [&](auto& p) {
         // Copied into the declaration, this name would end the encoding value early and open a
         // new element. It is answered like an unknown name.
         Remote r = Wkl764Remote();
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, L"utf-8\"?><x");
       }},
      {"data: unsupported model", 30,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         // The ID word sits at offset 36 of the parameter block; the rest of the fixture stays
         // valid, so the model check alone decides.
         PutU32(r.prm, 36, IdOf(41));
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, utf8);
       }},
      {"data: block too short for the ID word", 10003,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         // The ID word covers bytes 36 to 39, so 40 bytes are needed and 39 are one too few.
         r.prm.resize(39);
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, utf8);
       }},
      {"data: negative block size", 10003,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         // The announced size is a field separate from the vector, which keeps its full length
         // here. A negative size gets the same code as a block too short for the ID word.
         r.prmSize = -64;
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, utf8);
       }},
      {"data: block of 63 bytes", 10012,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         // Long enough for the ID word but one byte short of the 64-byte block, so the call gets
         // past the check behind 10003 and stops at a later one.
         r.prm.resize(63);
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, utf8);
       }},
      {"data: fewer sample bytes than announced", 10014,
       [&](auto& p) {
         Remote r = Wkl764Remote();
         // Only the samples are cut; the parameter block still announces the old amount.
         r.data.resize(18);
         return QvFlCreateKlzRecordedData(p.c_str(), &time, &base, &r, utf8);
       }},
      // QvFlCreateKlzRecordedData2RemoteUnits
      {"pair: both units null", 14,
       [&](auto& p) {
         // One null unit is allowed and turns the call into the one-unit export, so this code
         // needs both to be missing.
         return QvFlCreateKlzRecordedData2RemoteUnits(p.c_str(), &time, &base, nullptr, nullptr, utf8);
       }},
      {"pair: encoding", 16,
       [&](auto& p) {
         Remote a, b;
         Wkl732Pair(a, b);
         // 16 instead of 15, because the second unit moves the encoding to the sixth place.
         return QvFlCreateKlzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, nullptr);
       }},
      {"pair: path", 11,
       [&](auto&) {
         Remote a, b;
         Wkl732Pair(a, b);
         return QvFlCreateKlzRecordedData2RemoteUnits(nullptr, &time, &base, &a, &b, utf8);
       }},
      {"pair: first unit of model type 97", 30,
       [&](auto& p) {
         Remote a, b;
         Wkl732Pair(a, b);
         PutU32(a.prm, 36, IdOf(97));
         return QvFlCreateKlzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, utf8);
       }},
      {"pair: first block too short for the ID word", 10083,
       [&](auto& p) {
         Remote a, b;
         Wkl732Pair(a, b);
         // Ends before the ID word at offset 36. The pair export has its own code for this, where
         // the one-unit export answers 10003.
         a.prm.resize(20);
         return QvFlCreateKlzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, utf8);
       }},
      {"pair: unit numbers not consecutive", 10088,
       [&](auto& p) {
         Remote a, b;
         Wkl732Pair(a, b);
         // Byte 60 holds the unit number; changing it in the second unit alone breaks the
         // sequence.
         b.prm[60] = 7;
         return QvFlCreateKlzRecordedData2RemoteUnits(p.c_str(), &time, &base, &a, &b, utf8);
       }},
      // USB display loggers
      {"732: object", 13,
       [&](auto& p) { return QvFlCreateKlzRecordedDataWKL732USB(p.c_str(), &time, nullptr, utf8); }},
      {"732: encoding", 14,
       [&](auto& p) {
         WKL732USB u = Wkl732Usb();
         return QvFlCreateKlzRecordedDataWKL732USB(p.c_str(), &time, &u, nullptr);
       }},
      {"732: cumulative set of one byte", 10306,
       [&](auto& p) {
         WKL732USB u = Wkl732Usb();
         // Empties the fifth set and leaves the others as they were, so the code belongs to this
         // set alone.
         u.data[4].clear();
         return QvFlCreateKlzRecordedDataWKL732USB(p.c_str(), &time, &u, utf8);
       }},
      {"732: sets shorter than the table's count", 10313,
       [&](auto& p) {
         WKL732USB u = Wkl732Usb();
         // Offset 58 of the table holds the announced amount. Raising it to 48 without adding
         // samples makes the sets too short.
         PutU16(u.recTbl, 58, 6 * 8);
         return QvFlCreateKlzRecordedDataWKL732USB(p.c_str(), &time, &u, utf8);
       }},
      {"730: time", 12,
       [&](auto& p) {
         WKL730USB u = Wkl730Usb();
         return QvFlCreateKlzRecordedDataWKL730USB(p.c_str(), nullptr, &u, utf8);
       }},
      {"730: sets shorter than the table's count", 10750,
       [&](auto& p) {
         WKL730USB u = Wkl730Usb();
         // The same mismatch as in the 732 case, with 5 * 6 = 30 announced, but this export
         // reports it under a different code.
         PutU16(u.recTbl, 58, 5 * 6);
         return QvFlCreateKlzRecordedDataWKL730USB(p.c_str(), &time, &u, utf8);
       }},
      // KL366W
      {"366w: encoding", 14,
       [&](auto& p) {
         KL366W k = Kl366w();
         return QvFlCreateKlzRecordedDataKL366W(p.c_str(), &time, &k, nullptr);
       }},
      {"366w: model type 55", 30000,
       [&](auto& p) {
         KL366W k = Kl366w();
         // For this type the ID is a field of the object, not a word in a block, and a wrong model
         // gives 30000 instead of 30.
         k.id = int32_t(IdOf(55));
         return QvFlCreateKlzRecordedDataKL366W(p.c_str(), &time, &k, utf8);
       }},
      {"366w: 10 sample bytes", 10013,
       [&](auto& p) {
         KL366W k = Kl366w();
         k.data.resize(10);
         return QvFlCreateKlzRecordedDataKL366W(p.c_str(), &time, &k, utf8);
       }},
      // KL3wfUSB path form
      {"3wf path: model type 26", 30,
       [&](auto& p) {
         KL3wfUSB k = Kl3wfHeader();
         k.id = int32_t(IdOf(26));
         return QvFlCreateKlzRecordedDataKL3wfUSB(p.c_str(), &time, &k, utf8);
       }},
      {"3wf path: object", 13,
       [&](auto& p) { return QvFlCreateKlzRecordedDataKL3wfUSB(p.c_str(), &time, nullptr, utf8); }},
      {"3wf path: channel sizes differ", 10007,
       [&](auto& p) {
         KL3wfUSB k = Kl3wfHeader();
         // Leaves the second channel one reading shorter than the first; the export wants both of
         // the same length.
         k.ch2.pop_back();
         return QvFlCreateKlzRecordedDataKL3wfUSB(p.c_str(), &time, &k, utf8);
       }},
      // Stream forms
      {"kl2: stream", 11,
       [&](auto&) {
         KL2 k = Kl2();
         return QvFlCreateKlzRecordedDataKL2(nullptr, &time, &k);
       }},
      {"kl2: null sink", 11,
       [&](auto&) {
         KL2 k = Kl2();
         // This export gives a missing sink the same code as a missing stream.
         return QvFlCreateKlzRecordedDataKL2(&nullSinkStream, &time, &k);
       }},
      {"kl2: object", 13, [&](auto&) { return QvFlCreateKlzRecordedDataKL2(&stream, &time, nullptr); }},
      {"kl2: odd sample size", 10014,
       [&](auto&) {
         KL2 k = Kl2();
         // Dropping one byte splits the last 16-bit sample.
         k.data.pop_back();
         return QvFlCreateKlzRecordedDataKL2(&stream, &time, &k);
       }},
      {"kl2: model type 9", 10020,
       [&](auto&) {
         KL2 k = Kl2();
         PutU32(k.prm, 36, IdOf(9));
         return QvFlCreateKlzRecordedDataKL2(&stream, &time, &k);
       }},
      {"kl3ui: time", 12,
       [&](auto&) {
         KL3Ui k = Kl32Ui();
         return QvFlCreateKlzRecordedDataKL3Ui(&stream, nullptr, &k);
       }},
      {"kl3ui: null sink", 11,
       [&](auto&) {
         KL3Ui k = Kl32Ui();
         return QvFlCreateKlzRecordedDataKL3Ui(&nullSinkStream, &time, &k);
       }},
      {"kl3ui: model type 6", 30000,
       [&](auto&) {
         KL3Ui k = Kl32Ui();
         k.id = int32_t(IdOf(6));
         return QvFlCreateKlzRecordedDataKL3Ui(&stream, &time, &k);
       }},
      {"kl3ui: set 5 of two bytes", 10020,
       [&](auto&) {
         KL3Ui k = Kl32Ui();
         // Adds a second byte to a set that must hold exactly one in this fixture.
         k.data[4].push_back(0);
         return QvFlCreateKlzRecordedDataKL3Ui(&stream, &time, &k);
       }},
      {"3wf stream: stream", 11,
       [&](auto&) {
         KL3wfUSB k = Kl3wfHeader();
         // The cast picks the stream overload, since the path form has the same function name.
         return QvFlCreateKlzRecordedDataKL3wfUSB(static_cast<QvOStream*>(nullptr), &time, &k);
       }},
      {"3wf stream: null sink", 12,
       [&](auto&) {
         KL3wfUSB k = Kl3wfHeader();
         // Unlike the KL2 and KL3Ui exports, this one has a separate code for the missing sink,
         // which moves the time to 13 and the object to 14.
         return QvFlCreateKlzRecordedDataKL3wfUSB(&nullSinkStream, &time, &k);
       }},
      {"3wf stream: time", 13,
       [&](auto&) {
         KL3wfUSB k = Kl3wfHeader();
         return QvFlCreateKlzRecordedDataKL3wfUSB(&stream, nullptr, &k);
       }},
      {"3wf stream: object", 14,
       [&](auto&) { return QvFlCreateKlzRecordedDataKL3wfUSB(&stream, &time, nullptr); }},
      {"3wf stream: model type 31", 30,
       [&](auto&) {
         KL3wfUSB k = Kl3wfHeader();
         k.id = int32_t(IdOf(31));
         return QvFlCreateKlzRecordedDataKL3wfUSB(&stream, &time, &k);
       }},
      {"3wf stream: table form of 64 bytes", 10003,
       [&](auto&) {
         KL3wfUSB k = Kl3wfHeader();
         // Model type 29 selects the table form, while the fixture still carries the shorter table
         // of the header form.
         k.id = int32_t(IdOf(29));
         return QvFlCreateKlzRecordedDataKL3wfUSB(&stream, &time, &k);
       }},
  };

  TempDir dir;
  // All cases share one folder and one sink, and both are checked after every call, so the trace
  // names the case that left something behind.
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.call(dir.Wide("out.klz")), c.expected);
    EXPECT_EQ(dir.Entries(), 0u);
    EXPECT_TRUE(sink.bytes.empty());
  }
}

// A failed save keeps an existing file as it was and leaves nothing else; the
// retry writes one fresh, complete document.
TEST(QvFlExportTest, FailedSaveLeavesNoPartialFileAndRetryWritesFresh) {
  const Time time;
  TempDir dir;
  const std::wstring path = dir.Wide("rec.klz");
  // Something has to be there already, or the test could not tell an untouched file from a missing
  // one.
  WriteFile(dir.path() / "rec.klz", "previous");
  WKL732USB u = Wkl732Usb();
  PutU16(u.recTbl, 58, 50 * 8);  // the table announces more samples than the sets hold
  EXPECT_EQ(QvFlCreateKlzRecordedDataWKL732USB(path.c_str(), &time, &u, L"utf-8"), 10313);
  EXPECT_EQ(ReadFile(dir.path() / "rec.klz"), "previous");
  // One entry means that the old file is still there and that no temporary file stayed beside it.
  EXPECT_EQ(dir.Entries(), 1u);

  // The fixture is built anew, because the damaged count would make the retry fail as well.
  u = Wkl732Usb();
  ASSERT_EQ(QvFlCreateKlzRecordedDataWKL732USB(path.c_str(), &time, &u, L"utf-8"), 0);
  const std::string doc = ReadFile(dir.path() / "rec.klz");
  // rfind with position 0 can match only at the start, so this is a test of how the document
  // begins.
  EXPECT_EQ(doc.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<file ", 0), 0u);
  // The search starts behind the first declaration; finding another would mean that two documents
  // were joined.
  EXPECT_EQ(doc.find("<?xml", 1), std::string::npos);
  EXPECT_EQ(dir.Entries(), 1u);

  // A folder that does not exist: the file stream cannot be opened.
  EXPECT_EQ(QvFlCreateKlzRecordedDataWKL732USB(dir.Wide("missing/rec.klz").c_str(), &time, &u, L"utf-8"),
            1002);

  // Stream form: a stream that fails to take the document reports the
  // flush step, and a retry on the same stream object writes one document.
  MemorySink sink;
  // The sink refuses data at first, so the export fails at the stream, not at its arguments or
  // readers.
  sink.failWrites = true;
  OStream stream;
  stream.sink = &sink;
  const KL2 k = Kl2();
  EXPECT_EQ(QvFlCreateKlzRecordedDataKL2(&stream, &time, &k), 1031);
  sink.failWrites = false;
  ASSERT_EQ(QvFlCreateKlzRecordedDataKL2(&stream, &time, &k), 0);
  // Also catches remains of the failed attempt, since the new declaration would then stand further
  // back. The next check shows that the document was written to its end.
  EXPECT_EQ(sink.bytes.find("<?xml", 1), std::string::npos);
  EXPECT_NE(sink.bytes.find("</file>\n"), std::string::npos);
}

// A pair call that lacks one unit is the one-unit export on the other unit:
// the same document, version rule included.
TEST(QvFlExportTest, PairWithOneUnitWritesTheOneUnitDocument) {
  const Time time;
  Base base;
  base.serial = int32_t(IdOf(43, 0x0B06));
  base.name = L"親機";
  TempDir dir;
  // The second path serves only the last call of the loop, which must fail. A null encoding gives
  // 16 in the real pair export, so 15 shows that the call was handed on.
  const std::wstring single = dir.Wide("single.klz"), pair = dir.Wide("single.klz.pair");
  // Three different models, so that a rule depending on the model is compared for each. Both null
  // positions are tried with every unit.
  for (const Remote& unit : {Wkl764Remote(), Wkl730Co2Remote(), LuxRemote()}) {
    ASSERT_EQ(QvFlCreateKlzRecordedData(single.c_str(), &time, &base, &unit, L"utf-8"), 0);
    // Read before the pair calls, which write to the same path. They have to use that path,
    // because the document contains the file name.
    const std::string expected = ReadFile(dir.path() / "single.klz");
    ASSERT_EQ(QvFlCreateKlzRecordedData2RemoteUnits(single.c_str(), &time, &base, &unit, nullptr, L"utf-8"),
              0);
    EXPECT_EQ(ReadFile(dir.path() / "single.klz"), expected);
    ASSERT_EQ(QvFlCreateKlzRecordedData2RemoteUnits(single.c_str(), &time, &base, nullptr, &unit, L"utf-8"),
              0);
    EXPECT_EQ(ReadFile(dir.path() / "single.klz"), expected);
    // The forwarded call answers with the one-unit codes.
    EXPECT_EQ(QvFlCreateKlzRecordedData2RemoteUnits(pair.c_str(), &time, &base, &unit, nullptr, nullptr), 15);
  }
}

// The `name` of `file` is the last element of the path whatever separator it
// uses, never its folders; a path without a separator gives none.
TEST(QvFlExportTest, FileNameAttributeIsTheFileNameOnly) {
  const Time time;
  const KL2 k = Kl2();
  // Covers a slash, a backslash, no separator at all and a path that ends in a separator. The
  // paths are only text for the stream form, so none of these folders has to exist.
  const struct {
    std::wstring path;
    std::string expected;
  } cases[] = {
      {L"/home/user/Documents/温度 1.klz", " name=\"温度 1.klz\""},
      {L"C:\\Users\\user\\rec.klz", " name=\"rec.klz\""},
      {L"rec.klz", ""},
      {L"/home/user/", ""},
  };
  for (const auto& c : cases) {
    MemorySink sink;
    OStream stream;
    stream.sink = &sink;
    stream.path = c.path;
    ASSERT_EQ(QvFlCreateKlzRecordedDataKL2(&stream, &time, &k), 0);
    // The closing bracket is part of the searched text. With an empty expected value it must
    // follow the version directly, which proves that no name attribute was written.
    EXPECT_NE(sink.bytes.find("version=\"1.23\"" + c.expected + ">"), std::string::npos)
        << sink.bytes.substr(0, 120);
    EXPECT_EQ(sink.bytes.find("/home"), std::string::npos);
  }
}

// The result is the time of the newest downloaded record. The steps share one table, so each later
// check works on the values set before it, and the last one changes the model word at offset 60.
TEST(QvFlExportTest, CalcLastDataUnixtime) {
  KL3wfUSB k;
  k.recTbl.assign(128, 0);
  PutU32(k.recTbl, 60, IdOf(29));
  PutU16(k.recTbl, 0, 600);          // interval
  PutU32(k.recTbl, 18, 1500000000);  // first record of the recording
  // 400 bytes are 100 records, as each record has two channels of two bytes.
  PutU32(k.recTbl, 22, 400);         // 100 records held
  PutU32(k.recTbl, 108, 100);        // 100 taken: none lost
  k.ch1 = {1, 2, 3, 4};
  k.ch2 = {5, 6, 7, 8};  // n = 4 records downloaded
  uint32_t result = 0;
  ASSERT_EQ(QvFlCalcLastDataUnixtime(1700000000, &k, &result), 0);
  // With no record lost, the oldest one held is the first of the recording. The fourth downloaded
  // record lies three intervals later: 1500000000 + 1800 = 1500001800.
  EXPECT_EQ(result, 1500000000u + 3 * 600);

  // No seconds-since-newest: the newest record's time minus the span held.
  PutU32(k.recTbl, 26, 0xFFFFFFFF);
  PutU32(k.recTbl, 76, 1600000000);
  ASSERT_EQ(QvFlCalcLastDataUnixtime(1700000000, &k, &result), 0);
  // 100 records span 99 intervals, or 59400 seconds, so the oldest is at 1599940600 and the fourth
  // at 1599942400.
  EXPECT_EQ(result, 1600000000u - 99 * 600 + 3 * 600);

  // A marker value: a failed call must leave the caller's variable as it was.
  uint32_t untouched = 42;
  // This fixture has the header form of the table, which the calculation refuses.
  KL3wfUSB header = Kl3wfHeader();
  EXPECT_EQ(QvFlCalcLastDataUnixtime(0, &header, &untouched), 13);
  EXPECT_EQ(untouched, 42u);
  EXPECT_EQ(QvFlCalcLastDataUnixtime(0, nullptr, &untouched), 11);
  EXPECT_EQ(QvFlCalcLastDataUnixtime(0, &k, nullptr), 14);
  PutU32(k.recTbl, 60, IdOf(9));
  EXPECT_EQ(QvFlCalcLastDataUnixtime(0, &k, &untouched), 30);
  EXPECT_EQ(untouched, 42u);
}

// The switch is kept between calls and applies to documents written afterwards, so the same object
// is exported once under each setting.
TEST(QvFlExportTest, OemSwitchNamesEveryModelElement) {
  const Time time;
  const KL3wfUSB k = Kl3wfHeader();
  // Every call has its own sink, so the counts below refer to a single document.
  auto write = [&] {
    MemorySink sink;
    OStream stream;
    stream.sink = &sink;
    EXPECT_EQ(QvFlCreateKlzRecordedDataKL3wfUSB(&stream, &time, &k), 0);
    return sink.bytes;
  };
  auto count = [](const std::string& doc, const std::string& what) {
    size_t n = 0;
    // The search resumes one character after each hit, so every occurrence is counted.
    for (size_t p = doc.find(what); p != std::string::npos; p = doc.find(what, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(QvFlSetOEM(1), 0);
  const std::string oem = write();
  // Three elements: one for the base unit and one for each of the two channels.
  EXPECT_EQ(count(oem, "<model>WK-42</model>"), 3u);
  // A value other than 1 brings the standard names back. This also matters for tests that run
  // later in the same process and expect those names.
  EXPECT_EQ(QvFlSetOEM(5), 0);
  const std::string standard = write();
  EXPECT_EQ(count(standard, "<model>KL-34wf</model>"), 3u);
  EXPECT_EQ(count(standard, "WK-42"), 0u);
}

// A large document reaches the disk in pieces of 64 KiB, however small the
// pieces the XML writer hands on.
TEST(QvFlExportTest, ALargeDocumentReachesTheDiskIn64KiBPieces) {
  // A negative count means that the platform does not offer this number, so the test is skipped
  // instead of failing.
  if (qvtest::WriteCalls() < 0) GTEST_SKIP() << "the write calls cannot be counted here";
  TempDir dir;
  KL3wfUSB k = Kl3wfHeader();
  // Two channels of 520000 two-byte readings are 2080000 bytes. Base64 with a line break after
  // every 64 characters makes this about 2.86 million.
  k.ch1.assign(520000, 1100);
  k.ch2.assign(520000, 1200);
  const Time time;
  const int64_t before = qvtest::WriteCalls();
  ASSERT_EQ(QvFlCreateKlzRecordedDataKL3wfUSB(dir.Wide("large.klz").c_str(), &time, &k, L"utf-8"), 0);
  // Taken before the file is read back, so that only the export lies between the two counts.
  const int64_t calls = qvtest::WriteCalls() - before;
  const size_t size = ReadFile(dir.path() / "large.klz").size();
  EXPECT_GT(size, 2700000u);
  // The size is rounded up to whole pieces: about 2.86 million bytes allow 44 calls. It is an
  // upper bound, so larger pieces would pass too.
  EXPECT_LE(calls, static_cast<int64_t>((size + 65535) / 65536)) << size << " bytes";
}
