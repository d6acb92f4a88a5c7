/*
 * Writes repositories into the library's entry list. Both functions prepare their texts before
 * taking the lock, then update the entry found for the path or append one, and mark the change
 * under the same lock. The clone mark that mark_cloning() sets is cleared by a later touch() of
 * the same path.
 */
#include "library/record.hpp"

#include "base/text.hpp"
#include "git/remotes/url.hpp"
#include "library/query.hpp"
#include "library/timestamp.hpp"

namespace vorn::library {

void touch(LibraryState& library, const std::string& path, AddedBy added_by, std::optional<std::string> clone_url,
           BranchChange last_branch, std::optional<Clock::time_point> opened, Clock::time_point now) {
  std::optional<std::string> opened_text;
  if (opened) opened_text = format_timestamp(*opened);
  std::string added_at = format_timestamp(now);

  auto lock = library.lock();
  if (LibraryEntry* e = find_entry(lock->entries, path)) {
    if (opened_text) e->lastOpened = opened_text;
    e->cloneUrl = std::move(clone_url);
    // The outer optional says whether to change, the inner one is the new value:
    // set_branch(std::nullopt) clears the branch, keep_branch leaves it.
    if (last_branch) e->lastBranch = std::move(*last_branch);
    e->cloning.reset();
  } else {
    LibraryEntry fresh;
    fresh.path = path;
    fresh.lastOpened = opened_text;
    fresh.cloneUrl = std::move(clone_url);
    if (last_branch) fresh.lastBranch = std::move(*last_branch);
    fresh.addedBy = added_by;
    fresh.addedAt = std::move(added_at);
    lock->entries.push_back(std::move(fresh));
  }
  lock.changed();
}

void mark_cloning(LibraryState& library, std::uint32_t id, std::string_view address, const std::string& folder,
                  Clock::time_point now) {
  std::string trimmed(text::trim(address));
  std::optional<std::string> clone_url = trimmed;
  // Only an address with a scheme is stripped and checked; others, such as a local folder, are
  // kept as trimmed.
  if (trimmed.find("://") != std::string::npos) {
    std::string stripped = git::url::strip_credentials(trimmed).first;
    clone_url = git::url::valid_remote_url(stripped) ? std::optional(stripped) : std::nullopt;
  }
  std::string added_at = format_timestamp(now);

  auto lock = library.lock();
  if (LibraryEntry* e = find_entry(lock->entries, folder)) {
    // The new id replaces the old. An entry that had no mark was there before the clone, so it is
    // not fresh.
    e->cloning = CloneMark{id, e->cloning ? e->cloning->fresh : false};
  } else {
    LibraryEntry fresh;
    fresh.path = folder;
    fresh.addedAt = std::move(added_at);
    fresh.cloneUrl = std::move(clone_url);
    fresh.addedBy = AddedBy::cloned;
    fresh.cloning = CloneMark{id, true};
    lock->entries.push_back(std::move(fresh));
  }
  lock.changed();
}

}  // namespace vorn::library
