/*
 * Checks how a model code becomes a designation, and how a serial number with a sub-type or unit
 * code becomes either of them. The row test holds the table to the list in kRows plus the included
 * family models, and requires L"UNKOWN" for the other codes it probes. The next two tests start
 * from serial numbers and go through the code rules to the same designations. The last one makes
 * the lookup from eight threads at once.
 */
#include "base/ModelTable.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

using namespace quorvel::com;

namespace {

// Every designation by its code, written as the product list names them.
const char* const kRows =
    "1 KL-34Ui;2 KL-38Ui;3 KL-39Ui;4 KL-33Ui;5 KL-32Ui;7 KL-30Ui;9 KL-34wf;10 KL-38wf;"
    "11 KL-34nw;12 KL-38nw;13 KL-37wf;14 KL-37nw;19 KL-74i;20 KL-78i;21 KL-77i;22 KL24;"
    "23 KL28;24 KL27;26 KL-34wb;27 KL-38wb;28 KL-37wb;29 KL34A;30 KL38A;32 KL24A;33 KL28A;"
    "34 KL29;41 WKL-766DC;42 WKL-766DCF;43 WKL766BC;44 WKL766BW;47 NQ4;55 GEX-87BT;"
    "56 KL-364NW;57 KL-364AW;58 KL-368NW;59 KL-368AW;62 WKL-064I;63 WKL-064;64 WKL764B;"
    "65 WKL768B;66 WKL769B;77 WKL-766C;78 WKL-766NW;79 WKL-766GSM;80 WKL-766AW;81 WKL-766MBS;"
    "92 WKL-764;93 WKL-768;94 WKL-769;96 WKL-732;97 WKL-767;98 WKL-730;99 WKL-763;"
    "257 WKL766BM;258 WKL767B;259 WKL763B;260 KL-77i-TC;261 KL-77i-Pt;262 KL-77i-mA;"
    "263 KL-77i-V;264 KL-77i-P;265 WKL-767-TC;266 WKL-767-Pt;267 WKL-767-mA;268 WKL-767-V;"
    "269 WKL-767-P;270 WKL767B-TC;271 WKL767B-Pt;272 WKL767B-mA;273 WKL767B-V;274 WKL767B-P;"
    "275 WKL767B-Lx;276 WKL-068";

// Widens character by character, which is right only for ASCII; the designations in kRows are all
// ASCII.
std::wstring Widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

}  // namespace

TEST(ComModelTable, EveryRowAndNothingElse) {
  std::istringstream in(kRows);
  std::string row;
  std::set<uint32_t> codes;
  while (std::getline(in, row, ';')) {
    // The first blank ends the code; the rest of the row is the designation, so a designation may
    // hold hyphens.
    const auto blank = row.find(' ');
    const uint32_t code = std::stoul(row.substr(0, blank));
    codes.insert(code);
    EXPECT_EQ(ModelNameOfCode(code), Widen(row.substr(blank + 1))) << code;
  }
  // The set drops duplicates, so a code listed twice in kRows would leave fewer than 73.
  EXPECT_EQ(codes.size(), 73u);
  // The models of a device family added to its table come with its row
  // (com/jobs/FamilyRows.h, which the build writes into the table).
  const std::pair<uint32_t, const wchar_t*> familyModels[] = {
#include "families/ModelNames.inc"
  };
  for (const auto& [code, name] : familyModels) {
    // insert reports true only for a new code, so a family model already listed in kRows is not
    // compared again. Either way the set ends up as the union that the size and gap checks below
    // rely on.
    if (codes.insert(code).second) {
      EXPECT_EQ(ModelNameOfCode(code), name) << code;
    }
  }
  // Catches a surplus table row even when its code lies beyond the range probed below.
  EXPECT_EQ(ModelTableSize(), codes.size());
  // Runs past 276, the highest code in kRows, so gaps such as 6 and the codes just after the end
  // are probed too.
  for (uint32_t code = 0; code < 300; ++code) {
    if (!codes.count(code)) {
      EXPECT_EQ(ModelNameOfCode(code), L"UNKOWN") << code;
    }
  }
}

