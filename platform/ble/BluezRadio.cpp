/*
 * Finds Bluetooth LE devices and uses their GATT services by talking to BlueZ over the system
 * D-Bus. Method calls block the thread that makes them, while signals arrive on a dispatch thread
 * that runs a GLib main loop, updates the record of each device and calls the advertisement and
 * value handlers. Watchers and address lookups share one counted discovery. An address becomes a
 * BlueZ object path, then a device that connects when its services are asked for, and its services
 * and characteristics share one link state. A handler runs under dispatchMutex, which is taken
 * before mutex, and bus calls are made without holding mutex.
 */
#include "platform/ble/BluezRadio.h"

#include "platform/Clock.h"
#include "platform/UsbIds.h"

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace quorvel::ble {
namespace {

constexpr char kBluez[] = "org.bluez";
constexpr char kAdapterIface[] = "org.bluez.Adapter1";
constexpr char kDeviceIface[] = "org.bluez.Device1";
constexpr char kServiceIface[] = "org.bluez.GattService1";
constexpr char kCharIface[] = "org.bluez.GattCharacteristic1";
constexpr char kPropsIface[] = "org.freedesktop.DBus.Properties";
constexpr char kObjectManagerIface[] = "org.freedesktop.DBus.ObjectManager";

// Owns one reference to a GVariant and drops it at the end of the scope, also when an exception
// passes. The constructor takes over the reference it is given and adds none, so the caller must
// not unref the value as well.
struct VariantRef {
  GVariant* v = nullptr;
  VariantRef() = default;
  explicit VariantRef(GVariant* value) : v(value) {}
  VariantRef(const VariantRef&) = delete;
  VariantRef& operator=(const VariantRef&) = delete;
  // The source is emptied, otherwise both objects would drop the same reference.
  VariantRef(VariantRef&& o) noexcept : v(o.v) { o.v = nullptr; }
  ~VariantRef() {
    if (v) g_variant_unref(v);
  }
};

// The result code a D-Bus failure stands for.
uint32_t CodeOf(const GError* error) {
  // Failures raised on this side of the bus carry no remote error name, so they are told apart by
  // their GIO code before the name is looked at.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return kErrTimeout;
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return kErrNoService;
  // The name is null when the error did not come from a D-Bus peer. It then becomes an empty
  // string, which matches none of the names below and ends as kErrFailed.
  gchar* remote = g_dbus_error_get_remote_error(error);
  const std::string name = remote ? remote : "";
  g_free(remote);
  const std::string message = error->message ? error->message : "";
  // An unknown object, method or interface means here that BlueZ has dropped the object the path
  // named, so it counts as a closed link. BlueZ also reports a lost link as a plain Failed, which
  // only the message text tells from other failures.
  if (name == "org.bluez.Error.NotConnected" || name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" ||
      name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      (name == "org.bluez.Error.Failed" && message.find("Not connected") != std::string::npos))
    return kErrClosed;
  if (name == "org.bluez.Error.NotPermitted" || name == "org.bluez.Error.NotAuthorized" ||
      name == "org.bluez.Error.InvalidValueLength" || name == "org.bluez.Error.NotSupported")
    return kErrRefused;
  if (name == "org.bluez.Error.InProgress") return kErrInProgress;
  // A search with rfind from position 0 tests for a prefix, so AuthenticationFailed,
  // AuthenticationRejected and the other names of that family give the same code.
  if (name.rfind("org.bluez.Error.Authentication", 0) == 0) return kErrAuthentication;
  if (name == "org.bluez.Error.NotReady") return kErrAdapterOff;
  if (name == "org.freedesktop.DBus.Error.AccessDenied") return kErrAccessDenied;
  if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
      name == "org.freedesktop.DBus.Error.TimedOut")
    return kErrTimeout;
  // No BlueZ on the bus, or the bus could not start it on request: the
  // bluetooth unit is missing, masked or disabled (systemd's answers), or
  // starting it failed (the bus's own Spawn errors).
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
      name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name.rfind("org.freedesktop.DBus.Error.Spawn.", 0) == 0 ||
      name.rfind("org.freedesktop.systemd1.", 0) == 0)
    return kErrNoService;
  return kErrFailed;
}

// Failures another try cannot mend: there is nothing to ask, or the user
// must act first.
bool IsFatal(uint32_t code) {
  return code == kErrNoService || code == kErrNoAdapter || code == kErrAdapterOff ||
         code == kErrAuthentication || code == kErrAccessDenied;
}

// Copies the bytes out, so the result stays valid after the variant is released. Null, another
// type and an empty array all give an empty result.
Bytes BytesOf(GVariant* ay) {
  Bytes out;
  if (!ay || !g_variant_is_of_type(ay, G_VARIANT_TYPE_BYTESTRING)) return out;
  gsize n = 0;
  const auto* data = static_cast<const uint8_t*>(g_variant_get_fixed_array(ay, &n, 1));
  if (data) out.assign(data, data + n);
  return out;
}

// Returns a floating reference, which the g_variant_new call it is passed to takes over. It must
// not be unreffed after that.
GVariant* ByteArray(const Bytes& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Folds ASCII letters only, whatever the locale. The sizes are compared first because std::equal
// is given no end for b and would read past a shorter one.
bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return g_ascii_tolower(x) == g_ascii_tolower(y);
         });
}

// What BlueZ tells of a device that bears on advertisements.
struct Heard {
  // Zero stands for an address not known yet; such a record is not announced.
  uint64_t address = 0;
  std::string name;
  // Empty until BlueZ has reported a signal strength, which keeps devices it merely remembers from
  // being announced as heard.
  std::optional<int16_t> rssi;
  std::vector<ManufacturerData> manufacturer;
};

