#pragma once
// The changed files of a "--name-status -z" listing, read token by token as git
// writes it and bounded, so a huge commit stops git early instead of filling memory.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/status/status.hpp"

namespace vorn::git::squash {

struct ChangedFileList {
  // What the next token is: a path for `status` (none: a letter we do not list, its
  // path is skipped), and for a rename or copy the source path once it has come.
  struct Pending {
    std::optional<ChangeStatus> status;
    bool two_paths = false;
    std::optional<std::string> source;
  };

  std::vector<FileChange> files;
  std::optional<Pending> pending;
  std::size_t limit = 2000;
  bool truncated = false;  // an entry arrived while the list was full
};

// Takes one NUL-separated token; true when the list is full and reading should stop.
bool push_changed_file(ChangedFileList& list, std::string_view token);

}  // namespace vorn::git::squash
