/*
 * Turns the signals of a file drag into the enter, over, drop and leave events a page hears. The
 * first motion that offers a file list asks for the data, and data() parses it, reports the enter
 * and completes a drop that drop() has marked. A leave only stays pending until motion() or drop()
 * clears it or leave_elapsed() reports it.
 */
#include "shell/drop.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "app/facilities/facilities.hpp"

namespace vorn::shell {
namespace {

using nlohmann::json;

json position(int x, int y) { return json{{"x", x}, {"y", y}}; }

// File names may hold bytes that are not UTF-8; the replace handler substitutes them where dump()
// would otherwise throw.
std::string dump_text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
  std::vector<std::string> paths;
  while (!list.empty()) {
    auto end = list.find('\n');
    std::string_view line = list.substr(0, end);
    // A last line without a newline leaves the list empty, which ends the loop.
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

DropTracker::Step DropTracker::motion(bool offers_uri_list, int x, int y) {
  if (!active_ && !offers_uri_list) return Step::ignore;
  leave_pending_ = false;
  if (!active_) {
    active_ = true;
    return Step::request_data;
  }
  // Until the list has arrived there is no enter, so the page hears no over before it.
  if (entered_) emit_(facilities::drag_over_event, dump_text(json{{"paths", paths_}, {"position", position(x, y)}}));
  return Step::handled;
}

bool DropTracker::data(std::string_view uri_list, int x, int y) {
  if (!active_) return false;
  paths_ = paths_from_uri_list(uri_list);
  if (!entered_) {
    entered_ = true;
    emit_(facilities::drag_enter_event, dump_text(json{{"paths", paths_}, {"position", position(x, y)}}));
  }
  // Data answering a motion stops here; once drop() has run, the same call can report both enter
  // and drop.
  if (!drop_requested_) return false;
  emit_(facilities::drag_drop_event, dump_text(json{{"paths", paths_}, {"position", position(x, y)}}));
  reset();
  return true;
}

DropTracker::Step DropTracker::drop(int, int) {
  if (!active_) return Step::ignore;
  leave_pending_ = false;
  drop_requested_ = true;
  return Step::request_data;
}

bool DropTracker::leave() {
  if (!active_) return false;
  leave_pending_ = true;
  return true;
}

void DropTracker::leave_elapsed() {
  if (!leave_pending_) return;
  if (entered_) emit_(facilities::drag_leave_event, "null");
  reset();
}

void DropTracker::reset() {
  active_ = entered_ = drop_requested_ = leave_pending_ = false;
  paths_.clear();
}

}  // namespace vorn::shell
