#pragma once
// SipHash-1-3 with both keys 0: a fast 64-bit digest of file content for the
// preview's work-tree ids (not a defence against chosen inputs; the ids only tell
// the page whether two answers show the same bytes).

#include <cstdint>
#include <string_view>

namespace vorn::base {

class SipHash13 {
 public:
  // Feeds more bytes; pieces may be of any length.
  void update(std::string_view bytes);
  // The digest of everything fed so far.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t word);
  std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL;
  std::uint64_t v2_ = 0x6c7967656e657261ULL, v3_ = 0x7465646279746573ULL;
  std::uint64_t tail_ = 0;   // bytes not yet making a whole word, little-endian
  std::uint64_t length_ = 0; // bytes fed in all
};

std::uint64_t siphash13(std::string_view bytes);

}  // namespace vorn::base
