// The start-up and application shell's commands: application information, crash
// records and the crash test, and the user interface's log reports.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "app/app_info.hpp"
#include "app/client_log.hpp"
#include "commands/command.hpp"
#include "app/crash_commands.hpp"
#include "settings/store.hpp"

namespace vorn::commands {

void add_app_commands(TableBuilder& table) {
  // The wrapper looks up the settings store before the body runs and rejects the call if none is
  // managed.
  table.add("app_info", Mode::blocking, keys("store"),
            [](State<settings::Store> store) { return app_info_json(app_info(*store)); });

  // With no notice the body returns nullopt, which the wrapper writes as null, so the page can
  // tell that there is nothing to show.
  table.add("crash_notice", Mode::blocking, keys(), []() -> std::optional<nlohmann::ordered_json> {
    auto notice = crash::crash_notice(crash::folder());
    if (!notice) return std::nullopt;
    return crash::notice_json(*notice);
  });
  table.add("dismiss_crash", Mode::blocking, keys(), [] { return crash::dismiss_crash(crash::folder()); });
  // Answers the mode's name as a JSON string, or null when no mode is set.
  table.add("crash_test", Mode::quick, keys(), []() -> std::optional<std::string> {
    auto mode = crash::crash_test_mode();
    if (!mode) return std::nullopt;
    return std::string(crash::mode_name(*mode));
  });

  // Quick, so that the page's reports do not wait behind long work in the blocking pool. An entry
  // that its from_json refuses rejects the call and nothing is logged.
  table.add("log_client", Mode::quick, keys("entry"),
            [](const client_log::ClientLog& entry) { client_log::process_logger().report(entry); });
  table.add("set_debug_logs", Mode::quick, keys("on"), [](bool on) { client_log::set_detailed_logs(on); });
  table.add("show_logs", Mode::blocking, keys(), [] { return client_log::show_logs(app_dirs::log()); });
}

}  // namespace vorn::commands
