// The debug log in a temporary program folder: nothing without the marker,
// the ring file's records, its cut rule and wrap, the dumps, and the LAN
// link's lines with no password in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/QvWKL766Comm/DebugLog.h"
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "lib/QvWKL766Comm/tests/LoopbackStation.h"
#include "platform/Folders.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace quorvel::wkl766;

namespace {

// A private program folder; Mark() lays the marker file in it.
class TempFolder {
 public:
  const std::string& path() const { return folder_.path(); }
  void Mark() const { ASSERT_TRUE(qvtest::WriteFile(folder_ / "FileOutput", "")); }
  std::string Read(const std::string& name) const { return qvtest::ReadFile(folder_ / name); }
  // The ring file as the test lays it out before a log opens it.
  void WriteRing(const std::string& text) const {
    ASSERT_TRUE(qvtest::WriteFile(folder_ / "DllLog.txt", text));
  }
  // A log of this folder writes the lines and drains them at once.
  void WriteAndDrain(std::initializer_list<const char*> lines) const {
    // The log is local to this call, so it is gone on return; the next call opens the folder anew
    // and starts from the header then in the file.
    DebugLog log(path());
    for (const char* line : lines) log.Write(line);
    log.Drain();
  }

 private:
  qvtest::TempFolder folder_{"wkl766-log"};
};

// Record 0 of the file is the header, so slot n starts at record n + 1: with 100-byte records,
// slot 0 is at offset 100 and slot 4999 at offset 500000.
std::string Slot(const std::string& file, int slot) {
  return file.substr(DebugLog::kRecordSize * static_cast<size_t>(slot + 1), DebugLog::kRecordSize);
}

TEST(DebugLog, NothingWithoutTheMarker) {
  TempFolder folder;
  {
    // The log is destroyed at the end of this block, before the folder is checked, so a file left
    // by its destructor would be noticed too.
    DebugLog log(folder.path());
    EXPECT_FALSE(log.On());
    log.Write("a line");
    log.Drain();
    log.DumpFrame("00000001", reinterpret_cast<const uint8_t*>("T"), 1);
    log.DumpTable({LinkSnapshot{}});
    log.StartTimers([] { return std::vector<LinkSnapshot>{}; });
  }
  EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(DebugLog, RingFileRecordsAndCutRule) {
  TempFolder folder;
  folder.Mark();
  {
    DebugLog log(folder.path());
    ASSERT_TRUE(log.On());
    log.Write("first");
    log.Drain();
  }
  const std::string file = folder.Read("DllLog.txt");
  // One header record and one line record, 100 bytes each: the file grows with the lines and is
  // not laid out at full length beforehand.
  ASSERT_EQ(file.size(), 200u);
  const std::string header = file.substr(0, 100);
  // The fields are the number of slots, the slots filled and the slot written last. They take 16
  // characters here; blanks pad the record up to the CR LF at offset 98.
  EXPECT_EQ(header.substr(0, 16), "FLIT 5000 1 0000");
  EXPECT_EQ(header.find_first_not_of(' ', 16), 98u);
  EXPECT_EQ(header.substr(98), "\r\n");
  const std::string line = Slot(file, 0);
  // Four digits of slot number and two blanks make 6 characters, the time stamp and its blank
  // another 20, so the text starts at 26. The stamp's first slash is then at 6 + 4 = 10 and its
  // apostrophe at 6 + 16 = 22.
  EXPECT_EQ(line.substr(0, 6), "0000  ");
  EXPECT_EQ(line.substr(26, 5), "first");  // after "YYYY/MM/DD hh:mm'ss "
  EXPECT_EQ(line[10], '/');
  EXPECT_EQ(line[22], '\'');

  // 69 bytes is the longest message kept whole. From 70 on, the first 60 bytes stay and a
  // 6-character mark follows, so a cut message has at most 66.
  EXPECT_EQ(DebugLog::CutMessage(std::string(69, 'x')), std::string(69, 'x'));
  EXPECT_EQ(DebugLog::CutMessage(std::string(70, 'x')), std::string(60, 'x') + " .... ");
  // Never inside a multi-byte character: a 3-byte character over byte 60.
  const std::string wide = std::string(59, 'x') + "\xE3\x81\x82" + std::string(20, 'y');
  // The character fills bytes 59 to 61, so a cut at 60 would keep one byte of it; the cut moves
  // back to 59.
  EXPECT_EQ(DebugLog::CutMessage(wide), std::string(59, 'x') + " .... ");
  // A last slot of -1 goes with a count of 0: nothing is written yet. The sign counts towards the
  // four places, so the header keeps its width.
  EXPECT_EQ(DebugLog::RingHeader(5000, 0, -1).substr(0, 16), "FLIT 5000 0 -001");
}

TEST(DebugLog, WrapAfterTheLastSlotAndForeignHeaders) {
  TempFolder folder;
  folder.Mark();
  // All slots are filled and the last one was written last, so the next line must go to slot 0
  // while the count stays at 5000.
  folder.WriteRing(DebugLog::RingHeader(5000, 5000, 4999));
  folder.WriteAndDrain({"wrapped"});
  std::string file = folder.Read("DllLog.txt");
  // Sixteen characters reach only the first digit of the last-slot field, which reads 0000 after
  // the wrap.
  EXPECT_EQ(file.substr(0, 16), "FLIT 5000 5000 0");
  EXPECT_NE(Slot(file, 0).find("wrapped"), std::string::npos);

  // A file that is no ring file of ours gets no lines.
  folder.WriteRing(std::string(100, 'Z'));
  folder.WriteAndDrain({"dropped"});
  EXPECT_EQ(folder.Read("DllLog.txt"), std::string(100, 'Z'));
}

// One drain of several lines fills the next slots in turn, across the wrap.
TEST(DebugLog, OneDrainOfSeveralLines) {
  TempFolder folder;
  folder.Mark();
  // One slot is still free: the three lines go to slots 4999, 0 and 1, and the count stops at
  // 5000. Only the header exists beforehand, so the first line lands far beyond the end of the
  // file.
  folder.WriteRing(DebugLog::RingHeader(5000, 4999, 4998));
  folder.WriteAndDrain({"one", "two", "three"});
  const std::string file = folder.Read("DllLog.txt");
  EXPECT_EQ(file.substr(0, 16), "FLIT 5000 5000 0");
  // The other three digits of the last-slot field; with the 0 before them they read 0001, the slot
  // of the third line.
  EXPECT_EQ(file.substr(16, 3), "001");
  EXPECT_EQ(Slot(file, 4999).substr(0, 6), "4999  ");
  EXPECT_EQ(Slot(file, 4999).substr(26, 4), "one ");
  EXPECT_EQ(Slot(file, 0).substr(26, 4), "two ");
  EXPECT_EQ(Slot(file, 1).substr(0, 6), "0001  ");
  EXPECT_EQ(Slot(file, 1).substr(26, 5), "three");
}

TEST(DebugLog, DumpsAndTheSecondProcess) {
  TempFolder folder;
  folder.Mark();
  // This log lives to the end of the test, so it still holds the folder when the second one opens
  // it below.
  DebugLog log(folder.path());
  LinkSnapshot usb;
  usb.id = 0x009A0001;
  usb.transport = kUsb;
  usb.portNumber = 3;
  LinkSnapshot lan;
  lan.id = 7;
  lan.transport = kLan;
  lan.host = "station.example";
  lan.tcpPort = 5000;
  log.DumpTable({usb, lan});
  const std::string table = folder.Read("Debug_ManagementTable");
  ASSERT_EQ(table.size(), 2 * DebugLog::kTableRecordSize);
  // Numbers are stored low byte first: id 0x009A0001 begins with 0x01. The port number is at
  // offset 40 of a record.
  EXPECT_EQ(static_cast<uint8_t>(table[0]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(table[40]), 3);
  // The second record starts at 352, and its host text is at offset 60 within it.
  EXPECT_EQ(table.substr(352 + 60, 15), "station.example");
  EXPECT_EQ(table.substr(352 + 192, 128), std::string(128, '\0'));

  const uint8_t frame[] = {'T', '2', 0, 0, 0, 0};
  log.DumpFrame("009a0001", frame, sizeof frame);
  EXPECT_EQ(folder.Read("Debug_Recv_009a0001"), std::string(reinterpret_cast<const char*>(frame), 6));

  // A second log of the same folder (another process) logs nothing.
  log.Write("kept");
  DebugLog other(folder.path());
  other.Write("lost");
  other.Drain();
  log.Drain();
  const std::string file = folder.Read("DllLog.txt");
  EXPECT_NE(file.find("kept"), std::string::npos);
  EXPECT_EQ(file.find("lost"), std::string::npos);
}

TEST(DebugLog, LibraryLogOfALanLinkKeepsThePasswordOut) {
  TempFolder folder;
  folder.Mark();
  // The folder must be set before ReloadLog, so that the library's own log finds the marker and
  // writes here.
  quorvel::platform::SetModuleFolderOverride(folder.path());
  ReloadLog();
  auto device = std::make_shared<quorvel::sim::BaseStation>(0x009A0001, "Hall", "");
  {
    quorvel::test::LoopbackStation server(device, "hunter22");
    int32_t id = 0;
    ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), "hunter22", 1, &id), 0);
    // The length 6 covers "RUINF:", and the last two bytes are the sum of those characters, 446 or
    // 0x01BE, low byte first.
    const uint8_t ruinf[12] = {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};
    ASSERT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), ruinf, 12), 0);
    uint8_t buffer[4096];
    ASSERT_GT(QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, sizeof buffer, 5), 0);
    // Dumped while the link is still open, so that the table has a record of a logged-in LAN link
    // to search for the password.
    Log()->DumpTable(LinkTable::Instance().Snapshot());
    EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
  }
  // Drained before the reload, while Log() is still the log of this folder. The second reload
  // takes the library's log off the folder before it goes away.
  Log()->Drain();
  quorvel::platform::SetModuleFolderOverride("");
  ReloadLog();

  const std::string ring = folder.Read("DllLog.txt");
  EXPECT_NE(ring.find("Connect Success("), std::string::npos);
  EXPECT_NE(ring.find("LAN Recv Success("), std::string::npos);
  EXPECT_NE(ring.find("QvKL766Comm Start"), std::string::npos);
  // The frame dump is named from the host's safe characters.
  EXPECT_EQ(folder.Read("Debug_Recv_127.0.0.1").substr(0, 2), "T2");
  for (const char* file : {"DllLog.txt", "Debug_ManagementTable", "Debug_Recv_127.0.0.1"})
    EXPECT_EQ(folder.Read(file).find("hunter22"), std::string::npos) << file;
}

// A USB link's name is its id in eight hex digits. A LAN link's name is its host with slashes,
// backslashes and blanks turned into underscores; dots may stay, since without a separator they
// cannot climb out. An empty host or ".." gives no usable file name, so the id steps in: 12
// becomes 0000000c.
TEST(DebugLog, DumpNamesNeverLeaveTheFolder) {
  LinkRecord usb(0x009A0001);
  usb.transport.store(kUsb);
  EXPECT_EQ(DumpName(usb), "009a0001");
  LinkRecord lan(12);
  lan.transport.store(kLan);
  for (const auto& [host, name] : {std::pair{"../../etc/x", ".._.._etc_x"},
                                   {"a/b\\c d", "a_b_c_d"},
                                   {"..", "0000000c"},
                                   {"", "0000000c"},
                                   {"st-1.local", "st-1.local"}}) {
    lan.host = host;
    EXPECT_EQ(DumpName(lan), name) << host;
  }
}

}  // namespace
