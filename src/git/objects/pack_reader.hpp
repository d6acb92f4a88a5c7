#pragma once
// Objects read straight from the repository's pack files, without the library's
// process-wide pack locks: the packs are mapped read-only once (PackSet) and shared by
// any number of threads, each with a PackReader of its own (inflate state and buffers).
// Whatever the packs cannot answer (a loose object, a pack written after the set was
// opened, a damaged pack, a delta whose base lies outside its pack) is read through the
// library, so the answer is always the one the library gives.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "git/store/objects.hpp"

namespace vorn::git::objects {

class PackSet {
 public:
  // The packs of the objects folder and of the folders its alternates name (one
  // level); a pack whose files cannot be mapped or whose headers are wrong is left out.
  static std::shared_ptr<const PackSet> open(const std::filesystem::path& objects_folder);

  struct Pack;
  PackSet();
  ~PackSet();
  PackSet(const PackSet&) = delete;
  PackSet& operator=(const PackSet&) = delete;

  std::size_t size() const { return packs_.size(); }
  const Pack& pack(std::size_t i) const { return *packs_[i]; }

 private:
  std::vector<std::unique_ptr<Pack>> packs_;
};

// What one reader met, for checks and measurements.
struct PackCounts {
  std::uint64_t from_pack = 0;  // objects answered from the packs
  std::uint64_t fallback = 0;   // objects read through the library
  std::uint64_t ofs_deltas = 0;
  std::uint64_t ref_deltas = 0;
};

class PackReader {
 public:
  // `packs` may be null: every read then goes to the library.
  explicit PackReader(std::shared_ptr<const PackSet> packs = nullptr);
  ~PackReader();
  PackReader(PackReader&&) noexcept;
  PackReader& operator=(PackReader&&) noexcept;

  // As objects::read: the object into the buffer and its kind; through `fallback`
  // when the packs do not answer.
  Result<Kind> read(git_odb& fallback, const ObjectId& id, std::string& buffer);

  const PackCounts& counts() const { return counts_; }

  struct State;  // inflate state, digest and buffers

 private:
  std::shared_ptr<const PackSet> packs_;
  std::unique_ptr<State> state_;
  PackCounts counts_;
};

}  // namespace vorn::git::objects
