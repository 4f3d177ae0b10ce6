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

// Runs the main loop until done() or a minute has passed. A short timer
// keeps every iteration bounded, so a signal that never comes ends at the
// deadline instead of blocking the loop for ever.
void Spin(const std::function<bool()>& done) {
  gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  guint tick = g_timeout_add(
      20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

// Makes sure the bus has routed everything `connection` sent so far: the
// bus answers a call only after the messages before it.
void RoundTrip(GDBusConnection* connection) {
  GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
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
  // The resume follows every suspend sent while the watch connected: one
  // sender's signals arrive in order.
  emit(false);
  Spin([&] { return events.size() >= 2 && events.back() == kPowerResumeSuspend; });
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<uint32_t>(events.end() - 2, events.end()),
            (std::vector<uint32_t>{kPowerResumeAutomatic, kPowerResumeSuspend}));
  EXPECT_EQ(std::vector<uint32_t>(events.begin(), events.end() - 2),
            std::vector<uint32_t>(events.size() - 2, kPowerSuspend));

  // Another sender on the same interface is not the login manager.
  GDBusConnection* other = g_dbus_connection_new_for_address_sync(
      bus.address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(other, nullptr);
  // Once the bus has routed the other sender's signal, the login manager's
  // comes after it: the watch hears the second alone.
  events.clear();
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", g_variant_new("(b)", TRUE), nullptr);
  RoundTrip(other);
  emit(false);
  Spin([&] { return !events.empty(); });
  EXPECT_EQ(events, (std::vector<uint32_t>{kPowerResumeAutomatic, kPowerResumeSuspend}));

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
  // A third change that counts, sent last, arrives last: by then every
  // earlier one has been heard or left out.
  changed("org.freedesktop.UPower", "OnBattery", false);
  Spin([&] { return events.size() >= 3; });
  EXPECT_EQ(events, (std::vector<uint32_t>(3, kPowerStatusChange)));

  // Stopped at the last close step: a watch started after it hears the
  // changes sent since, the stopped one none of them.
  monitor.Stop();
  events.clear();
  std::vector<uint32_t> heard;
  PowerMonitor probe([&](uint32_t e) { heard.push_back(e); }, bus.address);
  Spin([&] {
    if (heard.empty()) changed("org.freedesktop.UPower", "OnBattery", false);
    return !heard.empty();
  });
  ASSERT_FALSE(heard.empty());
  EXPECT_TRUE(events.empty());
  g_bus_unown_name(powerOwner);
  g_object_unref(other);
  g_bus_unown_name(owner);
  g_object_unref(manager);
}
