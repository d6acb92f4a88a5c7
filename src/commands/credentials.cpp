// The credential bridge's command: the user interface's answer to an open prompt.

#include "askpass/server.hpp"
#include "commands/command.hpp"

namespace vorn::commands {

void add_credential_commands(TableBuilder& table) {
  table.add("answer_credential_prompt", Mode::quick, keys("id", "answer"),
            [](std::uint32_t id, askpass::PromptAnswer answer, App& app) -> Status {
              // Without a listener (it could not start) there is no prompt to answer.
              return askpass::server::answer_credential_prompt(app.try_state<askpass::AskpassServer>().get(), id,
                                                              answer);
            });
}

}  // namespace vorn::commands
