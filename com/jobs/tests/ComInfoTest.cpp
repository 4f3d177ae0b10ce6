/*
 * Checks how the comInfo of a request becomes a connection description and how that description is
 * written back as JSON, ordered, named and keyed. USB requests carry their whole record in the
 * text, so those tests need no setup. Bluetooth LE requests carry just an address, which must
 * match a logger already put into the process-wide ComRegistry; parsing then hands out that shared
 * object and may change its stored password or passcode. The Bluetooth tests therefore register
 * loggers first, parse, and then look at the same objects, and their fixture empties the registry
 * afterwards.
 */
#include "com/jobs/ComInfo.h"
#include "com/jobs/ComRegistry.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace mirel::com;

namespace {

// The text must hold a JSON object. EXPECT_TRUE records a parse failure but does not stop, so get
// still runs on whatever value came out.
picojson::object Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err << " in " << text;
  return v.get<picojson::object>();
}

// The message of the argument error that parsing the request throws, or "" when none.
std::string ParseError(const std::string& request) {
  // Just argument errors become text; an exception of another type leaves the helper and fails the
  // test. Parsing keeps its side effects, so a password in the request reaches the registered
  // logger.
  try {
    ParseComInfo(Json(request));
  } catch (const mirel::cef::JsArgumentException& e) {
    return WStringToUtf8(e.message);
  }
  return "";
}

// Returns the very pointer that was registered, so a test can compare it with what parsing
// resolves and can see passwords arrive in it. The address is what requests find the logger by, so
// each logger alive in a test needs its own.
std::shared_ptr<ComInfoBLE> HeardDevice(uint64_t address, uint32_t serial, std::vector<uint8_t> data = {}) {
  auto adv = std::make_shared<quorvel::com::BleAdvertisement>();
  adv->address = address;
  adv->serial = serial;
  adv->rssi = -60;
  adv->name = L"Room";
  adv->model = L"KL24";
  adv->manufacturerData = std::move(data);
  auto device = std::make_shared<ComInfoBLE>(adv);
  ComRegistry::Instance().PutBleDevice(device);
  return device;
}

class JobsComInfoBle : public ::testing::Test {
 protected:
  // The registry outlives a test, so a logger left in it would still be found by later ones;
  // ArgumentErrors, for one, counts on address 77 being unknown.
  void TearDown() override { ComRegistry::Instance().Reset(); }
};

}  // namespace

TEST(JobsComInfo, UsbParseAndJson) {
  struct Case {
    const char* comInfo;
    const char* json;
  };
  // Optional members of the wrong type are dropped without an error: port "x" counts as no port,
  // and the numeric serial 5 of a model that needs none is ignored. A serial that is read comes
  // back as eight upper-case hex digits, so "1a2b" gives "00001A2B".
  const Case cases[] = {
      // Cable models need no serial; port 0 or a serial 0 are left out.
      {R"({"com":1,"model":"KL-76U8","name":"n","descr":"d","port":3})",
       R"({"com":1,"descr":"d","model":"KL-76U8","name":"n","port":3})"},
      {R"({"com":1,"model":"KL-34Ui","name":"n","descr":"d","serial":"1a2b","port":"x","extra":1})",
       R"({"com":1,"descr":"d","model":"KL-34Ui","name":"n","serial":"00001A2B"})"},
      {R"({"com":1,"model":"WKL-0BD","name":"","descr":"","serial":5})",
       R"({"com":1,"descr":"","model":"WKL-0BD","name":""})"},
      {R"({"com":1.0,"model":"KL-34Ui","name":"\u540d","descr":"d","serial":"FFFFFFFF","port":-2})",
       R"({"com":1,"descr":"d","model":"KL-34Ui","name":"\u540d","port":-2,"serial":"FFFFFFFF"})"},
  };
  for (const auto& c : cases) {
    const ComInfo info = ParseComInfo(Json(std::string(R"({"comInfo":)") + c.comInfo + "}"));
    ASSERT_TRUE(info.usb);
    EXPECT_FALSE(info.ble);
    EXPECT_FALSE(info.lan);
    EXPECT_EQ(info.usb->ToJson(), picojson::value(Json(c.json)).serialize()) << c.comInfo;
    // The page form parses back to the same record.
    picojson::object again;
    again["comInfo"] = picojson::value(info.usb->ToJsonObject());
    const ComInfo reread = ParseComInfo(again);
    ASSERT_TRUE(reread.usb);
    EXPECT_EQ(*reread.usb, *info.usb) << c.comInfo;
  }
  const ComInfo info =
      ParseComInfo(Json(R"({"comInfo":{"com":1,"model":"m","name":"n","descr":"d","serial":"1a2b"}})"));
  // Serial text is hexadecimal: 0x1a2b is 4096 + 2560 + 32 + 11 = 6699.
  EXPECT_EQ(info.usb->serial, 6699u);
}

