#pragma once
// The shell's side of the pages' facilities (facilities/facilities.hpp): GTK file
// pickers, the clipboard, the system's opener, and actions on and questions about
// the calling window.

#include "app/facilities/facilities.hpp"
#include "shell/shell.hpp"

namespace vorn::shell {

class FacilitiesHost final : public facilities::Host {
 public:
  explicit FacilitiesHost(Shell::Impl& impl) : impl_(impl) {}

  void pick(std::string_view label, const facilities::PickRequest& request, facilities::Reply done) override;
  void read_clipboard_text(facilities::Reply done) override;
  facilities::Outcome open_url(std::string_view url) override;
  void window_action(std::string_view label, std::string_view action, facilities::Reply done) override;
  void window_query(std::string_view label, std::string_view query, facilities::Reply done) override;
  void send(std::string_view label, std::string text) override;
  std::vector<std::string> window_labels() override;

 private:
  Shell::Impl& impl_;
};

}  // namespace vorn::shell
