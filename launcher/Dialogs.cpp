/*
 * Shows the launcher's two modal windows, an error message with an optional link and a list to
 * choose a viewer window from. Both start GTK, set the font, build their widgets, run through
 * RunDialog and then destroy the dialog. Without a display they write to standard error and return
 * a failure value. When AnswerDialogsForTesting has stored an answer, a timer set by RunDialog
 * writes the dialog's contents to a log and responds in place of a user.
 */
#include "launcher/Dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace quorvel::launcher {
namespace {

// GTK is started on the first call and the outcome is remembered, so a failed start is not tried
// again.
bool EnsureGtk() {
  static const bool ok = gtk_init_check(nullptr, nullptr);
  return ok;
}

// Every widget of the launcher uses the font face of the text kind; faces
// missing here fall back through fontconfig.
void ApplyFont(const char* face) {
  // The provider is added to the screen once, and loading new text replaces its former rules, so
  // repeated calls do not pile up. The default screen exists only after EnsureGtk has succeeded.
  static GtkCssProvider* provider = nullptr;
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = std::string("* { font-family: \"") + face + "\"; }";
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

// Keeps each log entry on one line by writing a line break as a backslash and n; null gives an
// empty text.
std::string OneLine(const char* text) {
  std::string out;
  for (const char* p = text ? text : ""; *p; ++p) out += *p == '\n' ? std::string("\\n") : std::string(1, *p);
  return out;
}

// The warning sign, drawn here so the dialog needs no icon theme: a yellow
// triangle with a black exclamation mark, `size` pixels square.
void DrawWarning(cairo_t* cr, double size) {
  const double m = size * 0.06;
  cairo_move_to(cr, size / 2, m);
  cairo_line_to(cr, size - m, size - m);
  cairo_line_to(cr, m, size - m);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.98, 0.80, 0.10);
  // Filling with preserve keeps the triangle's path, which the stroke below needs for the outline.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0.35, 0.27, 0.0);
  cairo_set_line_width(cr, size * 0.04);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  // The bar and the dot share the width from 46 to 54 percent, centred on the triangle's tip. The
  // bar ends at 68 percent and the dot starts at 74, which leaves the gap.
  cairo_rectangle(cr, size * 0.46, size * 0.34, size * 0.08, size * 0.34);
  cairo_rectangle(cr, size * 0.46, size * 0.74, size * 0.08, size * 0.08);
  cairo_fill(cr);
}

// Returns the widget for the dialog and, as a side effect, gives the window the same sign as its
// icon. The widget's name is what Describe logs.
GtkWidget* WarningIcon(GtkWindow* window) {
  constexpr int kSize = 48;
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_name(area, "warning");
  gtk_widget_set_size_request(area, kSize, kSize);
  gtk_widget_set_valign(area, GTK_ALIGN_START);
  // The plus sign turns the lambda into a plain function pointer, which the callback cast needs.
  // Returning FALSE lets other draw handlers run.
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer) {
                     DrawWarning(
                         cr, std::min(gtk_widget_get_allocated_width(w), gtk_widget_get_allocated_height(w)));
                     return FALSE;
                   }),
                   nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  DrawWarning(cr, kSize);
  cairo_destroy(cr);
  // The pixbuf is a copy of the surface, and the window takes its own reference, so both can be
  // released here. If no pixbuf can be made, the window goes without an icon.
  if (GdkPixbuf* icon = gdk_pixbuf_get_from_surface(surface, 0, 0, kSize, kSize)) {
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }
  cairo_surface_destroy(surface);
  return area;
}

// What RunHook needs to log and answer one dialog. The widget pointers are borrowed from the
// dialog.
struct Hook {
  std::string kind;
  std::string font;
  std::string answer;
  std::string logPath;
  GtkWidget* dialog = nullptr;
  GtkTreeView* list = nullptr;
};