// Reads Device1 properties of an a{sv} dictionary into the record; true when
// one of the advertised values (RSSI, ManufacturerData, Name) is among them.
bool ApplyDeviceProps(GVariant* dict, Heard& heard) {
  // Properties missing from the dictionary keep their former values in the record, so a signal
  // that carries only RSSI still leads to an announcement with the name and manufacturer data
  // heard earlier. A value of an unexpected type is passed over.
  bool advertised = false;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, dict);
  // The key is borrowed from the dictionary, while the value is a new reference on each round.
  // Leaving the loop early would therefore need its own unref.
  while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
    const std::string k = key;
    if (k == "Address" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      if (auto a = ParseAddress(g_variant_get_string(value, nullptr))) heard.address = *a;
    } else if (k == "Name" && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
      heard.name = g_variant_get_string(value, nullptr);
      advertised = true;
    } else if (k == "RSSI" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT16)) {
      heard.rssi = g_variant_get_int16(value);
      advertised = true;
    } else if (k == "ManufacturerData" && g_variant_is_of_type(value, G_VARIANT_TYPE("a{qv}"))) {
      // The property holds the complete set, so the old entries go first; appending would pile up
      // stale data with each signal.
      heard.manufacturer.clear();
      GVariantIter entries;
      guint16 company = 0;
      GVariant* data = nullptr;
      g_variant_iter_init(&entries, value);
      while (g_variant_iter_next(&entries, "{qv}", &company, &data)) {
        heard.manufacturer.push_back({company, BytesOf(data)});
        g_variant_unref(data);
      }
      advertised = true;
    }
    g_variant_unref(value);
  }
  return advertised;
}

// "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" → the address.
std::optional<uint64_t> AddressOfPath(const std::string& path) {
  const auto at = path.rfind("/dev_");
  // An adapter path such as /org/bluez/hci0 has no device part and gives no address.
  if (at == std::string::npos) return std::nullopt;
  // The 5 is the length of "/dev_", so the text starts at the first digit pair: AA_BB_CC_DD_EE_FF,
  // which becomes AA:BB:CC:DD:EE:FF.
  std::string text = path.substr(at + 5);
  std::replace(text.begin(), text.end(), '_', ':');
  return ParseAddress(text);
}

