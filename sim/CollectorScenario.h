// Scenario entries of the collector family: the logger's keys, shared by
// every front that puts the logger on a line (collectors, optical cables),
// and the USB collectors on the simulated USB pipes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Simulation.h"
#include "platform/UsbPipe/SimPipe.h"
#include "sim/CollectorLogger.h"
#include "sim/Scenario.h"

namespace quorvel::sim {

// The logger of a device entry (README.md, family "collector-usb"): serial,
// modelCode, name, interval, start, kind, flag, seconds, recording, records.
QV_SIM_API bool MakeCollectorLoggerConfig(const DeviceSpec& spec, CollectorLoggerConfig* out,
                                          std::string* error);

// A serial collector of a device entry (family "collector-serial"): the
// logger's keys, and "port", "busy" and "bridge" as for the other serial
// families.
QV_SIM_API bool MakeSerialCollector(const DeviceSpec& spec, SerialDevice* out, std::string* error);

// A serial optical cable with its logger (family "optical-serial"): the
// logger's keys, and "port", "busy" and "bridge" (the ids of the kind
// "KL76U8", 1a2b-0734 by default).
QV_SIM_API bool MakeSerialOpticalCable(const DeviceSpec& spec, SerialDevice* out, std::string* error);

// Attaches the scenario's devices on the USB pipes (the USB collectors and
// the USB optical cables, family "optical-usb") to the
// pipes' simulated backend, in file order, and sets its ids.
QV_SIM_API bool FillUsbPipe(const Scenario& scenario, platform::SimBackend& backend, std::string* error);
// The USB-pipe devices of a scenario (collectors and cables) and the ids the
// pipes report, without attaching them.
QV_SIM_API bool MakeUsbPipeDevices(const Scenario& scenario,
                                   std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>>* out,
                                   quorvel::usbpipe::FamilyIds* ids, std::string* error);

}  // namespace quorvel::sim
