#pragma once
// An object read straight from its loose file in one objects folder, checked against
// its id: for the hot reads of a command whose objects were mostly just written (a
// commit's trees), without the library's database behind it. Whatever this reader
// does not take (no such file, a damaged or odd one, an object too large) it leaves to
// the caller, who asks the library, so the answer is always the library's.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "git/objects/object_hash.hpp"
#include "git/store/objects.hpp"

struct z_stream_s;

namespace vorn::git::objects {

class LooseReader {
 public:
  explicit LooseReader(std::filesystem::path objects_folder);
  ~LooseReader();
  LooseReader(const LooseReader&) = delete;
  LooseReader& operator=(const LooseReader&) = delete;

  // The object's kind, its bytes in the buffer (its previous content replaced); none
  // for anything left to the library.
  std::optional<Kind> read(const ObjectId& id, std::string& buffer);

 private:
  std::filesystem::path folder_;
  std::unique_ptr<z_stream_s> zip_;
  bool zip_ready_ = false;
  ObjectHasher hasher_;
  std::string compressed_;
};

}  // namespace vorn::git::objects
