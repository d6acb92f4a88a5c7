// GitHub: signing in through git's credential helper, the account check, the
// account's repository lists, fresh (paged over "onPage") or as saved on disk, and the
// pictures of commit authors.

#include <nlohmann/json.hpp>

#include "avatar/resolve.hpp"
#include "commands/command.hpp"
#include "git/run/net_ops.hpp"
#include "git/github/login.hpp"
#include "github/account.hpp"
#include "github/cache.hpp"

namespace vorn::commands {
namespace {

// Each page goes to the page as compact JSON; a page that cannot be sent is dropped.
github::api::PageSink page_sink(bridge::Channel on_page) {
  return [on_page](github::RepoPage page) { (void)on_page.send(github::page_json(page)); };
}

}  // namespace

void add_github_commands(TableBuilder& table) {
  using github::cache::GithubCache;
  table.add("github_sign_in", Mode::blocking, keys("login", "onPage", "net", "cache"),
            [](std::optional<std::string> login, bridge::Channel on_page, State<git::NetOps> net,
               State<GithubCache> cache) -> Result<nlohmann::ordered_json> {
              auto listing = github::sign_in(*net, *cache, login, page_sink(std::move(on_page)));
              if (!listing) return std::unexpected(std::move(listing.error()));
              return github::listing_json(*listing);
            });
  // Only sets the sign-in's cancel flag, so it answers while the pool is busy.
  table.add("cancel_github_sign_in", Mode::quick, keys("net"),
            [](State<git::NetOps> net) { return github::cancel_sign_in(*net); });
  table.add("github_account", Mode::blocking, keys("login", "net"),
            [](std::string login, State<git::NetOps> net) { return github::account(*net, login); });
  table.add("github_repos", Mode::blocking, keys("login", "onPage", "cache", "net"),
            [](std::optional<std::string> login, bridge::Channel on_page, State<GithubCache> cache,
               State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              auto listing = github::list_for(*net, *cache, login, page_sink(std::move(on_page)));
              if (!listing) return std::unexpected(std::move(listing.error()));
              return github::listing_json(*listing);
            });
  table.add("get_avatars", Mode::blocking, keys("path", "reqs", "avatars", "net"),
            [](std::string path, std::vector<avatar::resolve::AvatarRequest> reqs, State<avatar::AvatarsState> avatars,
               State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              auto answers = avatar::resolve::resolve(*avatars, *net, path, reqs);
              if (!answers) return std::unexpected(std::move(answers.error()));
              return avatar::resolve::answers_json(*answers);
            });
  table.add("cached_github_repos", Mode::blocking, keys("login", "cache"),
            [](std::optional<std::string> login, State<GithubCache> cache) -> Result<nlohmann::ordered_json> {
              if (login)
                if (auto ok = github::validate_login(*login); !ok) return std::unexpected(std::move(ok.error()));
              auto saved = cache->read(login);
              if (!saved) return nlohmann::ordered_json(nullptr);
              return github::cache::saved_list_json(*saved);
            });
}

}  // namespace vorn::commands
