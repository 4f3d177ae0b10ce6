#pragma once

#include "app/MainWnd.h"
#include "app/PowerEvents.h"
#include "app/UiThread.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace mirel::cef {

// The frame window: holds the browser window, the UI task queue and the
// close steps. Closing asks the pages first (the manager's handshake); when
// they agree, the last close step waits for queued tasks (up to three more
// tries) and then closes for good.
class AppFrame {
 public:
  AppFrame();
  ~AppFrame();

  // Creates the window with its title and content size; does not show it.
  void Create(const std::string& title, int width, int height);
  GtkWindow* Window() const { return window_; }
  bool IsReadyToClose() const { return readyToClose_; }

  // The frame's close request (the window manager's close, app.exit).
  void RequestClose();
  // The last close step; `attempt` 0 from the handshake, 1..3 retries.
  void LastCloseStep(int attempt);
  // Time between retries of the last close step.
  void SetRetryDelayMs(unsigned ms) { retryDelayMs_ = ms; }
  // Retries of the last close step scheduled so far.
  int CloseRetries() const { return closeRetries_; }

  // Starts the power-event watch (scripts go to every page).
  void WatchPower();
  // Brings the window to the front (a second start asked for it).
  void Present();

  std::unique_ptr<MainWnd> browser;
  // Told the content size as the frame closes for good.
  std::function<void(int width, int height)> onFinalSize;

 private:
  static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self);
  static void OnDestroy(GtkWidget*, gpointer self);

  GtkWindow* window_ = nullptr;
  TaskManager tasks_;
  bool readyToClose_ = false;
  unsigned retryDelayMs_ = 300;
  int closeRetries_ = 0;
  std::unique_ptr<PowerMonitor> power_;
};

// Starts the close handshake for the frame (the frame's close request).
void ExitRequest();
// The program's frame, null before it exists and after it is gone.
AppFrame* CurrentFrame();

}  // namespace mirel::cef
