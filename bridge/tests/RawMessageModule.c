/* The practical limit of a query round trip: a web-process module with no
 * bridge code. It gives the page one function, rawPing(callback), that sends
 * a WebKitUserMessage "raw.ping" to the view and calls back when the view's
 * reply arrives. The bridge benchmark loads it into a web context of its own. */
#include <gmodule.h>
#include <jsc/jsc.h>
#include <webkit2/webkit-web-extension.h>

static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
  JSCValue* callback = JSC_VALUE(data);
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, NULL);
  JSCValue* ignored = jsc_value_function_call(callback, G_TYPE_NONE);
  if (ignored) g_object_unref(ignored);
  if (reply) g_object_unref(reply);
  g_object_unref(callback);
}

static void raw_ping(JSCValue* callback, gpointer page) {
  WebKitUserMessage* message = webkit_user_message_new("raw.ping", NULL);
  webkit_web_page_send_message_to_view(WEBKIT_WEB_PAGE(page), message, NULL, on_reply,
                                       g_object_ref(callback));
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                                     gpointer data) {
  (void)data;
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* function = jsc_value_new_function(context, "rawPing", G_CALLBACK(raw_ping), page, NULL,
                                              G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  jsc_context_set_value(context, "rawPing", function);
  g_object_unref(function);
  g_object_unref(context);
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  (void)extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), NULL);
}
