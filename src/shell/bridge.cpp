/*
 * Carries messages between a window's page and the back end, checking the page's address in both
 * directions. A posted value becomes text, is offered to the shell's facilities if it looks like
 * one of their calls, and otherwise goes to the message receiver. Text for the page travels as an
 * argument of a small script. The content manager is made before the view, while following loads
 * and delivering need the view to exist.
 */
#include "shell/bridge.hpp"

#include <nlohmann/json.hpp>

#include "base/launch_trace.hpp"
#include "bridge/protocol.hpp"
#include "shell/scheme.hpp"
#include "shell/shell_impl.hpp"
#include "shell/window.hpp"

namespace vorn::shell {
namespace {

// Runs in the page for every message: hands the parsed message to the page's
// dispatch function when it has one (a page that has not booted yet misses it).
constexpr const char* dispatch_body =
    "const f = window.__vornDispatch; if (typeof f === 'function') f(JSON.parse(m));";

bool page_is_ours(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  // A view that has no address yet counts as foreign, so nothing passes before a page is there.
  return uri && is_own_page(uri);
}

void receive(Window& w, std::string text) {
  Shell::Impl& impl = *w.impl;
  if (facilities::Facilities::may_be_shell_call(text)) {
    // The same depth limit as every page message: a deep one is dropped here too.
    auto call = bridge::parse_message(text);
    if (call && impl.facilities.handle(w.label, *call)) return;
  }
  // Text that did not parse as a call, or that the facilities declined, also arrives here,
  // unchanged.
  if (impl.options.on_message) impl.options.on_message(w.label, text);
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<Window*>(data);
  // Only our own pages reach the back end.
  if (!page_is_ours(w->view)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = nullptr;
  // A page may post a string or an object, which is turned into JSON; other values, such as
  // numbers, leave text null and are ignored.
  if (jsc_value_is_string(value)) text = jsc_value_to_string(value);
  else if (jsc_value_is_object(value)) text = jsc_value_to_json(value, 0);
  if (!text) return;
  std::string message(text);
  g_free(text);
  receive(*w, std::move(message));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (launch_trace::on()) {
    static constexpr const char* kinds[] = {"load-started", "load-redirected", "load-committed", "load-finished"};
    if (unsigned(event) <= unsigned(WEBKIT_LOAD_FINISHED)) launch_trace::note(w->label, kinds[unsigned(event)]);
  }
  // Clearing at the start of a load, not at its end, keeps whatever the new page registers while
  // loading.
  if (event != WEBKIT_LOAD_STARTED) return;
  w->impl->facilities.forget(w->label);
  if (w->label == context::main_label && w->impl->options.on_main_page_load) w->impl->options.on_main_page_load();
}

}  // namespace

void open_bridge(Window& w) {
  w.content = webkit_user_content_manager_new();
  std::string detailed = "script-message-received::" + std::string(message_handler);
  // The signal is connected before the handler is registered, so no message can arrive unheard. It
  // keeps the address of w, which must stay valid as long as the signal can fire.
  g_signal_connect(w.content, detailed.c_str(), G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler(w.content, std::string(message_handler).c_str());
}

void follow_page_loads(Window& w) { g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w); }

void deliver(Window& w, const std::string& text) {
  if (!page_is_ours(w.view)) return;
  // g_variant_new_string requires valid UTF-8. Checking with the explicit length also rejects
  // embedded NUL bytes, at which c_str() would cut the message short.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return;
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  // Passed as the argument m, the message needs no escaping for quotes or line breaks.
  g_variant_dict_insert_value(&args, "m", g_variant_new_string(text.c_str()));
  webkit_web_view_call_async_javascript_function(w.view, dispatch_body, -1, g_variant_dict_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

}  // namespace vorn::shell
