#include "app/SingleInstance.h"

#include "platform/Folders.h"
#include "platform/NamedLock.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstring>

namespace quorvel::shell {

namespace {
constexpr char kRequest[] = "present\n";
constexpr char kReply[] = "ok\n";

// Sends the request and waits for the answer; true when the first instance answered.
bool AskFirstInstance(const std::string& path, int timeoutMs) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::write(fd, kRequest, sizeof kRequest - 1) == static_cast<ssize_t>(sizeof kRequest - 1);
  if (ok) {
    pollfd p{fd, POLLIN, 0};
    char buf[8] = {};
    ok = ::poll(&p, 1, timeoutMs) == 1 && ::read(fd, buf, sizeof buf - 1) >= 2 &&
         std::strncmp(buf, "ok", 2) == 0;
  }
  ::close(fd);
  return ok;
}
}  // namespace

struct SingleInstance::Listener {
  GSocketService* service = nullptr;
  std::function<void()> present;

  static gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<Listener*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    g_socket_set_timeout(socket, 1);
    char buf[16] = {};
    gssize n = g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(connection)), buf, sizeof buf - 1,
                                   nullptr, nullptr);
    if (n > 0 && std::strncmp(buf, kRequest, sizeof kRequest - 1) == 0) {
      if (self->present) self->present();
      g_output_stream_write(g_io_stream_get_output_stream(G_IO_STREAM(connection)), kReply, sizeof kReply - 1,
                            nullptr, nullptr);
    }
    return TRUE;
  }
};

SingleInstance::SingleInstance(std::string title, std::string runtimeFolder)
    : title_(std::move(title)), folder_(std::move(runtimeFolder)) {
  if (folder_.empty()) folder_ = quorvel::platform::RuntimeFolder();
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, title_.c_str(), -1);
  socketPath_ = folder_ + "/instance-" + std::string(hash).substr(0, 32) + ".sock";
  g_free(hash);
}

SingleInstance::~SingleInstance() {
  if (listener_ && listener_->service) {
    g_socket_service_stop(listener_->service);
    g_socket_listener_close(G_SOCKET_LISTENER(listener_->service));
    g_object_unref(listener_->service);
    ::unlink(socketPath_.c_str());
  }
}

SingleInstance::Result SingleInstance::Check() {
  if (folder_.empty()) return Result::Continue;  // no private folder: cannot check
  lock_ = quorvel::platform::AcquireSingleInstance(title_, folder_);
  if (lock_) return Result::First;
  return AskFirstInstance(socketPath_, answerTimeoutMs_) ? Result::HandedOver : Result::Continue;
}

void SingleInstance::Listen(std::function<void()> present) {
  if (!lock_) return;  // only the lock holder answers
  listener_ = std::make_unique<Listener>();
  listener_->present = std::move(present);
  ::unlink(socketPath_.c_str());  // a stale socket of a dead holder
  listener_->service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(socketPath_.c_str());
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(listener_->service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error)) {
    g_printerr("single instance: cannot listen on %s: %s\n", socketPath_.c_str(), error->message);
    g_clear_error(&error);
  }
  g_object_unref(address);
  g_signal_connect(listener_->service, "incoming", G_CALLBACK(&Listener::OnIncoming), listener_.get());
  g_socket_service_start(listener_->service);
}

}  // namespace quorvel::shell
