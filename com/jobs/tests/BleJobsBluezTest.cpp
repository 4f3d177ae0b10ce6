// The Bluetooth LE search and download jobs on the BlueZ backend: the
// process's radio is BlueZ on a private bus with the stand-in BlueZ, and the
// simulated loggers of sim/ answer behind it. The maker's company id comes
// from usb-ids.ini beside the program, as a user sets it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "com/jobs/BleJobs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/tests/JobHarness.h"
#include "platform/Folders.h"
#include "platform/ble/tests/StandInBluez.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::testing::LoggerPeer;
using quorvel::testing::StandInBluez;
using testing::Json;
using testing::Query;

constexpr uint16_t kCompany = 0x0ED7;

// One stand-in BlueZ for the whole program: the process's radio connects to
// the system bus once, at its first use. It goes when the tests end.
class OneBluez : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("QUORVEL_SIM");
    bluez = std::make_unique<StandInBluez>();
  }
  void TearDown() override { bluez.reset(); }
  std::unique_ptr<StandInBluez> bluez;
};
OneBluez* const kBluez = static_cast<OneBluez*>(::testing::AddGlobalTestEnvironment(new OneBluez));

StandInBluez& Bluez() {
  return *kBluez->bluez;
}

const auto* const kGlib = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

class BleJobsOnBluez : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Bluez().Ready()) << "the stand-in BlueZ did not start (python3-dbusmock, dbus-daemon)";
    Bluez().Mock("AddAdapter", g_variant_new("(ss)", "hci0", "test host"));
    quorvel::platform::SetModuleFolderOverride(program.path());
    std::ofstream(program / "usb-ids.ini") << "[Bluetooth]\ncompany=0x0ED7\n";
  }
  void TearDown() override {
    quorvel::platform::SetModuleFolderOverride("");
    ComRegistry::Instance().Reset();
    GVariant* r = Bluez().Call("/", "org.freedesktop.DBus.Mock", "Reset", nullptr);
    if (r) g_variant_unref(r);
  }

  std::shared_ptr<quorvel::sim::BleLogger> Logger(uint32_t code, uint64_t address, uint16_t company,
                                                  int records) {
    quorvel::sim::BleLoggerConfig c;
    c.address = address;
    c.serial = (code << 17) | static_cast<uint32_t>(address & 0xFFF);
    c.companyId = company;
    c.name = "Shed " + std::to_string(address & 0xFF);
    c.rssi = -50;
    c.interval = 60;
    c.start = 1765000000;
    c.samples = quorvel::sim::BleLogger::MakeSamples(2, records);
    return std::make_shared<quorvel::sim::BleLogger>(c);
  }

  picojson::array Search() {
    Query q(&search, R"({"timeout":1,"onProgressID":"s"})");
    EXPECT_TRUE(q.answer->Wait());
    EXPECT_TRUE(q.answer->success) << q.answer->text;
    return q.answer->success ? Json(q.answer->text).get<picojson::array>() : picojson::array{};
  }

  qvtest::TempFolder program{"ble-program"};
  qvtest::TempFolder saves{"ble-saves"};
  JsSearchBLE search{"app.com.searchBLE"};
  KL3wbGetRecordViaBle kl3wb{"app.com.KL3wf.getRecordViaBle"};
};

}  // namespace

TEST_F(BleJobsOnBluez, TheConfiguredCompanyIsListedAndAForgottenLoggerDownloads) {
  LoggerPeer peer(Bluez());
  auto ours = Logger(26, 0xC0FFEE000101, kCompany, 300);
  const std::string path = peer.Add(ours);
  peer.Add(Logger(27, 0xC0FFEE000102, 0xFFFF, 300));  // another maker's id

  const picojson::array list = Search();
  ASSERT_EQ(list.size(), 1u) << picojson::value(list).serialize();
  EXPECT_EQ(list[0].get<picojson::object>().at("bluetoothAddress").get<int64_t>(), 0xC0FFEE000101);

  // No company id set: only the placeholder id is heard, and the answer
  // says so after the records, naming the file and where it goes.
  std::ofstream(program / "usb-ids.ini") << "[Bluetooth]\nadapter=hci0\n";
  const picojson::array unset = Search();
  ASSERT_EQ(unset.size(), 2u) << picojson::value(unset).serialize();
  EXPECT_EQ(unset[0].get<picojson::object>().at("bluetoothAddress").get<int64_t>(), 0xC0FFEE000102);
  const picojson::object& note = unset[1].get<picojson::object>();
  EXPECT_EQ(note.at("state").get<std::string>(), "setup");
  EXPECT_EQ(
      note.at("message").get<std::string>(),
      "No Bluetooth company id is set, so only devices that advertise the placeholder id 0xFFFF are heard, "
      "and the maker's loggers are not. Set company= in the [Bluetooth] section of usb-ids.ini in the "
      "program's folder: " +
          program / "usb-ids.ini" + " (the README's \"Bluetooth\" section tells how to find it).");
  std::ofstream(program / "usb-ids.ini") << "[Bluetooth]\ncompany=0x0ED7\n";

  // BlueZ drops what it heard some time after the discovery: the download
  // finds the logger again by its address and saves its readings.
  Bluez().Mock("ForgetLogger", g_variant_new("(o)", path.c_str()));
  const std::string request = R"({"comInfo":{"com":4,"bluetoothAddress":)" + std::to_string(ours->Address()) +
                              R"(},"mode":"all","onProgressID":"p","save":{"path":")" + saves.path() +
                              R"(/%Serial%"}})";
  Query download(&kl3wb, request);
  ASSERT_TRUE(download.answer->Wait());
  ASSERT_TRUE(download.answer->success) << download.answer->text;
  const picojson::object answer = download.answer->Object();
  EXPECT_TRUE(answer.at("isSuccess").get<bool>());
  const std::string saved = saves / (qvtest::Hex8((26u << 17) | 0x101) + ".klz");
  const picojson::object& save = answer.at("save").get<picojson::object>();
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  EXPECT_EQ(save.at("path").get<std::string>(), saved);
  EXPECT_TRUE(qvtest::XmlWellFormed(saved));
}

TEST_F(BleJobsOnBluez, ALoggerOutOfRangeAndBluetoothSwitchedOff) {
  LoggerPeer peer(Bluez());
  auto logger = Logger(26, 0xC0FFEE000103, kCompany, 10);
  const std::string path = peer.Add(logger);
  ASSERT_EQ(Search().size(), 1u);
  const std::string request =
      R"({"comInfo":{"com":4,"bluetoothAddress":)" + std::to_string(logger->Address()) + R"(},"mode":"all"})";

  Bluez().Mock("SetInRange", g_variant_new("(ob)", path.c_str(), FALSE));
  Bluez().Mock("ForgetLogger", g_variant_new("(o)", path.c_str()));
  Query gone(&kl3wb, request);
  ASSERT_TRUE(gone.answer->Wait());
  EXPECT_FALSE(gone.answer->success);
  EXPECT_NE(gone.answer->text.find(R"("code1":17000,"code2":5101)"), std::string::npos) << gone.answer->text;

  Bluez().SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  Query off(&kl3wb, request);
  ASSERT_TRUE(off.answer->Wait());
  EXPECT_NE(off.answer->text.find(R"("code1":17000,"code2":5122)"), std::string::npos) << off.answer->text;
  Query listen(&search, R"({"timeout":1})");
  ASSERT_TRUE(listen.answer->Wait());
  EXPECT_NE(listen.answer->text.find(R"("code1":5122)"), std::string::npos) << listen.answer->text;
}

}  // namespace mirel::com
