#include "commands/dispatch.hpp"

#include <memory>

#include "app/app.hpp"
#include "bridge/call.hpp"
#include "commands/table.hpp"

namespace vorn::commands {

bool invoke_handler(const Table& table, App& app, bridge::Call& call) {
  const Command* command = table.find(call.cmd);
  if (!command) return false;
  // A blocking command's arguments are read here and its body handed to the pool
  // straight away: one thread woken per call, not two.
  if (command->mode == Mode::sync || command->mode == Mode::blocking) {
    command->run(call, app);
    return true;
  }
  app.runtime().spawn([command, &app, call = std::move(call)]() mutable { command->run(call, app); });
  return true;
}

}  // namespace vorn::commands

namespace vorn::commands {

App::Dispatch dispatcher(Table table) {
  return [table = std::make_shared<const Table>(std::move(table))](bridge::Call& call, App& app) {
    return invoke_handler(*table, app, call);
  };
}

}  // namespace vorn::commands
