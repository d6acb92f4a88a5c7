// A repository's remotes: their tags, URL tests and the cancelling of network work.

#include <string>

#include <nlohmann/json.hpp>

#include "askpass/session.hpp"
#include "commands/command.hpp"
#include "git/remote_tags.hpp"
#include "git/test_url.hpp"

namespace vorn::commands {

void add_remote_commands(TableBuilder& table) {
  table.add("list_remote_tags", Mode::blocking, keys("path", "remote", "net"),
            [](std::string path, std::string remote, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              auto listed = git::remotes::list_remote_tags(git::net::NetContext(*net), path, remote);
              if (!listed) return std::unexpected(std::move(listed.error()));
              return nlohmann::ordered_json(*listed);
            });
  table.add("delete_remote_tag", Mode::blocking, keys("path", "remote", "name", "net"),
            [](std::string path, std::string remote, std::string name, State<git::NetOps> net) -> Status {
              git::net::NetContext context(
                  *net, askpass::registrar(*net, askpass::PromptTarget::repo(path, askpass::RepoOp::deleteRemoteTag)));
              return git::remotes::delete_remote_tag(context, path, remote, name);
            });
  table.add("test_remote_url", Mode::blocking, keys("path", "url", "net"),
            [](std::string path, std::string url, State<git::NetOps> net) -> Result<nlohmann::ordered_json> {
              auto heads = git::remotes::test_remote_url(git::net::NetContext(*net), path, url);
              if (!heads) return std::unexpected(std::move(heads.error()));
              return nlohmann::ordered_json{{"heads", *heads}};
            });
  table.add("cancel_remote_test", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) { return git::remotes::cancel_remote_test(*net, path); });
  table.add("cancel_network", Mode::quick, keys("path", "net"),
            [](std::string path, State<git::NetOps> net) { return git::remotes::cancel_network(*net, path); });
}

}  // namespace vorn::commands
