/*
 * Matches a presented secret to its page's label, remembers the ports of connected pages and
 * limits how many strangers are held. Ports and strangers are kept as weak references, so neither
 * list keeps a connection alive.
 */
#include "carriers/headless_core.hpp"

#include <openssl/crypto.h>

#include "carriers/headless_facilities.hpp"

namespace vorn::bridge {

HeadlessCore::HeadlessCore() = default;
HeadlessCore::~HeadlessCore() = default;

std::optional<std::string> HeadlessCore::match(std::string_view presented) const {
  std::optional<std::string> found;
  for (const auto& p : pages) {
    // Equal sizes are checked first, as CRYPTO_memcmp reads the full length from both; a match
    // does not end the loop early.
    bool same = presented.size() == p.secret.size() &&
                CRYPTO_memcmp(presented.data(), p.secret.data(), p.secret.size()) == 0;
    if (same) found = p.label;
  }
  return found;
}

void HeadlessCore::track(std::shared_ptr<Port> port) {
  std::lock_guard lock(ports_mutex_);
  std::erase_if(ports_, [](const auto& w) { return w.expired(); });
  ports_.push_back(std::move(port));
}

void HeadlessCore::admit(const std::shared_ptr<Stranger>& stranger) {
  std::erase_if(strangers_, [](const std::weak_ptr<Stranger>& weak) {
    auto held = weak.lock();
    return !held || !held->waiting();
  });
  strangers_.push_back(stranger);
  // With a limit of 32, the 33rd waiting stranger pushes out the first.
  while (strangers_.size() > limits.strangers) {
    auto oldest = strangers_.front().lock();
    strangers_.pop_front();
    if (oldest) oldest->drop();
  }
}

std::vector<std::shared_ptr<Port>> HeadlessCore::take_ports() {
  std::vector<std::weak_ptr<Port>> taken;
  {
    std::lock_guard lock(ports_mutex_);
    // Empties the list, so a second call, as from the server's destructor after run, does not
    // return the same ports again.
    taken.swap(ports_);
  }
  std::vector<std::shared_ptr<Port>> alive;
  for (auto& weak : taken) {
    if (auto port = weak.lock()) alive.push_back(std::move(port));
  }
  return alive;
}

}  // namespace vorn::bridge