// The clock is cut to whole seconds before the conversion, so advertisements heard within the same
// second carry equal timestamps.
int64_t NowTicks() {
  using namespace std::chrono;
  return TicksSince1601(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// One value handler with what is needed to end it. It is shared between the link state and GDBus,
// so a signal still on its way finds it alive after the link state has let go of it.
struct Subscription {
  GattCharacteristic::ValueHandler handler;
  // Set before the signal is unsubscribed, because GDBus may still deliver a signal it had already
  // queued. OnChanged tests it under dispatchMutex, so once WaitDispatchIdle has returned to
  // another thread the handler is not called again.
  std::atomic<bool> revoked{false};
  std::recursive_mutex* dispatchMutex = nullptr;  // the radio's
};

}  // namespace

// The state behind the radio, held in common by the radio, its watchers and its device handles; it
// is torn down when the last of them lets go. The connection, context and loop are set up by Open
// and stay the same until the destructor.
struct BluezRadio::Impl : std::enable_shared_from_this<BluezRadio::Impl> {
  Options options;
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::thread::id dispatchId;
  // Where both locks are needed this one is taken first, then mutex. Waiting for it while holding
  // mutex could deadlock with a signal callback.
  std::recursive_mutex dispatchMutex;  // held while a handler runs
  std::vector<guint> signalIds;

  // Guards the watchers, nextId, the discovery fields and the devices below. It is released before
  // a handler or a bus call, since either may take long or come back to this object.
  std::mutex mutex;
  struct WatcherEntry {
    AdvertisementHandler handler;
    WatcherStatus status = WatcherStatus::Created;
  };
  std::map<uint64_t, WatcherEntry> watchers;
  uint64_t nextId = 1;
  // Users of the running discovery, watchers and address lookups alike. BlueZ is told to stop when
  // it falls to zero; 0 also marks adapterPath as out of date.
  int discoveryCount = 0;
  std::string adapterPath;     // of the running discovery
  std::string runningPattern;  // the address the running discovery looks for; empty: everything
  // Keyed by D-Bus object path. It gathers what successive signals told, because each signal
  // carries only the properties that changed.
  std::map<std::string, Heard> devices;
  std::condition_variable deviceAdded;  // with mutex: a device object appeared

  explicit Impl(Options o) : options(o) {}

  ~Impl() {
    // The order matters: signals are unsubscribed first, then the loop is ended and its thread
    // joined, and only then are the loop, the connection and the context released, which the
    // thread uses until it ends.
    if (conn) {
      for (guint id : signalIds) g_dbus_connection_signal_unsubscribe(conn, id);
    }
    if (loop) {
      // Quit from inside the loop: a quit made before the thread has begun
      // to run the loop would be lost, and the join would wait for ever.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
          },
          loop, nullptr);
      g_source_attach(quit, ctx);
      g_source_unref(quit);
      if (thread.joinable()) thread.join();
      g_main_loop_unref(loop);
    }
    if (conn) {
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      g_object_unref(conn);
    }
    if (ctx) g_main_context_unref(ctx);
  }

  // Does not throw when the system bus cannot be reached. conn then stays null, the dispatch
  // thread runs all the same, and a later Call reports kErrNoService.
  void Open() {
    ctx = g_main_context_new();
    loop = g_main_loop_new(ctx, FALSE);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (address) {
      // A connection of its own, not the one g_bus_get_sync shares across the process, so the
      // destructor can close it without cutting off other users of the bus.
      conn = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      g_free(address);
    }
    if (error) g_error_free(error);
    if (conn) {
      // Losing the bus must not end the process; calls made after that fail with an error instead.
      g_dbus_connection_set_exit_on_close(conn, FALSE);
      // GDBus delivers a signal in the context that was the thread default when it was subscribed.
      // Subscribed outside WithContext, these callbacks would not run on the dispatch thread.
      WithContext([&] {
        signalIds.push_back(g_dbus_connection_signal_subscribe(
            conn, kBluez, kObjectManagerIface, "InterfacesAdded", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::OnInterfacesAdded, this, nullptr));
        signalIds.push_back(g_dbus_connection_signal_subscribe(
            conn, kBluez, kObjectManagerIface, "InterfacesRemoved", nullptr, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::OnInterfacesRemoved, this, nullptr));
        signalIds.push_back(g_dbus_connection_signal_subscribe(
            conn, kBluez, kPropsIface, "PropertiesChanged", nullptr, kDeviceIface, G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::OnDeviceChanged, this, nullptr));
        signalIds.push_back(g_dbus_connection_signal_subscribe(
            conn, kBluez, kPropsIface, "PropertiesChanged", nullptr, kAdapterIface, G_DBUS_SIGNAL_FLAGS_NONE,
            &Impl::OnAdapterChanged, this, nullptr));
      });
    }
    std::promise<void> started;
    auto ready = started.get_future();
    thread = std::thread([this, &started] {
      g_main_context_push_thread_default(ctx);
      // Written before the promise is fulfilled, and Open waits for that, so OnDispatch and
      // WaitDispatchIdle can read it later without a lock.
      dispatchId = std::this_thread::get_id();
      started.set_value();
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(ctx);
    });
    ready.wait();
  }

  // Runs fn with this radio's context as the thread default, so that the
  // signal subscriptions it makes are dispatched on the dispatch thread.
  // Only before the dispatch thread runs the context.
  template <typename Fn>
  void WithContext(Fn fn) {
    g_main_context_push_thread_default(ctx);
    fn();
    g_main_context_pop_thread_default(ctx);
  }

  // Runs fn on the dispatch thread (where the context is the thread
  // default) and waits for it.
  void OnDispatch(std::function<void()> fn) {
    // Waiting here on the dispatch thread would block the very loop that has to run the job.
    if (std::this_thread::get_id() == dispatchId) {
      fn();
      return;
    }
    struct Job {
      std::function<void()> fn;
      std::promise<void> done;
    };
    // The job lives on the heap and is deleted on the dispatch thread. The future keeps the shared
    // state alive, so the wait below stays valid even when the job is gone before it begins.
    auto* job = new Job{std::move(fn), {}};
    auto finished = job->done.get_future();
    g_main_context_invoke(
        ctx,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->fn();
          j->done.set_value();
          delete j;
          return G_SOURCE_REMOVE;
        },
        job);
    finished.wait();
  }

  // Returns once the callback that was running has ended, simply by taking and releasing the lock
  // callbacks hold. The caller must not hold mutex or another lock a handler may want. On the
  // dispatch thread it returns at once, so a handler may end its own subscription or watcher.
  void WaitDispatchIdle() {
    if (std::this_thread::get_id() == dispatchId) return;
    std::lock_guard wait(dispatchMutex);
  }

  // Takes over the error. The code and the message are drawn from it before it is freed.
  [[noreturn]] void Throw(GError* error, const std::string& what) {
    const uint32_t code = CodeOf(error);
    std::string message = what + ": " + (error->message ? error->message : "");
    g_error_free(error);
    throw Error(code, message);
  }

  // Makes one blocking call to BlueZ and turns a failure into an Error with a code from CodeOf.
  // With a replyType, GDBus rejects a reply of another shape, so callers can unpack it without
  // checking. A floating params is used up on either path.
  VariantRef Call(const std::string& path, const char* iface, const char* method, GVariant* params,
                  const GVariantType* replyType, int timeoutMs) {
    if (!conn) {
      // Without a call nobody takes the floating parameters, so they are sunk into an ordinary
      // reference and dropped here.
      if (params) g_variant_unref(g_variant_ref_sink(params));
      throw Error(kErrNoService, "no connection to the system bus");
    }
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(conn, kBluez, path.c_str(), iface, method, params, replyType,
                                    G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &error);
    if (!reply) Throw(error, std::string(iface) + "." + method);
    return VariantRef(reply);
  }

  VariantRef GetProperty(const std::string& path, const char* iface, const char* name) {
    VariantRef reply = Call(path, kPropsIface, "Get", g_variant_new("(ss)", iface, name),
                            G_VARIANT_TYPE("(v)"), options.callTimeoutMs);
    GVariant* value = nullptr;
    // The reply wraps the value in a variant. The unpacked value is a reference of its own and
    // outlives the reply.
    g_variant_get(reply.v, "(v)", &value);
    return VariantRef(value);
  }

  // A property of another type reads as false, but a failed call throws, so callers can tell "not
  // connected" from "could not ask".
  bool GetBool(const std::string& path, const char* iface, const char* name) {
    VariantRef value = GetProperty(path, iface, name);
    return g_variant_is_of_type(value.v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.v);
  }

  VariantRef ManagedObjects() {
    return Call("/", kObjectManagerIface, "GetManagedObjects", nullptr, G_VARIANT_TYPE("(a{oa{sa{sv}}})"),
                options.callTimeoutMs);
  }

  // Calls fn(path, interface, properties) for every interface of every object.
  template <typename Fn>
  static void ForEachObject(GVariant* objects, Fn fn) {
    // The reply is a tuple with the dictionary as its single member.
    GVariant* dict = g_variant_get_child_value(objects, 0);
    GVariantIter objectIter;
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    g_variant_iter_init(&objectIter, dict);
    while (g_variant_iter_next(&objectIter, "{&o@a{sa{sv}}}", &path, &ifaces)) {
      GVariantIter ifaceIter;
      const gchar* iface = nullptr;
      GVariant* props = nullptr;
      g_variant_iter_init(&ifaceIter, ifaces);
      while (g_variant_iter_next(&ifaceIter, "{&s@a{sv}}", &iface, &props)) {
        // The properties are only lent to fn and released right after it returns; fn must copy
        // what it wants to keep.
        fn(std::string(path), std::string(iface), props);
        g_variant_unref(props);
      }
      g_variant_unref(ifaces);
    }
    g_variant_unref(dict);
  }

  // A missing property or one of another type gives an empty string. Object paths are accepted
  // too, because the Service and Device properties that link GATT objects to their parents are of
  // that type.
  static std::string StringProp(GVariant* props, const char* key) {
    GVariant* v = g_variant_lookup_value(props, key, nullptr);
    std::string out;
    if (v && (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)))
      out = g_variant_get_string(v, nullptr);
    if (v) g_variant_unref(v);
    return out;
  }

  static bool BoolProp(GVariant* props, const char* key) {
    GVariant* v = g_variant_lookup_value(props, key, G_VARIANT_TYPE_BOOLEAN);
    const bool out = v && g_variant_get_boolean(v);
    if (v) g_variant_unref(v);
    return out;
  }

  // The adapter the settings name (its name, hci0, or its address), else
  // the first powered one in path order; throws kErrNoAdapter when there is
  // none (or not the one named), kErrAdapterOff when it is off. Also learns
  // the devices BlueZ already knows (without announcing them).
  std::string PoweredAdapter(bool seedDevices) {
    const std::string wanted =
        options.adapter ? *options.adapter : platform::ReadUsbIds(platform::UsbIdsPath()).bluetoothAdapter;
    VariantRef objects = ManagedObjects();
    struct Adapter {
      std::string path, address;
      bool powered;
    };
    std::vector<Adapter> adapters;
    std::map<std::string, Heard> seen;
    ForEachObject(objects.v, [&](const std::string& path, const std::string& iface, GVariant* props) {
      if (iface == kAdapterIface) {
        adapters.push_back({path, StringProp(props, "Address"), BoolProp(props, "Powered")});
      } else if (iface == kDeviceIface && seedDevices) {
        Heard h;
        ApplyDeviceProps(props, h);
        if (h.address == 0) h.address = AddressOfPath(path).value_or(0);
        seen[path] = std::move(h);
      }
    });
    // Paths compare as text, so hci10 comes before hci2. With hci0 off and hci1 on, and no adapter
    // named, the loop below skips hci0 and takes hci1.
    std::sort(adapters.begin(), adapters.end(),
              [](const Adapter& a, const Adapter& b) { return a.path < b.path; });
    std::string adapter;
    if (wanted.empty()) {
      for (const Adapter& a : adapters)
        if (a.powered && adapter.empty()) adapter = a.path;
      if (adapter.empty())
        throw Error(adapters.empty() ? kErrNoAdapter : kErrAdapterOff,
                    adapters.empty() ? "no Bluetooth adapter" : "the Bluetooth adapter is off");
    } else {
      const auto it = std::find_if(adapters.begin(), adapters.end(), [&](const Adapter& a) {
        // The part after the last slash is the short name: /org/bluez/hci1 is found by "hci1" as
        // well as by "HCI1".
        return EqualsIgnoringCase(a.path.substr(a.path.rfind('/') + 1), wanted) ||
               EqualsIgnoringCase(a.address, wanted);
      });
      if (it == adapters.end())
        throw Error(kErrNoAdapter,
                    "the Bluetooth adapter " + wanted + " that usb-ids.ini names is not there");
      if (!it->powered) throw Error(kErrAdapterOff, "the Bluetooth adapter " + wanted + " is off");
      adapter = it->path;
    }
    if (seedDevices) {
      std::lock_guard lock(mutex);
      // emplace leaves an existing record alone, because signals may have brought newer values
      // while the object tree was being read.
      for (auto& [path, h] : seen) devices.emplace(path, std::move(h));
    }
    return adapter;
  }

  // Whether BlueZ holds a device object at the path; throws what another
  // try cannot mend.
  bool Known(const std::string& path) {
    // Reads a property merely to see whether the object answers. A failure that is not fatal, a
    // timeout included, counts as not known and sends FromAddress on to Rediscover.
    try {
      GetProperty(path, kDeviceIface, "Address");
      return true;
    } catch (const Error& e) {
      if (IsFatal(e.code)) throw;
      return false;
    }
  }

  // Looks for a device BlueZ has forgotten (it drops what it heard some
  // time after a discovery ends): a discovery for its address alone, unless
  // a discovery of ours runs anyway, until the device object is back or the
  // connect deadline has passed.
  bool Rediscover(const std::string& adapter, const std::string& path, uint64_t address) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(options.connectTimeoutMs);
    bool running = false;
    {
      std::lock_guard lock(mutex);
      // A discovery already running on this adapter is used as it is and not counted here, so this
      // function must not stop it either.
      running = discoveryCount > 0 && adapterPath == adapter;
    }
    bool started = false;
    if (!running) {
      StartDiscovery(adapter, FormatAddress(address));
      started = true;
    }
    // Gives back this function's share of the discovery on each way out, also when Known throws a
    // fatal error.
    struct StopOnExit {
      Impl& impl;
      bool started;
      ~StopOnExit() {
        if (started) impl.StopDiscovery();
      }
    } stop{*this, started};
    for (;;) {
      // Asked before the deadline is tested, so there is at least one look, and asked without the
      // lock because it waits on the bus.
      if (Known(path)) return true;
      std::unique_lock lock(mutex);
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The notification can come between the look above and this wait and be missed, and a device
      // may answer without one. Waking after at most 200 ms bounds that delay; near the deadline
      // the wait is cut shorter.
      deviceAdded.wait_until(
          lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
    }
  }

  // Runs on the dispatch thread with dispatchMutex held. The handlers are copied under mutex and
  // called after it is released, so a handler may itself start or stop a watcher or ask its
  // status.
  void Announce(const Heard& h) {
    if (!h.rssi || h.address == 0) return;
    Advertisement adv;
    adv.address = h.address;
    adv.rssi = *h.rssi;
    adv.timestamp = NowTicks();
    adv.localName = h.name;
    adv.manufacturerData = h.manufacturer;
    std::vector<AdvertisementHandler> handlers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, w] : watchers)
        if (w.status == WatcherStatus::Started) handlers.push_back(w.handler);
    }
    for (const auto& handler : handlers) {
      try {
        handler(adv);
      } catch (...) {
        // A failing handler ends its own call only.
      }
    }
  }

  // Called when the adapter of the discovery is gone or switched off. Clearing the count makes the
  // next start ask BlueZ again instead of joining a discovery that no longer exists, and a later
  // Stop of an aborted watcher does nothing.
  void AbortWatchers() {
    std::lock_guard lock(mutex);
    for (auto& [id, w] : watchers)
      if (w.status == WatcherStatus::Started) w.status = WatcherStatus::Aborted;
    discoveryCount = 0;
    adapterPath.clear();
    runningPattern.clear();
  }

  static void OnInterfacesAdded(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard busy(self->dispatchMutex);
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    g_variant_get(params, "(&o@a{sa{sv}})", &path, &ifaces);
    GVariant* props = g_variant_lookup_value(ifaces, kDeviceIface, G_VARIANT_TYPE("a{sv}"));
    if (props) {
      Heard snapshot;
      {
        std::lock_guard lock(self->mutex);
        Heard& h = self->devices[path];
        ApplyDeviceProps(props, h);
        if (h.address == 0) h.address = AddressOfPath(path).value_or(0);
        // A copy is announced, because the record may change or be erased once the lock is
        // released.
        snapshot = h;
      }
      // The record is in place before Rediscover is woken, which then checks the device by asking
      // BlueZ itself.
      self->deviceAdded.notify_all();
      self->Announce(snapshot);
      g_variant_unref(props);
    }
    g_variant_unref(ifaces);
  }

  static void OnInterfacesRemoved(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard busy(self->dispatchMutex);
    const gchar* path = nullptr;
    GVariant* ifaces = nullptr;
    g_variant_get(params, "(&o@as)", &path, &ifaces);
    bool adapterGone = false;
    {
      std::lock_guard lock(self->mutex);
      self->devices.erase(path);
      // An empty adapterPath means no discovery has set one, so the removal of an adapter concerns
      // no watcher then.
      adapterGone = !self->adapterPath.empty() && self->adapterPath == path;
    }
    g_variant_unref(ifaces);
    if (adapterGone) self->AbortWatchers();
  }

  static void OnDeviceChanged(GDBusConnection*, const gchar*, const gchar* objectPath, const gchar*,
                              const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard busy(self->dispatchMutex);
    // PropertiesChanged carries the interface name, the changed values and the names of
    // invalidated ones; index 1 is the dictionary of changed values.
    GVariant* changed = g_variant_get_child_value(params, 1);
    Heard snapshot;
    bool advertised = false;
    {
      std::lock_guard lock(self->mutex);
      // Creates the record when the path is new. Such a signal seldom carries the address, so it
      // is taken from the path first.
      Heard& h = self->devices[objectPath];
      if (h.address == 0) h.address = AddressOfPath(objectPath).value_or(0);
      advertised = ApplyDeviceProps(changed, h);
      snapshot = h;
    }
    g_variant_unref(changed);
    if (advertised) self->Announce(snapshot);
  }

  static void OnAdapterChanged(GDBusConnection*, const gchar*, const gchar* objectPath, const gchar*,
                               const gchar*, GVariant* params, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard busy(self->dispatchMutex);
    GVariant* changed = g_variant_get_child_value(params, 1);
    GVariant* powered = g_variant_lookup_value(changed, "Powered", G_VARIANT_TYPE_BOOLEAN);
    bool ours = false;
    {
      std::lock_guard lock(self->mutex);
      ours = self->adapterPath == objectPath;
    }
    // Only a change to off on the adapter in use ends the watchers. A signal without Powered, for
    // instance one about Discovering, changes nothing.
    if (powered && !g_variant_get_boolean(powered) && ours) self->AbortWatchers();
    if (powered) g_variant_unref(powered);
    g_variant_unref(changed);
  }

  // Starts (or joins) a discovery on the adapter: LE devices with every
  // advertisement reported, or, with a pattern, the device of that address.
  // A running discovery serves a new user when it looks for everything or
  // for the same address; otherwise its filter widens to everything.
  void StartDiscovery(const std::string& adapter, const std::string& pattern = {}) {
    bool joining = false;
    {
      std::lock_guard lock(mutex);
      // While a discovery looks for address A, a second user for A only raises the count from 1 to
      // 2. A user for address B, or for everything, goes on below with an empty pattern: the
      // filter is replaced and the count becomes 2 all the same.
      joining = discoveryCount > 0 && adapterPath == adapter;
      if (joining && (runningPattern.empty() || runningPattern == pattern)) {
        ++discoveryCount;
        return;
      }
    }
    const std::string wanted = joining ? std::string() : pattern;
    GVariantBuilder filter;
    g_variant_builder_init(&filter, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&filter, "{sv}", "Transport", g_variant_new_string("le"));
    if (wanted.empty()) {
      // Without DuplicateData BlueZ may hold back repeated advertisements with unchanged data, and
      // watchers would miss them.
      g_variant_builder_add(&filter, "{sv}", "DuplicateData", g_variant_new_boolean(TRUE));
    } else {
      g_variant_builder_add(&filter, "{sv}", "Pattern", g_variant_new_string(wanted.c_str()));
    }
    Call(adapter, kAdapterIface, "SetDiscoveryFilter", g_variant_new("(a{sv})", &filter), nullptr,
         options.callTimeoutMs);
    try {
      Call(adapter, kAdapterIface, "StartDiscovery", nullptr, nullptr, options.callTimeoutMs);
    } catch (const Error& e) {
      // This client's discovery already runs: the new filter applies to it.
      if (e.code != kErrInProgress) throw;
    }
    std::lock_guard lock(mutex);
    // The count is looked at again, because the lock was free during the calls and the discovery
    // may have ended meanwhile. In that case this user is the first, and the count starts at 1.
    discoveryCount = discoveryCount > 0 && adapterPath == adapter ? discoveryCount + 1 : 1;
    adapterPath = adapter;
    runningPattern = wanted;
  }

  void StopDiscovery() {
    std::string adapter;
    {
      std::lock_guard lock(mutex);
      // The count is already zero after AbortWatchers, so a user that stops late neither drives it
      // below zero nor calls BlueZ.
      if (discoveryCount == 0) return;
      if (--discoveryCount > 0) return;
      adapter = adapterPath;
      runningPattern.clear();
    }
    try {
      Call(adapter, kAdapterIface, "StopDiscovery", nullptr, nullptr, options.callTimeoutMs);
    } catch (const Error&) {
      // The adapter went away or discovery already ended: nothing to stop.
    }
  }
};

