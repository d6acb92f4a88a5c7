#pragma once
// The script message bridge between a window's page and the back end. A page
// posts text to the script message handler "vorn":
//     window.webkit.messageHandlers.vorn.postMessage(JSON.stringify({id, cmd, args}))
// and is handed answers, events and channel messages through its
//     window.__vornDispatch(message)   // message: the parsed JSON object
// The calling window's label is the label of the web view that posted, never
// anything in the message. Calls whose command starts with "plugin:" are the
// shell's own facilities, checked against the window's capabilities; every other
// call goes to the shell's message receiver. Only our own pages take part.

#include <string>
#include <string_view>

namespace vorn::shell {

struct Window;

inline constexpr std::string_view message_handler = "vorn";
inline constexpr std::string_view dispatch_function = "__vornDispatch";

// Makes the content manager of the window's view-to-be, through which its page's
// posts reach the shell.
void open_bridge(Window& window);
// Follows the page loads of the window's view: a new page starts with no listeners,
// and a load of the window "main" is reported.
void follow_page_loads(Window& window);
// Hands the text to the page's dispatch function, when the page is ours.
void deliver(Window& window, const std::string& text);

}  // namespace vorn::shell
