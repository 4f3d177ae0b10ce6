// A stand-in BlueZ for tests: python-dbusmock with the template
// bluez_loggers.py on a private message bus, named as the system bus of this
// process while it lives, and the peer that lets simulated loggers of sim/
// answer the writes the stand-in passes on.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ble/Radio.h"
#include "sim/ble/BleLogger.h"

namespace quorvel::testing {

using namespace std::chrono_literals;

inline constexpr char kPython[] = "/usr/bin/python3";

// Starts a program that serves a message bus and prints the bus's address as
// the first line of its standard output (its standard error goes nowhere:
// a bus's notes on resource limits are no test output); returns its process
// and sets `address`.
inline pid_t StartBus(std::vector<std::string> args, std::string& address) {
  int out[2];
  if (pipe(out) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
  close(out[0]);
  return pid;
}

// A private message bus with the stand-in BlueZ on it, named as the system
// bus of this process while it lives. Without `withBluez` the bus has no
// BlueZ until StartBluez.
class StandInBluez {
 public:
  explicit StandInBluez(bool withBluez = true) {
    daemon_ = StartBus({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, address_);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (withBluez) StartBluez();
  }

  // Starts the stand-in BlueZ on the bus and waits until it has its name.
  void StartBluez() {
    if (mock_ > 0) return;
    mock_ = fork();
    if (mock_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(kPython, kPython, "-m", "dbusmock", "--system", "--template", QV_BLUEZ_TEMPLATE, nullptr);
      _exit(127);
    }
    for (int i = 0; conn_ && i < 200 && !HasBluez(); ++i) std::this_thread::sleep_for(50ms);
  }

  ~StandInBluez() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    for (pid_t pid : {mock_, daemon_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  bool Ready() { return conn_ && HasBluez(); }
  bool BusReady() const { return conn_ != nullptr; }
  GDBusConnection* Connection() { return conn_; }

  // A call to the stand-in; returns the reply (null on error, with the message).
  GVariant* Call(const char* path, const char* iface, const char* method, GVariant* params,
                 std::string* errorText = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, "org.bluez", path, iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      if (errorText) *errorText = error->message;
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  void Mock(const char* method, GVariant* params) {
    if (GVariant* r = Call("/", "org.bluez.Mock", method, params)) g_variant_unref(r);
  }

  void SetProperty(const char* path, const char* iface, const char* name, GVariant* value) {
    if (GVariant* r = Call(path, "org.freedesktop.DBus.Mock", "UpdateProperties",
                           g_variant_new_parsed("(%s, {%s: <%v>})", iface, name, value)))
      g_variant_unref(r);
  }

  bool GetBool(const char* path, const char* iface, const char* name) {
    GVariant* r = Call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const bool b = g_variant_get_boolean(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return b;
  }

 private:
  bool HasBluez() {
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.bluez"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }

  pid_t daemon_ = -1, mock_ = -1;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
};

// A private bus, named as the system bus of this process while it lives,
// that is asked to start BlueZ on the first call for it and cannot: the
// script bluez_activation.py with its `failure` (a systemd error a stand-in
// systemd answers, or "spawn": the service's program ends at once).
class BluezThatCannotStart {
 public:
  explicit BluezThatCannotStart(const std::string& failure) {
    char folder[] = "/tmp/qv-bluez-activation-XXXXXX";
    if (!mkdtemp(folder)) return;
    folder_ = folder;
    script_ = StartBus({kPython, QV_BLUEZ_ACTIVATION, folder_, failure}, address_);
    if (!address_.empty()) setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
  }

  ~BluezThatCannotStart() {
    if (script_ > 0) {
      kill(script_, SIGTERM);
      waitpid(script_, nullptr, 0);
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  bool Ready() const { return !address_.empty(); }

 private:
  pid_t script_ = -1;
  std::string folder_, address_;
};

inline GVariant* ByteArray(const std::vector<uint8_t>& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Feeds the stand-in's writes to simulated loggers and turns their
// notifications into the stand-in's value changes.
class LoggerPeer {
 public:
  explicit LoggerPeer(StandInBluez& bluez) : bluez_(bluez) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    g_main_context_push_thread_default(ctx_);
    id_ = g_dbus_connection_signal_subscribe(bluez.Connection(), nullptr, "org.bluez.Mock", "Written", "/",
                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LoggerPeer::OnWritten, this,
                                             nullptr);
    g_main_context_pop_thread_default(ctx_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }

  ~LoggerPeer() {
    g_dbus_connection_signal_unsubscribe(bluez_.Connection(), id_);
    // Quit from inside the loop, so a quit that comes before the thread runs
    // the loop is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, ctx_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // Puts the logger on the stand-in's adapter hci0; returns the device path.
  std::string Add(const std::shared_ptr<sim::BleLogger>& logger) {
    std::vector<std::string> uuids;
    for (const auto& [service, chars] : logger->GattTable())
      for (const auto& c : chars) uuids.push_back(c.ToString());
    auto adv = logger->Advertise();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& u : uuids) g_variant_builder_add(&list, "s", u.c_str());
    GVariant* r =
        bluez_.Call("/", "org.bluez.Mock", "AddLogger",
                    g_variant_new("(sssnq@ayas)", "hci0", ble::FormatAddress(logger->Address()).c_str(),
                                  adv->localName.c_str(), adv->rssi, adv->manufacturerData[0].companyId,
                                  ByteArray(adv->manufacturerData[0].data), &list));
    const gchar* path = nullptr;
    g_variant_get(r, "(&s)", &path);
    const std::string device = path;
    g_variant_unref(r);
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < uuids.size(); ++i) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, "/service0010/char%04zx", 0x11 + 2 * i);
        chars_[device + suffix] = {logger, *ble::Uuid::Parse(uuids[i])};
        paths_[{logger->Address(), uuids[i]}] = device + suffix;
      }
    }
    logger->Connect();
    const uint64_t address = logger->Address();
    logger->SetNotifySink([this, address](const ble::Uuid& uuid, const ble::Bytes& value) {
      std::string target;
      {
        std::lock_guard lock(mutex_);
        target = paths_[{address, uuid.ToString()}];
      }
      bluez_.Mock("Notify", g_variant_new("(o@ay)", target.c_str(), ByteArray(value)));
    });
    return device;
  }

  std::string PathOf(uint64_t address, int n) {
    std::lock_guard lock(mutex_);
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "6e40000%d-b5a3-f393-e0a9-e50e24dcca42", n);
    return paths_[{address, uuid}];
  }

 private:
  static void OnWritten(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<LoggerPeer*>(data);
    const gchar* path = nullptr;
    GVariant* value = nullptr;
    const gchar* kind = nullptr;
    g_variant_get(params, "(&o@ay&s)", &path, &value, &kind);
    gsize n = 0;
    const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
    ble::Bytes written(bytes, bytes + n);
    g_variant_unref(value);
    std::pair<std::shared_ptr<sim::BleLogger>, ble::Uuid> target;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->chars_.find(path);
      if (it == self->chars_.end()) return;
      target = it->second;
    }
    try {
      target.first->Write(target.second, written,
                          std::string(kind) == "request" ? ble::WriteOption::WithResponse
                                                         : ble::WriteOption::WithoutResponse);
    } catch (...) {
    }
  }

  StandInBluez& bluez_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  guint id_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::shared_ptr<sim::BleLogger>, ble::Uuid>> chars_;
  std::map<std::pair<uint64_t, std::string>, std::string> paths_;
};

}  // namespace quorvel::testing
