/*
 * Keeps one record per label in a vector behind a mutex and finds it by linear search. Closing
 * marks the record instead of erasing it, so state can tell a closed window from one never
 * created, and a label created again keeps its first place in the order.
 */
#include "bridge/windows.hpp"

namespace vorn::bridge {

// Takes no lock: the caller must hold mutex_ and drop the pointer before releasing it, since
// push_back in create may move the records.
Windows::Record* Windows::find(std::string_view label) {
  for (auto& r : records_) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

const Windows::Record* Windows::find(std::string_view label) const {
  for (const auto& r : records_) {
    if (r.label == label) return &r;
  }
  return nullptr;
}

bool Windows::create(std::string label, bool visible) {
  std::lock_guard lock(mutex_);
  WindowState state = visible ? WindowState::shown : WindowState::hidden;
  if (Record* r = find(label)) {
    if (r->state != WindowState::closed) return false;
    r->state = state;
    return true;
  }
  records_.push_back({std::move(label), state});
  return true;
}

bool Windows::set_visible(std::string_view label, bool visible) {
  std::lock_guard lock(mutex_);
  Record* r = find(label);
  if (!r || r->state == WindowState::closed) return false;
  r->state = visible ? WindowState::shown : WindowState::hidden;
  return true;
}

bool Windows::close(std::string_view label) {
  std::lock_guard lock(mutex_);
  Record* r = find(label);
  if (!r || r->state == WindowState::closed) return false;
  r->state = WindowState::closed;
  return true;
}

std::optional<WindowState> Windows::state(std::string_view label) const {
  std::lock_guard lock(mutex_);
  const Record* r = find(label);
  if (!r) return std::nullopt;
  return r->state;
}

bool Windows::is_open(std::string_view label) const {
  // state takes the lock itself; holding mutex_ here as well would deadlock.
  auto s = state(label);
  return s && *s != WindowState::closed;
}

// An unknown label gives an empty optional, which never equals shown, so the result is false.
bool Windows::is_visible(std::string_view label) const { return state(label) == WindowState::shown; }

std::vector<std::string> Windows::open_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (r.state != WindowState::closed) out.push_back(r.label);
  }
  return out;
}

}  // namespace vorn::bridge
