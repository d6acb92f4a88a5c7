#pragma once
// Fetching avatars from the three outside sources (GitHub's avatar host for no-reply
// addresses, GitHub's record of each commit's author, Gravatar), and recognising the
// downloaded bytes and wrapping them as "data:" URLs, so the page never fetches an
// image address itself.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "avatar/state.hpp"
#include "avatar/target.hpp"

namespace vorn::avatar::fetch {

using resolve::TargetSlot;

// The MIME type of a PNG, JPEG, GIF (87a or 89a) or WebP image, from its first
// bytes only; none for anything else. Nothing else is ever served as an avatar.
std::optional<std::string_view> sniff_image(std::string_view bytes);

// "data:" + the MIME type + ";base64," + the bytes in standard padded Base64 with no
// line breaks. Any MIME text is taken as given.
std::string data_url(std::string_view mime, std::string_view bytes);

// Every image is asked for at this size.
inline constexpr int avatar_size = 64;
// The domain of GitHub's no-reply e-mail addresses.
inline constexpr std::string_view noreply_domain = "users.noreply.github.com";

struct FetchedImage {
  std::string bytes;
  std::string dataUrl;
};

struct FetchOutcome {
  enum class Kind : std::uint8_t { image, miss, retry };
  Kind kind = Kind::miss;
  FetchedImage image;
  static FetchOutcome miss() { return {}; }
  static FetchOutcome retry() { return {Kind::retry, {}}; }
};

// Once a host failed without an HTTP status in a call, its later fetches in that call
// answer retry at once. Set by any worker, never cleared within the call.
class HostFlags {
 public:
  enum Host : std::uint8_t { avatarHost = 0, gravatar = 1, githubApi = 2 };
  void set(Host h) { flags_[h].store(1); }
  bool is_set(Host h) const { return flags_[h].load() != 0; }

 private:
  std::array<std::atomic<std::uint8_t>, 3> flags_{};
};

// One claimed e-mail that neither memory nor disk could answer.
struct AvatarJob {
  InFlightClaim claim;
  std::string hash;                  // the cache name, also the Gravatar digest
  std::optional<std::string> sha;    // the commit to ask GitHub about
  std::optional<std::string> stale;  // a stale cached image's data URL, the fallback
  std::size_t index = 0;             // the entry's place in the call
  std::optional<FetchedImage> image;
  std::optional<std::string> githubUrl;
  bool githubTried = false;
  bool retry = false;
  const std::string& email() const { return claim.email(); }
};

// The avatar-host address of a no-reply e-mail ("{id}+{login}@" or "{login}@"), else none.
std::optional<std::string> noreply_url(std::string_view email, std::string_view avatar_base);

// One GET in image mode, judged: an image, a miss, or retry (which sets the host's
// flag when no HTTP status came back).
FetchOutcome fetch_image(const http::Agent& client, std::string_view address, HostFlags& flags, HostFlags::Host host);

// The job's GitHub avatar address when it has one, then Gravatar unless that gave an
// image; the outcomes in request order.
std::vector<FetchOutcome> fetch_job(const AvatarJob& job, const AvatarsState& state, HostFlags& flags);

// One GraphQL request for the commits of the jobs; writes githubTried and githubUrl,
// or retry. A 401 blocks the login's token and turns the call's target none.
void lookup_commits(AvatarsState& state, std::vector<AvatarJob*>& jobs, const resolve::GithubTarget& target,
                    TargetSlot& slot, HostFlags& flags);

// Runs each item once, the first on the calling thread when there is only one, else
// on min(n, 4) workers taking items in order; answers the results in item order.
template <class R, class F>
std::vector<R> run_pool(std::size_t n, F&& item) {
  std::vector<R> results(n);
  if (n == 0) return results;
  if (n == 1) {
    results[0] = item(0);
    return results;
  }
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  {
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::min<std::size_t>(n, 4); ++w)
      workers.emplace_back([&] {
        for (std::size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) {
          R r = item(i);
          std::lock_guard g(lock);
          results[i] = std::move(r);
        }
      });
  }
  return results;
}

// The three phases: no-reply addresses, the GitHub lookup by commit, then each job's
// GitHub avatar address and Gravatar. Fills image, githubUrl, githubTried and retry.
void fetch_all(AvatarsState& state, std::vector<AvatarJob>& jobs, TargetSlot& slot, HostFlags& flags);

}  // namespace vorn::avatar::fetch
