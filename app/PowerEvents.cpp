/*
 * Turns D-Bus sleep and power-supply signals into event numbers for a sink, and separately builds
 * the page script for such a number. The monitor connects asynchronously, then subscribes to two
 * signals; their handlers and the connect callback share one heap-allocated Impl through a raw
 * pointer, without a lock. That state therefore outlives the monitor while a connect is in flight,
 * and the subscriptions have to go before it is freed.
 */
#include "app/PowerEvents.h"

#include <gio/gio.h>

namespace mirel::cef {

namespace {
const char* B(bool v) {
  return v ? "true" : "false";
}
}  // namespace

// Each flag compares e with one number, so at most one is true: 4 gives suspend : true and the
// rest false, and an unknown number leaves them all false. monitorPowerOn is written only for
// 0x8013 with a value, so a page can tell "not given" from false.
std::string MakePowerEventScript(uint32_t e, std::optional<bool> monitorPowerOn) {
  std::string s = "(function(){";
  s += "  if(typeof(app.onSystemEvent) == 'function'){";
  s += "    app.onSystemEvent({";
  s += "      name : 'powerBroadcast',";
  s += std::string("      powerStatusChange : ") + B(e == kPowerStatusChange) + ",";
  s += std::string("      resumeAutomatic : ") + B(e == kPowerResumeAutomatic) + ",";
  s += std::string("      resumeSuspend : ") + B(e == kPowerResumeSuspend) + ",";
  s += std::string("      suspend : ") + B(e == kPowerSuspend) + ",";
  s += std::string("      powerSettingChange : ") + B(e == kPowerSettingChange) + ",";
  if (e == kPowerSettingChange && monitorPowerOn)
    s += std::string("monitorPowerOn : ") + B(*monitorPowerOn) + ",";
  s += "    });";
  s += "  }";
  s += "}());";
  return s;
}

struct PowerMonitor::Impl {
  Sink sink;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* bus = nullptr;
  guint subscription = 0;       // the login manager's sleep signal
  guint powerSubscription = 0;  // the power manager's property changes
  bool stopped = false;
  bool pending = false;   // a connect is in flight
  bool orphaned = false;  // the monitor is gone; the connect's end frees this

  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // g_variant_get needs a format that matches the value's type, so a signal of another shape is
    // dropped first.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean sleeping = FALSE;
    g_variant_get(parameters, "(b)", &sleeping);
    self->Report(sleeping);
  }

  // The power manager's properties changed: a switch between mains and
  // battery is a power status change.
  static void OnPowerProperties(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* parameters, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    const gchar* interface = nullptr;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    // The interface name and the array's strings are borrowed from parameters; the dictionary is a
    // new reference and the array's container is allocated, hence the unref and the single g_free
    // below.
    g_variant_get(parameters, "(&s@a{sv}^a&s)", &interface, &changed, &invalidated);
    GVariant* value = g_variant_lookup_value(changed, "OnBattery", nullptr);
    // True when OnBattery was part of the change, not when the machine runs on battery:
    // {"OnBattery": false} sets it too. A property may also be listed as invalidated, without a
    // value, which the loop below looks for.
    bool onBattery = value != nullptr;
    if (value) g_variant_unref(value);
    for (const gchar** name = invalidated; !onBattery && name && *name; ++name)
      onBattery = g_strcmp0(*name, "OnBattery") == 0;
    g_variant_unref(changed);
    g_free(invalidated);
    if (onBattery && !self->stopped && self->sink) self->sink(kPowerStatusChange);
  }

  void Report(bool sleeping) {
    if (stopped || !sink) return;
    if (sleeping) {
      sink(kPowerSuspend);
    } else {
      // The system does not say whether a user woke it: report both.
      sink(kPowerResumeAutomatic);
      sink(kPowerResumeSuspend);
    }
  }

  // Takes over the caller's reference to the connection, which Unsubscribe releases.
  void Subscribe(GDBusConnection* connection) {
    bus = connection;
    subscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnSignal, this, nullptr);
    powerSubscription = g_dbus_connection_signal_subscribe(
        bus, "org.freedesktop.UPower", "org.freedesktop.DBus.Properties", "PropertiesChanged",
        "/org/freedesktop/UPower", "org.freedesktop.UPower", G_DBUS_SIGNAL_FLAGS_NONE,
        &Impl::OnPowerProperties, this, nullptr);
  }

  // The zeroed ids and null bus make a second call do nothing, as when the destructor follows
  // Stop.
  void Unsubscribe() {
    if (bus && subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    if (bus && powerSubscription) g_dbus_connection_signal_unsubscribe(bus, powerSubscription);
    subscription = 0;
    powerSubscription = 0;
    if (bus) g_object_unref(bus);
    bus = nullptr;
  }
};

PowerMonitor::PowerMonitor(Sink sink, std::string busAddress) : impl_(new Impl) {
  impl_->sink = std::move(sink);
  // Connected in the background so that a missing system bus never slows the start.
  auto done = [](GObject*, GAsyncResult* result, gpointer data) {
    auto* impl = static_cast<Impl*>(data);
    impl->pending = false;
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_finish(result, &error);
    g_clear_error(&error);  // no system bus: no power events, nothing else changes
    // The cancel may come too late for a connect that has already succeeded, so a connection can
    // still arrive here and has to be released.
    if (impl->orphaned) {
      if (bus) g_object_unref(bus);
      g_object_unref(impl->cancellable);
      delete impl;
      return;
    }
    if (!bus) return;
    if (impl->stopped) {
      g_object_unref(bus);
      return;
    }
    impl->Subscribe(bus);
  };
  std::string address = busAddress;
  if (address.empty()) {
    gchar* a = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (a) address = a;
    g_free(a);
  }
  // Returning here leaves pending false, so the destructor frees the state itself.
  if (address.empty() || address == "disabled:") return;
  impl_->pending = true;
  g_dbus_connection_new_for_address(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, impl_->cancellable, done, impl_);
}

PowerMonitor::~PowerMonitor() {
  g_cancellable_cancel(impl_->cancellable);
  impl_->Unsubscribe();
  impl_->stopped = true;
  impl_->sink = nullptr;
  if (impl_->pending) {
    // A connect still in flight reports to this state later; it frees it.
    impl_->orphaned = true;
    return;
  }
  g_object_unref(impl_->cancellable);
  delete impl_;
}

void PowerMonitor::Stop() {
  impl_->stopped = true;
  impl_->Unsubscribe();
}

void PowerMonitor::OnPrepareForSleep(bool sleeping) {
  impl_->Report(sleeping);
}

}  // namespace mirel::cef
