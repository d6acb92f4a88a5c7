/*
 * Turns a finished SHA-1 into text, or into a name numbered from a process-wide atomic counter
 * when the hasher reports a collision.
 */
#include "base/fingerprint.hpp"

#include <atomic>
#include <cstdint>
#include <utility>

namespace vorn::fingerprint {
namespace {
std::atomic<std::uint64_t> unhashed_counter{0};
}  // namespace

std::string finish(Hasher&& hasher) {
  Hasher spent = std::move(hasher);
  const sha1dc::Outcome outcome = spent.finish();
  if (!outcome.collision) return sha1dc::to_hex(outcome.digest);
  return "unhashed-" + std::to_string(unhashed_counter.fetch_add(1));
}

}  // namespace vorn::fingerprint
