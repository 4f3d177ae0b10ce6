// Power events through a private message bus standing in for the system bus.
#include "app/PowerEvents.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace mirel::cef;

namespace {

// A private bus daemon for the test's life.
class PrivateBus {
 public:
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    ::close(out[1]);
    FILE* f = ::fdopen(out[0], "r");
    char line[512] = {};
    if (f && std::fgets(line, sizeof line, f)) address = line;
    if (f) std::fclose(f);
    while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string address;

 private:
  pid_t pid_ = -1;
};

// Runs the main loop until done() or 5 s have passed. A short timer keeps
// every iteration bounded, so a signal that never comes ends at the deadline
// instead of blocking the loop for ever.
void Spin(const std::function<bool()>& done) {
  gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

}  // namespace

TEST(AppShellPowerBus, SleepResumeAndBatterySignalsBecomePowerEvents) {
  PrivateBus bus;
  if (bus.address.empty()) GTEST_SKIP() << "no dbus-daemon";

  // The test plays the login manager: it owns its name and sends its signal.
  GError* error = nullptr;
  GDBusConnection* manager = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  ASSERT_NE(manager, nullptr) << (error ? error->message : "");
  bool owned = false;
  guint owner = g_bus_own_name_on_connection(
      manager, "org.freedesktop.login1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &owned,
      nullptr);
  Spin([&] { return owned; });
  ASSERT_TRUE(owned);

  std::vector<uint32_t> events;
  PowerMonitor monitor([&](uint32_t e) { events.push_back(e); }, bus.address);
  auto emit = [&](bool sleeping) {
    g_dbus_connection_emit_signal(manager, nullptr, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  g_variant_new("(b)", sleeping), nullptr);
  };
  // The watch connects in the background: send until it hears.
  Spin([&] {
    if (events.empty()) emit(true);
    return !events.empty();
  });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0], kPowerSuspend);
  g_dbus_connection_flush_sync(manager, nullptr, nullptr);
  for (gint64 t = g_get_monotonic_time() + 200000; g_get_monotonic_time() < t;)
    g_main_context_iteration(nullptr, FALSE);
  events.clear();
  emit(false);
  Spin([&] { return events.size() >= 2; });
  EXPECT_EQ(events, (std::vector<uint32_t>{kPowerResumeAutomatic, kPowerResumeSuspend}));

  // Another sender on the same interface is not the login manager.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  events.clear();
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
  g_dbus_connection_flush_sync(other, nullptr, nullptr);
  gint64 until = g_get_monotonic_time() + 300000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(events.empty());

  // The test plays the power manager too: a switch to battery (a changed
  // or invalidated OnBattery) is a power status change; other properties
  // and other interfaces are not.
  bool powerOwned = false;
  guint powerOwner = g_bus_own_name_on_connection(
      manager, "org.freedesktop.UPower", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer d) { *static_cast<bool*>(d) = true; }, nullptr, &powerOwned,
      nullptr);
  Spin([&] { return powerOwned; });
  ASSERT_TRUE(powerOwned);
  auto changed = [&](const char* interface, const char* property, bool invalidate) {
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    if (!invalidate) g_variant_builder_add(&props, "{sv}", property, g_variant_new_boolean(TRUE));
    const gchar* none[] = {nullptr};
    const gchar* gone[] = {property, nullptr};
    g_dbus_connection_emit_signal(
        manager, nullptr, "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        g_variant_new("(sa{sv}^as)", interface, &props, invalidate ? gone : none), nullptr);
    g_dbus_connection_flush_sync(manager, nullptr, nullptr);
  };
  events.clear();
  changed("org.freedesktop.UPower", "LidIsClosed", false);
  changed("org.freedesktop.UPower.Other", "OnBattery", false);
  changed("org.freedesktop.UPower", "OnBattery", false);
  changed("org.freedesktop.UPower", "OnBattery", true);
  Spin([&] { return events.size() >= 2; });
  until = g_get_monotonic_time() + 200000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(events, (std::vector<uint32_t>{kPowerStatusChange, kPowerStatusChange}));

  monitor.Stop();
  events.clear();
  changed("org.freedesktop.UPower", "OnBattery", false);
  until = g_get_monotonic_time() + 200000;
  while (g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(events.empty());  // stopped at the last close step
  g_bus_unown_name(powerOwner);
  g_object_unref(other);
  g_bus_unown_name(owner);
  g_object_unref(manager);
}
