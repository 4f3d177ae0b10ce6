#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace mirel::cef {

// Power-broadcast event numbers the pages know.
enum PowerEvent : uint32_t {
  kPowerSuspend = 4,
  kPowerResumeSuspend = 7,
  kPowerStatusChange = 10,
  kPowerResumeAutomatic = 18,
  kPowerSettingChange = 0x8013,
};

// Script that hands a power event to app.onSystemEvent. `monitorPowerOn` is
// given only for a monitor-power setting change.
std::string MakePowerEventScript(uint32_t event, std::optional<bool> monitorPowerOn = std::nullopt);

// Watches the system's sleep and resume signals (the login manager on the
// system bus, when one exists) and the switch between mains and battery (the
// power manager's OnBattery), and reports them as power events on the main loop.
class PowerMonitor {
 public:
  using Sink = std::function<void(uint32_t event)>;
  // `busAddress` empty means the system bus; "disabled:" watches no bus.
  explicit PowerMonitor(Sink sink, std::string busAddress = {});
  ~PowerMonitor();
  PowerMonitor(const PowerMonitor&) = delete;
  PowerMonitor& operator=(const PowerMonitor&) = delete;

  // Stops reporting (the frame's last close step).
  void Stop();
  // Test hook: the same path a PrepareForSleep(sleeping) signal takes.
  void OnPrepareForSleep(bool sleeping);

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace mirel::cef
