#pragma once
// The program's windows as records: which exist, which are shown, which were
// closed. The desktop shell keeps them in step with its real windows; under
// `--headless` and in the harness the records are the windows.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::bridge {

enum class WindowState : unsigned char { hidden, shown, closed };

class Windows {
 public:
  // False when an open window of that label exists already. A closed label may
  // be created again.
  bool create(std::string label, bool visible);
  // False when there is no open window of that label.
  bool set_visible(std::string_view label, bool visible);
  bool close(std::string_view label);
  // Nothing when the window was never created.
  std::optional<WindowState> state(std::string_view label) const;
  bool is_open(std::string_view label) const;
  bool is_visible(std::string_view label) const;
  // Labels of open windows, in creation order.
  std::vector<std::string> open_labels() const;

 private:
  struct Record {
    std::string label;
    WindowState state;
  };
  Record* find(std::string_view label);
  const Record* find(std::string_view label) const;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace vorn::bridge
