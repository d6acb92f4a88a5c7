// Commit messages from the AI tool: for the staged changes or an amend, and for a
// squash's result.

#include <nlohmann/json.hpp>

#include "ai/message.hpp"
#include "ai/tools.hpp"
#include "commands/command.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

// Neither command asks the table for a lock or an open repository. The path goes on as text
// together with the lock registry, so the message code decides when to lock, and a slow AI tool is
// not waited for under a lock taken here.
void add_message_commands(TableBuilder& table) {
  table.add("ai_message", Mode::blocking, keys("path", "req", "store", "locks", "net", "bins"),
            [](std::string path, ai::message::MessageRequest req, State<settings::Store> store,
               State<RepoLocks> locks, State<git::NetOps> net, State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              auto draft = ai::message::ai_message(*store, *locks, *net, *bins, path, req);
              if (!draft) return std::unexpected(std::move(draft.error()));
              return nlohmann::ordered_json(*draft);
            });
  // Takes the same services as ai_message but a different request type, so the two requests are
  // not interchangeable. The draft becomes JSON through its type's own conversion.
  table.add("ai_squash_message", Mode::blocking, keys("path", "req", "store", "locks", "net", "bins"),
            [](std::string path, ai::squash_message::SquashMessageRequest req, State<settings::Store> store,
               State<RepoLocks> locks, State<git::NetOps> net, State<ai::Bins> bins) -> Result<nlohmann::ordered_json> {
              auto draft = ai::squash_message::run(*store, *locks, *net, *bins, path, req);
              if (!draft) return std::unexpected(std::move(draft.error()));
              return nlohmann::ordered_json(*draft);
            });
}

}  // namespace vorn::commands
