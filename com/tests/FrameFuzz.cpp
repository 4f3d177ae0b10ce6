// Fuzz target: a base station's reply bytes through the T-frame parse of
// every base-station command, the S-frame parse of the device-name command
// and the remote unit's settings records.
#include "base/ScriptErrors.h"
#include "com/BaseStationCommands.h"
#include "com/records/RecvData.h"

#include <cstdlib>
#include <exception>

namespace {

using namespace quorvel::com;

// A download command whose clock is fixed.
class FixedEisuc : public WKL766BM::CmdEISUC {
 protected:
  int64_t now() const override { return 2'000'000'000; }
};

template <typename F>
void Guarded(F f) {
  try {
    f();
  } catch (const ComLibException&) {
  } catch (const quorvel::detail::SeriousError&) {
  } catch (const settings::IllegalChannel&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes bytes(data, data + size);
  for (const char* name : {"RUINF", "EISET", "EISCL", "EISUC"}) {
    Tcmd cmd(name);
    Guarded([&] { cmd.parseFrame(Icmd::First, bytes); });
    // What a parse took in stays within what arrived.
    for (const auto& [key, value] : cmd.m_responsePrms)
      if (key.size() + value.size() > size) std::abort();
    Guarded([&] { cmd.m_responsePrms.getInt("SIZE"); });
    cmd.m_responsePrms.getUInt("SER");
  }
  WKL766BW::CmdRUINF ruinf;
  Guarded([&] { ruinf.parseFrame(Icmd::First, bytes); });
  (void)ruinf.getSerial();
  WKL766BM::CmdEISOH<WKL766B::CmdGetDeviceName> eisoh;
  Guarded([&] { eisoh.parseFrame(Icmd::First, bytes); });
  (void)eisoh.inner().getDeviceName();
  WKL766B::CmdGetDeviceName name;
  Guarded([&] { name.parseFrame(Icmd::First, bytes); });

  FixedEisuc eisuc;
  Guarded([&] {
    eisuc.parseFrame(Icmd::First, bytes);
    eisuc.parseFrame(Icmd::Next, bytes);
  });
  Guarded([&] { eisuc.postExecute(); });
  KL366W::CmdEISUC kl366w;
  Guarded([&] { kl366w.parseFrame(Icmd::Next, bytes); });

  settings::RecvData_WKL767BLx unit(bytes);
  (void)unit.getModelCode();
  (void)unit.getName();
  Guarded([&] {
    (void)unit.chType(0);
    (void)unit.judgeTime(0);
    (void)unit.enableLowerLimit(0);
  });
  return 0;
}
