#pragma once
// Whether an object's bytes are the object its id names: git's hash of its kind, its
// size and its bytes. Each reader keeps one, for one thread.

#include <string_view>

#include "git/store/oid.hpp"

struct evp_md_ctx_st;

namespace vorn::git::objects {

class ObjectHasher {
 public:
  ObjectHasher();
  ~ObjectHasher();
  ObjectHasher(const ObjectHasher&) = delete;
  ObjectHasher& operator=(const ObjectHasher&) = delete;

  // `kind` is git's name of it: "commit", "tree", "blob" or "tag".
  bool matches(const ObjectId& id, std::string_view kind, std::string_view bytes);

 private:
  evp_md_ctx_st* digest_ = nullptr;
};

}  // namespace vorn::git::objects
