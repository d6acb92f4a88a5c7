/*
 * Keeps one replaceable set of service addresses behind a mutex and reads remote URLs against its
 * web host. The set starts as a copy of the public addresses; readers copy values out under the
 * lock, and web_address, username_key and github_owner_repo reach it through web_host. Tests swap
 * the set in two ways: apply_test_services for the rest of the run, from JSON that test_services
 * has accepted whole, and ScopedEndpoints until its destructor puts the old set back. Both also
 * switch the HTTP client's loopback permission.
 */
#include "git/github/hosts.hpp"

#include <mutex>
#include <utility>

#include "base/logging.hpp"
#include "base/json_strict.hpp"
#include "base/text.hpp"
#include "http/client.hpp"

namespace vorn::github::hosts {
namespace {

std::mutex& lock() {
  static std::mutex m;
  return m;
}

// Hold lock() for as long as the returned reference is used; the static's own initialization is
// thread-safe, later reads and writes are not.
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

// The copy is made before the guard lets go, so a later replacement can't change what the caller
// holds.
Endpoints current() {
  std::lock_guard g(lock());
  return in_force();
}

std::string web_host() {
  std::lock_guard g(lock());
  return in_force().web_host;
}

// Takes no lock itself: web_host does, and std::mutex must not be locked twice by one thread.
std::string web_address() { return "https://" + web_host(); }

std::string username_key() { return "credential." + web_address() + ".username"; }

std::string api_base() {
  std::lock_guard g(lock());
  return in_force().api_base;
}

std::optional<OwnerRepo> github_owner_repo(std::string_view url) {
  std::string_view authority, path;
  // "://" is looked for first because a URL with a scheme also contains the ':' that the scp form
  // is split at.
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) {
    std::string_view rest = url.substr(scheme + 3);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    authority = rest.substr(0, slash);
    path = rest.substr(slash + 1);
  } else {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    authority = url.substr(0, colon);
    path = url.substr(colon + 1);
    while (path.starts_with('/')) path.remove_prefix(1);
  }
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority.substr(0, authority.find(':'));
  if (!text::ascii_iequal(host, web_host())) return std::nullopt;
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.size() >= 4 && path.ends_with(".git")) path.remove_suffix(4);
  auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = path.substr(0, slash), repo = path.substr(slash + 1);
  // A repository called just ".git" is empty by now and is refused here, as is a third path part.
  if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos) return std::nullopt;
  return OwnerRepo{std::string(owner), std::string(repo)};
}

std::optional<Endpoints> test_services(std::string_view json_text) {
  auto doc = json_strict::parse(json_text, json_strict::Rules{});
  if (!doc || !doc->is_object()) return std::nullopt;
  // Starting from the public set leaves web_host as it is, since no key below writes to it.
  Endpoints e = public_endpoints();
  for (auto [key, slot] : {std::pair{"api", &e.api_base}, std::pair{"graphql", &e.graphql_url},
                           std::pair{"avatars", &e.avatar_base}, std::pair{"gravatar", &e.gravatar_base}}) {
    auto it = doc->find(key);
    if (it == doc->end() || !it->is_string() || !http::loopback_url(it->get<std::string>())) return std::nullopt;
    std::string url = it->get<std::string>();
    while (url.ends_with('/')) url.pop_back();
    *slot = std::move(url);
  }
  // Once "updates" is present "updateKey" is required, while the schedule and each of its two
  // numbers may be missing and then stay unset.
  if (auto it = doc->find("updates"); it != doc->end()) {
    if (!it->is_string() || !http::loopback_url(it->get<std::string>())) return std::nullopt;
    UpdateService service{it->get<std::string>(), {}, {}, {}};
    auto key = doc->find("updateKey");
    if (key == doc->end() || !key->is_string()) return std::nullopt;
    service.key = key->get<std::string>();
    if (auto schedule = doc->find("updateSchedule"); schedule != doc->end()) {
      if (!schedule->is_object()) return std::nullopt;
      // Negative and fractional numbers refuse everything; large ones are cut to 2^40 ms
      // (1,099,511,627,776, about 34 years), so the conversion to a signed number can't overflow.
      for (auto [name, slot] : {std::pair{"firstMs", &service.first_ms}, std::pair{"everyMs", &service.every_ms}}) {
        auto v = schedule->find(name);
        if (v == schedule->end()) continue;
        if (!v->is_number_unsigned()) return std::nullopt;
        *slot = std::int64_t(std::min<std::uint64_t>(v->get<std::uint64_t>(), std::uint64_t(1) << 40));
      }
    }
    e.updates = std::move(service);
  } else if (doc->contains("updateKey") || doc->contains("updateSchedule")) {
    // A key or schedule without a manifest address refuses the whole set instead of being ignored.
    return std::nullopt;
  }
  return e;
}

bool apply_test_services(const char* value) {
  if (!value) return false;
  auto replaced = test_services(value);
  if (!replaced) {
    logging::warn(logging::modules::lib, "test service addresses refused");
    return false;
  }
  {
    std::lock_guard g(lock());
    in_force() = std::move(*replaced);
  }
  http::allow_loopback_http(true);
  logging::warn(logging::modules::lib, "service addresses replaced for testing");
  return true;
}

namespace testing {

// The loopback permission is read in the initializer list, before the body turns it on, so the
// destructor can restore it. Nested scopes must end in reverse order, as each one puts back what
// it found.
ScopedEndpoints::ScopedEndpoints(Endpoints replacement) : previous_loopback_(http::loopback_http_allowed()) {
  std::lock_guard g(lock());
  previous_ = std::exchange(in_force(), std::move(replacement));
  http::allow_loopback_http(true);
}

ScopedEndpoints::~ScopedEndpoints() {
  std::lock_guard g(lock());
  in_force() = std::move(previous_);
  http::allow_loopback_http(previous_loopback_);
}

}  // namespace testing
}  // namespace vorn::github::hosts