namespace {

using Impl = BluezRadio::Impl;
using ImplRef = std::shared_ptr<Impl>;

// A handle on one entry of the radio's watcher table, found by its id. The entry holds the handler
// and the status, so signal callbacks reach them without knowing this object.
class BluezWatcher final : public Watcher {
 public:
  BluezWatcher(ImplRef impl, uint64_t id) : impl_(std::move(impl)), id_(id) {}
  ~BluezWatcher() override {
    // Stop comes before the erase: it looks the entry up with operator[], which would create an
    // empty one if it were already gone.
    Stop();
    std::lock_guard lock(impl_->mutex);
    impl_->watchers.erase(id_);
  }

  WatcherStatus Status() override {
    std::lock_guard lock(impl_->mutex);
    return impl_->watchers[id_].status;
  }

  void Start() override {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->watchers[id_].status == WatcherStatus::Started) return;
    }
    // Started before the discovery begins: what BlueZ reports as it starts
    // reaches this watcher.
    {
      std::lock_guard lock(impl_->mutex);
      impl_->watchers[id_].status = WatcherStatus::Started;
    }
    try {
      // Seeds the device table first, so that a later signal with only an RSSI is announced
      // together with the name and data BlueZ already had.
      impl_->StartDiscovery(impl_->PoweredAdapter(true));
    } catch (...) {
      std::lock_guard lock(impl_->mutex);
      // A start that threw has added no user to the discovery, so the status goes back without a
      // call to StopDiscovery.
      impl_->watchers[id_].status = WatcherStatus::Created;
      throw;
    }
  }

  void Stop() override {
    {
      std::lock_guard lock(impl_->mutex);
      auto& w = impl_->watchers[id_];
      if (w.status != WatcherStatus::Started) return;
      // From here on Announce no longer picks this watcher, and a second Stop returns at once, so
      // the discovery is given back just once.
      w.status = WatcherStatus::Stopping;
    }
    impl_->StopDiscovery();
    // Announce may have copied the handler before the status changed. After this wait no such call
    // is still running, so the caller can destroy what the handler uses, unless Stop was called
    // from the dispatch thread itself.
    impl_->WaitDispatchIdle();
    std::lock_guard lock(impl_->mutex);
    impl_->watchers[id_].status = WatcherStatus::Stopped;
  }

 private:
  ImplRef impl_;
  uint64_t id_;
};

