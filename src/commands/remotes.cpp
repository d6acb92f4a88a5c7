// A repository's remotes: adding, editing and removing them, their tags, URL tests, the
// cancelling of network work, and a GitHub fork's parent.

#include <string>

#include <nlohmann/json.hpp>

#include "askpass/session.hpp"
#include "base/locks.hpp"
#include "commands/command.hpp"
#include "commands/op_answer.hpp"
#include "git/sync/remote_edit.hpp"
#include "git/sync/remote_tags.hpp"
#include "git/sync/test_url.hpp"
#include "github/fork.hpp"
#include "library/clone_url.hpp"

namespace vorn::commands {

// The three commands that change a remote's configuration hold the operation lock for the whole
// body. Listing tags, deleting a tag and testing a URL need only the opened repository, so a slow
// network answer there does not keep other commands waiting for that lock.
void add_remote_commands(TableBuilder& table) {
  // Repo::locked() panics when either the guard or the handle is missing, so a row that calls it
  // must keep both needs.
  const Needs locked = needs(Need::lock, Need::open);
  // The check reads only the request, not the repository's handle, so a request it refuses never
  // reaches the body below. It has to accept the same arguments as the body, even those it
  // ignores.
  table.add("add_remote", Mode::blocking, locked, keys("path", "req", "library"),
            check_first([](const Repo&, const git::remotes::AddRemoteRequest& req,
                           const State<library::LibraryState>&) { return git::remotes::check_add_remote(req); },
                        [](Repo& repo, git::remotes::AddRemoteRequest req,
                           State<library::LibraryState> library) -> Result<JsonText> {
                          auto added = op_answer(git::remotes::add_remote(repo.locked(), req));
                          // A failed add leaves the library alone and goes back with its error.
                          // The lock is still held here, since the guard lives as long as the
                          // body.
                          if (added) library::refresh_clone_url(*library, repo.path);
                          return added;
                        }));
  table.add("edit_remote", Mode::blocking, locked, keys("path", "req", "net", "library"),
            [](Repo& repo, git::remotes::EditRemoteRequest req, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<JsonText> {
              // The answer is kept in a local because the refresh has to run on both outcomes;
              // returning this call directly would skip it.
              auto edited = op_answer(git::remotes::edit_remote(repo.locked(), *net, req));
              // Earlier steps may have changed the remote even when a later one failed.
              library::refresh_clone_url(*library, repo.path);
              return edited;
            });
  table.add("remove_remote", Mode::blocking, locked, keys("path", "name", "net", "library"),
            [](Repo& repo, std::string name, State<git::NetOps> net,
               State<library::LibraryState> library) -> Result<JsonText> {
              auto removed = op_answer(git::remotes::remove_remote(repo.locked(), *net, name));
              // Unlike edit_remote, a failed removal skips the refresh.
              if (removed) library::refresh_clone_url(*library, repo.path);
              return removed;
            });
  table.add("list_remote_tags", Mode::blocking, needs(Need::open), keys("path", "remote", "net"),
            [](Repo& repo, std::string remote, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              // The handle is moved into the callee, so nothing after this call may use
              // repo.handle; the path stays usable.
              auto listed =
                  git::remotes::list_remote_tags(git::net::NetContext(*net), repo.path, std::move(repo.handle), remote);
              if (!listed) return std::unexpected(std::move(listed.error()));
              return nlohmann::ordered_json(*listed);
            });
  table.add("delete_remote_tag", Mode::blocking, needs(Need::open), keys("path", "remote", "name", "net"),
            [](Repo& repo, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              // This context also gets a registrar naming the repository and the operation, which
              // the contexts for listing tags and testing a URL go without.
              git::net::NetContext context(*net, askpass::registrar(*net, askpass::PromptTarget::repo(
                                                                                repo.path, askpass::RepoOp::deleteRemoteTag)));
              return git::remotes::delete_remote_tag(context, repo.path, std::move(repo.handle), remote, name);
            });
  table.add("test_remote_url", Mode::blocking, needs(Need::open), keys("path", "url", "net"),
            check_first([](const Repo&, const std::string& url,
                           const State<git::NetOps>&) { return git::remotes::check_test_url(url); },
                        [](Repo& repo, std::string url, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
                          auto heads = git::remotes::test_remote_url(git::net::NetContext(*net), repo.path,
                                                                     std::move(repo.handle), url);
                          if (!heads) return std::unexpected(std::move(heads.error()));
                          // The nested braces build a JSON object with the single key "heads", not
                          // an array.
                          return nlohmann::ordered_json{{"heads", *heads}};
                        }));
  table.add("github_fork_parent", Mode::blocking, keys("path", "url", "net"),
            [](std::string path, std::string url, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              // No repository is opened for this row, so the path is checked by hand: "work/app"
              // and an empty string both answer not_a_repo before fork_parent is called.
              if (!path.starts_with('/')) return std::unexpected(CommandError::not_a_repo(path));
              auto parent = github::api::fork_parent(*net, path, url);
              if (!parent) return std::unexpected(std::move(parent.error()));
              // The result has two layers: the outer one is a failure, already returned above, and
              // the inner one is an absent parent, which answers null as a success.
              if (!*parent) return nlohmann::ordered_json(nullptr);
              return github::fork_parent_json(**parent);
            });
  // Declares no needs, so a cancel never queues for the operation lock behind the work it is meant
  // to stop.
  table.add("cancel_remote_test", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) { return git::remotes::cancel_remote_test(*net, path); });
  table.add("cancel_network", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) { return git::remotes::cancel_network(*net, path); });
}

}  // namespace vorn::commands
