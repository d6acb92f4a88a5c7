#pragma once
// The few window operations that the back end's own logic performs (the launch
// hand-off, the quit question, a second start's hand-over). The desktop shell
// implements them on its real windows; without one (under `--headless` and in the
// harness) the window records are the windows.

#include <optional>
#include <string_view>

namespace vorn::bridge {
class Hub;
class Windows;
}  // namespace vorn::bridge

namespace vorn {

class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Whether an open window of that label exists.
  virtual bool exists(std::string_view label) = 0;
  // Whether the window is shown; none when the question fails (no such window, no answer).
  virtual std::optional<bool> visible(std::string_view label) = 0;
  // Each answers whether the request was made; a missing window is a failure.
  virtual bool show(std::string_view label) = 0;
  // Destroys the window at once: no close request is raised.
  virtual bool close(std::string_view label) = 0;
  virtual bool unminimize(std::string_view label) = 0;
  virtual bool focus(std::string_view label) = 0;
  // The window's page has drawn itself (the splash says it listens): what the
  // shell drew in its place before the page could goes. Nothing to do without one.
  virtual void page_drawn(std::string_view) {}
};

// The window records as the windows: shown and closed by changing the record; a
// closed window's page is detached from the hub.
class RecordWindowControl final : public WindowControl {
 public:
  RecordWindowControl(bridge::Windows& windows, bridge::Hub& hub) : windows_(windows), hub_(hub) {}
  bool exists(std::string_view label) override;
  std::optional<bool> visible(std::string_view label) override;
  bool show(std::string_view label) override;
  bool close(std::string_view label) override;
  bool unminimize(std::string_view label) override;
  bool focus(std::string_view label) override;

 private:
  bridge::Windows& windows_;
  bridge::Hub& hub_;
};

}  // namespace vorn
