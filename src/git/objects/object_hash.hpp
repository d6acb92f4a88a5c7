#pragma once
// Whether an object's bytes are the object its id names: git's hash of its kind, its
// size and its bytes. Each reader keeps one, for one thread.

#include <string_view>

#include "git/store/objects.hpp"
#include "git/store/oid.hpp"

struct evp_md_ctx_st;

namespace vorn::git::objects {

// git's name of the kind in an object's header ("commit", "tree", "blob", "tag");
// empty for `other`.
std::string_view kind_name(Kind kind);

class ObjectHasher {
 public:
  ObjectHasher();
  ~ObjectHasher();
  ObjectHasher(const ObjectHasher&) = delete;
  ObjectHasher& operator=(const ObjectHasher&) = delete;

  bool matches(const ObjectId& id, Kind kind, std::string_view bytes);

 private:
  evp_md_ctx_st* digest_ = nullptr;
};

}  // namespace vorn::git::objects
