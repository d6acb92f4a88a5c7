/*
 * Builds file changes from a stream of tokens: a status, then one path, or two for a rename or
 * copy. `pending` carries the half-read entry from one call to the next, so tokens must arrive in
 * order with none left out.
 */
#include "git/status/changed_files.hpp"

#include "base/text.hpp"

namespace vorn::git::squash {

namespace {

// Appends unless the list is full; true when it was (the entry is dropped then).
bool append(ChangedFileList& list, FileChange change) {
  if (list.files.size() >= list.limit) {
    list.truncated = true;
    return true;
  }
  list.files.push_back(std::move(change));
  return false;
}

}  // namespace

bool push_changed_file(ChangedFileList& list, std::string_view token) {
  if (!list.pending) {
    if (token.empty()) return false;
    const auto status = change_status_from_letter(token.front());
    const bool two = token.front() == 'R' || token.front() == 'C';
    list.pending = ChangedFileList::Pending{status, two, std::nullopt};
    return false;
  }
  ChangedFileList::Pending pending = std::move(*list.pending);
  list.pending.reset();
  if (!pending.status) return false;
  if (pending.source) {
    return append(list, FileChange{text::utf8_lossy(token), std::move(pending.source), *pending.status});
  }
  if (pending.two_paths) {
    // For R100, old.txt, new.txt this is the second call: old.txt is kept as the source, and
    // new.txt then completes the entry.
    pending.source = text::utf8_lossy(token);
    list.pending = std::move(pending);
    return false;
  }
  return append(list, FileChange{text::utf8_lossy(token), std::nullopt, *pending.status});
}

}  // namespace vorn::git::squash
