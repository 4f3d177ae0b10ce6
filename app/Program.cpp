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
  // once. One that comes before the loop turns keeps it from turning. Once
  // the loop has ended, the signals end the process again.
  bool endAsked = false;
  std::optional<quorvel::platform::EndSignalWatch> endSignals;
  endSignals.emplace([&endAsked](int) {
    const bool again = std::exchange(endAsked, true);
    if (gtk_main_level() == 0) return;
    AppFrame* frame = CurrentFrame();
    if (frame && !again)
      frame->LastCloseStep(0);
    else
      gtk_main_quit();
  });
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
