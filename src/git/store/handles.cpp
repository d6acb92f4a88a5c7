/*
 * Defines how each handle type frees its object, and the list of strings the library fills. Handle
 * calls these functions through unique_ptr, which skips them for a null pointer.
 */
#include "git/store/handles.hpp"

#include <git2.h>

namespace vorn::git {

// The general template has no body, so a new handle type needs a declaration in the header and a
// definition here, or it will not link. Objects taken from a repository must not be used after it
// is freed.
template <>
void Free<git_repository>::operator()(git_repository* object) const noexcept {
  git_repository_free(object);
}
template <>
void Free<git_reference>::operator()(git_reference* object) const noexcept {
  git_reference_free(object);
}
template <>
void Free<git_config>::operator()(git_config* object) const noexcept {
  git_config_free(object);
}
template <>
void Free<git_remote>::operator()(git_remote* object) const noexcept {
  git_remote_free(object);
}
template <>
void Free<git_object>::operator()(git_object* object) const noexcept {
  git_object_free(object);
}
template <>
void Free<git_tree>::operator()(git_tree* object) const noexcept {
  git_tree_free(object);
}
template <>
void Free<git_commit>::operator()(git_commit* object) const noexcept {
  git_commit_free(object);
}
template <>
void Free<git_index>::operator()(git_index* object) const noexcept {
  git_index_free(object);
}
template <>
void Free<git_odb>::operator()(git_odb* object) const noexcept {
  git_odb_free(object);
}
template <>
void Free<git_odb_object>::operator()(git_odb_object* object) const noexcept {
  git_odb_object_free(object);
}
template <>
void Free<git_config_iterator>::operator()(git_config_iterator* object) const noexcept {
  git_config_iterator_free(object);
}
template <>
void Free<git_revwalk>::operator()(git_revwalk* object) const noexcept {
  git_revwalk_free(object);
}
template <>
void Free<git_reference_iterator>::operator()(git_reference_iterator* object) const noexcept {
  git_reference_iterator_free(object);
}
template <>
void Free<git_worktree>::operator()(git_worktree* object) const noexcept {
  git_worktree_free(object);
}
// Only for entries the caller owns, such as those from git_tree_entry_bypath; entries borrowed
// from a tree go with the tree.
template <>
void Free<git_tree_entry>::operator()(git_tree_entry* object) const noexcept {
  git_tree_entry_free(object);
}
template <>
void Free<git_blob>::operator()(git_blob* object) const noexcept {
  git_blob_free(object);
}

// make_unique zeroes the struct, so a list that was never filled has no texts and can still be
// disposed.
StrArray::StrArray() : array_(std::make_unique<git_strarray>()) {}

// Frees the strings; the struct itself goes afterwards with array_.
StrArray::~StrArray() { git_strarray_dispose(array_.get()); }

std::vector<std::string> StrArray::texts() const { return {array_->strings, array_->strings + array_->count}; }

}  // namespace vorn::git
