/*
 * Tests how scenario text becomes simulated devices. A scenario is first parsed, which refuses
 * malformed text, and then either checked as a whole or turned into vendor USB devices, where
 * values that do not fit a family or model are refused. Some tests drive the made devices by hand
 * through open, send, receive and close to see faults and the transcript take effect. The helpers
 * build request packets, time a streamed transfer, or put together one-entry scenarios so that
 * families and fault kinds can be tried in bulk. Two tests read files by relative path, so the
 * working directory matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "sim/Scenario.h"
#include "sim/packetusb/PacketLogger.h"

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace quorvel::sim {
namespace {

// Loads the file in one call, without a separate parse, and relies on the order of its entries:
// the casts below pick devices by index, so reordering the demo file breaks this test.
TEST(SimScenario, DemoScenarioListsBothPacketLoggersInFileOrder) {
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  std::string error;
  ASSERT_TRUE(MakeVendorUsbDevices("scenarios/demo.json", &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 4u);  // then two Wi-Fi/LAN loggers on the same bus
  auto first = std::dynamic_pointer_cast<PacketLogger>(devices[0]);
  auto second = std::dynamic_pointer_cast<PacketLogger>(devices[1]);
  // A failed cast gives a null pointer, so this has to stop the test before the loggers are used.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Channels(), 3);
  EXPECT_EQ(first->Serial(), 0x0C1A0039u);
  EXPECT_EQ(second->Channels(), 2);
  // The model code sits in bits 17 to 23 of the serial. For example 0x0002A017 >> 17 is 1, while
  // the first logger's 0x0C1A0039 gives 0x060D, which the mask cuts to 13.
  EXPECT_EQ((second->Serial() >> 17) & 0x7F, 1u);  // a model code of the two-channel family
  EXPECT_EQ(ScenarioTimeScale("scenarios/demo.json"), 1.0);
}

// An entry of a serial family in the same scenario is no error for the vendor USB maker; it is
// passed over, so two entries give one device.
TEST(SimScenario, OtherFamiliesAreLeftToTheirOwnBusAndRecordsMayBeListed) {
  const char* text = R"({"devices": [
      {"family": "serial-display", "serial": "00100001"},
      {"family": "packet-usb", "model": "KL3Ui", "serial": 131073, "records": [[1, 2, 3], [4, 5, 6]]}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  ASSERT_TRUE(MakeVendorUsbDevices(scenario, &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 1u);
  auto logger = std::dynamic_pointer_cast<PacketLogger>(devices[0]);
  ASSERT_TRUE(logger);
  // A serial written as a JSON number is taken as it stands, while one in quotes is read as
  // hexadecimal. 131073 is 0x00020001, so its model code is 1.
  EXPECT_EQ(logger->Serial(), 131073u);
}

// Every family of the scenario format is registered from its folder with the
// maker of the one service its devices sit on; a family left out of the
// build would otherwise refuse every scenario that names it.
TEST(SimScenario, EveryFamilyIsRegisteredOnItsService) {
  // The order must match the makers array below, because the loop compares the position in that
  // array with this value.
  enum Service { kVendorUsb, kSerial, kTcp, kBle, kUsbPipe };
  const struct {
    const char* name;
    Service service;
    bool namedCommands;
  } cases[] = {
      {"packet-usb", kVendorUsb, false},    {"wifi-lan", kVendorUsb, false},
      {"wifi-lan-bridge", kSerial, false},  {"serial-display", kSerial, false},
      {"base-station", kSerial, true},      {"kl366w", kSerial, true},
      {"lan-base-station", kTcp, true},     {"ble", kBle, false},
      {"collector-serial", kSerial, false}, {"optical-serial", kSerial, false},
      {"collector-usb", kUsbPipe, false},   {"optical-usb", kUsbPipe, false},
  };
  for (const auto& c : cases) {
    // The result is tested before use, since an unknown name gives an empty one, as the last check
    // of this test shows.
    const auto family = FindFamily(c.name);
    ASSERT_TRUE(family) << c.name;
    const bool makers[] = {!!family->vendorUsb, !!family->serial, !!family->tcp, !!family->ble,
                           !!family->usbPipe};
    // Checks all five makers, not only the expected one, so a family that also registers on a
    // second service fails here. For "ble" only position 3 may be set.
    for (int s = 0; s < 5; ++s) EXPECT_EQ(makers[s], s == c.service) << c.name << " service " << s;
    EXPECT_EQ(family->namedCommands, c.namedCommands) << c.name;
  }
  EXPECT_FALSE(FindFamily("no-such-family"));
}

// A request packet of the packet loggers with only its command byte set.
int32_t Exchange(quorvel::vusb::SimDevice& device, uint8_t command, uint8_t* status) {
  // The remaining 63 bytes are zero-initialised by the language.
  uint8_t packet[64] = {command};
  // A failed send returns before anything is received and leaves the caller's status as it was, so
  // the status means nothing after -1.
  if (device.Send(packet, 64) != 64) return -1;
  // Zeroed so that byte 2 has a defined value even when the receive fails without filling the
  // buffer.
  uint8_t reply[64] = {};
  int32_t size = 0;
  // The last argument is the number of the awaited packet; the transcript test sees it again as
  // "receive 0".
  const int32_t rc = device.Receive(reply, &size, 1, 0);
  *status = reply[2];
  return rc;
}

// Faults form a queue for each device: only the foremost can act, and it is used up when it does.
// The four exchanges with the first device walk through its queue of two.
TEST(SimScenario, FaultsOfAnEntryActOnItsDeviceInOrder) {
  // A command given as a one-character string stands for that character, so "3" matches the byte
  // '3' that Exchange sends. The silent fault has no command and takes whichever request comes
  // next.
  const char* text = R"({"devices": [
      {"family": "packet-usb", "model": "KL39U", "serial": "0C1A0039",
       "faults": [{"kind": "status", "value": 3, "command": "3"}, {"kind": "silent"}]},
      {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A017", "faults": [{"kind": "openFails"}]},
      {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A018", "faults": [{"kind": "sendFails"}]},
      {"family": "packet-usb", "model": "KL39U", "serial": "0C1A0040"}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  ASSERT_TRUE(MakeVendorUsbDevices(scenario, &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 4u);

  auto& faulty = *devices[0];
  ASSERT_TRUE(faulty.Open());
  uint8_t status = 0;
  // The status fault waits for its command; the silent fault waits behind it.
  EXPECT_EQ(Exchange(faulty, '5', &status), 0);
  // 0x06 is the status of an undisturbed answer throughout this test, so it tells that no fault
  // acted on this request.
  EXPECT_EQ(status, 0x06);
  // This request meets the condition of the first fault, whose value 3 replaces the usual status;
  // the silent fault then moves to the front.
  EXPECT_EQ(Exchange(faulty, '3', &status), 0);
  EXPECT_EQ(status, 3);
  // The silent fault swallows this request, so the receive runs into its timeout. The status is
  // not checked because no reply came.
  EXPECT_EQ(Exchange(faulty, '5', &status), QVKL3UCOMEX_ERR_TIMEOUT);
  EXPECT_EQ(Exchange(faulty, '3', &status), 0);  // each fault acts once
  EXPECT_EQ(status, 0x06);

  // The open fault shows at once, whereas a device with a send fault opens normally and fails only
  // when a packet is sent.
  EXPECT_FALSE(devices[1]->Open());
  ASSERT_TRUE(devices[2]->Open());
  EXPECT_EQ(Exchange(*devices[2], '5', &status), -1);
  ASSERT_TRUE(devices[3]->Open());
  // The last entry has no faults and answers normally, which shows that the faults of the other
  // entries stay with their own devices.
  EXPECT_EQ(Exchange(*devices[3], '3', &status), 0);
  EXPECT_EQ(status, 0x06);
}

TEST(SimScenario, ATranscriptFileGetsWhatEachVendorDeviceReceives) {
  qvtest::TempFolder dir("sim-transcript");
  const std::string file = dir.path() + "/transcript.txt";
  // Serialising the path adds the quotes and escapes characters such as backslashes; pasted in
  // raw, a Windows path would break the JSON.
  const std::string text = R"({"transcript": )" + picojson::value(file).serialize() + R"(, "devices": [
      {"family": "packet-usb", "model": "KL39U", "serial": "0C1A0039"},
      {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A017"}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  ASSERT_TRUE(MakeVendorUsbDevices(scenario, &devices, &error)) << error;
  // Only the second device is used, so a line with the first one's serial in the file would mean
  // that events were written without cause or under the wrong device.
  ASSERT_TRUE(devices[1]->Open());
  uint8_t status = 0;
  EXPECT_EQ(Exchange(*devices[1], '3', &status), 0);
  // Closed before the file is read, because the closing itself is the last expected line.
  devices[1]->Close();
  std::string written;
  ASSERT_EQ(quorvel::platform::ReadWholeFile(file, written), 0);
  // Each line starts with the serial as eight hexadecimal digits. The sent packet is shown by its
  // command byte in hexadecimal, so '3' appears as 33.
  EXPECT_EQ(written, "0002A017 open\n0002A017 sent 33\n0002A017 receive 0\n0002A017 close\n");

  // The path must be a JSON string. A number is refused while parsing, before any device exists.
  EXPECT_FALSE(ParseScenario(R"({"transcript": 1, "devices": []})", &scenario, &error));
  EXPECT_EQ(error, "transcript must be the path of a file");
}

// A device that answers every request with a streamed transfer of three packets.
class StreamingDevice : public VendorDevice {
 protected:
  // Ignores the content of the request and queues all three packets at once, so any delay seen by
  // the receiver comes from a hold and not from the making of the data.
  void OnPacket(const uint8_t*, int32_t) override {
    const uint8_t packet[64] = {};
    // Packet numbers start at 1, matching the numbers that Transfer asks for.
    for (int32_t k = 1; k <= 3; ++k) QueueStream(packet, k);
  }
};

// Receives the three packets of one transfer; the milliseconds of real time
// packet 2 took, or -1 when a receive failed.
int64_t Transfer(VendorDevice& device) {
  // The command is arbitrary, since the streaming device answers any packet in the same way.
  const uint8_t request[64] = {'A'};
  device.Send(request, 64);
  uint8_t buffer[64];
  int32_t size = 0;
  int64_t took = 0;
  for (int32_t k = 1; k <= 3; ++k) {
    // The clock is read around every receive, but only the time of packet 2 is kept, because that
    // is the one the test holds.
    const int64_t start = quorvel::platform::MonotonicMillis();
    if (device.Receive(buffer, &size, 5, k) != 0) return -1;
    if (k == 2) took = quorvel::platform::MonotonicMillis() - start;
  }
  return took;
}

// Checks first that the fault is read from a scenario, then its effect on devices made by hand, as
// a scenario cannot name the streaming device of this test.
TEST(SimScenario, AHeldPacketWaitsInRealTimeOrUntilAnAbort) {
  // With the time scale at 0, the 150 ms measured below can only pass if a hold does not follow
  // the scale.
  const quorvel::platform::ScopedTimeScale noWaiting(0);
  const char* text = R"({"devices": [{"family": "packet-usb", "serial": "0C1A0039",
      "faults": [{"kind": "holdAtPacket", "value": 2, "ms": 150}]}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  ASSERT_EQ(scenario.devices[0].faults.size(), 1u);
  EXPECT_EQ(scenario.devices[0].faults[0].ms, 150);

  // Every transfer holds packet 2 for the real time, then goes on.
  StreamingDevice timed;
  // The same hold as in the scenario above: packet number first, then milliseconds.
  timed.HoldPacket(2, 150);
  ASSERT_TRUE(timed.Open());
  // Two transfers on one device show that a hold is not used up, unlike the faults that act once.
  // Only a lower bound is checked, so a slow machine does not fail the test, while a failed
  // receive gives -1 and does.
  for (int transfer = 0; transfer < 2; ++transfer) EXPECT_GE(Transfer(timed), 150) << transfer;

  // Without a time the hold lasts until the host aborts the transfer.
  StreamingDevice untimed;
  // A time of 0 means no limit here. The scenario format refuses "ms": 0, as a case of the next
  // test shows.
  untimed.HoldPacket(2, 0);
  ASSERT_TRUE(untimed.Open());
  const uint8_t request[64] = {'A'};
  untimed.Send(request, 64);
  uint8_t buffer[64];
  int32_t size = 0;
  // Packet 1 comes before the held one and must arrive without waiting.
  ASSERT_EQ(untimed.Receive(buffer, &size, 5, 1), 0);
  // The receive blocks, so it needs its own thread. The lambda uses buffer and size by reference;
  // this thread must leave both alone until the result has been fetched.
  auto held = std::async(std::launch::async, [&] { return untimed.Receive(buffer, &size, 30, 2); });
  // A timeout of the future is the wanted result: after 50 ms the receive has not returned.
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // This request is the host's abort. It comes from the test's thread while the other one is still
  // waiting, so the device has to cope with both at once.
  untimed.VendorRequest(2);
  EXPECT_EQ(held.get(), QVKL3UCOMEX_ERR_ABORTED);
}

// Each text must be refused at one of two stages. The general form, serials and faults are judged
// while parsing; models, records, intervals and machine codes only when the devices are made.
TEST(SimScenario, BrokenScenariosAreRefusedWithAReason) {
  // With parses true, the text must pass the parser and be refused by the maker. Several values
  // lie just past a limit: command 256 does not fit a byte, and a record value of 65536 does not
  // fit 16 bits.
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {"[]", false},
      {"{\"devices\": 3}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\"}]}", false},                       // no serial
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"XYZ\"}]}", false},  // not hexadecimal
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"123456789\"}]}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": 0}]}", false},
      {"{\"timeScale\": -1, \"devices\": []}", false},
      {"{\"timeScale\": 1e999, \"devices\": []}", false},  // beyond any double
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": {}}]}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"fire\"}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": "
       "\"status\"}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"short\", "
       "\"value\": 65}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"split\", "
       "\"value\": 1}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": "
       "\"openFails\", \"command\": 65}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"silent\", "
       "\"command\": \"AB\"}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"silent\", "
       "\"command\": 256}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": \"silent\", "
       "\"ms\": 100}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"1\", \"faults\": [{\"kind\": "
       "\"holdAtPacket\", \"value\": 2, \"ms\": 0}]}]}",
       false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL99\", \"serial\": \"1\"}]}", true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL39U\", \"serial\": \"1\", \"records\": "
       "8001}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL39U\", \"serial\": \"1\", \"records\": "
       "[[1]]}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL3Ui\", \"serial\": \"1\", \"records\": "
       "[[1, 65536], [2, 3]]}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL3Ui\", \"serial\": \"1\", \"records\": "
       "[[1, \"2\"], [2, 3]]}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL3Ui\", \"serial\": \"1\", \"interval\": 0}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL3Ui\", \"serial\": \"1\", \"interval\": "
       "65536}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL39U\", \"serial\": \"1\", "
       "\"machineCode\": 40000}]}",
       true},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    std::string error;
    const bool parsed = ParseScenario(c.text, &scenario, &error);
    EXPECT_EQ(parsed, c.parses) << c.text;
    if (!parsed) {
      EXPECT_FALSE(error.empty()) << c.text;
      // Without a parsed scenario there is nothing to make devices from.
      continue;
    }
    std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
    EXPECT_FALSE(MakeVendorUsbDevices(scenario, &devices, &error)) << c.text;
    EXPECT_FALSE(error.empty()) << c.text;
  }
}

// A minimal entry of each family, with room for one fault.
std::string Entry(const std::string& family, const std::string& fault) {
  // Built once, on the first call. Each text holds the fields between the family and the faults,
  // without braces or outer commas, because the return line adds those.
  static const std::map<std::string, std::string> kFields = {
      {"packet-usb", R"("model": "KL39U", "serial": "0C1A0039")"},
      {"wifi-lan", R"("serial": "00120001")"},
      {"wifi-lan-bridge", R"("serial": "003A0001")"},
      {"serial-display", R"("model": "KL32Ui", "serial": "000A0001")"},
      {"base-station", R"("serial": "009A0001")"},
      {"kl366w", R"("serial": "00700001")"},
      {"lan-base-station", R"("serial": "009A0001", "host": "station", "tcpPort": 5000)"},
      {"ble", R"("serial": "00340001", "address": "C0:FF:EE:00:01:02")"},
      {"collector-usb", R"("serial": "00280001")"},
      {"collector-serial", R"("serial": "00280001")"},
      {"optical-serial", R"("serial": "00280001")"},
      {"optical-usb", R"("serial": "00280001")"},
  };
  // An unknown family makes at() throw, which ends the test instead of trying a bad entry. An
  // empty fault gives "faults": [], an entry without faults.
  return R"({"family": ")" + family + "\", " + kFields.at(family) + R"(, "faults": [)" + fault + "]}";
}

// Whether the loader opens a scenario of that one entry (a fault that needs
// a value gets one).
bool Accepts(const std::string& family, const std::string& kind, std::string* error) {
  // The first round leaves the value out and the second sets it to 1, so the caller need not know
  // which kinds take one. When both fail, the error is that of the second round.
  for (const char* value : {"", R"(, "value": 1)"}) {
    Scenario scenario;
    const std::string text =
        R"({"devices": [)" + Entry(family, R"({"kind": ")" + kind + "\"" + value + "}") + "]}";
    // The check runs only on a scenario that parsed. Both must succeed, since a kind can be well
    // formed and still not be one its family shows.
    if (ParseScenario(text, &scenario, error) && CheckScenario(scenario, error)) return true;
  }
  return false;
}

// Reads the fault tables out of the README and tries every listed kind, so the document and the
// loader cannot drift apart unnoticed. The reverse, a kind accepted but not listed, is not
// covered.
TEST(SimScenario, EveryFaultTheReadmeListsForAFamilyIsAccepted) {
  // Each "Faults of ..." paragraph names families; the table after it lists
  // their kinds.
  std::ifstream in("README.md");
  ASSERT_TRUE(in) << "run from the sim folder";
  const std::vector<std::string> families = {
      "packet-usb",       "wifi-lan", "wifi-lan-bridge", "serial-display",   "base-station",   "kl366w",
      "lan-base-station", "ble",      "collector-usb",   "collector-serial", "optical-serial", "optical-usb"};
  // A set for each family, so a kind or family mentioned twice counts once.
  std::map<std::string, std::set<std::string>> listed;
  std::vector<std::string> current;
  bool inParagraph = false;
  std::string line;
  while (std::getline(in, line)) {
    // Searching backwards from position 0 can match only at the start of the line. There is no
    // continue here, so this first line is searched for family names as well.
    if (line.rfind("Faults of", 0) == 0) {
      current.clear();
      inParagraph = true;
    }
    if (inParagraph) {
      if (line.empty()) {
        // The blank line ends the paragraph but keeps the collected families, which the table
        // below still needs.
        inParagraph = false;
        continue;
      }
      // The backquotes are part of the search; without them "wifi-lan" would also be found inside
      // "wifi-lan-bridge".
      for (const auto& f : families)
        if (line.find("`" + f + "`") != std::string::npos) current.push_back(f);
      continue;
    }
    if (line.rfind("| `", 0) == 0 && !current.empty()) {
      // The kind starts after the three characters of the row's opening. In "| `silent` |" the
      // next backquote is at 9, so 9 - 3 = 6 characters are taken.
      const std::string kind = line.substr(3, line.find('`', 3) - 3);
      for (const auto& f : current) listed[f].insert(kind);
    } else if (!line.empty() && line[0] != '|') {
      // Ordinary text ends the table's hold on its families, so later tables are not read as
      // faults. Blank lines and header rows do not end it.
      current.clear();
    }
  }
  // Twelve families less one: 11 must have been found with at least one kind. This guards against
  // a reworded README that the reader no longer recognises, which would leave little or nothing to
  // test.
  ASSERT_EQ(listed.size(), families.size() - 1);  // the network's stations below
  // A station on the network takes the faults of the stations on ports, but
  // has no port to fail.
  listed["lan-base-station"] = listed["base-station"];
  // The next test makes sure that this kind is indeed refused for the network station.
  listed["lan-base-station"].erase("openFails");
  for (const auto& [family, kinds] : listed) {
    for (const auto& kind : kinds) {
      std::string error;
      EXPECT_TRUE(Accepts(family, kind, &error)) << family << " " << kind << ": " << error;
    }
  }
}

// Accepts fails only after trying both with and without a value, so these refusals are about the
// kind itself and not about a missing value.
TEST(SimScenario, AFaultAFamilyDoesNotShowIsRefusedNamingTheEntry) {
  const struct {
    std::string family, kind;
  } cases[] = {
      {"packet-usb", "badSum"},          {"wifi-lan", "crc"},
      {"serial-display", "delay"},       {"serial-display", "replyStatus"},
      {"lan-base-station", "openFails"}, {"collector-serial", "openFails"},
      {"base-station", "status"},        {"ble", "silent"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Accepts(c.family, c.kind, &error)) << c.family << " " << c.kind;
    EXPECT_NE(error.find("devices[0] (family \"" + c.family + "\""), std::string::npos) << error;
    EXPECT_NE(error.find(c.kind), std::string::npos) << error;
  }
  // The second entry of a scenario, named by its place, family and serial.
  Scenario scenario;
  std::string error;
  // The first entry is good and has no faults, so the error must count past it to reach index 1.
  const std::string text = R"({"devices": [)" + Entry("packet-usb", "") + "," +
                           Entry("serial-display", R"({"kind": "delay", "value": 5})") + "]}";
  // The text is well formed, so parsing succeeds; that the family does not show a delay is found
  // only by the check.
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  EXPECT_FALSE(CheckScenario(scenario, &error));
  EXPECT_NE(error.find("devices[1] (family \"serial-display\", serial 000A0001)"), std::string::npos)
      << error;
  // Here the serial is missing, so the entry is refused while parsing and the error closes the
  // bracket right after the family.
  ASSERT_FALSE(ParseScenario(R"({"devices": [{"family": "ble"}]})", &scenario, &error));
  EXPECT_NE(error.find("devices[0] (family \"ble\")"), std::string::npos) << error;
}

// Entries that no service could take are refused when the scenario opens,
// not left out, or found only when a service first fills its devices.
TEST(SimScenario, EntriesNoServiceCouldTakeAreRefusedWhenTheScenarioOpens) {
  // `n` entries with these fields, serials 1 to n.
  auto entries = [](int n, const std::string& fields) {
    std::string list;
    // Serials are written as numbers, so the errors show them in hexadecimal: entry 101 appears as
    // 00000065 and entry 257 as 00000101.
    for (int i = 1; i <= n; ++i)
      list += (i > 1 ? ", {" : "{") + fields + R"(, "serial": )" + std::to_string(i) + "}";
    return list;
  };
  const std::string packet = R"("family": "packet-usb", "model": "KL39U")";
  const std::string display = R"("family": "serial-display", "model": "KL32Ui")";
  // The cases are a misspelt family, a port claimed by two different families, and one entry more
  // than a service holds. For the last kind the entry past the limit is named: of 101 packet
  // loggers it is index 100.
  const struct {
    std::string devices;
    std::string refused;  // the entry the error names
  } cases[] = {
      {entries(1, packet) + ", " + entries(1, R"("family": "serial-dispaly", "model": "KL32Ui")"),
       R"(devices[1] (family "serial-dispaly", serial 00000001))"},
      {entries(1, display + R"(, "port": 3)") + ", " + entries(1, display) + ", " +
           entries(1, R"("family": "collector-serial", "port": 3)"),
       R"(devices[2] (family "collector-serial", serial 00000001))"},
      {entries(101, packet), R"(devices[100] (family "packet-usb", serial 00000065))"},
      {entries(257, display), R"(devices[256] (family "serial-display", serial 00000101))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"devices": [)" + c.devices + "]}", &scenario, &error)) << error;
    EXPECT_FALSE(CheckScenario(scenario, &error));
    // The error must begin with the entry, followed by a colon and the reason; a mention further
    // on would not do.
    EXPECT_EQ(error.rfind(c.refused + ": ", 0), 0u) << error;
  }
}

// Entries the program could never meet are refused when the scenario opens,
// naming the entry: a password no user could type, a remote unit with
// another count of channels than its model has.
TEST(SimScenario, EntriesNoProgramCouldMeetAreRefusedWhenTheScenarioOpens) {
  // The serial is left to each case, because the model code in it decides which password rule
  // applies.
  const std::string ble = R"("family": "ble", "address": "C0:FF:EE:00:01:02")";
  const std::string station = R"("family": "base-station", "serial": "009A0001")";
  // Most refusals have an accepted neighbour: "0012" counts as four digits with its zeros, and
  // 4294967295 is the largest 32-bit number, so one more is refused. A remote unit may leave out
  // its channels; if given, they must fit the model in its serial.
  const struct {
    std::string entry;
    std::string refused;  // the reason's words; empty: the entry is taken
  } cases[] = {
      {ble + R"(, "serial": "002C0001", "password": "0012")", ""},
      {ble + R"(, "serial": "002C0001", "password": "123")", "four digits"},
      {ble + R"(, "serial": "00340001", "password": "12ab")", "decimal digits only"},
      {ble + R"(, "serial": "00340001", "password": "012345678")", ""},
      {ble + R"(, "serial": "00340001", "password": "123456789")", "at most eight digits"},
      {ble + R"(, "serial": "00440001", "password": "4294967295")", ""},
      {ble + R"(, "serial": "00440001", "password": "4294967296")", "up to 4294967295"},
      {ble + R"(, "serial": "00800001", "password": "123456789")", ""},  // cut to eight digits
      {station + R"(, "window": {"serial": "00800011"})", ""},
      {station + R"(, "window": {"serial": "00800011", "channels": 2})", "has one channel, not 2"},
      {station + R"(, "air": [{"serial": "00840001", "channels": 1}])", "has two channels, not 1"},
      {station + R"(, "window": {"serial": "00C30001", "channels": 2})", "has one channel, not 2"},  // 258
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(R"({"devices": [{)" + c.entry + "}]}", &scenario, &error)) << error;
    if (c.refused.empty()) {
      EXPECT_TRUE(CheckScenario(scenario, &error)) << error;
      // An accepted entry has no reason to look for.
      continue;
    }
    EXPECT_FALSE(CheckScenario(scenario, &error));
    // The place must open the message, while the reason may stand anywhere after it.
    EXPECT_EQ(error.rfind("devices[0] (family ", 0), 0u) << error;
    EXPECT_NE(error.find(c.refused), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace quorvel::sim
