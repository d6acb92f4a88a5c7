/*
 * Builds one sandboxed WebKit context and answers its custom scheme from assets in memory.
 * create() opens the display, sets up the context and registers a single request handler. serve()
 * ties a view to its pages, and the handler finds them again through the view that sent the
 * request. Because the pages hang on the view and not on the engine, views with different pages
 * can share one context.
 */
#include "shell/engine.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/app_dirs.hpp"
#include "base/launch_trace.hpp"
#include "shell/scheme.hpp"

namespace vorn::shell {
namespace {

// The key under which a view carries a borrowed pointer to its Pages; no destroy function goes
// with it.
constexpr const char* pages_key = "vorn-pages";

void answer(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  static const unsigned char nothing[1] = {0};
  // The stream borrows these bytes without copying them, so they must stay valid until WebKit has
  // read them, which can be after this function returns. An empty body may have a null data
  // pointer, hence the static byte with length 0.
  const void* bytes = r.bytes.empty() ? nothing : r.bytes.data();
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, gssize(r.bytes.size()), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(r.bytes.size()));
  webkit_uri_scheme_response_set_status(response, guint(r.status), r.status == 200 ? "OK" : "Not Found");
  // The copy gives the C calls a terminated string, which a string_view does not promise.
  std::string mime(r.mime.empty() ? std::string_view("text/plain") : r.mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", r.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // The response takes ownership of the headers, so they are not released below, unlike the
  // response and the stream.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* pages = view ? static_cast<const Engine::Pages*>(g_object_get_data(G_OBJECT(view), pages_key)) : nullptr;
  if (!pages) {
    // Only the shell's own views load our pages.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no pages for this view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  // An address that is not one of our own pages is looked up as an empty path.
  std::string_view path = is_own_page(uri) ? webkit_uri_scheme_request_get_path(request) : "";
  if (launch_trace::on()) {
    // The page asking, by the file its view shows ("index.html", "splash.html").
    std::string_view page = webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "";
    // "index.html#top" after the last slash becomes "index.html". With no slash at all, npos + 1
    // wraps to 0 and the whole text is kept.
    page = page.substr(page.find_last_of('/') + 1);
    page = page.substr(0, page.find('#'));
    launch_trace::note(page.empty() ? "page" : page, "fetch:" + std::string(path));
  }
  answer(request, scheme_response(pages->find, path, pages->csp));
}

}  // namespace

Engine::Folders Engine::app_folders() { return {app_dirs::data() / "webview", app_dirs::cache() / "webview"}; }

Result<std::shared_ptr<Engine>> Engine::create(const Folders& folders) {
  // Unlike gtk_init(), the check variant returns when there is no display, so the caller gets an
  // error and the process does not end.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(CommandError::io("cannot open the display"));
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", folders.data.c_str(), "base-cache-directory", folders.cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The pages preload the script they share; without a memory cache the engine cannot
  // hand the preloaded answer to the module that imports it and fetches the script again.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // The pages' engine runs confined; only our own pages load, but the engine
  // parses fonts, images and scripts.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  std::string scheme_name(scheme);
  // The handler gets no user data, since it finds all it needs through the requesting view.
  webkit_web_context_register_uri_scheme(context, scheme_name.c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_name.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_name.c_str());
  // The constructor is private, so make_shared cannot reach it. The engine takes over the
  // reference that creating the context returned, and the destructor drops it.
  return std::shared_ptr<Engine>(new Engine(context));
}

Engine::~Engine() { g_object_unref(context_); }

void Engine::serve(WebKitWebView* view, const Pages& pages) {
  // Only the address is stored, so moving or destroying the Pages while the view can still ask
  // would leave it dangling. The cast is needed because GObject data is not const; the handler
  // reads it back as const.
  g_object_set_data(G_OBJECT(view), pages_key, const_cast<Pages*>(&pages));
}

// A null value removes the entry, so later requests end in the handler's not-found error.
void Engine::stop_serving(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), pages_key, nullptr); }

}  // namespace vorn::shell
