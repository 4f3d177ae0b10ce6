// Simulated backends of the device services, and how the simulators reach
// them.
//
// Every device service has a simulated backend: a class of its own, derived
// from SimBackend, that holds simulated devices and answers the service's calls
// from them (the vendor USB service: quorvel::vusb::SimBus). Tests create
// devices in-process and attach them to the backend directly. Programs get
// theirs from a scenario: when the environment variable QUORVEL_SIM names a
// scenario file, the first backend that is filled loads the simulators
// (libQvSim.so, by absolute path from the program folder, with dlopen) and
// they attach the scenario's devices to each backend handed to them. Without
// QUORVEL_SIM nothing is loaded, and the backends stay empty.
//
// A service adds its simulated backend like this:
//   1. declare the backend (derived from SimBackend, its device interface and
//      the operations the simulators use to attach devices, all virtual) in a
//      header of the service in platform/;
//   2. give it a service name (Service()), known to the simulators;
//   3. create it once per process and call FillSimBackend on it right away;
//   4. in sim/, register a filler for that service name that builds the
//      scenario's devices of the service's families and attaches them.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

// Base of the simulated backend of one device service.
class QV_PLATFORM_API SimBackend {
 public:
  virtual ~SimBackend();
  // The service's name for the simulators ("vendor-usb", ...).
  virtual const char* Service() const = 0;
};

// The scenario file QUORVEL_SIM names, empty when none: then every service
// runs on its real backend, or on an empty simulated one where it has no
// real backend.
QV_PLATFORM_API std::string SimScenarioPath();

// Loads the simulators when QUORVEL_SIM names a scenario and they are not
// loaded yet. True without a scenario or when they are loaded; false when the
// library or the scenario cannot be loaded (the reason went to standard error,
// once). Programs call it at start, so that a broken scenario is reported and
// its time scale applies from the start; the backends call it through
// FillSimBackend in any case.
QV_PLATFORM_API bool LoadSimulators();

// The first problem reported while loading the simulators or filling a
// backend ("<scenario>: <reason>", the reason naming the scenario's entry
// when one is at fault); empty when there was none. Programs show it in
// their window, beside the line on standard error.
QV_PLATFORM_API std::string SimulatorsProblem();

// Lets the simulators attach the scenario's devices of `backend`'s service.
// Call once, when the backend is created, before it is used. Without a
// scenario it does nothing and returns true; false (reason on standard error)
// when the simulators or the scenario cannot be loaded or the scenario's
// devices cannot be made; the backend then stays as it was.
QV_PLATFORM_API bool FillSimBackend(SimBackend& backend);

// ---- The simulators' side: what libQvSim.so gives the platform.

// The loaded simulators of one scenario.
class SimulatorPlugin {
 public:
  // Attaches the scenario's devices of the backend's service (none when the
  // scenario has none, or the simulators do not know the service). False,
  // with the reason, when they cannot be made; nothing is attached then.
  virtual bool Fill(SimBackend& backend, std::string* error) = 0;

 protected:
  ~SimulatorPlugin() = default;  // lives as long as the process
};

// The version of this interface; the simulators refuse any other.
inline constexpr int32_t kSimInterfaceVersion = 1;
// The library and its one entry point:
//   extern "C" SimulatorPlugin* QvSimOpen(int32_t version, const char* scenarioPath, std::string* error);
// It reads the scenario, applies its time scale, and returns the simulators
// (or null with the reason).
inline constexpr const char* kSimLibrary = "libQvSim.so";
inline constexpr const char* kSimEntry = "QvSimOpen";
using SimEntry = SimulatorPlugin* (*)(int32_t version, const char* scenarioPath, std::string* error);

}  // namespace quorvel::platform
