#include "app/Program.h"

#include "app/AppFrame.h"
#include "app/AppTool.h"
#include "app/ScriptFunctions.h"
#include "app/settings/functions/ProgramActions.h"
#include "com/jobs/DeviceJobs.h"
#include "platform/EndSignals.h"
#include "platform/WorkThread.h"

#include <gtk/gtk.h>

#include <optional>
#include <utility>

namespace mirel::cef {

// AppServices.cpp: hands the program's settings, frame and main loop to the
// application functions.
void ConnectAppServices(AppTool& app);

namespace {

// The one thread every registry search runs on, in turn: the searchers'
// scans and caches belong to it, and the main loop keeps turning through
// the protocol waits of a search. Never destroyed: a query's task may hand a
// search over until the program's end, where Stop makes it fail instead.
quorvel::platform::WorkThread& SearchThread() {
  static auto* thread = new quorvel::platform::WorkThread("qv-search");
  return *thread;
}

// Once a signal asked the program to end: every dialog shown is answered as
// if its window were closed, so that no dialog's own loop (a message box, the
// folder chooser, the start's messages) keeps the program; and the frame's
// close step runs once no such loop runs inside the main loop any more
// (closing the frame under a dialog would take the dialog's parent away
// while the dialog still runs). Looks again every 50 ms until the program
// ends, for dialogs that open meanwhile.
class Ending {
 public:
  ~Ending() {
    if (source_ != 0) g_source_remove(source_);
  }

  // A signal to end arrived; `again` when it is not the first.
  void Asked(bool again) {
    if (again && gtk_main_level() > 0) gtk_main_quit();
    if (source_ == 0)
      source_ = g_timeout_add(
          50, [](gpointer self) -> gboolean { return static_cast<Ending*>(self)->Step(); }, this);
    Step();
  }

 private:
  gboolean Step() {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
      if (GTK_IS_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_DELETE_EVENT);
    g_list_free(windows);
    // g_main_depth() is 1 in a source of the main loop itself, more inside
    // a dialog's loop.
    if (!closed_ && gtk_main_level() > 0 && g_main_depth() <= 1) {
      closed_ = true;
      if (AppFrame* frame = CurrentFrame())
        frame->LastCloseStep(0);
      else
        gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }

  guint source_ = 0;
  bool closed_ = false;
};

}  // namespace

void InstallSearchRunner() {
  mirel::com::SetFrameThreadRunner([](const std::function<void()>& work) { SearchThread().Run(work); });
}

int RunProgram(int argc, char** argv, const std::function<void(AppTool&)>& prepare) {
  // While the process has one thread: the engine's sandbox is to see only
  // the program's own cache folder.
  PinBrowserCacheFolder();
  gtk_init(&argc, &argv);
  AppTool app;
  app.ReadCommandLine(argc, argv);
  if (prepare) prepare(app);
  if (!app.LoadAppSettings()) return 1;
  ConnectAppServices(app);
  app.scriptFunctions = &RegisterJsFunctions;
  app.programActions = &quorvel::functions::RunProgramAction;
  InstallSearchRunner();
  // However the program ends, no search runs on while its objects are torn
  // down: the search under way ends first, and later ones are refused.
  struct StopSearches {
    ~StopSearches() { SearchThread().Stop(); }
  } stopSearches;
  // A signal to end (a desktop logout's SIGTERM, Ctrl+C, a closed terminal)
  // closes the program as app.exit(true) does, without asking the pages, and
  // the clean-up after the main loop runs; a second one ends the loop at
  // once. Open dialogs are closed first (Ending). One that comes before the
  // loop turns keeps it from turning. Once the loop has ended, the signals
  // end the process again.
  bool endAsked = false;
  Ending ending;
  std::optional<quorvel::platform::EndSignalWatch> endSignals;
  endSignals.emplace([&endAsked, &ending](int) { ending.Asked(std::exchange(endAsked, true)); });
  if (!app.InitInstance()) {
    endSignals.reset();
    app.ExitInstance();
    // A start handed over to the running instance is not a failure.
    return app.HandedOver() ? 0 : 1;
  }
  if (!endAsked) gtk_main();
  endSignals.reset();
  return app.ExitInstance();
}

}  // namespace mirel::cef
