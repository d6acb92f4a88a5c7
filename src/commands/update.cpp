// The program's own update: the four synchronous commands, answered inside the invoke
// handler, and the install on the blocking pool.

#include "app/updates.hpp"
#include "commands/command.hpp"
#include "git/run/net_ops.hpp"
#include "update/state.hpp"

namespace vorn::commands {

// The synchronous commands run on the event-loop thread, so what they call on Updates must return
// quickly.
void add_update_commands(TableBuilder& table) {
  table.add("update_state", Mode::sync, keys("updates"), [](State<update::Updates> updates) -> Result<JsonText> {
    auto text = updates->update_state();
    if (!text) return std::unexpected(text.error());
    // The text is wrapped unchanged, so update_state must already have produced JSON.
    return JsonText{std::move(*text)};
  });
  table.add("check_for_updates", Mode::sync, keys("updates"),
            [](State<update::Updates> updates) { return updates->check_for_updates(); });
  table.add("download_update", Mode::sync, keys("updates"),
            [](State<update::Updates> updates) { return updates->download_update(); });
  // The lambda returns nothing, so the page learns of no failure from this answer.
  table.add("cancel_update_download", Mode::sync, keys("updates"),
            [](State<update::Updates> updates) { updates->cancel_update_download(); });
  // Blocking, so the install does not hold up the event loop. It also takes the App itself, which
  // is not listed as a key.
  table.add("install_update", Mode::blocking, keys("updates", "net"),
            [](State<update::Updates> updates, State<git::NetOps> net, App& app) {
              return install_update(app, *updates, *net);
            });
}

}  // namespace vorn::commands
