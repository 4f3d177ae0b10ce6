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

void InstallSearchRunner() {
  // The device searches run on the frame's thread.
  mirel::com::SetFrameThreadRunner([](const std::function<void()>& work) { RunOnUiThread(work); });
}

int RunProgram(int argc, char** argv, const std::function<void(AppTool&)>& prepare) {
  gtk_init(&argc, &argv);
  AppTool app;
  app.ReadCommandLine(argc, argv);
  if (prepare) prepare(app);
  if (!app.LoadAppSettings()) return 1;
  ConnectAppServices(app);
  app.scriptFunctions = &RegisterJsFunctions;
  app.programActions = &quorvel::functions::RunProgramAction;
  InstallSearchRunner();
  if (!app.InitInstance()) {
    app.ExitInstance();
    // A start handed over to the running instance is not a failure.
    return app.HandedOver() ? 0 : 1;
  }
  gtk_main();
  return app.ExitInstance();
}

}  // namespace mirel::cef
