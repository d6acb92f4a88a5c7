// The `vorn` command's commands: its state, installing and removing it, and the offer
// to install it, which decides nothing here.

#include "app/cli/launcher.hpp"
#include "commands/command.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_launcher_commands(TableBuilder& table) {
  table.add("cli_status", Mode::blocking, keys(), [] { return cli::launcher::cli_status(); });
  table.add("install_cli", Mode::blocking, keys(), [] { return cli::launcher::install_cli(); });
  table.add("uninstall_cli", Mode::blocking, keys(), [] { return cli::launcher::uninstall_cli(); });
  // Takes the store and the application and lets both go unused: it reads and writes nothing.
  table.add("offer_cli", Mode::blocking, keys("store"), [](State<settings::Store> store, App& app) {
    (void)store;
    (void)app;
  });
}

}  // namespace vorn::commands
