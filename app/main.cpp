#include "app/AppTool.h"

#include <gtk/gtk.h>

namespace mirel::cef {
// Connects the application script functions when the program carries them.
void ConnectAppServices(AppTool& app) __attribute__((weak));
}  // namespace mirel::cef

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  mirel::cef::AppTool app;
  if (!app.LoadAppSettings()) return 1;
  if (&mirel::cef::ConnectAppServices) mirel::cef::ConnectAppServices(app);
  if (!app.InitInstance()) {
    app.ExitInstance();
    // A start handed over to the running instance is not a failure.
    return app.HandedOver() ? 0 : 1;
  }
  gtk_main();
  return app.ExitInstance();
}
