#include "git/remotes/remote_config.hpp"

#include <git2.h>

#include <algorithm>
#include <optional>

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"

namespace vorn::git::remotes {
namespace {

// The library hands out names as "remote.<subsection>.<key>" with section and key in
// lower case and the subsection as written; a subsection may itself hold dots.
struct RemoteEntry {
  std::string_view subsection;
  std::string_view key;
};

std::optional<RemoteEntry> split_entry(std::string_view name) {
  constexpr std::string_view prefix = "remote.";
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return RemoteEntry{name.substr(0, dot), name.substr(dot + 1)};
}

bool iequal(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// Walks every entry of every remote section. Fails only when the walk cannot start.
template <class F>
Status each_remote_entry(git_config* config, F&& visit) {
  init_library();
  git_config_iterator* raw = nullptr;
  if (git_config_iterator_glob_new(&raw, config, "^remote\\.") != 0) return std::unexpected(library_failure());
  ConfigIteratorPtr iterator(raw);
  git_config_entry* entry = nullptr;
  while (git_config_next(&entry, iterator.get()) == 0) {
    if (auto parts = split_entry(entry->name)) visit(*parts, entry->value ? std::string_view(entry->value) : "");
  }
  return {};
}

}  // namespace

std::vector<std::string> read_remotes(git_config* config, std::string_view name, std::string_view key) {
  std::vector<std::string> values;
  (void)each_remote_entry(config, [&](const RemoteEntry& e, std::string_view value) {
    if (e.subsection == name && iequal(e.key, key)) values.emplace_back(value);
  });
  return values;
}

Result<std::vector<std::string>> section_names(git_config* config) {
  std::vector<std::string> names;
  auto walked = each_remote_entry(config, [&](const RemoteEntry& e, std::string_view) {
    if (std::ranges::find(names, e.subsection) == names.end()) names.emplace_back(e.subsection);
  });
  if (!walked) return std::unexpected(walked.error());
  return names;
}

Status run_remote_command(const std::filesystem::path& folder, const std::vector<std::string>& args,
                          const std::vector<std::string>& hidden) {
  auto ran = cli::collect({.folder = folder, .args = args, .input = "", .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return {};
  if (args.size() > 1 && args[1] == "add" && failures::mentions(text::utf8_lossy(ran->err), failures::already_exists))
    return std::unexpected(CommandError(ErrorKind::remoteExists));
  CommandError failure = cli::failure_error(*ran);
  if (!failure.is(ErrorKind::git)) return std::unexpected(std::move(failure));
  std::string message = failure.text();
  for (const std::string& secret : hidden) {
    if (secret.empty()) continue;
    for (std::size_t at = message.find(secret); at != std::string::npos; at = message.find(secret, at + 5))
      message.replace(at, secret.size(), "<url>");
  }
  return std::unexpected(CommandError::git(std::move(message), failure.exit_code()));
}

}  // namespace vorn::git::remotes
