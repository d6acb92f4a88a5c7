#pragma once
// A merge resolver that forwards to one the test owns, so that a replay's factory can
// hand out a fresh owner while the test keeps reading its resolver's counters.

#include <memory>

#include "git/replay/replay.hpp"

namespace vorn::test {

class BorrowedResolver : public git::squash::MergeResolver {
 public:
  explicit BorrowedResolver(MergeResolver& inner) : inner_(inner) {}
  bool fits(std::uint64_t ours, std::uint64_t theirs, bool has_base, std::uint64_t base) override {
    return inner_.fits(ours, theirs, has_base, base);
  }
  Result<Merged> resolve(std::string_view file, const std::optional<std::string>& base, const std::string& ours,
                         const std::string& theirs, std::string_view commit, std::string_view summary,
                         const git::CancelFlag& cancel) override {
    return inner_.resolve(file, base, ours, theirs, commit, summary, cancel);
  }

 private:
  MergeResolver& inner_;
};

inline std::unique_ptr<git::squash::MergeResolver> borrow(git::squash::MergeResolver& inner) {
  return std::make_unique<BorrowedResolver>(inner);
}

}  // namespace vorn::test
