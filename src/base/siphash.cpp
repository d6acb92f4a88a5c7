/*
 * Computes a 64-bit SipHash-1-3 digest of bytes fed in pieces, where the split into pieces does
 * not change the result. update gathers little-endian words and passes each whole one to compress,
 * while up to seven spare bytes wait in tail_. finish mixes those into a copy of the state, so
 * more bytes can be fed after it.
 */
#include "base/siphash.hpp"

#include <bit>
#include <cstring>

namespace vorn::base {
namespace {

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  }
};

}  // namespace

void SipHash13::compress(std::uint64_t word) {
  SipState s{v0_, v1_, v2_, v3_};
  s.v3 ^= word;
  s.round();
  s.v0 ^= word;
  v0_ = s.v0, v1_ = s.v1, v2_ = s.v2, v3_ = s.v3;
}

void SipHash13::update(std::string_view bytes) {
  static_assert(std::endian::native == std::endian::little);
  // The length modulo 8 is the number of bytes waiting in tail_: after 13 bytes it is 5, so the
  // next byte lands at bit 40.
  std::size_t filled = length_ % 8;
  length_ += bytes.size();
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (filled != 0 && left > 0) {
    tail_ |= std::uint64_t(std::uint8_t(*at++)) << (8 * filled);
    --left;
    if (++filled == 8) {
      compress(tail_);
      tail_ = 0;
      filled = 0;
    }
  }
  for (; left >= 8; left -= 8, at += 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    compress(word);
  }
  for (std::size_t i = 0; i < left; ++i) tail_ |= std::uint64_t(std::uint8_t(at[i])) << (8 * i);
}

std::uint64_t SipHash13::finish() const {
  SipState s{v0_, v1_, v2_, v3_};
  // tail_ holds at most seven bytes here, so its top byte is free for the length modulo 256.
  const std::uint64_t last = tail_ | (length_ & 0xff) << 56;
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t siphash13(std::string_view bytes) {
  SipHash13 hash;
  hash.update(bytes);
  return hash.finish();
}

}  // namespace vorn::base
