/* The least a WebKitGTK program does to show a page: one window, one view,
 * load. The start-up benchmark compares the program against it.
 *   qv_minimal_webkit <url>                 loads the page, prints the
 *                                           milliseconds from process start
 *                                           to the load event and quits;
 *   qv_minimal_webkit --automation <url>    started by a WebDriver as the
 *                                           program is: the session's view
 *                                           is made when the session asks
 *                                           for it and shows the page. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* page_url = NULL;
static GtkWidget* window = NULL;
static GtkWidget* view = NULL;

static void on_load_changed(WebKitWebView* web_view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  if (event != WEBKIT_LOAD_FINISHED) return;
  printf("page-loaded %s\n", webkit_web_view_get_uri(web_view));
  fflush(stdout);
  gtk_main_quit();
}

static WebKitWebView* on_create_web_view(WebKitAutomationSession* session, gpointer context) {
  (void)session;
  if (view) return NULL;
  view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, NULL));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url);
  return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext* context, WebKitAutomationSession* session,
                                  gpointer data) {
  (void)data;
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), context);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  gboolean automation = FALSE;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0)
      automation = TRUE;
    else if (!page_url)
      page_url = argv[i];
  }
  if (!page_url) {
    fprintf(stderr, "usage: %s [--automation] <url>\n", argv[0]);
    return 2;
  }
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  if (automation) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  } else {
    view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), page_url);
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
