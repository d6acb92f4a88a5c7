/*
 * Maps the origin of an entry to its stored name and back, and carries a change from the locked
 * data to the file and the hook.
 */
#include "library/mod.hpp"

#include "library/file.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;

// Indexed by the enum value, so the order must match AddedBy: `created` is 2, the third name.
constexpr std::string_view added_by_names[] = {"opened", "cloned", "created", "imported"};

}  // namespace

std::string_view added_by_name(AddedBy value) { return added_by_names[std::size_t(value)]; }

std::optional<AddedBy> added_by_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(added_by_names); ++i)
    if (added_by_names[i] == name) return AddedBy(i);
  return std::nullopt;
}

LibraryState::LibraryState(fs::path folder, LibraryData data, ChangeHook hook)
    : folder_(std::move(folder)), hook_(std::move(hook)), data_(std::move(data)) {}

void LibraryState::Lock::changed() {
  LibraryData& data = state_->data_;
  ++data.revision;
  save(state_->folder_, data);
  // The mutex is still held and not recursive: a hook that locks the library again would deadlock.
  if (state_->hook_) state_->hook_(snapshot(data));
}

void LibraryState::save_if_dirty() {
  auto lock = this->lock();
  if (lock->dirty) save(folder_, *lock);
}

LibraryView snapshot(const LibraryData& data) { return LibraryView{data.revision, data.entries, data.hintHidden}; }

}  // namespace vorn::library