// The order of the tests matters: a link button is also a button, and buttons and tree views are
// also containers. Testing for the general type first would lose the link or log inner parts
// instead.
void Describe(GtkWidget* w, std::ofstream& log) {
  if (GTK_IS_LINK_BUTTON(w)) {
    log << "link=" << OneLine(gtk_link_button_get_uri(GTK_LINK_BUTTON(w))) << "\n";
    log << "link-text=" << OneLine(gtk_button_get_label(GTK_BUTTON(w))) << "\n";
    return;
  }
  if (GTK_IS_BUTTON(w)) {
    if (gtk_widget_get_visible(w)) log << "button=" << OneLine(gtk_button_get_label(GTK_BUTTON(w))) << "\n";
    return;
  }
  if (GTK_IS_LABEL(w)) {
    log << "text=" << OneLine(gtk_label_get_text(GTK_LABEL(w))) << "\n";
    return;
  }
  if (GTK_IS_DRAWING_AREA(w)) {
    log << "icon=" << gtk_widget_get_name(w) << "\n";
    return;
  }
  if (GTK_IS_TREE_VIEW(w)) {
    GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(w));
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &it); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      // The model hands out a copy of the string, which has to be freed here.
      gchar* title = nullptr;
      gtk_tree_model_get(model, &it, 0, &title, -1);
      log << "row=" << OneLine(title) << "\n";
      g_free(title);
    }
    GtkTreeIter sel;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(w)), nullptr, &sel)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &sel);
      log << "selected=" << gtk_tree_path_get_indices(path)[0] << "\n";
      gtk_tree_path_free(path);
    }
    return;
  }
  if (GTK_IS_CONTAINER(w)) {
    // Unlike a plain walk over the children, forall also visits internal ones, such as those a
    // dialog builds itself.
    gtk_container_forall(
        GTK_CONTAINER(w),
        [](GtkWidget* child, gpointer d) { Describe(child, *static_cast<std::ofstream*>(d)); }, &log);
  }
}

gboolean RunHook(gpointer data) {
  auto* hook = static_cast<Hook*>(data);
  // The log is written before the answer is applied, so its selected row is the preset one.
  // Appending lets several dialogs share one log.
  if (!hook->logPath.empty()) {
    std::ofstream log(hook->logPath, std::ios::app);
    log << "dialog=" << hook->kind << "\n";
    log << "title=" << OneLine(gtk_window_get_title(GTK_WINDOW(hook->dialog))) << "\n";
    log << "font=" << hook->font << "\n";
    Describe(hook->dialog, log);
    log << "end\n";
  }
  // For example row:2 selects the third line, counted from 0, and then answers OK. Without a list
  // the same answer is just OK, as is any text other than cancel.
  if (hook->answer.rfind("row:", 0) == 0 && hook->list) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(std::atoi(hook->answer.c_str() + 4), -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(hook->list), path);
    gtk_tree_path_free(path);
    gtk_dialog_response(GTK_DIALOG(hook->dialog), GTK_RESPONSE_OK);
  } else if (hook->answer == "cancel") {
    gtk_dialog_response(GTK_DIALOG(hook->dialog), GTK_RESPONSE_CANCEL);
  } else {
    gtk_dialog_response(GTK_DIALOG(hook->dialog), GTK_RESPONSE_OK);
  }
  // The timer runs once, so the hook is not used again after the answer.
  return G_SOURCE_REMOVE;
}

// The answer of a test build (AnswerDialogsForTesting); none in the program.
std::string g_testAnswer;
// When empty, dialogs are answered without a log.
std::string g_testLog;

// Runs the dialog modally; in a test build it answers itself.
int RunDialog(GtkWidget* dialog, const char* kind, const char* font, GtkTreeView* list) {
  gtk_widget_show_all(dialog);
  Hook hook;
  if (!g_testAnswer.empty()) {
    hook.kind = kind;
    hook.font = font;
    hook.answer = g_testAnswer;
    hook.logPath = g_testLog;
    hook.dialog = dialog;
    hook.list = list;
    // The timer gets a plain pointer to this local, so it has to fire while gtk_dialog_run below
    // still holds the frame. That call runs its own main loop, in which the timer fires.
    g_timeout_add(50, RunHook, &hook);
  }
  const int response = gtk_dialog_run(GTK_DIALOG(dialog));
  return response;
}

}  // namespace