TEST(JobsComInfo, ArgumentErrors) {
  struct Case {
    const char* request;
    const char* message;
  };
  // The message tells apart a missing member, an unusable form and a well-formed value that is
  // refused. 4294967297 is 2^32 + 1, which would wrap to the valid kind 1 if cut to 32 bits, so it
  // must fail as a type error. Nine hex digits do not fit a serial, and address 77 is well formed
  // but belongs to no registered logger.
  const Case cases[] = {
      {R"({})", "'comInfo' is not found."},
      {R"({"comInfo":[]})", "'comInfo' type is invalid."},
      {R"({"comInfo":{}})", "'comInfo.com' is not found."},
      {R"({"comInfo":{"com":"1"}})", "'comInfo.com' type is invalid."},
      {R"({"comInfo":{"com":1.5}})", "'comInfo.com' type is invalid."},
      {R"({"comInfo":{"com":4294967297}})", "'comInfo.com' type is invalid."},
      {R"({"comInfo":{"com":2}})", "'comInfo.com' value is invalid."},
      {R"({"comInfo":{"com":1,"model":"m","name":"n"}})", "'comInfo.descr' is not found."},
      {R"({"comInfo":{"com":1,"descr":"d","name":"n"}})", "'comInfo.model' is not found."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":3}})", "'comInfo.name' type is invalid."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n"}})", "'comInfo.serial' is not found."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n","serial":123}})",
       "'comInfo.serial' type is invalid."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n","serial":""}})",
       "'comInfo.serial' type is invalid."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n","serial":"12g4"}})",
       "'comInfo.serial' type is invalid."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n","serial":"123456789"}})",
       "'comInfo.serial' type is invalid."},
      {R"({"comInfo":{"com":1,"descr":"","model":"X","name":"","serial":"0"}})",
       "'comInfo.serial' value is invalid."},
      {R"({"comInfo":{"com":1,"descr":"d","model":"m","name":"n","serial":"00000000"}})",
       "'comInfo.serial' value is invalid."},
      {R"({"comInfo":{"com":4}})", "'comInfo.bluetoothAddress' is not found."},
      {R"({"comInfo":{"com":4,"bluetoothAddress":-1}})", "'comInfo.bluetoothAddress' type is invalid."},
      {R"({"comInfo":{"com":4,"bluetoothAddress":"12a"}})", "'comInfo.bluetoothAddress' type is invalid."},
      {R"({"comInfo":{"com":4,"bluetoothAddress":"123456789012345678901234567890"}})",
       "'comInfo.bluetoothAddress' type is invalid."},
      {R"({"comInfo":{"com":4,"bluetoothAddress":77}})", "'comInfo.bluetoothAddress' value is invalid."},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.request), c.message) << c.request;
}

