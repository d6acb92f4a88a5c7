/*
 * Decides for each navigation of a window's view whether it stays, goes to the system's opener or
 * is dropped. The decide-policy handler turns WebKit's action into a plain request, asks
 * decide_navigation and carries out the result. The create handler backs this up by never
 * supplying a new view.
 */
#include "shell/navigation.hpp"

#include <webkit2/webkit2.h>

#include "base/logging.hpp"
#include "platform/opener.hpp"
#include "shell/scheme.hpp"
#include "shell/window.hpp"

namespace vorn::shell {
namespace {

NavigationRequest request_of(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
  NavigationRequest q;
  if (const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))) q.url = uri;
  q.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  q.link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  q.button = webkit_navigation_action_get_mouse_button(action);
  guint mods = webkit_navigation_action_get_modifiers(action);
  q.ctrl = mods & GDK_CONTROL_MASK;
  q.shift = mods & GDK_SHIFT_MASK;
  q.alt = mods & GDK_MOD1_MASK;
  q.meta = mods & (GDK_META_MASK | GDK_SUPER_MASK);
  return q;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Responses are left to WebKit's default handling. The other decision types are navigation
  // decisions, which makes the cast below valid.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  NavigationRequest q = request_of(webkit_navigation_policy_decision_get_navigation_action(nav), type);
  switch (decide_navigation(q)) {
    case Navigation::allow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::open_outside:
      webkit_policy_decision_ignore(decision);
      if (auto opened = platform::opener::open_url(q.url); !opened)
        logging::warn(logging::modules::shell, "could not open the link", {logging::LogField::kind(opened.error())});
      break;
    case Navigation::refuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  // Tells WebKit that the decision was made here, so its default handler does not run.
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

Navigation decide_navigation(const NavigationRequest& q) {
  if (is_own_page(q.url) && !q.new_window) return Navigation::allow;
  // The click must also ask for another place: a plain primary click on a web link is refused,
  // while the same click with Ctrl held, or on a link with target "_blank", goes outside. A
  // navigation started by script has link_click false and is refused.
  bool outside_click = q.link_click && q.button == 1 && !q.alt && !q.meta && (q.new_window || q.ctrl || q.shift);
  if (outside_click && platform::opener::is_link_scheme(q.url)) return Navigation::open_outside;
  return Navigation::refuse;
}

void guard_navigation(Window& w) {
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
}

}  // namespace vorn::shell
