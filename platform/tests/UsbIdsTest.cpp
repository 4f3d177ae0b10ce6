// The hardware settings files: what each kind of section needs, and the
// sentences that name a section a user got wrong.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "platform/PrivateProfile.h"
#include "platform/UsbIds.h"
#include "tests/support/TestSupport.h"

using namespace quorvel::platform;

namespace {

// The temporary stream closes at the end of its statement, so the text is on disk before the path
// is returned. Opening it again under the same name replaces the old content, which lets the table
// loops reuse one file name.
std::string Write(const qvtest::TempFolder& folder, const std::string& name, const std::string& text) {
  const std::string path = folder.path() + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// An empty list gives "", so comparing with "" both demands no problems and prints the unexpected
// ones when it fails.
std::string Joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += p + "\n";
  return out;
}

}  // namespace

// The sample file varies its spelling on purpose: section names in another case, blanks around
// "=", ids with and without 0x. Lookups below use the canonical names, so the reader has to map
// "[qvwkl732com]" to "QvWKL732Com".
TEST(UsbIds, EachKindOfSectionTakesTheKeysItNeeds) {
  qvtest::TempFolder folder;
  const UsbIdsFile file = ReadUsbIds(Write(folder, "usb-ids.ini",
                                           "; the maker's bridges\n"
                                           "[qvwkl732com]\nVendor = 10C4\nproduct=0xea60\n"
                                           "[QvWKL766Comm]\nvendor=0f76\n"
                                           "[WKL766]\nproduct=0766\n"
                                           "[KL366W]\nproduct=0367\n"
                                           "[Bluetooth]\ncompany=0x0ED7\nadapter=hci1\n"));
  EXPECT_TRUE(file.present);
  EXPECT_EQ(Joined(file.problems), "");
  // Five headers but four sections: [Bluetooth] is kept out of the map and fills its own two
  // fields.
  ASSERT_EQ(file.sections.size(), 4u);
  EXPECT_EQ(file.sections.at("QvWKL732Com").vendor, 0x10C4);
  EXPECT_EQ(file.sections.at("QvWKL732Com").product, 0xEA60);
  // The base stations' link needs the vendor alone, a station family the product.
  EXPECT_EQ(file.sections.at("QvWKL766Comm").vendor, 0x0F76);
  EXPECT_FALSE(file.sections.at("QvWKL766Comm").product);
  // A leading zero doesn't make the id octal: "0766" is hexadecimal, 1894 in decimal, where octal
  // would give 502.
  EXPECT_EQ(file.sections.at("WKL766").product, 0x0766);
  EXPECT_FALSE(file.sections.at("WKL766").vendor);
  EXPECT_EQ(file.sections.at("KL366W").product, 0x0367);
  EXPECT_EQ(file.bluetoothCompany, 0x0ED7);
  EXPECT_EQ(file.bluetoothAdapter, "hci1");

  // A file that doesn't exist is a normal state: not present, and no sentence for the user.
  const UsbIdsFile none = ReadUsbIds(folder.path() + "/absent.ini");
  EXPECT_FALSE(none.present);
  EXPECT_TRUE(none.problems.empty());
  EXPECT_FALSE(none.bluetoothCompany);
}

