/*
 * Connects a WebKit context to a ResourceResolver. Registration creates one resolver and hands it
 * to the context as callback data; each request on the scheme then goes through OnRequest, which
 * resolves the URL, and Answer, which turns the Response into WebKit's own objects. The context
 * owns the resolver from then on and ends it through DestroyResolver, so nothing here may delete
 * it earlier.
 */
#include "app/resource/ResourceScheme.h"

#include <gio/gio.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/AppConstants.h"
#include "app/resource/ResourceResolver.h"
#include "platform/Folders.h"

namespace quorvel::resource {
namespace {

void Answer(WebKitURISchemeRequest* request, const Response& r) {
  // g_bytes_new copies the body, so the stream stays valid after `r` is gone, even if WebKit reads
  // it later.
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.statusText.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
  // With an empty type neither the content type nor the header is set, while the policy header
  // above goes out on every answer.
  if (!r.mimeType.empty()) {
    webkit_uri_scheme_response_set_content_type(response, r.mimeType.c_str());
    // Scripts see the type only through a header of its own.
    soup_message_headers_replace(headers, "Content-Type", r.mimeType.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void OnRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* resolver = static_cast<ResourceResolver*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  Answer(request, resolver->Resolve(uri ? uri : ""));
}

void DestroyResolver(gpointer data) {
  delete static_cast<ResourceResolver*>(data);
}

}  // namespace

std::string DefaultStartUrl() {
  // The executable's name without its folder and extension.
  std::string name = quorvel::platform::ModuleFilePath();
  // Without a "/" find_last_of gives npos, and npos + 1 wraps to 0, so nothing is erased.
  name.erase(0, name.find_last_of('/') + 1);
  // "/opt/x/desk.bin" ends up as "desk"; a leading dot is no extension, so ".desk" stays whole.
  if (const size_t dot = name.find_last_of('.'); dot != std::string::npos && dot != 0) name.resize(dot);
  return std::string(quorvel::app::kScheme) + "://" + quorvel::app::kInternalHost + "/" + name +
         "/index.html";
}

void RegisterResourceScheme(WebKitWebContext* context, const std::string& programFolder,
                            const std::string& startUrl) {
  auto* resolver = new ResourceResolver(programFolder, startUrl.empty() ? DefaultStartUrl() : startUrl);
  webkit_web_context_register_uri_scheme(context, quorvel::app::kScheme, OnRequest, resolver,
                                         DestroyResolver);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, quorvel::app::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, quorvel::app::kScheme);
}

}  // namespace quorvel::resource
