// The entry point through which the platform's device services load the
// simulators (platform/Simulation.h): it reads the scenario once, and fills
// each simulated backend handed to it with the scenario's devices of that
// backend's service.
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "platform/QvTcpCom766/SimNetwork.h"
#include "platform/Simulation.h"
#include "platform/UsbPipe/SimPipe.h"
#include "platform/ble/SimRadio.h"
#include "sim/Scenario.h"

namespace quorvel::sim {
namespace {

// Attaches the vendor-USB devices of the scenario, in file order, in place of
// what the bus held.
bool FillVendorUsb(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  auto& bus = static_cast<quorvel::vusb::SimBus&>(backend);
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  if (!MakeVendorUsbDevices(scenario, &devices, error)) return false;
  bus.Clear();
  for (auto& device : devices) bus.Attach(std::move(device));
  return true;
}

// Attaches the serial devices of the scenario in place of what the ports held.
bool FillSerial(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  auto& ports = static_cast<quorvel::serial::SimSerialPorts&>(backend);
  ports.Clear();
  return AttachSerialDevices(scenario, ports, error);
}

// Puts the scenario's stations on the network in place of what it held.
bool FillTcp(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  auto& network = static_cast<quorvel::tcp::SimTcpNetwork&>(backend);
  std::vector<TcpDevice> stations;
  if (!MakeTcpDevices(scenario, &stations, error)) return false;
  network.Clear();
  for (const auto& s : stations) network.Attach(s.host, s.port, s.endpoint);
  return true;
}

// Puts the Bluetooth LE loggers of the scenario in range of the radio, in
// place of what it held.
bool FillBle(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  auto& radio = static_cast<quorvel::ble::SimRadio&>(backend);
  std::vector<std::shared_ptr<quorvel::ble::SimPeripheral>> loggers;
  if (!MakeBleDevices(scenario, &loggers, error)) return false;
  radio.Clear();
  for (auto& logger : loggers) radio.Add(std::move(logger));
  return true;
}

using Filler = bool (*)(const Scenario&, platform::SimBackend&, std::string*);

// One filler per service that has simulated devices.
const std::map<std::string, Filler, std::less<>>& Fillers() {
  static const std::map<std::string, Filler, std::less<>> fillers{
      {quorvel::vusb::SimBus::kService, FillVendorUsb},
      {quorvel::serial::SimSerialPorts::kService, FillSerial},
      {quorvel::tcp::SimTcpNetwork::kService, FillTcp},
      {quorvel::ble::SimRadio::kService, FillBle},
      {quorvel::usbpipe::SimPipeBackend::kService, FillUsbPipe},
  };
  return fillers;
}

class Simulators final : public platform::SimulatorPlugin {
 public:
  explicit Simulators(Scenario scenario) : scenario_(std::move(scenario)) {}

  bool Fill(platform::SimBackend& backend, std::string* error) override {
    const auto& fillers = Fillers();
    auto it = fillers.find(std::string_view(backend.Service()));
    if (it == fillers.end()) return true;
    std::lock_guard lock(mutex_);
    return it->second(scenario_, backend, error);
  }

 private:
  std::mutex mutex_;
  const Scenario scenario_;
};

}  // namespace
}  // namespace quorvel::sim

extern "C" QV_SIM_API quorvel::platform::SimulatorPlugin* QvSimOpen(int32_t version, const char* scenarioPath,
                                                                    std::string* error) {
  using namespace quorvel;
  if (version != platform::kSimInterfaceVersion) {
    *error = "the simulators speak interface version " + std::to_string(platform::kSimInterfaceVersion) +
             ", the program " + std::to_string(version);
    return nullptr;
  }
  sim::Scenario scenario;
  // Every entry is made once now, so that an entry no simulator can make is
  // reported when the program starts.
  if (!sim::LoadScenario(scenarioPath, &scenario, error) || !sim::CheckScenario(scenario, error))
    return nullptr;
  if (scenario.timeScale >= 0) platform::SetTimeScale(scenario.timeScale);
  return new sim::Simulators(std::move(scenario));
}