TEST(ComModelTable, SerialAndSubTypeGiveCodeAndDesignation) {
  struct Case {
    uint32_t serial;
    uint8_t subType;
    uint32_t code;
    const wchar_t* text;
  };
  // Bits 17 to 23 of the serial hold the code: 0x00C20000 >> 17 = 97. A sub-type then refines
  // three codes by its place in a run: 161 to 165 turn 97 into 265 to 269 and 258 into 270 to 274,
  // and 177 to 181 turn 21 into 260 to 264. A sub-type just outside a run, such as 160 or 182,
  // leaves the code as it was.
  const Case cases[] = {
      {0x00020000, 0, 1, L"KL-34Ui"},        {0x00C20000, 0, 97, L"WKL-767"},
      {0x00C30000, 0, 258, L"WKL767B"},                                         // bit 16 moves 97 to 258
      {0x007E0000, 0, 63, L"WKL-064"},       {0x007F0000, 0, 276, L"WKL-068"},  // 63 -> 276
      {0x00A30000, 0, 257, L"WKL766BM"},                                        // 81 -> 257
      {0x00C70000, 0, 259, L"WKL763B"},                                         // 99 -> 259
      {0x000B0000, 0, 5, L"KL-32Ui"},  // bit 16 leaves other codes alone
      {0x000C0000, 0, 6, L"UNKOWN"},         {0x0001FFFF, 0, 0, L"UNKOWN"},  // low bits carry no model
      {0xFF020000, 0, 1, L"KL-34Ui"},                                        // bits above 23 carry no model
      {0x00C20000, 163, 267, L"WKL-767-mA"}, {0x00C20000, 161, 265, L"WKL-767-TC"},
      {0x00C20000, 165, 269, L"WKL-767-P"},  {0x00C20000, 166, 97, L"WKL-767"},  // 166 refines only 258
      {0x00C20000, 160, 97, L"WKL-767"},     {0x00C30000, 161, 270, L"WKL767B-TC"},
      {0x00C30000, 166, 275, L"WKL767B-Lx"}, {0x00C30000, 167, 258, L"WKL767B"},
      {0x002A0000, 177, 260, L"KL-77i-TC"},  {0x002A0000, 181, 264, L"KL-77i-P"},
      {0x002A0000, 176, 21, L"KL-77i"},      {0x002A0000, 182, 21, L"KL-77i"},
      {0x00020000, 163, 1, L"KL-34Ui"},  // other codes ignore the sub-type
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToModelCodeWithSubType(c.serial, c.subType), c.code) << std::hex << c.serial;
    EXPECT_EQ(ToStrModel(c.serial, c.subType), c.text) << std::hex << c.serial;
  }
  EXPECT_EQ(ToModelCode(0x00C30000), 258u);
  // Setting all of the low 16 bits must not change the model.
  EXPECT_EQ(ToModelCode(0x00C20000 | 0xFFFF), 97u);
}

TEST(ComModelTable, UnitCodesOfTheUsbFamily) {
  // These three unit codes name the model whatever the serial says: serial 0 alone has no
  // designation, and 0x00C30000 alone would be WKL767B. Other unit codes fall back to the serial,
  // with a value such as 166 taken as its sub-type.
  EXPECT_EQ(ToStrModelKL3U(0x00000000, 1079), L"KL-34U");
  EXPECT_EQ(ToStrModelKL3U(0x00020000, 1080), L"KL-38U");
  EXPECT_EQ(ToStrModelKL3U(0x00C30000, 1096), L"KL-39U");
  EXPECT_EQ(ToStrModelKL3U(0x00020000, 0), L"KL-34Ui");
  EXPECT_EQ(ToStrModelKL3U(0x00C30000, 166), L"WKL767B-Lx");
  // A unit code above one byte is not cut down to a sub-type that would
  // name an unrelated variant (0x01A6 would otherwise read as 166).
  EXPECT_EQ(ToStrModelKL3U(0x00C30000, 0x01A6), L"WKL767B");
}

TEST(ComModelTable, FirstUseFromManyThreads) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated; the joins come before the results are read.
  std::vector<std::wstring> seen(8);
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = ToStrModel(0x00C30000, 166); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, L"WKL767B-Lx");
}