// What the handles of one device share: the characteristics notifying and
// the value subscriptions, ended together when the device is closed.
struct LinkState {
  std::mutex mutex;
  std::set<std::string> notifying;
  std::map<uint64_t, std::pair<guint, std::shared_ptr<Subscription>>> subscriptions;
  uint64_t nextToken = 1;
};

class BluezCharacteristic final : public GattCharacteristic {
 public:
  BluezCharacteristic(ImplRef impl, std::shared_ptr<LinkState> link, std::string path, Uuid uuid)
      : impl_(std::move(impl)), link_(std::move(link)), path_(std::move(path)), uuid_(uuid) {}

  Uuid GetUuid() const override { return uuid_; }

  // Turns notifications on at BlueZ; receiving the values takes Subscribe as well. The path is
  // noted only after success, so Close stops only what was really on, and noting it twice has no
  // effect in a set.
  void EnableNotify() override {
    try {
      impl_->Call(path_, kCharIface, "StartNotify", nullptr, nullptr, impl_->options.callTimeoutMs);
    } catch (const Error& e) {
      // Notifications already on (for this client) serve as well.
      if (e.code != kErrInProgress) throw;
    }
    std::lock_guard lock(link_->mutex);
    link_->notifying.insert(path_);
  }

  void Write(const Bytes& value, WriteOption option) override {
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    // A "request" is answered by the device, so the call returns after its answer; a "command" is
    // sent without one, and success does not tell that it arrived.
    g_variant_builder_add(&opts, "{sv}", "type",
                          g_variant_new_string(option == WriteOption::WithResponse ? "request" : "command"));
    impl_->Call(path_, kCharIface, "WriteValue", g_variant_new("(@aya{sv})", ByteArray(value), &opts),
                nullptr, impl_->options.callTimeoutMs);
  }