TEST(JobsComInfo, OrderNameModelKeyAndDeviceName) {
  std::vector<ComInfoUsb> list(4);
  list[0].serial = 2147483648u;
  list[1].serial = 2;
  list[1].name = L"b";
  list[2].serial = 2;
  list[2].name = L"a";
  list[2].port = 5;
  list[3].serial = 2;
  list[3].name = L"a";
  list[3].port = -1;
  // Serial decides first, then name, then port. The record named "b" has port 0, between the ports
  // -1 and 5 of the two named "a", so it would land in the middle if port were compared before
  // name.
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list[0].port, -1);
  EXPECT_EQ(list[1].port, 5);
  EXPECT_EQ(list[2].name, L"b");
  EXPECT_EQ(list[3].serial, 2147483648u);  // unsigned: after 2

  ComInfoUsb usb;
  usb.serial = 0x1A2B3C4D;
  // A name of nothing but spaces and tabs counts as empty, and the serial in eight hex digits
  // stands in for it. Otherwise the blanks are cut at both ends and inner ones stay.
  usb.name = L" \t  ";
  usb.model = L"KL-34Ui";
  ComInfo info(usb);
  EXPECT_EQ(info.GetLoggerName(), L"1A2B3C4D");
  info.usb->name = L"\t Room 1 ";
  EXPECT_EQ(info.GetLoggerName(), L"Room 1");
  EXPECT_EQ(info.GetModel(), L"KL-34Ui");
  // With no connection set the serial reads as 0.
  EXPECT_EQ(ComInfo().GetLoggerName(), L"00000000");

  // One key per USB device, whatever its name or port.
  ComInfo other(usb);
  other.usb->name = L"else";
  other.usb->port = 9;
  EXPECT_EQ(info.MakeKey(), other.MakeKey());
  EXPECT_EQ(info.MakeKey(), L"is_usb=true\nis_lan=false\ntype=\"usb\"\nserial=1A2B3C4D\n");
  ComInfo lanOnly;
  lanOnly.lan = std::make_shared<ComInfoUsb>(usb);
  // A record in lan alone adds neither a type nor its serial to the key.
  EXPECT_EQ(lanOnly.MakeKey(), L"is_usb=false\nis_lan=true\n");

  // The model code starts at bit 17, but bit 16 matters too: 0x00C30000 and 0x00C20000 both give
  // 97 when shifted right by 17, yet just the first has a device name.
  for (uint32_t code : {43u, 44u, 64u, 65u, 66u}) EXPECT_TRUE(HasDeviceName(code << 17)) << code;
  EXPECT_TRUE(HasDeviceName(0x00A30000));   // 257
  EXPECT_TRUE(HasDeviceName(0x00C30000));   // 258
  EXPECT_TRUE(HasDeviceName(0x00C70000));   // 259
  EXPECT_FALSE(HasDeviceName(0x00C20000));  // 97
  EXPECT_FALSE(HasDeviceName(42u << 17));
}

TEST_F(JobsComInfoBle, ParseResolvesHeardLoggersAndKeepsPasswords) {
  // The same value as the decimal 187723572702975 in the requests below.
  const uint64_t address = 0xAABBCCDDEEFFull;
  auto kl2 = HeardDevice(address, 22u << 17);
  auto wb = HeardDevice(5, 26u << 17);

  // Address as a number or as decimal text; both name the same shared object.
  ComInfo a = ParseComInfo(Json(R"({"comInfo":{"com":4,"bluetoothAddress":187723572702975}})"));
  ComInfo b = ParseComInfo(Json(R"({"comInfo":{"com":4,"bluetoothAddress":"187723572702975"}})"));
  EXPECT_EQ(a.ble, kl2);
  EXPECT_EQ(b.ble, kl2);

  struct Case {
    const char* password;
    uint32_t passcode;
    const char* error;
  };
  // Passcode text must be exactly four digits and is stored as its character codes, first
  // character in the lowest byte: "1234" is 0x31, 0x32, 0x33, 0x34 and becomes 0x34333231. Leading
  // zeros therefore count. A number is taken as it is, so 12 stays 12.
  const Case cases[] = {
      {R"("1234")", 0x34333231u, ""},
      {R"("0012")", 0x32313030u, ""},
      {"12", 12u, ""},
      {R"("12a4")", 0, "'comInfo.password' value is invalid."},
      {R"("123")", 0, "'comInfo.password' value is invalid."},
      {"-1", 0, "'comInfo.password' type is invalid."},
      {"true", 0, "'comInfo.password' type is invalid."},
  };
  for (const auto& c : cases) {
    // All cases share this logger; without the reset, the 12 stored by the third case could still
    // be there when the fourth expects 0.
    kl2->SetPasscode(0);
    const std::string request =
        std::string(R"({"comInfo":{"com":4,"bluetoothAddress":187723572702975,"password":)") + c.password +
        "}}";
    EXPECT_EQ(ParseError(request), c.error) << c.password;
    EXPECT_EQ(kl2->GetPasscode(), c.passcode) << c.password;
  }

  // Other models keep the text; a later request without password keeps it;
  // a password of another type clears it.
  ParseComInfo(Json(R"({"comInfo":{"com":4,"bluetoothAddress":5,"password":"secret"}})"));
  ASSERT_TRUE(wb->GetPassword());
  EXPECT_EQ(*wb->GetPassword(), "secret");
  ParseComInfo(Json(R"({"comInfo":{"com":4,"bluetoothAddress":5}})"));
  EXPECT_EQ(*wb->GetPassword(), "secret");
  // Unlike the passcode model, which answers true with a type error, this one takes the wrong type
  // silently; a throw here would fail the test.
  ParseComInfo(Json(R"({"comInfo":{"com":4,"bluetoothAddress":5,"password":1}})"));
  EXPECT_FALSE(wb->GetPassword());
}

