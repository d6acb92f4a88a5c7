#pragma once
// Listing the repositories a GitHub token reaches through the REST interface: page 1
// on the caller's thread, the rest (at most 9 more) on scoped workers at once, handed
// to a sink in page order; and the organisations whose repositories GitHub withheld
// because the token is not authorised for their single sign-on.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "git/github/token.hpp"
#include "github/records.hpp"
#include "http/client.hpp"

namespace vorn::github {

struct HiddenOrg {
  std::uint64_t id = 0;
  std::optional<std::string> login;
  bool operator==(const HiddenOrg&) const = default;
};
nlohmann::ordered_json hidden_org_json(const HiddenOrg& org);

// One delivered page, as the sink receives it.
struct RepoPage {
  std::vector<GithubRepo> repos;
  std::uint32_t loaded = 0;
  std::optional<std::uint32_t> total;
};
nlohmann::ordered_json page_json(const RepoPage& page);

struct Listed {
  std::vector<GithubRepo> repos;
  bool truncated = false;
  std::vector<HiddenOrg> hiddenOrgs;
  TokenSource credential = TokenSource::credentialManager;
};
struct SignedOut {
  bool canSignIn = false;
};
// The answer of a sign-in or a list refresh.
using GithubListing = std::variant<Listed, SignedOut>;
nlohmann::ordered_json listing_json(const GithubListing& listing);

namespace api {

inline constexpr std::uint64_t max_pages = 10;
inline constexpr std::uint64_t max_workers = 9;
inline constexpr std::uint64_t per_page = 100;

struct RepoPageReply {
  std::vector<GithubRepo> repos;
  std::vector<std::uint64_t> ssoOrgIds;
  std::optional<std::string> link;
  std::uint64_t received = 0;
};

// "Authorization" (given whole), "Accept" and "X-GitHub-Api-Version", in that order.
http::Headers rest_headers(const std::string& authorization);

// The organisation ids of a partial result named by an "x-github-sso" value.
std::vector<std::uint64_t> sso_org_ids(const std::optional<std::string>& sso);

// One page of "/user/repos": 401 is authFailed, any other status outside 200-299 or
// a body that is not an array of repository objects githubFailed; transport failures
// pass through.
Result<RepoPageReply> fetch_repo_page(const http::Agent& agent, std::string_view base,
                                      const std::string& authorization, std::uint64_t page);

// The last page number named by a "link" header's rel="last" part, or none.
std::optional<std::uint64_t> parse_last_page(std::string_view link);

// What the workers of one listing share.
struct PageQueue {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<std::pair<std::uint64_t, Result<RepoPageReply>>> messages;
  int senders = 0;  // workers still running
};
struct WorkerShare {
  const http::Agent& agent;
  std::string_view base;
  const std::string& authorization;
  std::atomic<std::uint64_t>& next_page;
  std::uint64_t last_page;
  std::atomic<bool>& stop;
  PageQueue& queue;
};
// Takes page numbers until they pass the last page or a fetch fails, sending each
// result; the queue learns when the worker ends.
void page_worker(WorkerShare share);

using PageSink = std::function<void(RepoPage)>;

// The running list and what each delivered page reports.
struct Delivery {
  std::vector<GithubRepo> rows;
  std::uint64_t pages = 1;
  const PageSink& sink;
};
// Appends the page's rows and calls the sink with loaded and, once known, total.
void deliver_page(Delivery& delivery, RepoPageReply page, bool total_known, std::uint64_t last_received);

// Lists the token's repositories (at most 10 pages of 100), calling the sink for
// each page in order on this thread. Returns once every worker has ended.
Result<GithubListing> list_repos(const std::string& token, TokenSource source, const PageSink& sink,
                                 const http::Agent& agent = http::agent());

}  // namespace api
}  // namespace vorn::github
