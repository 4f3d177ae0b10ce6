/*
 * Hosts the program's main web view and the popups its pages open, and decides where navigations,
 * keys and proxy logins go. Create sets the proxy, connects the handlers, attaches the view to the
 * bridge and enters it in the manager before the first load; OnViewDestroyed takes it out of both
 * again. Popups get the shared handlers from Connect and so follow the same rules, but they are
 * not in the manager's table and are not asked at a close. A null view_ means there is no main
 * view, and the methods that can be called then check for it.
 */
#include "app/MainWnd.h"

#include "app/AppConstants.h"
#include "app/AppFrame.h"
#include "app/BridgeGlue.h"
#include "app/WindowRules.h"
#include "app/settings/SettingsFiles.h"
#include "platform/Process.h"

#include <algorithm>

namespace mirel::cef {

namespace {

// The default for openExternally. A failure is only printed; the page learns nothing of it.
void OpenWithDesktop(const std::string& url) {
  std::string error;
  if (!quorvel::platform::OpenWithDefaultApplication(url, &error))
    g_printerr("cannot open %s outside the program: %s\n", url.c_str(), error.c_str());
}

}  // namespace

// proxy may be null: ApplyProxySettings then leaves the context as it is, and OnAuthenticate
// cancels every request.
MainWnd::MainWnd(WebKitWebContext* context, const AppSettings& settings, ProxySettingsFile* proxy)
    : openExternally(OpenWithDesktop), context_(context), settings_(settings), proxy_(proxy) {}

MainWnd::~MainWnd() {
  // The view can outlive this object, as its GTK container holds it too; without this its signals
  // would arrive with a dangling pointer.
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
}

std::vector<std::string> MainWnd::InsideOrigins() const {
  // Built on each call, because startAddress_ is empty until Create sets it.
  return {quorvel::app::kInternalOrigin, OriginOf(startAddress_)};
}

Navigation MainWnd::Decide(const std::string& target, bool newWindow) const {
  // The whole string must match, so the start address with another "#part" goes through
  // DecideNavigation. The test for empty matters before Create, when an empty target would equal
  // the empty start address.
  if (!newWindow && !target.empty() && target == startAddress_) return Navigation::Inside;
  return DecideNavigation(target, InsideOrigins(), newWindow);
}

void MainWnd::OpenOutside(const std::string& url) const {
  // Anything that is not a web address is dropped here without a message, so a page cannot have
  // the desktop open other kinds of address.
  if (IsWebAddress(url) && openExternally) openExternally(url);
}

// Used for the main view and for popups alike; handlers meant for the main view alone are
// connected in Create.
void MainWnd::Connect(WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(&MainWnd::OnCreate), this);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&MainWnd::OnDecidePolicy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(&MainWnd::OnContextMenu), this);
  g_signal_connect(view, "authenticate", G_CALLBACK(&MainWnd::OnAuthenticate), this);
  // Keys reach the page first. The view hands a key the page did not keep
  // (no preventDefault) back to GTK, and only then do handlers connected
  // after the view's own see it.
  g_signal_connect_after(view, "key-press-event", G_CALLBACK(&MainWnd::OnViewKeyPress), this);
  WebKitSettings* s = webkit_web_view_get_settings(view);
  // Only the starting state: ShowDevTools switches the extras on when it needs them.
  webkit_settings_set_enable_developer_extras(s, settings_.devToolsPresent);
}

