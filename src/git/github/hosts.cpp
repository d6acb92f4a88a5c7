#include "git/github/hosts.hpp"

#include <mutex>
#include <utility>

namespace vorn::github::hosts {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

Endpoints& in_force() {
  static Endpoints e = public_endpoints();
  return e;
}

}  // namespace

const Endpoints& public_endpoints() {
  static const Endpoints e{
      .web_host = "github.com",
      .api_base = "https://api.github.com",
      .graphql_url = "https://api.github.com/graphql",
      .avatar_base = "https://avatars.githubusercontent.com",
      .gravatar_base = "https://www.gravatar.com/avatar",
  };
  return e;
}

Endpoints current() {
  std::lock_guard g(lock());
  return in_force();
}

std::string web_host() {
  std::lock_guard g(lock());
  return in_force().web_host;
}

std::string web_address() { return "https://" + web_host(); }

std::string username_key() { return "credential." + web_address() + ".username"; }

std::string api_base() {
  std::lock_guard g(lock());
  return in_force().api_base;
}

namespace testing {

ScopedEndpoints::ScopedEndpoints(Endpoints replacement) {
  std::lock_guard g(lock());
  previous_ = std::exchange(in_force(), std::move(replacement));
}

ScopedEndpoints::~ScopedEndpoints() {
  std::lock_guard g(lock());
  in_force() = std::move(previous_);
}

}  // namespace testing
}  // namespace vorn::github::hosts
