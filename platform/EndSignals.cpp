/*
 * Turns SIGTERM, SIGINT and SIGHUP into GLib main-loop sources, one for each signal that was not
 * ignored at construction. A heap-allocated Arrival carries the watch and the signal number to the
 * callback, and GLib deletes it together with its source. The callback reaches the watch through a
 * raw pointer, so the destructor must remove the sources.
 */
#include "platform/EndSignals.h"

#include <glib-unix.h>
#include <glib.h>
#include <signal.h>

#include <iterator>

namespace quorvel::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct Arrival {
  EndSignalWatch* watch;
  int signal;
};

bool Ignored(int signal) {
  struct sigaction current {};
  return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

EndSignalWatch::EndSignalWatch(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  static_assert(std::size(kSignals) == sizeof sources_ / sizeof sources_[0]);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    // The slot stays 0, which is never a GLib source id, so the destructor passes over it.
    if (Ignored(kSignals[i])) continue;
    sources_[i] = g_unix_signal_add_full(
        G_PRIORITY_DEFAULT, kSignals[i],
        [](gpointer data) -> gboolean {
          const auto* arrival = static_cast<const Arrival*>(data);
          arrival->watch->onSignal_(arrival->signal);
          return G_SOURCE_CONTINUE;
        },
        new Arrival{this, kSignals[i]}, [](gpointer data) { delete static_cast<Arrival*>(data); });
  }
}

EndSignalWatch::~EndSignalWatch() {
  // The last source of a signal gone, GLib gives it its default action back.
  for (unsigned source : sources_)
    if (source != 0) g_source_remove(source);
}

}  // namespace quorvel::platform