TEST_F(JobsComInfoBle, JsonAndLockState) {
  // The lock state is read from the manufacturer data at a place that depends on the model: byte 6
  // of 26 bytes here, bit 0x10 of byte 8 in wbData. The case with 25 bytes of 1 gets no
  // isSecurityLock at all, while 0xEF has every bit but 0x10 set and so gives false.
  std::vector<uint8_t> kl2Data(26, 0);
  kl2Data[6] = 1;
  std::vector<uint8_t> wbData(20, 0);
  wbData[8] = 0x10;
  struct Case {
    uint64_t address;
    uint32_t serial;
    std::vector<uint8_t> data;
    const char* json;
  };
  // Addresses up to 2^52 are written as numbers and 2^52 + 1 as decimal text, a form that parsing
  // accepts as well. A serial of 0 is left out.
  const Case cases[] = {
      {1, 22u << 17, kl2Data,
       R"({"bluetoothAddress":1,"com":4,"isSecurityLock":true,"model":"KL24","name":"Room","rssi":-60,"serial":002C0000})"},
      {(1ull << 52), 22u << 17, std::vector<uint8_t>(25, 1),
       R"({"bluetoothAddress":4503599627370496,"com":4,"model":"KL24","name":"Room","rssi":-60,"serial":002C0000})"},
      {(1ull << 52) + 1, 26u << 17, wbData,
       R"({"bluetoothAddress":"4503599627370497","com":4,"isSecurityLock":true,"model":"KL24","name":"Room","rssi":-60,"serial":00340000})"},
      {2, 0x00C30000, std::vector<uint8_t>(20, 0xEF),
       R"({"bluetoothAddress":2,"com":4,"isSecurityLock":false,"model":"KL24","name":"Room","rssi":-60,"serial":00C30000})"},
      {3, 43u << 17, wbData,
       R"({"bluetoothAddress":3,"com":4,"model":"KL24","name":"Room","rssi":-60,"serial":00560000})"},
      {4, 0, {}, R"({"bluetoothAddress":4,"com":4,"model":"KL24","name":"Room","rssi":-60})"},
  };
  for (const auto& c : cases) {
    auto device = HeardDevice(c.address, c.serial, c.data);
    // Passcode and password are set on each device, so the exact comparison below also shows that
    // neither enters the page form.
    device->SetPasscode(1234);
    device->SetPassword(std::make_shared<const std::string>("secret"));
    std::string expected = c.json;
    // Serials are texts; the table writes them bare for readability.
    for (const char* s : {"002C0000", "00340000", "00C30000", "00560000"}) {
      // A case with a new serial needs it in this list too, or its expected text keeps the bare
      // digits and cannot match.
      const auto at = expected.find(s);
      if (at != std::string::npos) expected.replace(at, 8, std::string("\"") + s + "\"");
    }
    EXPECT_EQ(device->ToJson(), expected);
    EXPECT_EQ(device->ToJson().find("secret"), std::string::npos);
  }
}