  uint64_t Subscribe(ValueHandler handler) override {
    if (!impl_->conn) throw Error(kErrNoAdapter, "no connection to the system bus");
    auto sub = std::make_shared<Subscription>();
    sub->handler = std::move(handler);
    sub->dispatchMutex = &impl_->dispatchMutex;
    // GDBus takes a plain pointer, so it gets a shared pointer of its own on the heap. The free
    // function below deletes it when GDBus is done with the subscription.
    auto* held = new std::shared_ptr<Subscription>(sub);
    guint id = 0;
    // Subscribed from the dispatch thread, whose default context is the one the loop runs; from
    // the caller's thread the signals would go to that thread's context.
    impl_->OnDispatch([&] {
      id = g_dbus_connection_signal_subscribe(
          impl_->conn, kBluez, kPropsIface, "PropertiesChanged", path_.c_str(), kCharIface,
          G_DBUS_SIGNAL_FLAGS_NONE, &BluezCharacteristic::OnChanged, held,
          [](gpointer p) { delete static_cast<std::shared_ptr<Subscription>*>(p); });
    });
    std::lock_guard lock(link_->mutex);
    const uint64_t token = link_->nextToken++;
    link_->subscriptions[token] = {id, sub};
    return token;
  }

  // An unknown or already ended token is ignored. On return to a thread other than the dispatch
  // thread the handler has finished and will not be called again.
  void Unsubscribe(uint64_t token) override {
    std::pair<guint, std::shared_ptr<Subscription>> entry{0, nullptr};
    {
      std::lock_guard lock(link_->mutex);
      auto it = link_->subscriptions.find(token);
      if (it == link_->subscriptions.end()) return;
      entry = it->second;
      link_->subscriptions.erase(it);
    }
    entry.second->revoked = true;
    if (impl_->conn) g_dbus_connection_signal_unsubscribe(impl_->conn, entry.first);
    impl_->WaitDispatchIdle();
  }

