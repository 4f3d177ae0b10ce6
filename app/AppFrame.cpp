/*
 * Runs the main window's life and closes it in two phases. A close request, from the delete-event
 * or RequestClose, goes through ExitRequest to the manager, whose close action queues
 * LastCloseStep on the main loop. That step gives queued tasks some time, sets readyToClose_ and
 * closes the window again; this time OnDeleteEvent lets it through and OnDestroy ends the main
 * loop. Create registers the frame and its task queue, and both are withdrawn when the window or
 * the frame goes.
 */
#include "app/AppFrame.h"

#include "app/BrowserManager.h"

namespace mirel::cef {

namespace {
AppFrame* g_frame = nullptr;
}

AppFrame* CurrentFrame() {
  return g_frame;
}

AppFrame::AppFrame() : tasks_([this](uint16_t id) { return PostTaskIdToMainLoop(&tasks_, id); }) {
  tasks_.SetErrorReporter([](const std::string& text) { g_printerr("%s\n", text.c_str()); });
}

AppFrame::~AppFrame() {
  if (g_frame == this) g_frame = nullptr;
  SetUiTaskQueue(nullptr);
  power_.reset();
  if (window_) {
    // Disconnected first: destroying the window would otherwise call OnDestroy on a frame already
    // being torn down, and end the main loop from there.
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
  }
}

void AppFrame::Create(const std::string& title, int width, int height) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, title.c_str());
  gtk_window_set_default_size(window_, width, height);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&AppFrame::OnDeleteEvent), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&AppFrame::OnDestroy), this);
  g_frame = this;
  SetUiTaskQueue(&tasks_);
}

void AppFrame::RequestClose() {
  if (readyToClose_) {
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
    return;
  }
  ExitRequest();
}

gboolean AppFrame::OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<AppFrame*>(data);
  if (self->readyToClose_) return FALSE;  // let GTK destroy the window
  ExitRequest();
  return TRUE;
}

void AppFrame::OnDestroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<AppFrame*>(data);
  // The view asks its browser to close as the frame goes.
  if (self->browser) self->browser->CloseBrowsers();
  self->window_ = nullptr;
  SetUiTaskQueue(nullptr);
  if (g_frame == self) g_frame = nullptr;
  gtk_main_quit();
}

void AppFrame::LastCloseStep(int attempt) {
  // Attempts 0, 1 and 2 reschedule while tasks remain; attempt 3 goes on regardless, so the
  // default 300 ms gives the tasks about 900 ms in all.
  if (tasks_.Count() > 0 && attempt < 3) {
    struct Retry {
      AppFrame* frame;
      int attempt;
    };
    ++closeRetries_;
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, retryDelayMs_,
        [](gpointer p) -> gboolean {
          auto* r = static_cast<Retry*>(p);
          // The timer can outlast the frame, so the pointer is compared before it is used.
          if (g_frame == r->frame) r->frame->LastCloseStep(r->attempt);
          return G_SOURCE_REMOVE;
        },
        new Retry{this, attempt + 1}, [](gpointer p) { delete static_cast<Retry*>(p); });
    return;
  }
  if (power_) power_->Stop();
  if (window_ && onFinalSize) {
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    onFinalSize(w, h);
  }
  // Set before gtk_window_close, or OnDeleteEvent would refuse the close and start the handshake
  // again.
  readyToClose_ = true;
  // Tasks still queued are not run any more.
  SetUiTaskQueue(nullptr);
  if (window_) gtk_window_close(window_);
}

void AppFrame::WatchPower() {
  power_ = std::make_unique<PowerMonitor>([](uint32_t event) {
    if (CurrentManager) CurrentManager->BroadcastScript(MakePowerEventScript(event));
  });
}

void AppFrame::Present() {
  if (!window_) return;
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void ExitRequest() {
  if (!CurrentManager) return;
  CurrentManager->ExitRequest([] {
    // The close action: the frame's last close step, from the main loop.
    g_idle_add(
        [](gpointer) -> gboolean {
          if (AppFrame* f = CurrentFrame()) f->LastCloseStep(0);
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
}

}  // namespace mirel::cef