// Stays in force for later dialogs until it is called with an empty answer.
void AnswerDialogsForTesting(std::string answer, std::string logPath) {
  g_testAnswer = std::move(answer);
  g_testLog = std::move(logPath);
}

// Returns whether a window was shown, not how it was closed.
bool ShowErrorDialog(const Texts& texts, const std::string& message, const std::string& link) {
  if (!EnsureGtk()) {
    std::cerr << "PlotLauncher: " << message << (link.empty() ? "" : " ") << link << "\n";
    return false;
  }
  ApplyFont(texts.fontFace);
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), kErrorDialogTitle);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 12);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_box_pack_start(GTK_BOX(row), WarningIcon(GTK_WINDOW(dialog)), FALSE, FALSE, 0);
  GtkWidget* label = gtk_label_new(message.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(area), row, FALSE, FALSE, 0);
  if (!link.empty()) {
    // The link opens in the default browser (GIO's URI launch, no shell).
    GtkWidget* button = gtk_link_button_new_with_label(link.c_str(), link.c_str());
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_box_pack_start(GTK_BOX(area), button, FALSE, FALSE, 0);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok, GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The button row is reached through the OK button, so this must come after the button is added.
  // The check skips the centring if the parent is of another type.
  GtkWidget* actions =
      gtk_widget_get_parent(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));
  if (GTK_IS_BUTTON_BOX(actions)) gtk_button_box_set_layout(GTK_BUTTON_BOX(actions), GTK_BUTTONBOX_CENTER);

  RunDialog(dialog, "error", texts.fontFace, nullptr);
  // The events left over are handled here, so the window can vanish before the caller goes on.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return true;
}

// Returns the index into titles, or -1 on cancel, on closing the window, without a display or when
// nothing is selected, as with an empty list.
int ShowChooser(const Texts& texts, const std::vector<std::string>& titles) {
  if (!EnsureGtk()) {
    std::cerr << "PlotLauncher: no display to choose a viewer window\n";
    return -1;
  }
  ApplyFont(texts.fontFace);
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), texts.chooserCaption);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 480, 320);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);

  GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
  // Position -1 appends, so row numbers match the indices of titles; the last -1 ends the column
  // list.
  for (const std::string& t : titles) gtk_list_store_insert_with_values(store, nullptr, -1, 0, t.c_str(), -1);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  // The view holds its own reference, so the store now goes away with the dialog.
  g_object_unref(store);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(list), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(list), gtk_tree_view_column_new_with_attributes(
                                                       "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  GtkTreeSelection* selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(list));
  gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
  GtkTreePath* first = gtk_tree_path_new_first();
  gtk_tree_selection_select_path(selection, first);
  gtk_tree_path_free(first);
  // A double click on a line takes it, as OK does.
  g_signal_connect(list, "row-activated",
                   G_CALLBACK(+[](GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer d) {
                     gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
                   }),
                   dialog);

  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
  gtk_container_add(GTK_CONTAINER(scroller), list);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 8);
  gtk_box_pack_start(GTK_BOX(area), scroller, TRUE, TRUE, 0);
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.ok, GTK_RESPONSE_OK);
  gtk_dialog_add_button(GTK_DIALOG(dialog), texts.cancel, GTK_RESPONSE_CANCEL);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  int chosen = -1;
  // The selection belongs to the list, so it has to be read before the dialog is destroyed.
  if (RunDialog(dialog, "chooser", texts.fontFace, GTK_TREE_VIEW(list)) == GTK_RESPONSE_OK) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (gtk_tree_selection_get_selected(selection, &model, &it)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &it);
      chosen = gtk_tree_path_get_indices(path)[0];
      gtk_tree_path_free(path);
    }
  }
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return chosen;
}

}  // namespace quorvel::launcher
