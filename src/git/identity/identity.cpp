/*
 * Reads and writes single configuration files by running git config, and interprets what comes
 * back. read_config_file runs git and hands the output to parse_config_listing; config_map and
 * global_config_path start from that listing, and summarize_global draws the includes, rules and
 * default profile from it. Includes are compared through resolve_config_path, which works on text
 * alone, whereas expand_home and canonical_path look at the disk. Nothing is cached, so a repeated
 * read runs git again. Separate helpers take includeIf headers apart and check identity texts.
 */
#include "git/identity/identity.hpp"

#include <cstdlib>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/app_dirs.hpp"
#include "base/json_null.hpp"
#include "base/paths.hpp"
#include "process/process.hpp"
#include "base/text.hpp"

namespace vorn::git::identity {

namespace fs = std::filesystem;

namespace {

// The folder git runs in for a configuration file: its parent, or ".".
fs::path file_folder(const fs::path& file) {
  fs::path parent = file.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The "-f" argument. git resolves it after "-C", so a relative path is made absolute
// first; otherwise it would be looked up inside its own folder a second time.
std::string file_argument(const fs::path& file) {
  if (file.is_absolute()) return file.string();
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  return ec ? file.string() : absolute.string();
}

bool metadata_readable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// "~" alone or "~/" and a rest, against the home folder; none for other texts.
std::optional<fs::path> tilde_path(std::string_view text, const fs::path& home) {
  if (text == "~") return home;
  // The slash is dropped along with the tilde, because joining an absolute "/x" would discard the
  // home folder.
  if (text.starts_with("~/")) return home / fs::path(text.substr(2));
  return std::nullopt;
}

bool is_tilde_text(std::string_view text) { return text == "~" || text.starts_with("~/"); }

}  // namespace

std::string_view ai_choice_name(AiChoice choice) {
  switch (choice) {
    case AiChoice::claude:
      return "claude";
    case AiChoice::copilot:
      return "copilot";
    case AiChoice::none:
      break;
  }
  return "none";
}

std::optional<AiChoice> parse_ai_choice(std::string_view text) {
  for (AiChoice c : {AiChoice::claude, AiChoice::copilot, AiChoice::none})
    if (text == ai_choice_name(c)) return c;
  return std::nullopt;
}

void to_json(nlohmann::ordered_json& j, const GlobalConfig& global) {
  j = nlohmann::ordered_json::object();
  j["default"] = or_null(global.default_profile);
  j["rules"] = nlohmann::ordered_json::array();
  for (const auto& rule : global.rules) j["rules"].push_back(rule);
  j["includes"] = global.includes;
  j["setsUser"] = global.setsUser;
}

std::optional<fs::path> home_dir(const cli::EnvVars& extra) {
  std::optional<std::string> home;
  bool decided = false;
  for (const auto& [name, value] : extra) {
    if (name == "HOME") {
      home = value;
      // An empty HOME in extra still counts as the answer: the process's own HOME is then passed
      // over and the account's home is used.
      decided = true;
      break;
    }
  }
  if (!decided)
    if (const char* v = std::getenv("HOME")) home = v;
  if (home && !home->empty()) return fs::path(*home);
  return paths::account_home();
}

fs::path canonical_path(const fs::path& path) {
  std::error_code ec;
  fs::path whole = fs::canonical(path, ec);
  if (!ec) return whole;
  // For a file that does not exist yet only the folder is resolved: with /link pointing to /data,
  // "/link/new" gives "/data/new". If the folder cannot be resolved either, the path comes back
  // unchanged.
  if (path.has_filename()) {
    fs::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    fs::path folder = fs::canonical(parent, ec);
    if (!ec && fs::is_directory(folder, ec)) return folder / path.filename();
  }
  return path;
}

fs::path resolve_config_path(std::string_view text, const std::optional<fs::path>& home,
                             const std::optional<fs::path>& base) {
  fs::path out;
  if (auto expanded = home ? tilde_path(text, *home) : std::nullopt)
    out = std::move(*expanded);
  else
    out = fs::path(text);
  if (base && !out.is_absolute()) out = *base / out;
  return out;
}

bool same_config_path(std::string_view a, std::string_view b, const std::optional<fs::path>& home,
                      const fs::path& folder) {
  if (a == b) return true;
  // Paths compare component by component, so "a//x" equals "a/x", but links and ".." are not
  // resolved and "b/../x" differs from "x".
  return resolve_config_path(a, home, folder) == resolve_config_path(b, home, folder);
}

std::optional<fs::path> expand_home(const std::optional<fs::path>& home, const fs::path& base, std::string_view text,
                                    const std::optional<fs::path>& relative_to) {
  fs::path path;
  if (is_tilde_text(text)) {
    // A tilde without a known home gives none, unlike in resolve_config_path, where it would count
    // as a relative name.
    if (!home) return std::nullopt;
    path = *tilde_path(text, *home);
  } else {
    path = fs::path(text);
  }
  if (path.is_absolute()) return canonical_path(path);
  if (!relative_to) return std::nullopt;
  // relative_to is a file and its folder is the starting point: "work.inc" with relative_to
  // "conf/main" and base "/srv" leads to "/srv/conf/work.inc".
  fs::path holder = relative_to->is_absolute() ? *relative_to : base / *relative_to;
  if (!holder.has_parent_path()) return std::nullopt;
  return canonical_path(holder.parent_path() / path);
}

ConfigListing parse_config_listing(std::string_view bytes) {
  ConfigListing out;
  while (!bytes.empty()) {
    std::size_t end = bytes.find('\0');
    std::string_view record = bytes.substr(0, end);
    bytes = end == std::string_view::npos ? std::string_view{} : bytes.substr(end + 1);
    if (record.empty()) continue;
    // Git separates key and value by the first line feed, so later ones belong to the value. A key
    // written without "=" has none and is stored with an empty value.
    std::size_t nl = record.find('\n');
    if (nl == std::string_view::npos)
      out.push_back({cli::to_text(record), {}});
    else
      out.push_back({cli::to_text(record.substr(0, nl)), cli::to_text(record.substr(nl + 1))});
  }
  return out;
}

Result<ConfigListing> read_config_file(const fs::path& file, const cli::EnvVars& extra) {
  // With -f git does not follow includes by itself, so include.path appears as a plain entry.
  // Entries keep the file's order, which callers need to tell what comes first.
  auto out = cli::collect({.folder = file_folder(file),
                           .args = {"config", "-f", file_argument(file), "-z", "--list"},
                           .env = extra,
                           .failure = cli::exit_failure});
  if (!out) return std::unexpected(std::move(out.error()));
  return parse_config_listing(out->out);
}

Result<ConfigMap> config_map(const fs::path& file) {
  auto listing = read_config_file(file);
  if (!listing) return std::unexpected(std::move(listing.error()));
  ConfigMap map;
  // A repeated key keeps its last value, as git does for single-valued settings.
  for (auto& entry : *listing) map[std::move(entry.key)] = std::move(entry.value);
  return map;
}

Result<std::optional<bool>> read_gpgsign(const fs::path& file) {
  auto run = cli::collect({.folder = file_folder(file),
                           .args = {"config", "-f", file_argument(file), "--type=bool", "--get", "commit.gpgsign"},
                           .input = "",
                           .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return std::optional<bool>(text::trim(run->out) == "true");
  // Exit 1 means the key is not set, which is a valid answer; any other status, such as for a
  // value that is no boolean, is the error below.
  if (run->status == 1) return std::optional<bool>{};
  return std::unexpected(CommandError::refused(ErrorCode::signingKeyInvalid));
}

Status write_config_file(const fs::path& file, const cli::Args& args, const cli::EnvVars& extra) {
  cli::Args full{"config", "-f", file_argument(file)};
  full.insert(full.end(), args.begin(), args.end());
  auto run =
      cli::collect({.folder = file_folder(file), .args = full, .env = extra, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  // Git exits with 5 when a key to unset is not there, so removing an absent key counts as done.
  if (run->status == 0 || run->status == 5) return {};
  return std::unexpected(cli::failure_error(*run));
}

Result<GlobalConfigAt> global_config_path(const std::vector<std::string>& profile_files) {
  auto home = paths::home_dir();
  if (!home) return std::unexpected(CommandError::io("the home directory is unknown"));

  fs::path file;
  if (const char* global = std::getenv("GIT_CONFIG_GLOBAL")) {
    if (!*global) return GlobalConfigAt{};
    file = global;
  } else if (fs::path dotfile = *home / ".gitconfig"; metadata_readable(dotfile)) {
    file = std::move(dotfile);
  } else {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    fs::path xdg_file = (xdg && *xdg ? fs::path(xdg) : *home / ".config") / "git" / "config";
    // dotfile, declared in the if above, is still in scope and unmoved here; it is also the answer
    // when neither file exists.
    file = metadata_readable(xdg_file) ? std::move(xdg_file) : std::move(dotfile);
  }

  GlobalConfigAt at;
  at.folder = file.parent_path();
  // A file not yet created is no error: the folder is returned without a summary.
  if (!metadata_readable(file)) return at;
  auto listing = read_config_file(file);
  if (!listing) return std::unexpected(std::move(listing.error()));
  fs::path folder = at.folder->empty() ? fs::path(".") : *at.folder;
  at.global = summarize_global(*listing, folder, profile_files, paths::home_dir());
  return at;
}

GlobalConfig summarize_global(const ConfigListing& listing, const fs::path& folder,
                              const std::vector<std::string>& profile_files, const std::optional<fs::path>& home) {
  constexpr std::string_view rule_prefix = "includeif.";
  constexpr std::string_view rule_suffix = ".path";
  GlobalConfig out;
  for (const ConfigEntry& entry : listing) {
    std::string_view key = entry.key;
    if (key == "include.path") {
      out.includes.push_back(entry.value);
    } else if (key.size() >= rule_prefix.size() + rule_suffix.size() && key.starts_with(rule_prefix) &&
               key.ends_with(rule_suffix)) {
      // The length test keeps prefix and suffix from sharing a dot: "includeif.path" has 14
      // characters, fewer than 10 + 5, and the subtraction below would wrap around. From
      // "includeif.gitdir:~/work/.path" the condition "gitdir:~/work/" is left.
      std::string_view condition =
          key.substr(rule_prefix.size(), key.size() - rule_prefix.size() - rule_suffix.size());
      out.rules.push_back({global_rules::parse_condition(condition), entry.value});
    } else if (key == "user.name" || key == "user.email" || key == "user.signingkey") {
      out.setsUser = true;
    }
  }
  // Only the very first entry can be the default; the same include after another key is just
  // listed. The configuration's spelling is kept, not the profile list's.
  if (!listing.empty() && listing.front().key == "include.path") {
    const std::string& first = listing.front().value;
    for (const std::string& profile : profile_files) {
      if (same_config_path(first, profile, home, folder)) {
        out.default_profile = first;
        break;
      }
    }
  }
  return out;
}

std::optional<std::string> parse_include_if_header(std::string_view line) {
  auto trim = [](std::string_view t) {
    while (!t.empty() && text::is_ascii_space(t.front())) t.remove_prefix(1);
    while (!t.empty() && text::is_ascii_space(t.back())) t.remove_suffix(1);
    return t;
  };
  std::string_view t = trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  t = trim(t.substr(1, t.size() - 2));
  constexpr std::string_view word = "includeif";
  if (t.size() < word.size()) return std::nullopt;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return std::nullopt;
  }
  t = trim(t.substr(word.size()));
  // The size test stops a lone quote from serving as both the opening and the closing one.
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  std::string_view inner = t.substr(1, t.size() - 2);
  std::string condition;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\') {
      if (i + 1 == inner.size()) return std::nullopt;  // the closing quote would be escaped
      // The backslash goes and the next character is taken as it is, so a\"b yields a"b.
      condition.push_back(inner[++i]);
    } else {
      condition.push_back(inner[i]);
    }
  }
  if (text::utf8_lossy(condition) != condition) return std::nullopt;
  return condition;
}

}  // namespace vorn::git::identity

namespace vorn::git::identity {

Result<std::string> check_ident_text(std::string_view value, std::size_t max_chars) {
  const auto invalid = [] { return std::unexpected(CommandError::refused(ErrorCode::identityInvalid)); };
  // Checked before trimming, so a control character at either end is refused, not cut off. Git
  // puts the e-mail between < and >, so neither may occur in a value.
  if (!text::is_utf8(value) || text::has_control_char(value) || value.find_first_of("<>") != std::string_view::npos)
    return invalid();
  const std::string_view trimmed = text::trim(value);
  const std::size_t count = text::char_count(trimmed);
  // The limit counts characters of the trimmed text, not bytes: with a limit of 3, " Zoë " passes
  // and "Zoë" is returned.
  if (count == 0 || count > max_chars) return invalid();
  return std::string(trimmed);
}

}  // namespace vorn::git::identity
