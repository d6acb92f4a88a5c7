// The shell's decisions that need no window: what the scheme serves, where a
// navigation may go, and which dropped items are local paths.
#include <glib.h>

#include "platform/opener.hpp"
#include "shell/shell.hpp"

namespace vorn::shell {

std::string page_url(std::string_view asset_path) {
  std::string url(origin);
  url += '/';
  url += asset_path;
  return url;
}

SchemeResponse scheme_response(const std::function<const assets::Asset*(std::string_view)>& find,
                               std::string_view request_path, const std::string& csp) {
  SchemeResponse r;
  r.csp = csp;
  if (!request_path.starts_with('/')) return r;
  const assets::Asset* a = find ? find(request_path.substr(1)) : nullptr;
  if (!a) return r;
  r.status = 200;
  r.mime = a->mime;
  r.bytes = a->bytes;
  return r;
}

Navigation decide_navigation(const NavigationRequest& q) {
  std::string own(origin);
  own += '/';
  if (q.url.starts_with(own) && !q.new_window) return Navigation::allow;
  bool outside_click = q.link_click && q.button == 1 && !q.alt && !q.meta && (q.new_window || q.ctrl || q.shift);
  if (outside_click && platform::opener::is_link_scheme(q.url)) return Navigation::open_outside;
  return Navigation::refuse;
}

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;  // comments are allowed in the list
    std::string uri(line);
    if (!uri.starts_with("file:")) continue;
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another machine is no local path.
    bool local = !host || std::string_view(host) == "localhost" || std::string_view(host) == g_get_host_name();
    if (path && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace vorn::shell
