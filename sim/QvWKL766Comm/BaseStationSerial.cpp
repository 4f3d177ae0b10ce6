/*
 * Turns scenario entries for base stations and loggers into simulated devices, reached either
 * through a serial adapter or through a TCP endpoint. A maker parses the entry's fields into a
 * device, queues its faults, then fills in where the host finds it; the first bad field stops it
 * with a message in error. The model code held in the serial's bits decides the family section,
 * the channel count and whether a logger is accepted. The adapter passes bytes straight to the
 * device it shares and locks only its own open and latch state. The makers are registered by
 * family name during static initialization.
 */
#include "sim/QvWKL766Comm/BaseStationSerial.h"

#include <cstdio>

#include "sim/ScenarioFields.h"

namespace quorvel::sim {
namespace {

using fields::Find;
using fields::Number;
using fields::Text;
using quorvel::serial::LatchAnswer;

// A serial as 1 to 8 hexadecimal digits or a positive number; not 0.
bool Serial(const picojson::object& o, const char* key, uint32_t* out, const std::string& family,
            std::string* error) {
  // The JSON type picks the base: the number 123 is serial 123, while the text "123" is 0x123,
  // which is 291.
  const picojson::value* v = Find(o, key);
  uint64_t value = 0;
  bool ok = false;
  if (v && v->is<int64_t>() && v->get<int64_t>() > 0 && v->get<int64_t>() <= 0xFFFFFFFF) {
    value = static_cast<uint64_t>(v->get<int64_t>());
    ok = true;
  } else if (v && v->is<std::string>()) {
    const std::string& t = v->get<std::string>();
    // The length and digit tests come before stoull, so it cannot throw and the value fits 32
    // bits. "00000000" passes here and is refused by the zero test below.
    ok = !t.empty() && t.size() <= 8 && t.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (ok) value = std::stoull(t, nullptr, 16);
  }
  if (!ok || value == 0) {
    *error = family + ": \"" + key + "\" must be a serial of 1 to 8 hexadecimal digits, not 0";
    return false;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

constexpr uint16_t kSimVendor = 0x0F76;

// Gives each family section a product id of its own, so that searchers reading different sections
// do not match the same device. A kind not listed, "WKL766" included, gets 0x0766.
uint16_t DefaultProduct(const std::string& kind) {
  if (kind == "WKL766DC") return 0x0761;
  if (kind == "WKL766BC") return 0x0763;
  if (kind == "WKL766BW") return 0x0764;
  if (kind == "WKL766BM") return 0x0765;
  if (kind == "KL366W") return 0x0366;
  return 0x0766;
}

// The code is the seven bits 17 to 23 of the serial. Bit 16 gives four of the codes a second
// meaning and changes nothing for the others: 0x00A20001 yields 81, 0x00A30001 yields 257.
uint32_t ModelCode(uint32_t serial) {
  const uint32_t code = (serial >> 17) & 0x7F;
  if ((serial & 0x10000u) != 0) {
    if (code == 63) return 276;
    if (code == 81) return 257;
    if (code == 97) return 258;
    if (code == 99) return 259;
  }
  return code;
}

// The channels of a remote unit's model, 0 where the record file knows no
// such unit: two for the units of model codes 34, 66 and 259, one for 64,
// 65 and 258.
int64_t UnitChannels(uint32_t serial) {
  // 0x00C70001 has code 99 with bit 16 set, so 259 and two channels. 0x00C60001 stays at 99 and
  // gets 0, which lets the entry choose its own count.
  switch (ModelCode(serial)) {
    case 34:
    case 66:
    case 259:
      return 2;
    case 64:
    case 65:
    case 258:
      return 1;
    default:
      return 0;
  }
}

// The section of usb-ids.ini the searcher of a station's family reads.
std::string KindOf(uint32_t serial) {
  // 0x00520001 and 0x00530001 both give 41 and so "WKL766DC", as bit 16 does not alter that code.
  // Any code without a case falls into the general section.
  switch (ModelCode(serial)) {
    case 41:
    case 42:
      return "WKL766DC";
    case 43:
      return "WKL766BC";
    case 44:
      return "WKL766BW";
    case 257:
      return "WKL766BM";
    default:
      return "WKL766";
  }
}

// Records: a count of generated ones, or one list of numbers per channel.
bool Records(const picojson::object& o, size_t channels, std::vector<uint16_t>* ch1,
             std::vector<uint16_t>* ch2, int32_t* count, const std::string& family, std::string* error) {
  // Count and lists exclude each other: a number only sets *count and leaves the vectors to the
  // caller's Generate, while lists fill the vectors and leave *count at 0. Without "records" both
  // stay empty and the result is still true.
  const picojson::value* v = Find(o, "records");
  *count = 0;
  if (!v) return true;
  if (v->is<int64_t>()) {
    if (v->get<int64_t>() < 0 || v->get<int64_t>() > 16000) {
      *error = family + ": \"records\" must be a count of 0 to 16000 or lists of samples";
      return false;
    }
    *count = static_cast<int32_t>(v->get<int64_t>());
    return true;
  }
  if (!v->is<picojson::array>() || v->get<picojson::array>().size() != channels) {
    *error = family + ": \"records\" needs one list per channel";
    return false;
  }
  // Indexed by channel, so `channels` must not exceed 2; both callers pass 1 or 2.
  std::vector<uint16_t>* out[2] = {ch1, ch2};
  for (size_t c = 0; c < channels; ++c) {
    const auto& list = v->get<picojson::array>()[c];
    if (!list.is<picojson::array>()) {
      *error = family + ": each list of \"records\" is an array";
      return false;
    }
    for (const auto& n : list.get<picojson::array>()) {
      if (!n.is<int64_t>() || n.get<int64_t>() < 0 || n.get<int64_t>() > 0xFFFF) {
        *error = family + ": samples are numbers of 0 to 65535";
        return false;
      }
      // Samples are appended, so the vectors must come in empty. After a failure they may hold
      // part of a list, and the caller has to discard them.
      out[c]->push_back(static_cast<uint16_t>(n.get<int64_t>()));
    }
  }
  // One record holds a sample of each channel, so lists of different length could not be paired.
  if (channels == 2 && ch1->size() != ch2->size()) {
    *error = family + ": both channels need as many samples";
    return false;
  }
  return true;
}

// Parses one unit of "window" or "air". The serial goes first because its model code sets the
// default and the permitted channel count. On failure the unit may be half filled and must not be
// used.
bool RemoteUnit(const picojson::value& v, SimRemoteUnit* unit, std::string* error) {
  const std::string family = "base-station";
  if (!v.is<picojson::object>()) {
    *error = family + ": a remote unit is a JSON object";
    return false;
  }
  const auto& o = v.get<picojson::object>();
  if (!Serial(o, "serial", &unit->serial, family, error)) return false;
  // A longer name is cut to its first 8 bytes rather than refused.
  unit->name = Text(o, "name").substr(0, 8);
  unit->deviceName = Text(o, "deviceName");
  unit->scale = Text(o, "scale");
  // The unit's model decides its channels; a count it cannot have would
  // send interleaved samples as one channel, or one channel as two.
  const int64_t modelChannels = UnitChannels(unit->serial);
  // These are the values for keys the entry leaves out. A ch2 of -1 lies outside the accepted
  // range of 0 to 255, so it marks a missing "ch2Type" and keeps it apart from an explicit 0.
  int64_t interval = 60, channels = modelChannels != 0 ? modelChannels : 2, ch1 = 13, ch2 = -1, subType = 0,
          newest = 0;
  if (!Number(o, "interval", 1, 65535, &interval, family, error) ||
      !Number(o, "channels", 1, 2, &channels, family, error) ||
      !Number(o, "ch1Type", 1, 255, &ch1, family, error) ||
      !Number(o, "ch2Type", 0, 255, &ch2, family, error) ||
      !Number(o, "subType", 0, 255, &subType, family, error) ||
      !Number(o, "newest", 0, 0xFFFFFFFF, &newest, family, error))
    return false;
  // A unit with code 64 and "channels": 2 is refused here; one whose model is not in UnitChannels
  // may take either count.
  if (modelChannels != 0 && channels != modelChannels) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", unit->serial);
    *error = family + ": the remote unit " + serial + " (model code " +
             std::to_string(ModelCode(unit->serial)) + ") has " +
             (modelChannels == 1 ? "one channel" : "two channels") + ", not " + std::to_string(channels);
    return false;
  }
  // The ranges checked above make this cast and the ones below lossless.
  unit->interval = static_cast<uint16_t>(interval);
  unit->ch1Type = static_cast<uint8_t>(ch1);
  // One channel forces type 0, whatever "ch2Type" says. With two channels a missing type becomes
  // 208 and a given one, say 5, is kept.
  unit->ch2Type = static_cast<uint8_t>(channels == 1 ? 0 : (ch2 < 0 ? 208 : ch2));
  unit->subType = static_cast<uint8_t>(subType);
  unit->newestTime = newest;
  int32_t count = 0;
  // The number of lists follows ch2Type, the same test BytesPerRecord uses for the record size, so
  // samples and record layout agree.
  if (!Records(o, unit->ch2Type != 0 ? 2 : 1, &unit->ch1, &unit->ch2, &count, family, error)) return false;
  // Given lists leave count at 0, so the generated ramp does not replace them.
  if (count > 0) unit->Generate(count);
  return true;
}

// The faults of an entry on the device; "openFails" on the serial adapter
// (none for a station on the network).
bool Faults(const DeviceSpec& spec, TFrameDevice& device, SerialTFrameDevice* serial, std::string* error) {
  using K = SimTFault::Kind;
  for (const auto& f : spec.faults) {
    // kSilent is only a starting value; a name that matches no branch below ends in the error
    // instead of being injected.
    SimTFault fault{K::kSilent, f.value, f.commandName};
    // A failing open belongs to the adapter, so it is not queued on the device. With no adapter
    // the name falls through to the error at the end.
    if (f.kind == "openFails" && serial != nullptr) {
      serial->SetOpenFails(true);
      continue;
    }
    if (f.kind == "replyStatus")
      fault.kind = K::kStatus;
    else if (f.kind == "badCheck")
      fault.kind = K::kBadCheck;
    else if (f.kind == "cut")
      fault.kind = K::kShort;
    else if (f.kind == "split")
      fault.kind = K::kSplit;
    else if (f.kind == "silent")
      fault.kind = K::kSilent;
    else if (f.kind == "garbage")
      fault.kind = K::kGarbage;
    else if (f.kind == "oversize")
      fault.kind = K::kOversize;
    else if (f.kind == "delay")
      fault.kind = K::kDelay;
    else if (f.kind == "pauseBefore")
      fault.kind = K::kPauseBefore;
    else {
      *error = spec.family + ": no fault \"" + f.kind + "\" for a T-frame device";
      return false;
    }
    device.InjectFault(fault);
  }
  return true;
}

// The keys every T-frame device entry shares: bridge ids, port, latch.
bool Placement(const DeviceSpec& spec, const std::string& kind, SerialTFrameDevice& serial, SerialDevice* out,
               std::string* error) {
  // Writes into *out as it goes, so after a false return the entry may be partly filled; the
  // callers set out->device only after success.
  const auto& o = spec.fields;
  out->kind = kind;
  const std::string bridge = Text(o, "bridge");
  if (!bridge.empty() && !fields::ParseUsbIds(bridge, &out->ids.vendorId, &out->ids.productId)) {
    *error = spec.family + ": \"bridge\" must be \"vvvv-pppp\" in hexadecimal";
    return false;
  }
  // Without "bridge", ids of the simulation's own, one product per family
  // section: the scenario sets them as the settings the searchers read.
  if (bridge.empty()) out->ids = {kSimVendor, DefaultProduct(kind)};
  // An entry without "latch" reports 8.
  int64_t port = 0, latch = 8;
  if (!Number(o, "port", 0, 256, &port, spec.family, error)) return false;
  out->port = static_cast<int32_t>(port);
  if (const picojson::value* busy = Find(o, "busy")) out->busy = busy->is<bool>() && busy->get<bool>();
  // The bridge's latch: a number, "fails" or "unsupported".
  const std::string latchText = Text(o, "latch");
  // Text is tried before the number, so any other word fails on the non-empty test without Number
  // being asked.
  if (latchText == "fails") {
    serial.SetLatch(LatchAnswer::Failed, 0);
  } else if (latchText == "unsupported") {
    serial.SetLatch(LatchAnswer::NotSupported, 0);
  } else if (!latchText.empty() || !Number(o, "latch", 0, 0xFFFF, &latch, spec.family, error)) {
    // Keeps a more exact message if one was already written, which relies on error being empty
    // when the maker starts.
    if (error->empty()) *error = spec.family + ": \"latch\" is a number, \"fails\" or \"unsupported\"";
    return false;
  } else {
    serial.SetLatch(LatchAnswer::Ok, static_cast<uint16_t>(latch));
  }
  // The link library's own vendor id goes with the stations' ids.
  out->settings.push_back({"QvWKL766Comm", {out->ids.vendorId, 0}});
  return true;
}

}  // namespace

// ---------------------------------------------------------------- serial adapter

SerialTFrameDevice::SerialTFrameDevice(std::shared_ptr<TFrameDevice> device) : device_(std::move(device)) {}

void SerialTFrameDevice::SetLatch(LatchAnswer answer, uint16_t value) {
  // mutex_ covers the adapter's own flags and latch. Calls on device_ are made without it, as the
  // device has a lock of its own.
  std::lock_guard<std::mutex> lock(mutex_);
  latchAnswer_ = answer;
  latch_ = value;
}

void SerialTFrameDevice::SetOpenFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  openFails_ = fails;
}

bool SerialTFrameDevice::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool SerialTFrameDevice::Open(int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag is not used up: every Open fails until SetOpenFails(false).
  if (openFails_) return false;
  open_ = true;
  return true;
}

void SerialTFrameDevice::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

bool SerialTFrameDevice::Write(const uint8_t* bytes, size_t count) {
  // The device answers whole frames inside Feed, so a reply may already be queued when Write
  // returns. A partial frame waits for the next Write.
  device_->Feed(bytes, count);
  return true;
}

int32_t SerialTFrameDevice::Read(uint8_t* buffer, size_t max) {
  // Returns 0 when no reply bytes are ready yet, for example while a delay fault is running.
  return static_cast<int32_t>(device_->Take(buffer, max));
}

void SerialTFrameDevice::Purge(int32_t which) {
  // 0 means the receive side, the replies not yet taken; any other value means the send side, a
  // request not yet whole.
  if (which == 0)
    device_->DropPending();
  else
    device_->DropInput();
}

LatchAnswer SerialTFrameDevice::ReadLatch(uint16_t* value) {
  std::lock_guard<std::mutex> lock(mutex_);
  // *value is left untouched unless the answer is Ok, so callers must check the answer first.
  if (latchAnswer_ == LatchAnswer::Ok) *value = latch_;
  return latchAnswer_;
}

// ---------------------------------------------------------------- scenario entries

namespace {

// The station of a "base-station" or "lan-base-station" entry.
std::shared_ptr<BaseStation> Station(const DeviceSpec& spec, std::string* error) {
  // Returns nullptr with error set on the first bad field. An entry without "window" leaves the
  // optical window empty.
  const auto& o = spec.fields;
  auto station = std::make_shared<BaseStation>(spec.serial, Text(o, "name"), Text(o, "descr"));
  if (const picojson::value* window = Find(o, "window")) {
    SimRemoteUnit unit;
    if (!RemoteUnit(*window, &unit, error)) return nullptr;
    station->SetWindowUnit(unit);
  }
  if (const picojson::value* air = Find(o, "air")) {
    if (!air->is<picojson::array>()) {
      *error = spec.family + ": \"air\" is a list of remote units";
      return nullptr;
    }
    for (const auto& v : air->get<picojson::array>()) {
      SimRemoteUnit unit;
      if (!RemoteUnit(v, &unit, error)) return nullptr;
      station->AddAirUnit(unit);
    }
  }
  int64_t chunk = 256;
  // The minimum of 1 makes sure each follow-up can carry data.
  if (!Number(o, "chunk", 1, 65535, &chunk, spec.family, error)) return nullptr;
  station->SetChunkSize(static_cast<size_t>(chunk));
  return station;
}

}  // namespace

bool MakeBaseStationDevice(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  auto station = Station(spec, error);
  if (!station) return false;
  // The adapter shares ownership, so the station lives on after this function's own pointer is
  // gone.
  auto serial = std::make_shared<SerialTFrameDevice>(station);
  if (!Faults(spec, *station, serial.get(), error)) return false;
  if (!Placement(spec, KindOf(spec.serial), *serial, out, error)) return false;
  // Set last, so a device appears in the entry only when faults and placement were accepted.
  out->device = serial;
  return true;
}

bool MakeLanStation(const DeviceSpec& spec, LanStationEntry* out, std::string* error) {
  const auto& o = spec.fields;
  auto station = Station(spec, error);
  if (!station) return false;
  // There is no serial adapter here, so an "openFails" fault is an error for this family.
  if (!Faults(spec, *station, nullptr, error)) return false;
  out->host = Text(o, "host");
  int64_t port = 0;
  // Valid ports start at 1, so a port still 0 after Number means that none was given.
  if (out->host.empty() || !Number(o, "tcpPort", 1, 65535, &port, spec.family, error) || port == 0) {
    if (error->empty())
      *error = spec.family + ": a station on the network needs a \"host\" and a \"tcpPort\"";
    return false;
  }
  out->port = static_cast<uint16_t>(port);
  const std::string login = Text(o, "login");
  // A missing "login" counts as "ok".
  LanStationHost::Login mode = LanStationHost::Login::kOk;
  if (login == "refuse")
    mode = LanStationHost::Login::kRefuse;
  else if (login == "noPrompt")
    mode = LanStationHost::Login::kNoPrompt;
  else if (!login.empty() && login != "ok") {
    *error = spec.family + ": \"login\" is \"ok\", \"refuse\" or \"noPrompt\"";
    return false;
  }
  out->station = station;
  out->endpoint = std::make_shared<LanStationHost>(station, Text(o, "password"), mode);
  return true;
}

bool MakeKL366WDevice(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  const auto& o = spec.fields;
  const uint32_t code = ModelCode(spec.serial);
  // Codes 56 to 59 mean that bits 16 to 23 of the serial are 0x70 to 0x77, so 0x00700001 is
  // accepted. Bit 16 is free, as none of these codes has a second meaning.
  if (code < 56 || code > 59) {
    *error = "kl366w: the serial's model code must be 56 to 59";
    return false;
  }
  std::string ch1, ch2;
  // Here "channels" is a pair of names, unlike the count of the same key in a remote unit. Without
  // it both names are empty.
  if (const picojson::value* names = Find(o, "channels")) {
    const bool ok = names->is<picojson::array>() && names->get<picojson::array>().size() == 2 &&
                    names->get<picojson::array>()[0].is<std::string>() &&
                    names->get<picojson::array>()[1].is<std::string>();
    if (!ok) {
      *error = "kl366w: \"channels\" names the two channels";
      return false;
    }
    ch1 = names->get<picojson::array>()[0].get<std::string>();
    ch2 = names->get<picojson::array>()[1].get<std::string>();
  }
  auto logger = std::make_shared<KL366WLogger>(spec.serial, Text(o, "name"), ch1, ch2);
  int64_t interval = 60, chunk = 256, ch1Type = 13, ch2Type = 208, newest = 0;
  if (!Number(o, "interval", 0, 65535, &interval, spec.family, error) ||
      !Number(o, "chunk", 1, 65535, &chunk, spec.family, error) ||
      !Number(o, "ch1Type", 0, 255, &ch1Type, spec.family, error) ||
      !Number(o, "ch2Type", 0, 255, &ch2Type, spec.family, error) ||
      !Number(o, "newest", 0, 0xFFFFFFFF, &newest, spec.family, error))
    return false;
  logger->interval = static_cast<uint16_t>(interval);
  logger->ch1Type = static_cast<uint8_t>(ch1Type);
  logger->ch2Type = static_cast<uint8_t>(ch2Type);
  logger->newestTime = newest;
  logger->SetChunkSize(static_cast<size_t>(chunk));
  int32_t count = 0;
  // Two lists are required here even when "ch2Type" is 0.
  if (!Records(o, 2, &logger->ch1, &logger->ch2, &count, spec.family, error)) return false;
  if (count > 0) logger->Generate(count);
  auto serial = std::make_shared<SerialTFrameDevice>(logger);
  if (!Faults(spec, *logger, serial.get(), error)) return false;
  if (!Placement(spec, "KL366W", *serial, out, error)) return false;
  out->device = serial;
  return true;
}

namespace {

// Fills *out only after MakeLanStation succeeded. The station pointer in the local entry is not
// handed on; the host side needs just the address and the endpoint.
bool MakeNetworkStation(const DeviceSpec& spec, TcpDevice* out, std::string* error) {
  LanStationEntry entry;
  if (!MakeLanStation(spec, &entry, error)) return false;
  out->host = entry.host;
  out->port = entry.port;
  out->endpoint = entry.endpoint;
  return true;
}

// Their T-frame commands are named by text, in faults too.
const bool gRegistered =
    RegisterFamily({.name = "base-station", .namedCommands = true, .serial = MakeBaseStationDevice}) &&
    RegisterFamily({.name = "kl366w", .namedCommands = true, .serial = MakeKL366WDevice}) &&
    RegisterFamily({.name = "lan-base-station", .namedCommands = true, .tcp = MakeNetworkStation});

}  // namespace

}  // namespace quorvel::sim
