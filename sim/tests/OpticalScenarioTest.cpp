// Scenario entries of the optical cables: the serial cable among the serial
// devices (with the bridge ids its port scan looks for), the USB cable on
// the USB pipes, and the loggers' faults.
#include <gtest/gtest.h>

#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/CollectorScenario.h"
#include "sim/KL7xLumCom/OpticalCable.h"
#include "sim/Scenario.h"

namespace quorvel::sim {
namespace {

// A pipe backend that only records what is attached.
class RecordingPipes : public quorvel::usbpipe::SimPipeBackend {
 public:
  // Devices are kept in the order they are attached, so the test can pick them by index.
  void Attach(std::shared_ptr<quorvel::usbpipe::SimPipeDevice> device) override { devices.push_back(device); }
  void Clear() override { devices.clear(); }
  void SetIds(const quorvel::usbpipe::FamilyIds& value) override { ids = value; }
  quorvel::usbpipe::FamilyIds Ids() const override { return ids; }
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> devices;
  quorvel::usbpipe::FamilyIds ids;
};

// One scenario mixes serial and USB entries and is read twice, by MakeSerialDevices and by
// FillUsbPipe. Each must take its own entries and pass over the rest, which is why three entries
// give two serial devices and one pipe.
TEST(OpticalScenario, TheCablesAndTheirLoggers) {
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(R"({"devices":[
      {"family":"optical-serial","serial":"00283A11","name":"Freezer","kind":80,"chType":13,"records":3,
       "port":9,"faults":[{"kind":"badSum","command":"A","block":1},{"kind":"delay","value":500}]},
      {"family":"collector-serial","serial":"002A1234","memo":"2\n0\n1\nV","kind":180},
      {"family":"optical-usb","serial":"00283A12","productId":"0302"}]})",
                            &scenario, &error))
      << error;
  std::vector<SerialDevice> serial;
  ASSERT_TRUE(MakeSerialDevices(scenario, &serial, &error)) << error;
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(serial[0].kind, "KL76U8");
  EXPECT_EQ(serial[0].port, 9);
  // The entry sets no bridge ids, so this is the default for the cable.
  EXPECT_EQ(serial[0].ids.productId, 0x0734);
  EXPECT_EQ(serial[1].kind, "KL73DCi");
  auto cable = std::dynamic_pointer_cast<SerialOpticalCable>(serial[0].device);
  ASSERT_NE(cable, nullptr);
  // Three records come to six elements of data, two for each.
  EXPECT_EQ(cable->Logger()->Config().data.size(), 6u);
  // The entry's chType of 13 must arrive in the logger's table, at byte 33.
  EXPECT_EQ(cable->Logger()->Table()[33], 13);

  RecordingPipes pipes;
  ASSERT_TRUE(FillUsbPipe(scenario, pipes, &error)) << error;
  ASSERT_EQ(pipes.devices.size(), 1u);
  EXPECT_EQ(pipes.devices[0]->ProductId(), 0x0302);
  // "0302" is read as hexadecimal and has to reach both the device and the ids the pipes search
  // by, or the cable would not be found.
  EXPECT_EQ(pipes.ids.cable, 0x0302);
  // No USB collector is listed, so its id stays 0.
  EXPECT_EQ(pipes.ids.collector, 0);

  // A fault the logger does not show is refused.
  ASSERT_TRUE(ParseScenario(R"({"devices":[{"family":"optical-serial","serial":"00283A11",
      "faults":[{"kind":"openFails"}]}]})",
                            &scenario, &error));
  // The entry parses, so the unknown fault is caught only when the device is made. The message
  // must then name it.
  EXPECT_FALSE(MakeSerialDevices(scenario, &serial, &error));
  EXPECT_NE(error.find("openFails"), std::string::npos);
}

TEST(OpticalScenario, TheDemoCarriesBothCollectorFamilies) {
  Scenario scenario;
  std::string error;
  // The path is relative, so the test has to run from the directory that holds scenarios.
  ASSERT_TRUE(LoadScenario("scenarios/demo.json", &scenario, &error)) << error;
  std::vector<SerialDevice> serial;
  ASSERT_TRUE(MakeSerialDevices(scenario, &serial, &error)) << error;
  int cables = 0, collectors = 0;
  for (const auto& d : serial) {
    // Each comparison adds 1 or 0. Devices of other kinds are not counted, so the demo may hold
    // more of those without breaking the test.
    cables += d.kind == "KL76U8";
    collectors += d.kind == "KL73DCi";
  }
  EXPECT_EQ(cables, 1);
  EXPECT_EQ(collectors, 1);
}

}  // namespace
}  // namespace quorvel::sim
