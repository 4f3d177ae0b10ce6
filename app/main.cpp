#include "app/AppTool.h"

#include <gtk/gtk.h>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    mirel::cef::AppTool app;
    if (!app.LoadAppSettings()) return 1;
    if (!app.InitInstance()) {
        app.ExitInstance();
        // A start handed over to the running instance is not a failure.
        return app.HandedOver() ? 0 : 1;
    }
    gtk_main();
    return app.ExitInstance();
}