TEST(UsbIds, AMalformedSectionIsNamedAndNotUsed) {
  struct Case {
    const char* text;
    const char* problem;  // a part of the one sentence expected
  };
  const Case cases[] = {
      {"[QvWKL732Com]\nvendor=10c4\n", "section [QvWKL732Com]: product= is missing, so the WKL-732"},
      {"[WKL766]\n", "section [WKL766]: product= is missing, so the WKL-766 base station family"},
      {"[QvWKL766Comm]\n", "section [QvWKL766Comm]: vendor= is missing"},
      {"[QvWKL732Com]\n", "vendor= and product= are missing"},
      {"[QvWKL730Com]\nvendor=10c4x\nproduct=ea60\n",
       "section [QvWKL730Com], line 2: vendor=\"10c4x\" is not a hexadecimal id"},
      {"[QvWKL730Com]\nvendor=\nproduct=ea60\n", "line 2: vendor=\"\" is not a hexadecimal id"},
      {"[QvWKL766Comm]\nvendor=0f76\nproduct=0766\n", "line 3: \"product=\" is not read in this section"},
      // The base-station link looks for a station's product under the
      // vendors of its own two sections only.
      {"[KL366W]\nvendor=0f76\nproduct=0367\n",
       "section [KL366W], line 2: vendor= is not read in this section: a base-station family gives its "
       "product "
       "alone, looked for under the vendors of [QvWKL766Comm] and [QvWKL766Comm-2]."},
      {"[KL73DCi]\nvendor=10c4\nvendor=10c5\nproduct=ea60\n", "line 3: vendor= is given twice"},
      {"[KL76U8]\nvendor=10c4\nproduct=ea60\nbaud 9600\n",
       "line 4: \"baud 9600\" is neither a [section] nor key=value"},
      {"[QvWKL723Com]\nvendor=10c4\nproduct=ea60\n", "section [QvWKL723Com] (line 1): no such section"},
      {"vendor=10c4\n", "line 1: \"vendor=10c4\" stands before the first [section]"},
      {"[Bluetooth]\ncompany=acme\n", "line 2: company=\"acme\" is not a hexadecimal id"},
      {"[Bluetooth]\nadapter=wlan0\n", "adapter=\"wlan0\" is neither an adapter name"},
  };
  qvtest::TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const UsbIdsFile file = ReadUsbIds(Write(folder, "usb-ids.ini", c.text));
    // Stops the test here on a wrong count, since the checks below index the first problem.
    ASSERT_EQ(file.problems.size(), 1u) << Joined(file.problems);
    EXPECT_NE(file.problems[0].find(c.problem), std::string::npos) << file.problems[0];
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // sentence begins with the file's name.
    EXPECT_EQ(file.problems[0].rfind("usb-ids.ini", 0), 0u);
    // One bad line costs the whole section: [KL76U8] with "baud 9600" has a good vendor and
    // product, and still isn't listed.
    EXPECT_TRUE(file.sections.empty());
    EXPECT_FALSE(file.bluetoothCompany);
  }

  // A second section of a name: the first one counts; other sections stay usable.
  const UsbIdsFile twice = ReadUsbIds(Write(folder, "usb-ids.ini",
                                            "[KL76U8]\nvendor=1\nproduct=2\n[KL76U8]\nvendor=3\nproduct=4\n"
                                            "[KL73DCi]\nvendor=10c4\n"));
  // One sentence for the repeated [KL76U8], one for [KL73DCi] without a product, in the order of
  // the file.
  ASSERT_EQ(twice.problems.size(), 2u) << Joined(twice.problems);
  EXPECT_NE(twice.problems[0].find("appears a second time"), std::string::npos);
  // The value 1 comes from the first [KL76U8]; the second one's 3 must neither replace it nor
  // discard the section.
  EXPECT_EQ(twice.sections.at("KL76U8").vendor, 1);
  EXPECT_FALSE(twice.sections.count("KL73DCi"));
}

// Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends, so a
// reader that didn't look at the file type first would hang this test instead of failing it.
TEST(UsbIds, AFileThatIsNoSettingsFileIsNamedAndNotWaitedFor) {
  qvtest::TempFolder folder;
  const std::string fifo = folder / "fifo", zero = folder / "zero";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Creating a device node needs privileges, a link to one doesn't. The expected sentence names
  // the link's target type, so the check has to follow links.
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  for (const auto& [path, what] :
       {std::pair{fifo, "is a FIFO (named pipe)"}, {zero, "is a character device"}}) {
    SCOPED_TRACE(path);
    const UsbIdsFile ids = ReadUsbIds(path);
    // Not present, as with an absent file, but here the user is told why.
    EXPECT_FALSE(ids.present);
    EXPECT_EQ(Joined(ids.problems), "usb-ids.ini (" + path + ") " + what +
                                        ", not a regular file: it is not read, so none of its USB ids and "
                                        "Bluetooth settings is used.\n");
    EXPECT_EQ(Joined(CheckCmnUsbIni(path)), "QvW7_CmnUSB.ini (" + path + ") " + what +
                                                ", not a regular file: it is not read, so the USB collector "
                                                "transport does not start.\n");
    // The plain profile reader has to give up on such a path as well, without waiting.
    EXPECT_FALSE(ReadProfileString(path, "MachineKind", "pidName"));
  }
}

