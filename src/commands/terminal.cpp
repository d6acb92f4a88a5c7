// Embedded terminals and the system's lists of shells and fonts: terminal_write, terminal_resize and
// terminal_ack answer in their handler, never behind work on the blocking pool.

#include <nlohmann/json.hpp>

#include "commands/command.hpp"
#include "platform/font_faces.hpp"
#include "settings/store.hpp"
#include "terminal/fonts.hpp"
#include "terminal/open.hpp"
#include "terminal/registry.hpp"
#include "terminal/shells.hpp"

namespace vorn::commands {
namespace {

// The registry's epoch when terminal_open arrives: all terminals taken for closing
// after it (a reload, the exit) fail the open.
struct OpenEpoch {
  std::uint64_t value = 0;
  static OpenEpoch arrive(App& app) {
    auto terminals = app.try_state<terminal::Terminals>();
    return OpenEpoch{terminals ? terminals->epoch() : 0};
  }
};

terminal::Outlet outlet_of(bridge::Channel output, bridge::Channel exit) {
  return {[output](terminal::Bytes&& batch) { return output.send_bytes(batch); },
          [exit](const nlohmann::ordered_json& message) { return exit.send(message); }};
}

}  // namespace

void add_terminal_commands(TableBuilder& table) {
  table.add("terminal_open", Mode::blocking, keys("path", "req", "output", "exit", "store", "terminals"),
            [](std::string path, terminal::TerminalOpenRequest req, bridge::Channel output, bridge::Channel exit,
               State<settings::Store> store, State<terminal::Terminals> terminals,
               OpenEpoch epoch) -> Result<nlohmann::ordered_json> {
              // Unreadable settings mean the default shell.
              std::optional<std::string> chosen;
              if (req.kind.kind == terminal::TerminalKind::Tag::shell)
                if (auto doc = store->read(); doc && doc->preferences.shell.kind == settings::ShellChoice::Kind::path)
                  chosen = doc->preferences.shell.path;
              auto opened = terminal::open(*terminals, path, req, chosen, outlet_of(std::move(output), std::move(exit)),
                                           epoch.value);
              if (!opened) return std::unexpected(std::move(opened.error()));
              return nlohmann::ordered_json(*opened);
            });
  table.add("terminal_write", Mode::quick, keys("id", "data", "binary", "terminals"),
            [](std::uint32_t id, std::string data, bool binary, State<terminal::Terminals> terminals) {
              return terminal::write(*terminals, id, data, binary);
            });
  table.add("terminal_resize", Mode::quick, keys("id", "cols", "rows", "terminals"),
            [](std::uint32_t id, std::uint16_t cols, std::uint16_t rows, State<terminal::Terminals> terminals) {
              return terminal::resize(*terminals, id, cols, rows);
            });
  table.add("terminal_ack", Mode::quick, keys("id", "bytes", "terminals"),
            [](std::uint32_t id, std::uint32_t bytes, State<terminal::Terminals> terminals) {
              terminal::ack(*terminals, id, bytes);
            });
  table.add("terminal_close", Mode::blocking, keys("id", "terminals"),
            [](std::uint32_t id, State<terminal::Terminals> terminals) { return terminal::close(*terminals, id); });
  table.add("list_shells", Mode::blocking, keys(), [] {
    return nlohmann::ordered_json(
        terminal::list_shells(terminal::system_shells_file, terminal::EnvSnapshot::capture().vars));
  });
  table.add("list_fonts", Mode::blocking, keys(),
            [] { return nlohmann::ordered_json(fonts::list(platform::system_font_faces())); });
}

}  // namespace vorn::commands
