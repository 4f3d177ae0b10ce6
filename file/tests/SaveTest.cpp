/*
 * Checks that saving is all or nothing, and that the adapter classes hand out what they hold. A
 * save goes to a temporary file in the target folder and gets its final name only once everything
 * is written, so the tests list the folder after each success or failure to see what is left.
 * Disk-full cases are produced by a capacity given to SaveRecordFile or FileSink. The adapter
 * tests cover the bringing of tables to a fixed size, the limit bits, the time zone defaults and
 * the retry of an output stream.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "file/ByteSink.h"
#include "file/KlxFile.h"
#include "file/KlzFile.h"
#include "file/Pv5File.h"
#include "file/QvFlAdapters.h"
#include "platform/TimeZone.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

using namespace quorvel::file;

namespace {

// Hidden names are included on purpose, so that a temporary file left behind is seen. A folder
// that cannot be opened gives an empty set, the same as an empty folder.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.insert(n);
    }
    closedir(d);
  }
  return names;
}

// The count in the header and the two bytes per sample have to agree; nine samples make 18 bytes,
// stored as 32.
KlxFile SmallKlx(int samples) {
  KlxFile f;
  f.header.SetChannel(0);
  KlxCh ch;
  ch.header.SetChannelNumber(0);
  ch.header.SetInterval(1);
  ch.header.SetDataCount(samples);
  ch.data = std::vector<uint8_t>(2 * static_cast<size_t>(samples), 0x11);
  f.channels.push_back(ch);
  return f;
}

klz::KlzFile SmallKlz() {
  klz::KlzFile f;
  f.Data().name = "saved.klz";
  f.Data().base = {5, "M", "n"};
  klz::KlzChData ch;
  ch.count = 3;
  ch.data = {1, 2, 3, 4, 5, 6};
  f.Data().channels.push_back(ch);
  return f;
}

using Folder = qvtest::TempFolder;

}  // namespace

TEST(FileSave, WholeFilesAppearOnlyUnderTheirFinalName) {
  Folder folder;
  ASSERT_FALSE(folder.path().empty());
  KlxFile klx = SmallKlx(9);
  SaveRecordFile(klx, folder.path() + "/a.klx");
  klz::KlzFile klz = SmallKlz();
  SaveRecordFile(klz, folder.path() + "/b.klz");
  Pv5File pv5;
  SaveRecordFile(pv5, folder.path() + "/c.thc");
  // The parentheses around the set keep the macro from splitting its arguments at the commas
  // inside the braces.
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"a.klx", "b.klz", "c.thc"}));
  EXPECT_EQ(qvtest::ReadFile(folder.path() + "/a.klx").size(), 256u + 256u + 32u);
  EXPECT_EQ(qvtest::ReadFile(folder.path() + "/c.thc").size(), 128u);
  EXPECT_TRUE(qvtest::XmlWellFormed(folder.path() + "/b.klz"));
  struct stat st {};
  ASSERT_EQ(stat((folder.path() + "/a.klx").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0666u & ~[] {
        // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
        // umask of 022 the file must come out as 0644, like one created directly.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
}

TEST(FileSave, FullDiskReportsFailureAndLeavesNothing) {
  Folder folder;
  const std::string path = folder.path() + "/full.klx";
  // The old file under the name survives a failed save untouched.
  qvtest::WriteFile(path, "previous");
  // The room runs out at the first byte, in the file header, in the channel header and one byte
  // before the end of the 544-byte file.
  for (uint64_t capacity : {uint64_t{0}, uint64_t{100}, uint64_t{300}, uint64_t{256 + 256 + 31}}) {
    SCOPED_TRACE(capacity);
    KlxFile f = SmallKlx(9);
    EXPECT_THROW(SaveRecordFile(f, path, capacity), Result);
    EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"full.klx"}) << "no temporary file left";
    EXPECT_EQ(qvtest::ReadFile(path), "previous");
  }
  std::remove(path.c_str());
  klz::KlzFile klz = SmallKlz();
  try {
    // The old file is gone by now, so this failure must leave the folder empty. The same object is
    // saved again below.
    SaveRecordFile(klz, path, 50);
    ADD_FAILURE() << "no failure";
  } catch (const Result& r) {
    EXPECT_EQ(r.kind, 51);
    EXPECT_EQ(r.code, 3299);
  }
  EXPECT_TRUE(Entries(folder.path()).empty());
  // A retry writes a fresh file: the whole document, once.
  SaveRecordFile(klz, path);
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"full.klx"});
  std::string doc = qvtest::ReadFile(path);
  EXPECT_EQ(doc.find("<?xml"), 0u);
  EXPECT_EQ(doc.find("<?xml", 1), std::string::npos);
  EXPECT_TRUE(qvtest::XmlWellFormed(path));
}

TEST(FileSave, UnwritableFolderReportsCannotCreate) {
  Folder folder;
  // A regular file where the folder should be: refused even for root.
  const std::string notFolder = folder.path() + "/plain";
  qvtest::WriteFile(notFolder, "x");
  // The folder part is a plain file, the folder does not exist, or the file name is empty.
  for (const std::string& path :
       {notFolder + "/a.klx", folder.path() + "/missing/a.klx", folder.path() + "/"}) {
    SCOPED_TRACE(path);
    KlxFile f = SmallKlx(1);
    try {
      SaveRecordFile(f, path);
      ADD_FAILURE() << "no failure";
    } catch (const FileLibException& e) {
      // Failing to create the file is a FileLibException, not a Result; a Result would escape this
      // handler and fail the test.
      EXPECT_EQ(e.code, 100);
    }
  }
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"plain"});
}

TEST(FileSave, FileSinkFailureIsStickyAndCloseReportsIt) {
  Folder folder;
  FileSink sink(folder.path() + "/s.bin", 10);
  ASSERT_TRUE(sink.IsOpen());
  EXPECT_TRUE(sink.Write("12345", 5));
  // 5 + 6 = 11 bytes would pass the limit of 10.
  EXPECT_FALSE(sink.Write("123456", 6));
  EXPECT_EQ(sink.Error(), ENOSPC);
  // One more byte would still fit after the first five, but after a failure the sink refuses
  // everything.
  EXPECT_FALSE(sink.Write("1", 1));
  EXPECT_FALSE(sink.Flush());
  EXPECT_FALSE(sink.Close());
  EXPECT_TRUE(Entries(folder.path()).empty());

  {
    FileSink abandoned(folder.path() + "/t.bin");
    EXPECT_TRUE(abandoned.Write("abc", 3));
    EXPECT_TRUE(abandoned.Flush());
    EXPECT_EQ(Entries(folder.path()).size(), 1u);  // the hidden temporary file
  }
  EXPECT_TRUE(Entries(folder.path()).empty()) << "destroyed without Close: nothing stays";

  FileSink big(folder.path() + "/big.bin");
  std::vector<char> block(200000, 'z');
  EXPECT_TRUE(big.Write("a", 1));
  EXPECT_TRUE(big.Write(block.data(), block.size()));
  EXPECT_TRUE(big.Close());
  EXPECT_TRUE(big.Close()) << "closing twice is harmless";
  EXPECT_EQ(qvtest::ReadFile(folder.path() + "/big.bin").size(), 200001u);
}

TEST(FileSave, FileSinkGathersSmallWritesIntoPiecesOf64KiBAndPassesBlocksOn) {
  if (qvtest::WriteCalls() < 0) GTEST_SKIP() << "the write calls cannot be counted here";
  struct Case {
    std::vector<size_t> writes;  // sizes the writer hands over, in order
    int64_t calls;               // write calls that reach the file
  };
  // Small writes are gathered and large ones go out together with what was gathered before. In the
  // last case the calls carry 65529, then 7 + 131072, then 100 + 65436 bytes. Twelve writes of
  // 16384 make 196608 bytes, three pieces of 65536.
  const Case cases[] = {
      {{10}, 1},
      {{70000}, 1},                                // a block straight from the writer's bytes
      {{1, 200000}, 1},                            // the gathered byte and the block in one call
      {{100, 32767, 100}, 1},                      // below a block: gathered
      {std::vector<size_t>(12, 16384), 3},         // three pieces gathered from twelve quarters
      {std::vector<size_t>(3 * 16 * 64, 64), 3},   // three pieces gathered from small writes
      {{65536 - 7, 7, 65536 * 2, 100, 65436}, 3},  // blocks, each with the bytes gathered before it
  };
  Folder folder;
  for (const auto& c : cases) {
    std::string expected;
    FileSink sink(folder.path() + "/pieces.bin");
    ASSERT_TRUE(sink.IsOpen());
    // Read after opening, so only this case's writes count; Close is inside the span because it
    // sends out the rest.
    const int64_t before = qvtest::WriteCalls();
    for (size_t size : c.writes) {
      // The letter follows from the offset, so pieces written in the wrong order would show: after
      // 100 bytes it is w, since 100 % 26 = 22.
      const std::string bytes(size, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(sink.Write(bytes.data(), bytes.size()));
      expected += bytes;
    }
    ASSERT_TRUE(sink.Close());
    EXPECT_EQ(qvtest::WriteCalls() - before, c.calls) << c.writes.size() << " writes, " << expected.size();
    EXPECT_EQ(qvtest::ReadFile(folder.path() + "/pieces.bin"), expected);
  }
}

TEST(FileAdapters, GettersReturnTheHeldValues) {
  QvFlRemote remote;
  EXPECT_EQ(remote.GetPrm(), nullptr);
  EXPECT_EQ(remote.GetPrmSize(), 0);
  EXPECT_EQ(remote.GetName(), nullptr);
  remote.prm.assign(64, 7);
  remote.data = {1, 2, 3};
  remote.name = std::make_shared<const std::wstring>(L"unit");
  remote.scaleExpr = "x\n";
  const IQvFlRemote& r = remote;
  EXPECT_EQ(r.GetPrmSize(), 64);
  EXPECT_EQ(r.GetData()[2], 3);
  EXPECT_EQ(r.GetDataSize(), 3);
  EXPECT_STREQ(r.GetName(), L"unit");
  EXPECT_STREQ(r.GetScaleExpr(), "x\n");

  QvFlRemoteWKL732USB usb;
  std::vector<uint8_t> table(200, 0);
  // Bytes 54 and 55 come back as data 5 and bytes 166 and 167 as data 6, low byte first, although
  // neither is set directly. The table's 200 bytes are cut to 192.
  table[54] = 0x34;
  table[55] = 0x12;
  table[166] = 0xCD;
  table[167] = 0xAB;
  usb.SetRecTbl(table);
  usb.data1 = {1, 2, 3};
  EXPECT_EQ(usb.GetRecTblSize(), 192);
  // The size is in bytes: three 16-bit values give 6.
  EXPECT_EQ(usb.GetData1Size(), 6);
  EXPECT_EQ(usb.GetData2(), nullptr);
  EXPECT_EQ(usb.GetData2Size(), 0);
  EXPECT_EQ(usb.GetData5()[0], 0x1234);
  EXPECT_EQ(usb.GetData6()[0], 0xABCD);
  EXPECT_EQ(usb.GetData5Size(), 2);
  usb.SetRecTbl({1, 2});
  EXPECT_EQ(usb.GetRecTblSize(), 192);

  // The three-channel logger's table is brought to 192 bytes the same way.
  QvFlRemoteWKL730USB three;
  EXPECT_EQ(three.GetRecTbl(), nullptr);
  EXPECT_EQ(three.GetRecTblSize(), 0);
  // Short tables are filled with zeros and long ones cut. Even an empty table gives 192 bytes,
  // unlike one that was never set.
  for (size_t n : {size_t{0}, size_t{64}, size_t{192}, size_t{256}}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> t(n, 0x5A);
    three.SetRecTbl(t);
    ASSERT_EQ(three.GetRecTblSize(), 192);
    EXPECT_EQ(three.GetRecTbl()[0], n ? 0x5A : 0);
    EXPECT_EQ(three.GetRecTbl()[191], n >= 192 ? 0x5A : 0);
  }
  three.data3 = {7, 8};
  EXPECT_EQ(three.GetData3Size(), 4);
  EXPECT_EQ(three.GetData1(), nullptr);

  QvFlKL3wfUSB wf;
  wf.SetLimitFlags(0x0D, false);  // bits 0, 2, 3
  EXPECT_EQ(wf.GetCh1LowerEnable(), 1);
  EXPECT_EQ(wf.GetCh1UpperEnable(), 0);
  EXPECT_EQ(wf.GetCh2LowerEnable(), 1);
  EXPECT_EQ(wf.GetCh2UpperEnable(), 1);
  // The second argument changes where channel 2 is read: with false bits 2 and 3 switched on both
  // its limits, with true bit 4 switches on the upper one. Limits set by the earlier call are
  // cleared.
  wf.SetLimitFlags(0x12, true);  // bits 1, 4
  EXPECT_EQ(wf.GetCh1LowerEnable(), 0);
  EXPECT_EQ(wf.GetCh1UpperEnable(), 1);
  EXPECT_EQ(wf.GetCh2LowerEnable(), 0);
  EXPECT_EQ(wf.GetCh2UpperEnable(), 1);
}

TEST(FileAdapters, TimeFillRule) {
  using namespace quorvel::platform;
  QvFlTime time;
  {
    ScopedTimeZone invalid(TimeZoneInformation{}, TimeZoneState::Invalid);
    time.FillFromSystem();
  }
  // An unreadable zone does not throw here but leaves these defaults; the TimeZoneInfo constructor
  // at the end does throw.
  EXPECT_EQ(time.GetBias(), 0);
  EXPECT_EQ(time.GetStandardBias(), 0);
  EXPECT_EQ(time.GetDaylightBias(), 60);
  EXPECT_STREQ(time.GetStandardName(), L"");

  TimeZoneInformation cet;
  cet.bias = -60;
  cet.daylightBias = -60;
  cet.standardName = L"CET";
  cet.daylightName = L"CEST";
  cet.hasDaylight = true;
  ScopedTimeZone zone(cet, TimeZoneState::Daylight);
  time.FillFromSystem();
  // The bias stays the base value in daylight time; the daylight part is not added, which would
  // give -120.
  EXPECT_EQ(time.GetBias(), -60);
  EXPECT_EQ(time.GetDaylightBias(), -60);
  EXPECT_STREQ(time.GetStandardName(), L"CET") << "the standard name also in daylight time";
  {
    // A later fill that cannot read the zone starts from the defaults
    // again rather than keeping the earlier zone.
    ScopedTimeZone invalid(TimeZoneInformation{}, TimeZoneState::Invalid);
    time.FillFromSystem();
  }
  EXPECT_EQ(time.GetBias(), 0);
  EXPECT_EQ(time.GetDaylightBias(), 60);
  EXPECT_STREQ(time.GetStandardName(), L"");
  EXPECT_THROW(
      {
        ScopedTimeZone invalid(TimeZoneInformation{}, TimeZoneState::Invalid);
        TimeZoneInfo info;
      },
      FileLibException);
}

TEST(FileAdapters, OutputStreamCommitsWholeFilesAndRetriesFresh) {
  Folder folder;
  // Widens the path byte by byte, which is right for plain ASCII folder names.
  const std::wstring path = std::wstring(folder.path().begin(), folder.path().end()) + L"/stream.klz";
  QvOFileStream stream(path.c_str());
  EXPECT_STREQ(stream.GetEncoding(), L"utf-8");
  EXPECT_STREQ(stream.GetPath(), path.c_str());
  EXPECT_STREQ(stream.GetAuthor(), L"");
  ASSERT_NE(stream.GetStream(), nullptr);
  EXPECT_TRUE(stream.GetStream()->Write("half a docu", 11));
  // A failed try: start again with a fresh file, not after the remains.
  stream.Restart();
  ASSERT_NE(stream.GetStream(), nullptr);
  EXPECT_TRUE(stream.GetStream()->Write("whole", 5));
  EXPECT_TRUE(stream.Commit());
  EXPECT_EQ(qvtest::ReadFile(folder.path() + "/stream.klz"), "whole");

  const std::wstring missing = std::wstring(folder.path().begin(), folder.path().end()) + L"/no/such/x.klz";
  QvOFileStream bad(missing.c_str());
  EXPECT_EQ(bad.GetStream(), nullptr);
  EXPECT_FALSE(bad.Commit());
  {
    const std::wstring other = std::wstring(folder.path().begin(), folder.path().end()) + L"/dropped.klz";
    QvOFileStream dropped(other.c_str());
    // Never committed, so the destructor has to remove what was written.
    dropped.GetStream()->Write("x", 1);
  }
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"stream.klz"});
}