  static void OnChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto& sub = *static_cast<std::shared_ptr<Subscription>*>(data);
    std::lock_guard busy(*sub->dispatchMutex);
    // Tested after the lock is taken: tested earlier, the subscription could be revoked between
    // the test and the call of the handler.
    if (sub->revoked) return;
    GVariant* changed = g_variant_get_child_value(params, 1);
    GVariant* value = g_variant_lookup_value(changed, "Value", G_VARIANT_TYPE_BYTESTRING);
    g_variant_unref(changed);
    // Other properties of the characteristic, such as Notifying, change through the same signal
    // and bring no value.
    if (!value) return;
    const Bytes bytes = BytesOf(value);
    g_variant_unref(value);
    try {
      sub->handler(bytes);
    } catch (...) {
    }
  }

 private:
  ImplRef impl_;
  std::shared_ptr<LinkState> link_;
  std::string path_;
  Uuid uuid_;
};

class BluezService final : public GattService {
 public:
  BluezService(ImplRef impl, std::shared_ptr<LinkState> link, std::string path)
      : impl_(std::move(impl)), link_(std::move(link)), path_(std::move(path)) {}

  // Reads the object tree and keeps the characteristics whose Service property names this service,
  // so equal UUIDs under other services do not get in. Sorting by path gives the same order on
  // each call; none found gives an empty list.
  std::vector<std::shared_ptr<GattCharacteristic>> GetCharacteristics(const Uuid& uuid) override {
    VariantRef objects = impl_->ManagedObjects();
    std::vector<std::pair<std::string, Uuid>> found;
    const std::string wanted = uuid.ToString();
    Impl::ForEachObject(objects.v, [&](const std::string& path, const std::string& iface, GVariant* props) {
      if (iface != kCharIface || Impl::StringProp(props, "Service") != path_) return;
      if (EqualsIgnoringCase(Impl::StringProp(props, "UUID"), wanted)) found.emplace_back(path, uuid);
    });
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::shared_ptr<GattCharacteristic>> out;
    for (auto& [path, id] : found)
      out.push_back(std::make_shared<BluezCharacteristic>(impl_, link_, path, id));
    return out;
  }

  // Nothing to release here: notifications and subscriptions are kept in the link state and ended
  // by the device.
  void Close() override {}

 private:
  ImplRef impl_;
  std::shared_ptr<LinkState> link_;
  std::string path_;
};

class BluezDevice final : public Device {
 public:
  BluezDevice(ImplRef impl, std::string path)
      : impl_(std::move(impl)), path_(std::move(path)), link_(std::make_shared<LinkState>()) {}
  // Ends the value handlers but does not disconnect; only Close does that.
  ~BluezDevice() override { EndSubscriptions(); }

