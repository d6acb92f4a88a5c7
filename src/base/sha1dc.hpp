#pragma once
// SHA-1 that also notices input crafted for a known collision attack on it
// (counter-cryptanalysis): every block is checked against the disturbance vectors
// of the published near-collision attacks, so a colliding pair can be told apart
// from honest data while honest data still gets the standard digest.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorn::sha1dc {

using Digest = std::array<std::uint8_t, 20>;

struct Outcome {
  Digest digest{};         // the standard SHA-1 digest of everything fed
  bool collision = false;  // some block looked like half of a near-collision attack
};

class Hasher {
 public:
  Hasher() noexcept;

  void update(const void* data, std::size_t size) noexcept;
  void update(std::span<const std::byte> bytes) noexcept { update(bytes.data(), bytes.size()); }
  void update(std::string_view bytes) noexcept { update(bytes.data(), bytes.size()); }

  // Pads as the standard prescribes and runs the last blocks through the same
  // checks as all earlier ones. The hasher is spent afterwards.
  Outcome finish() noexcept;

  std::uint64_t bytes_fed() const noexcept { return total_; }

 private:
  void process(const std::uint8_t* block) noexcept;

  std::array<std::uint32_t, 5> ihv_;
  std::array<std::uint8_t, 64> buffer_{};
  std::uint64_t total_ = 0;
  bool collision_ = false;
};

// 40 lowercase hexadecimal digits, most significant nibble of each byte first.
std::string to_hex(const Digest& digest);

}  // namespace vorn::sha1dc