bool MainWnd::Create(GtkContainer* parent, const std::string& url, bool forAutomation) {
  ApplyProxySettings();
  // Must be set before the load below, because OnDecidePolicy compares the first navigation with
  // it.
  startAddress_ = url;
  // Both properties can be given only at construction, hence g_object_new.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "is-controlled-by-automation", forAutomation ? TRUE : FALSE, nullptr));
  Connect(view_);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWnd::OnLoadChanged), this);
  g_signal_connect(view_, "destroy", G_CALLBACK(&MainWnd::OnViewDestroyed), this);
  if (forAutomation) {
    // The session's "close window" is the frame's close request (the pages
    // are asked first, as for the window's close button).
    g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                       if (AppFrame* frame = CurrentFrame()) frame->RequestClose();
                     }),
                     nullptr);
  }
  // Kept as a member because OnViewDestroyed needs the same key to leave the manager's table.
  id_ = webkit_web_view_get_page_id(view_);
  gtk_container_add(parent, GTK_WIDGET(view_));
  // Comes before the load, so that the bridge already serves the view when its first page starts.
  quorvel::shell::AttachView(view_, nullptr);
  if (CurrentManager) CurrentManager->AddWindow(id_, this);
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show(GTK_WIDGET(view_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
  return true;
}

void MainWnd::AskPage(bool exit, std::function<void()> received, std::function<void(bool)> answer) {
  if (!view_) {
    // Agrees at once, inside the call, so a window without a view does not hold up the close
    // handshake; `received` is not run.
    answer(true);
    return;
  }
  quorvel::shell::AskPage(view_, exit, std::move(received), std::move(answer));
}

void MainWnd::EvalScript(const std::string& script) {
  if (view_) quorvel::shell::EvalInPage(view_, script);
}

bool MainWnd::OnKeyPress(GdkEventKey* event, WebKitWebView* target) {
  // Without a target the key acts on the main view. The result true means the key is used up and
  // goes no further.
  if (!target) target = view_;
  const bool control = (event->state & GDK_CONTROL_MASK) != 0;
  const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
  switch (DecideKey(event->keyval, control, shift, settings_.IsDevToolsAvailable())) {
    case KeyAction::Pass:
      return false;
    case KeyAction::DevTools:
      ShowDevTools(target);
      return true;
    case KeyAction::Reload:
      if (target) webkit_web_view_reload(target);
      return true;
    case KeyAction::Swallow:
      return true;
  }
  return false;
}

void MainWnd::ShowDevTools(WebKitWebView* target) {
  if (!target) target = view_;
  // Checked here as well as in DecideKey, since this can be called without a key press.
  if (!target || !settings_.IsDevToolsAvailable()) return;
  // The inspector opens only for a view whose settings allow developer extras.
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(target), TRUE);
  webkit_web_inspector_show(webkit_web_view_get_inspector(target));
}

void MainWnd::CloseBrowsers() {
  // A copy, because destroying a popup runs its "destroy" handler, which erases it from
  // popupWindows_ in the middle of the loop.
  auto popups = popupWindows_;
  for (GtkWidget* w : popups) gtk_widget_destroy(w);
  // Runs OnViewDestroyed, which clears view_ and leaves the manager's table.
  if (view_) gtk_widget_destroy(GTK_WIDGET(view_));
}

// Runs before the main view is made and before each popup, so an edited proxy file takes effect
// then. The setting belongs to the context's data manager, so a change found when a popup opens
// holds for the main view too.
void MainWnd::ApplyProxySettings() {
  if (!proxy_) return;
  try {
    proxy_->LoadIfChanged();
  } catch (...) {
    // An unreadable proxy file keeps the settings in memory.
  }
  auto data = proxy_->Copy();
  auto pref = MakeProxyPreference(data.enable, data.host, data.port);
  WebKitWebsiteDataManager* dm = webkit_web_context_get_website_data_manager(context_);
  if (pref.mode == "fixed_servers") {
    std::string uri = "http://" + pref.server;
    WebKitNetworkProxySettings* ps = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
    webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, ps);
    webkit_network_proxy_settings_free(ps);
  } else {
    // The default mode follows the system's proxy settings; it does not mean a direct connection.
    webkit_website_data_manager_set_network_proxy_settings(dm, WEBKIT_NETWORK_PROXY_MODE_DEFAULT, nullptr);
  }
}

// Answers a page's request for a new window. Null tells WebKit that none is opened; otherwise it
// gets a view related to the asking one and loads the target into it itself.
GtkWidget* MainWnd::OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<MainWnd*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri ? uri : "";
  switch (self->Decide(target, true)) {
    case Navigation::Inside:
      break;
    case Navigation::Outside:
      self->OpenOutside(target);
      return nullptr;
    case Navigation::Nowhere:
      g_printerr("refused a new window for %s\n", target.c_str());
      return nullptr;
  }
  self->ApplyProxySettings();
  // A popup of a view under automation is under the same session (the
  // related view passes that on).
  auto* popup = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", view, nullptr));
  self->Connect(popup);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(popup));
  self->popupWindows_.push_back(window);
  quorvel::shell::AttachView(popup, self->view_);
  if (self->onPopup) self->onPopup(target);
  // The popup's window stays hidden until WebKit reports the view ready, so nothing is shown
  // before that.
  g_signal_connect(popup, "ready-to-show", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(v));
                     gtk_widget_show_all(top);
                     gtk_window_present(GTK_WINDOW(top));
                   }),
                   nullptr);
  // The page's window.close() closes only its popup window.
  g_signal_connect(popup, "close", G_CALLBACK(+[](WebKitWebView* v, gpointer) {
                     gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(v)));
                   }),
                   nullptr);
  // Connected handlers of "destroy" run before GTK's own cleanup empties the window, so the view
  // is still its child here and can be detached from the bridge.
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer d) {
                     auto* owner = static_cast<MainWnd*>(d);
                     auto& list = owner->popupWindows_;
                     list.erase(std::remove(list.begin(), list.end(), w), list.end());
                     GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
                     if (child && WEBKIT_IS_WEB_VIEW(child))
                       quorvel::shell::DetachView(WEBKIT_WEB_VIEW(child));
                   }),
                   self);
  return GTK_WIDGET(popup);
}