  // Connects if need be, waits until BlueZ has resolved the services, then picks those of this
  // device with the given UUID. A device that lacks the service gives Success with an empty list,
  // which differs from Unreachable.
  ServicesResult GetGattServices(const Uuid& uuid) override {
    ServicesResult result;
    const auto& o = impl_->options;
    // A failure another try may mend leaves the device unreachable, with
    // what the platform told; the others leave as errors.
    auto unreachable = [&result](const Error& e) {
      // Thrown from the inner catch, a fatal error reaches the outer one, which passes it here
      // again and so on to the caller.
      if (IsFatal(e.code)) throw e;
      result.services.clear();
      result.status = GattStatus::Unreachable;
      // Only a timeout or an operation in progress is passed on as the cause; others, such as
      // kErrClosed, become 0.
      result.cause = e.code == kErrTimeout || e.code == kErrInProgress ? e.code : 0;
      return result;
    };
    try {
      if (!impl_->GetBool(path_, kDeviceIface, "Connected")) {
        try {
          impl_->Call(path_, kDeviceIface, "Connect", nullptr, nullptr, o.connectTimeoutMs);
        } catch (const Error& e) {
          // CodeOf has no code of its own for this answer, so it is known by the error name within
          // the message. The link is up then, and the work goes on.
          if (std::string(e.what()).find("AlreadyConnected") == std::string::npos) {
            // Give up the attempt BlueZ may still be making.
            if (e.code == kErrTimeout) CancelConnect();
            return unreachable(e);
          }
        }
      }
      // The time for the services starts after the connect has ended, so the whole call may take
      // connectTimeoutMs plus servicesTimeoutMs and the final read of the object tree.
      const int64_t deadline = platform::ClockMillis() + o.servicesTimeoutMs;
      // Until this property is true the object tree may hold only part of the services, and a
      // search would wrongly find none.
      while (!impl_->GetBool(path_, kDeviceIface, "ServicesResolved")) {
        if (platform::ClockMillis() >= deadline) {
          CancelConnect();
          return unreachable(Error(kErrTimeout, "the services were not resolved in time"));
        }
        platform::Wait(20);
      }
      VariantRef objects = impl_->ManagedObjects();
      const std::string wanted = uuid.ToString();
      std::vector<std::string> paths;
      Impl::ForEachObject(objects.v, [&](const std::string& path, const std::string& iface, GVariant* props) {
        if (iface != kServiceIface || Impl::StringProp(props, "Device") != path_) return;
        if (EqualsIgnoringCase(Impl::StringProp(props, "UUID"), wanted)) paths.push_back(path);
      });
      std::sort(paths.begin(), paths.end());
      for (const auto& p : paths) result.services.push_back(std::make_shared<BluezService>(impl_, link_, p));
      result.status = GattStatus::Success;
    } catch (const Error& e) {
      return unreachable(e);
    }
    return result;
  }

  int32_t ConnectionStatus() override {
    try {
      return impl_->GetBool(path_, kDeviceIface, "Connected") ? 1 : 0;
    } catch (const Error&) {
      return 0;  // gone from BlueZ
    }
  }

  // Notifications are stopped while the link is still up, then the handlers are ended, and the
  // link goes last. The failure of one step does not keep the next from running.
  void Close() override {
    std::set<std::string> notifying;
    {
      std::lock_guard lock(link_->mutex);
      // Taking the set out under the lock leaves the bus calls free of it, and a second Close
      // finds nothing left to stop.
      notifying.swap(link_->notifying);
    }
    for (const auto& path : notifying) {
      try {
        impl_->Call(path, kCharIface, "StopNotify", nullptr, nullptr, impl_->options.callTimeoutMs);
      } catch (const Error&) {
      }
    }
    EndSubscriptions();
    try {
      impl_->Call(path_, kDeviceIface, "Disconnect", nullptr, nullptr, impl_->options.callTimeoutMs);
    } catch (const Error&) {
      // Not connected, or gone: the link is down either way.
    }
  }

 private:
  // BlueZ takes Disconnect as the end of a pending Connect too. Its own failure is dropped,
  // because the caller already reports why it gave up.
  void CancelConnect() {
    try {
      impl_->Call(path_, kDeviceIface, "Disconnect", nullptr, nullptr, impl_->options.callTimeoutMs);
    } catch (const Error&) {
    }
  }

  void EndSubscriptions() {
    std::map<uint64_t, std::pair<guint, std::shared_ptr<Subscription>>> subs;
    {
      std::lock_guard lock(link_->mutex);
      subs.swap(link_->subscriptions);
    }
    for (auto& [token, entry] : subs) {
      // All handlers are revoked before the single wait at the end, which therefore serves for the
      // whole set.
      entry.second->revoked = true;
      if (impl_->conn) g_dbus_connection_signal_unsubscribe(impl_->conn, entry.first);
    }
    if (!subs.empty()) impl_->WaitDispatchIdle();
  }

  ImplRef impl_;
  std::string path_;
  std::shared_ptr<LinkState> link_;
};

}  // namespace

BluezRadio::BluezRadio(Options options) : impl_(std::make_shared<Impl>(options)) {
  impl_->Open();
}

BluezRadio::BluezRadio() : BluezRadio(Options{}) {}

// Watchers and devices hold the state too, so they keep working after the radio is gone, and the
// dispatch thread ends with the last of them.
BluezRadio::~BluezRadio() = default;

BluezRadio& BluezRadio::Instance() {
  // Never destroyed: links may still close from static destructors.
  static BluezRadio* radio = new BluezRadio();
  return *radio;
}

std::unique_ptr<Watcher> BluezRadio::CreateWatcher(AdvertisementHandler handler) {
  std::lock_guard lock(impl_->mutex);
  const uint64_t id = impl_->nextId++;
  // Creates the entry with status Created; no handler is called before Start. Ids are not reused,
  // so a new watcher cannot meet the entry of an old one.
  impl_->watchers[id].handler = std::move(handler);
  return std::make_unique<BluezWatcher>(impl_, id);
}

// Finds the device object but does not connect. It returns null when the device is not heard
// before the connect deadline, and throws when there is no usable adapter.
std::shared_ptr<Device> BluezRadio::FromAddress(uint64_t address) {
  const std::string adapter = impl_->PoweredAdapter(false);
  std::string path = FormatAddress(address);
  std::replace(path.begin(), path.end(), ':', '_');
  // For hci0 and AA:BB:CC:DD:EE:FF this gives /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF, the reverse
  // of AddressOfPath.
  path = adapter + "/dev_" + path;
  if (!impl_->Known(path) && !impl_->Rediscover(adapter, path, address)) return nullptr;
  return std::make_shared<BluezDevice>(impl_, path);
}

}  // namespace quorvel::ble
