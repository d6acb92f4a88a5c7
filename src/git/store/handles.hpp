#pragma once
// Owning handles of the Git library's objects, one type per kind of object: each
// frees its object with the library's own function when it goes. No other file
// frees a Git library object.
//
// The library's declarations stay out of this header (the freeing functions are
// defined in handles.cpp), so a header that hands out a handle does not bring the
// library's API to its includers.
//
//   ReferencePtr head;
//   if (git_reference_lookup(out(head), repo.get(), "HEAD") != 0) ...

#include <memory>
#include <string>
#include <vector>

struct git_repository;
struct git_reference;
struct git_config;
struct git_remote;
struct git_object;
struct git_tree;
struct git_commit;
struct git_index;
struct git_odb;
struct git_odb_object;
struct git_config_iterator;
struct git_strarray;
struct git_reference_iterator;
struct git_worktree;
struct git_tree_entry;
struct git_blob;
struct git_revwalk;

namespace vorn::git {

template <class T>
struct Free {
  void operator()(T* object) const noexcept;
};
template <>
void Free<git_repository>::operator()(git_repository*) const noexcept;
template <>
void Free<git_reference>::operator()(git_reference*) const noexcept;
template <>
void Free<git_config>::operator()(git_config*) const noexcept;
template <>
void Free<git_remote>::operator()(git_remote*) const noexcept;
template <>
void Free<git_object>::operator()(git_object*) const noexcept;
template <>
void Free<git_tree>::operator()(git_tree*) const noexcept;
template <>
void Free<git_commit>::operator()(git_commit*) const noexcept;
template <>
void Free<git_index>::operator()(git_index*) const noexcept;
template <>
void Free<git_odb>::operator()(git_odb*) const noexcept;
template <>
void Free<git_odb_object>::operator()(git_odb_object*) const noexcept;
template <>
void Free<git_reference_iterator>::operator()(git_reference_iterator*) const noexcept;
template <>
void Free<git_worktree>::operator()(git_worktree*) const noexcept;
template <>
void Free<git_tree_entry>::operator()(git_tree_entry*) const noexcept;
template <>
void Free<git_blob>::operator()(git_blob*) const noexcept;
template <>
void Free<git_config_iterator>::operator()(git_config_iterator*) const noexcept;
template <>
void Free<git_revwalk>::operator()(git_revwalk*) const noexcept;

template <class T>
using Handle = std::unique_ptr<T, Free<T>>;

using RepositoryPtr = Handle<git_repository>;
using ReferencePtr = Handle<git_reference>;
using ConfigPtr = Handle<git_config>;
using RemotePtr = Handle<git_remote>;
using ObjectPtr = Handle<git_object>;
using TreePtr = Handle<git_tree>;
using CommitPtr = Handle<git_commit>;
using IndexPtr = Handle<git_index>;
using OdbPtr = Handle<git_odb>;
using OdbObjectPtr = Handle<git_odb_object>;
using ReferenceIteratorPtr = Handle<git_reference_iterator>;
using WorktreePtr = Handle<git_worktree>;
using TreeEntryPtr = Handle<git_tree_entry>;
using BlobPtr = Handle<git_blob>;
using ConfigIteratorPtr = Handle<git_config_iterator>;
using RevwalkPtr = Handle<git_revwalk>;

// Hands a library function the out parameter of a handle; what the function
// stored there is owned by the handle at the end of the call's full expression.
template <class T>
class OutParam {
 public:
  explicit OutParam(Handle<T>& handle) : handle_(handle) {}
  OutParam(const OutParam&) = delete;
  OutParam& operator=(const OutParam&) = delete;
  ~OutParam() { handle_.reset(raw_); }
  operator T**() { return &raw_; }

 private:
  Handle<T>& handle_;
  T* raw_ = nullptr;
};
template <class T>
OutParam<T> out(Handle<T>& handle) {
  return OutParam<T>(handle);
}

// A list of texts the library filled in (git_strarray), disposed with its owner.
class StrArray {
 public:
  StrArray();
  StrArray(const StrArray&) = delete;
  StrArray& operator=(const StrArray&) = delete;
  ~StrArray();
  git_strarray* get() { return array_.get(); }
  // The texts, copied.
  std::vector<std::string> texts() const;

 private:
  std::unique_ptr<git_strarray> array_;
};

}  // namespace vorn::git
