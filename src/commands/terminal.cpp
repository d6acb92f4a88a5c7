// Embedded terminals and the system's lists of shells and fonts. terminal_write, terminal_resize and
// terminal_ack run where the call arrives, one after another in the order the page sent them: each only
// queues its block for the terminal's writer thread, sets the size or lowers the count under a short
// lock, so keystrokes and sizes sent without waiting for answers reach the child in order.

#include <nlohmann/json.hpp>

#include "ai/prompt.hpp"
#include "ai/tools.hpp"
#include "commands/command.hpp"
#include "platform/font_faces.hpp"
#include "settings/store.hpp"
#include "terminal/ai_child.hpp"
#include "terminal/env.hpp"
#include "terminal/fonts.hpp"
#include "terminal/open.hpp"
#include "terminal/registry.hpp"
#include "terminal/shells.hpp"

namespace vorn::commands {
namespace {

// The registry's epoch when terminal_open arrives: all terminals taken for closing
// after it (a reload, the exit) fail the open.
struct OpenEpoch {
  // Zero also stands for an app that has no Terminals state.
  std::uint64_t value = 0;
  // Must run when the call arrives, not when the body gets its turn on the blocking pool: a reload
  // in between would otherwise go unnoticed and the terminal would open for a page that is gone.
  static OpenEpoch arrive(App& app) {
    auto terminals = app.try_state<terminal::Terminals>();
    return OpenEpoch{terminals ? terminals->epoch() : 0};
  }
};

// Joins the two channels into the one object a terminal reports to: output goes out as raw bytes,
// the exit message as JSON. Both closures return what the send returned, so the terminal's side
// can see the outcome.
terminal::Outlet outlet_of(bridge::Channel output, bridge::Channel exit) {
  return {[output](terminal::Bytes&& batch) { return output.send_bytes(batch); },
          [exit](const nlohmann::ordered_json& message) { return exit.send(message); }};
}

// An AI tool's terminal child: the repository's tool in its interactive mode.
struct AiChild {
  // The tool is kept beside the spec so that, when the start fails, open_ai knows which cached
  // program path to clear and which tool to name in the error.
  terminal::ChildSpec spec;
  std::string title;
  AiProvider tool = AiProvider::claude;
};

// Resuming and a first prompt exclude each other: both together are refused, a prompt alone goes
// to ai::check_prompt, and a request with neither passes.
Status check_ai_prompt(const terminal::TerminalKind& kind) {
  if (kind.resume && kind.prompt) return std::unexpected(CommandError::refused(ErrorCode::promptWithResume));
  if (kind.prompt) return ai::check_prompt(*kind.prompt);
  return {};
}

// The program is looked up before the prompt is checked, so a missing tool is reported ahead of a
// bad prompt.
Result<AiChild> claude_child(ai::Bins& bins, const terminal::TerminalKind& kind, const terminal::EnvList& vars) {
  auto program = ai::cli::find_claude(bins.claude);
  if (!program) return std::unexpected(std::move(program.error()));
  if (auto checked = check_ai_prompt(kind); !checked) return std::unexpected(std::move(checked.error()));
  std::vector<std::string> args;
  // Resuming passes just "--continue"; otherwise a prompt becomes one argument of its own, with no
  // shell quoting added here; with neither, the argument list stays empty.
  if (kind.resume) args.emplace_back("--continue");
  else if (kind.prompt) args.push_back(*kind.prompt);
  return AiChild{{program->string(), std::move(args), terminal::child_env(vars)}, "Claude", AiProvider::claude};
}

// Copilot runs as the repository's GitHub account only: the account's token replaces any the program has.
Result<AiChild> copilot_child(ai::Bins& bins, const ai::ResolvedAiTool& resolved, const terminal::TerminalKind& kind,
                              const terminal::EnvList& vars) {
  // Comes first, so without a token the open fails before the program is even looked for.
  auto token = ai::copilot_token(resolved);
  if (!token) return std::unexpected(std::move(token.error()));
  auto program = ai::cli::find_copilot(bins.copilot);
  if (!program) return std::unexpected(std::move(program.error()));
  if (auto checked = check_ai_prompt(kind); !checked) return std::unexpected(std::move(checked.error()));
  // The name is derived from resolved.canonical and used both when starting and when resuming,
  // which is how a later resume finds the session started here.
  const std::string name = terminal::ai_session_name(resolved.canonical);
  std::vector<std::string> args;
  // A fresh start with a prompt yields four arguments: "--name", the name, "-i" and the prompt. A
  // resume yields the single argument "--resume=" joined with the name.
  if (kind.resume) args.push_back("--resume=" + name);
  else args = {"--name", name};
  // check_ai_prompt has already refused a prompt together with resume, so "-i" only ever follows
  // the fresh-start arguments.
  if (kind.prompt) args.insert(args.end(), {"-i", *kind.prompt});
  terminal::EnvList env;
  // Copies over just the variables whose names keep_env_name accepts. The token is appended after
  // this loop, so it is not put through that filter.
  for (auto& pair : terminal::child_env(vars))
    if (terminal::keep_env_name(pair.first)) env.push_back(std::move(pair));
  env.emplace_back("COPILOT_GITHUB_TOKEN", std::string(token->view()));
  return AiChild{{program->string(), std::move(args), std::move(env)}, "Copilot", AiProvider::copilot};
}

// Resolves the repository's tool, builds the child for it and starts the session. Each step
// returns its error at once, so no terminal is started unless the tool, its arguments and its
// environment are ready.
Result<terminal::Opened> open_ai(settings::Store& store, RepoLocks& locks, ai::Bins& bins,
                                 terminal::Terminals& terminals, const std::string& path,
                                 const terminal::TerminalOpenRequest& req, terminal::Outlet outlet, std::uint64_t epoch) {
  // Captured once, so the environment given to the child comes from a single moment whichever tool
  // is chosen.
  const terminal::EnvSnapshot snapshot = terminal::EnvSnapshot::capture();
  auto resolved = ai::resolve_repo_tool(store, locks, path);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  // Every tool other than Copilot takes the Claude branch, so a new provider needs its own case
  // here.
  auto child = resolved->tool == AiProvider::copilot ? copilot_child(bins, *resolved, req.kind, snapshot.vars)
                                                     : claude_child(bins, req.kind, snapshot.vars);
  if (!child) return std::unexpected(std::move(child.error()));
  auto started = terminal::start_session(terminals, path, child->spec, child->title, req.cols, req.rows,
                                         std::move(outlet), epoch);
  if (started) return std::move(*started);
  // The error is a variant: a CommandError is passed on as it is, and the other alternative is
  // treated as the program being missing.
  if (auto* error = std::get_if<CommandError>(&started.error())) return std::unexpected(std::move(*error));
  // The tool went away since it was found: the next open looks for it again.
  ai::cli::ToolCache::clear(bins.slot(child->tool));
  return std::unexpected(CommandError::ai(ErrorKind::aiMissing, child->tool));
}

}  // namespace

void add_terminal_commands(TableBuilder& table) {
  // The epoch has no entry among the keys because it is neither an argument from the page nor
  // managed state; it is passed on to whichever open runs, so terminals closed since the call
  // arrived can be told apart.
  table.add("terminal_open", Mode::blocking, keys("path", "req", "output", "exit", "store", "locks", "bins", "terminals"),
            [](std::string path, terminal::TerminalOpenRequest req, bridge::Channel output, bridge::Channel exit,
               State<settings::Store> store, State<RepoLocks> locks, State<ai::Bins> bins,
               State<terminal::Terminals> terminals, OpenEpoch epoch) -> Result<nlohmann::ordered_json> {
              // This branch returns on both outcomes, so the channels moved into its outlet are
              // never touched by the shell path below.
              if (req.kind.kind == terminal::TerminalKind::Tag::ai) {
                auto opened = open_ai(*store, *locks, *bins, *terminals, path, req,
                                      outlet_of(std::move(output), std::move(exit)), epoch.value);
                if (!opened) return std::unexpected(std::move(opened.error()));
                return nlohmann::ordered_json(*opened);
              }
              // Unreadable settings mean the default shell.
              std::optional<std::string> chosen;
              // chosen is filled only for a shell terminal whose settings can be read and name a
              // path. In all other cases it stays empty and terminal::open decides what to run.
              if (req.kind.kind == terminal::TerminalKind::Tag::shell)
                if (auto doc = store->read(); doc && doc->preferences.shell.kind == settings::ShellChoice::Kind::path)
                  chosen = doc->preferences.shell.path;
              auto opened = terminal::open(*terminals, path, req, chosen, outlet_of(std::move(output), std::move(exit)),
                                           epoch.value);
              if (!opened) return std::unexpected(std::move(opened.error()));
              return nlohmann::ordered_json(*opened);
            });
  table.add("terminal_write", Mode::sync, keys("id", "data", "binary", "terminals"),
            [](std::uint32_t id, std::string data, bool binary, State<terminal::Terminals> terminals) {
              return terminal::write(*terminals, id, data, binary);
            });
  table.add("terminal_resize", Mode::sync, keys("id", "cols", "rows", "terminals"),
            [](std::uint32_t id, std::uint16_t cols, std::uint16_t rows, State<terminal::Terminals> terminals) {
              return terminal::resize(*terminals, id, cols, rows);
            });
  // Returns nothing, so the answer tells the page only that the count was handed over.
  table.add("terminal_ack", Mode::sync, keys("id", "bytes", "terminals"),
            [](std::uint32_t id, std::uint32_t bytes, State<terminal::Terminals> terminals) {
              terminal::ack(*terminals, id, bytes);
            });
  table.add("terminal_close", Mode::blocking, keys("id", "terminals"),
            [](std::uint32_t id, State<terminal::Terminals> terminals) { return terminal::close(*terminals, id); });
  table.add("list_shells", Mode::blocking, keys(), [] {
    // The environment is captured anew on each call, not kept from an earlier one.
    return nlohmann::ordered_json(
        terminal::list_shells(terminal::system_shells_file, terminal::EnvSnapshot::capture().vars));
  });
  table.add("list_fonts", Mode::blocking, keys(),
            [] { return nlohmann::ordered_json(fonts::list(platform::system_font_faces())); });
}

}  // namespace vorn::commands