TEST(UsbIds, CollectorTransportIniKeys) {
  qvtest::TempFolder folder;
  // A complete section that passes; the cases further down each spoil one piece of it.
  const std::string good =
      "[MachineKind]\nUSBInstanceCount=2\npidName=pid_0201\nGUID_Data1=1\nGUID_Data2=2\nGUID_Data3=3\n"
      "GUID_Data4[0]=1\nGUID_Data4[1]=1\nGUID_Data4[2]=1\nGUID_Data4[3]=1\nGUID_Data4[4]=1\n"
      "GUID_Data4[5]=1\nGUID_Data4[6]=1\nGUID_Data4[7]=1\n";
  EXPECT_EQ(Joined(CheckCmnUsbIni(Write(folder, "QvW7_CmnUSB.ini", good))), "");
  EXPECT_TRUE(CheckCmnUsbIni(folder.path() + "/absent.ini").empty());
  // Headers as the transport reads them: the name up to the first ']'.
  const std::string noted =
      Write(folder, "QvW7_CmnUSB.ini", "[ MachineKind ] ; the collector\n" + good.substr(13));
  // The 13 characters cut from the good text are "[MachineKind]", replaced by a header with blanks
  // and a trailing note. The profile reader is asked first to show that it accepts this form; the
  // check must then accept it too, or it would complain about a file that works.
  ASSERT_EQ(ReadProfileString(noted, "MachineKind", "pidName"), "pid_0201");
  EXPECT_EQ(Joined(CheckCmnUsbIni(noted)), "");

  struct Case {
    std::string from, to;
    const char* problem;
  };
  const Case cases[] = {
      {"USBInstanceCount=2", "USBInstanceCount=0", "USBInstanceCount=\"0\" is not a count of at least 1"},
      {"pidName=pid_0201", "pidName=0201", "pidName=\"0201\" is not of the form pid_XXXX"},
      {"GUID_Data4[3]=1", "GUID_Data4[3]=0", "GUID_Data4[3]=\"0\" is not a non-zero decimal number"},
      {"GUID_Data2=2", "GUID_Data2=0x2", "GUID_Data2=\"0x2\" is not a non-zero decimal number"},
      {"GUID_Data1=1\n", "", "GUID_Data1 is missing or empty"},
      {"pidName=pid_0201", "pidName=", "pidName is missing or empty"},
      {"[MachineKind]", "[Machine]", "the section [MachineKind] is missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string text = good;
    // Only the first match is replaced, and each "from" must occur in the good text, as replace
    // throws when find came up empty. An empty "to" removes the whole line, newline included.
    text.replace(text.find(c.from), c.from.size(), c.to);
    const auto problems = CheckCmnUsbIni(Write(folder, "QvW7_CmnUSB.ini", text));
    // A renamed header also gives one sentence, not one for each key that can no longer be found.
    ASSERT_EQ(problems.size(), 1u) << Joined(problems);
    EXPECT_NE(problems[0].find(c.problem), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].rfind("QvW7_CmnUSB.ini", 0), 0u);
  }
}

// Compares two lists kept in different places: the sections the C++ code knows, and the names in
// the shell script, some written there and some supplied by the build. Both are grouped by the
// keys a section needs.
TEST(UsbIds, TheUdevRulesScriptKnowsEverySectionByItsKeys) {
  // The script gives the desktop user access to each configured bridge; a
  // section it does not know gets no rule, and its devices stay closed.
  std::ifstream in("../scripts/install-udev-rules.sh");
  // The path is relative, so the test depends on the folder it is started from.
  ASSERT_TRUE(in) << "run from the platform folder";
  const std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The device families' sections, which the build writes for the script
  // ("<section> <keys>" lines); the script's families("<keys>") stands for them.
  std::ifstream written(QV_USB_ID_SECTIONS);
  ASSERT_TRUE(written) << QV_USB_ID_SECTIONS;
  std::map<std::string, std::set<std::string>> families;
  for (std::string section, keys; written >> section >> keys;) {
    // Two words of a comment line have been read by now; getline drops the rest so that the next
    // pair starts on a fresh line.
    if (section[0] == '#') {
      std::getline(written, keys);
      continue;
    }
    // Build names and known names are lowered, while words in the script are taken as they stand,
    // so the script has to write them in lower case. The cast is needed because tolower is
    // undefined for negative char values.
    for (char& c : section) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    families[keys].insert(section);
  }
  // Collects the names the script splits into one list. A line such as npair = split(families("k")
  // " a b", t, " ") gives the sections stored under k, plus a and b. If no such line is found the
  // set stays empty, and the comparison at the end fails.
  auto listed = [&](const std::string& list) {
    std::smatch m;
    std::set<std::string> names;
    if (!std::regex_search(script, m, std::regex(list + R"( = split\((.*), \w+, " "\))"))) return names;
    const std::string args = m[1].str();
    // The first group matches only when the quoted text is an argument of families(, which tells a
    // key word from a plain list of names.
    const std::regex quoted(R"((families\()?"([^"]*)\")");
    for (auto it = std::sregex_iterator(args.begin(), args.end(), quoted); it != std::sregex_iterator();
         ++it) {
      if ((*it)[1].matched) {
        // An unknown key word adds an empty set here, so a mismatch shows up as missing names at
        // the end.
        names.insert(families[(*it)[2]].begin(), families[(*it)[2]].end());
        continue;
      }
      std::istringstream words((*it)[2].str());
      for (std::string w; words >> w;) names.insert(w);
    }
    return names;
  };
  const std::map<IdKeys, std::set<std::string>> scriptLists = {{IdKeys::VendorAndProduct, listed("npair")},
                                                               {IdKeys::Vendor, listed("nlink")},
                                                               {IdKeys::Product, listed("nstation")}};
  std::map<IdKeys, std::set<std::string>> known;
  for (const UsbIdSection& s : KnownUsbIdSections()) {
    // Bluetooth settings carry a company id and an adapter, not a USB vendor or product, and have
    // no list in the script to compare with.
    if (s.keys == IdKeys::Bluetooth) continue;
    std::string name = s.name;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    known[s.keys].insert(name);
  }
  // Equality works both ways: a section missing from the script fails, and so does a name only the
  // script has. A key kind without any known section would fail too, because the script's map
  // holds all three kinds even when a set is empty.
  EXPECT_EQ(scriptLists, known);
}
