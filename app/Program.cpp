#include "app/Program.h"

#include "app/AppTool.h"
#include "app/ScriptFunctions.h"
#include "app/UiThread.h"
#include "app/settings/functions/ProgramActions.h"
#include "com/jobs/DeviceJobs.h"

#include <gtk/gtk.h>

namespace mirel::cef {

// AppServices.cpp: hands the program's settings, frame and main loop to the
// application functions.
void ConnectAppServices(AppTool& app);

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
  // The device searches run on the frame's thread.
  mirel::com::SetFrameThreadRunner([](const std::function<void()>& work) { RunOnUiThread(work); });
  if (!app.InitInstance()) {
    app.ExitInstance();
    // A start handed over to the running instance is not a failure.
    return app.HandedOver() ? 0 : 1;
  }
  gtk_main();
  return app.ExitInstance();
}

}  // namespace mirel::cef
