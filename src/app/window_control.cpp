/*
 * Answers window requests from the window records alone; only closing a window also involves the
 * hub.
 */
#include "app/window_control.hpp"

#include "bridge/hub.hpp"
#include "bridge/windows.hpp"

namespace vorn {

bool RecordWindowControl::exists(std::string_view label) { return windows_.is_open(label); }

std::optional<bool> RecordWindowControl::visible(std::string_view label) {
  if (!windows_.is_open(label)) return std::nullopt;
  return windows_.is_visible(label);
}

bool RecordWindowControl::show(std::string_view label) { return windows_.set_visible(label, true); }

bool RecordWindowControl::close(std::string_view label) {
  // A close that fails returns before the hub is touched, so the page stays attached.
  if (!windows_.close(label)) return false;
  hub_.detach_label(label);
  return true;
}

// Changes nothing: the request counts as made whenever the window is open.
bool RecordWindowControl::unminimize(std::string_view label) { return windows_.is_open(label); }
bool RecordWindowControl::focus(std::string_view label) { return windows_.is_open(label); }

}  // namespace vorn