gboolean MainWnd::OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  // Requests for a new window pass through here too and are decided in OnCreate.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // the engine's default
  auto* self = static_cast<MainWnd*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const std::string target = uri ? uri : "";
  const Navigation where = self->Decide(target, false);
  if (where == Navigation::Inside) return FALSE;
  // The view stays on its page (no load starts), with its bridge.
  webkit_policy_decision_ignore(decision);
  if (where == Navigation::Outside)
    self->OpenOutside(target);
  else
    g_printerr("refused a navigation to %s\n", target.c_str());
  return TRUE;
}

gboolean MainWnd::OnViewKeyPress(GtkWidget* view, GdkEventKey* event, gpointer data) {
  // The view that got the key is the target, so a reload in a popup reloads the popup and not the
  // main page.
  return static_cast<MainWnd*>(data)->OnKeyPress(event, WEBKIT_WEB_VIEW(view)) ? TRUE : FALSE;
}

gboolean MainWnd::OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer) {
  return TRUE;  // no context menu
}

// Returns TRUE on every path, which keeps WebKit from showing its own login dialog; each request
// is either answered or cancelled here.
gboolean MainWnd::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  auto* self = static_cast<MainWnd*>(data);
  if (!webkit_authentication_request_is_for_proxy(request) || !self->proxy_) {
    // Servers get no credentials from the program.
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  const std::string host = webkit_authentication_request_get_host(request);
  const uint32_t port = webkit_authentication_request_get_port(request);
  // Reads the settings in memory; an edited file counts only after the next ApplyProxySettings.
  auto d = self->proxy_->Copy();
  if (ProxyCredentialsApply(d.enable, d.auth, d.host, d.port, host, port)) {
    WebKitCredential* credential =
        webkit_credential_new(d.user.c_str(), d.password.c_str(), WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
    webkit_authentication_request_authenticate(request, credential);
    webkit_credential_free(credential);
    return TRUE;
  }
  // With proxy login switched off the user sees a warning box; with it on but not meant for this
  // host and port, only a line is printed.
  if (!d.auth)
    self->ShowProxyWarning(ProxyAuthWarning(host, port));
  else
    g_printerr("proxy %s:%u asked for credentials; they are kept for the configured proxy only\n",
               host.c_str(), port);
  webkit_authentication_request_cancel(request);
  return TRUE;
}

void MainWnd::ShowProxyWarning(const std::string& text) {
  GtkWidget* top = view_ ? gtk_widget_get_toplevel(GTK_WIDGET(view_)) : nullptr;
  // For a view outside a window the toplevel is just its topmost widget, hence the GTK_IS_WINDOW
  // test. The text goes through "%s" so that a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
                                             GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_OK, "%s", text.c_str());
  // Not run nested: the request is cancelled at once and the box closes on OK.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

void MainWnd::OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<MainWnd*>(data);
  // WebKit reports this event after a failed load as well, so onPageLoaded does not prove that the
  // page arrived.
  if (event != WEBKIT_LOAD_FINISHED || !self->onPageLoaded) return;
  const char* uri = webkit_web_view_get_uri(view);
  self->onPageLoaded(uri ? uri : "");
}

void MainWnd::OnViewDestroyed(GtkWidget*, gpointer data) {
  auto* self = static_cast<MainWnd*>(data);
  // GTK may emit "destroy" more than once; the null view_ makes the second run harmless.
  if (!self->view_) return;
  quorvel::shell::DetachView(self->view_);
  // If a close handshake still waits for this page, leaving the table counts as its consent.
  if (CurrentManager) CurrentManager->RemoveWindow(self->id_);
  self->view_ = nullptr;
}

}  // namespace mirel::cef
