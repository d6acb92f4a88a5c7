#pragma once
// Local files dragged over a window: the shell takes such drags from the web
// view and reports them to the page as events (facilities/facilities.hpp names
// them). The window system's signals feed this tracker; it decides what the page
// hears.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::shell {

// The paths of the local files in a "text/uri-list" (file: addresses only, in order).
std::vector<std::string> paths_from_uri_list(std::string_view uri_list);

class DropTracker {
 public:
  // An event name and its payload as JSON text.
  using Emit = std::function<void(std::string_view event, std::string payload_json)>;
  explicit DropTracker(Emit emit) : emit_(std::move(emit)) {}

  enum class Step {
    ignore,        // not ours: the web view handles it (the page's own drags)
    request_data,  // ours: ask the drag for its "text/uri-list"
    handled,       // ours: nothing more to do now
  };

  // The pointer moved over the window with a drag that may offer a file list.
  Step motion(bool offers_uri_list, int x, int y);
  // The drag's file list arrived. Returns true when this ends a drop (finish the drag).
  bool data(std::string_view uri_list, int x, int y);
  Step drop(int x, int y);
  // The drag left, or is about to drop: the window system says "leave" before
  // "drop". Returns true when the caller should call leave_elapsed() shortly.
  bool leave();
  // No drop followed the leave: the drag has really gone.
  void leave_elapsed();
  bool active() const { return active_; }

 private:
  void reset();
  Emit emit_;
  bool active_ = false, entered_ = false, drop_requested_ = false, leave_pending_ = false;
  std::vector<std::string> paths_;
};

}  // namespace vorn::shell
