#include "app/cli/launcher.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/io.hpp"
#include "base/text.hpp"
#include "base/logging.hpp"
#include "platform/program_paths.hpp"
#include "platform/user_registry.hpp"

namespace vorn::cli::launcher {

namespace fs = std::filesystem;

namespace {

CommandError cli_failed() { return CommandError(ErrorKind::cliFailed); }

// What lies at the link's place, looked at without following it.
CliState state_at(const Place& place) {
  struct stat st {};
  if (::lstat(place.link.c_str(), &st) != 0) return CliState::notInstalled;
  if (!S_ISLNK(st.st_mode)) return CliState::blocked;
  std::error_code ec;
  fs::path target = fs::read_symlink(place.link, ec);
  if (ec) return CliState::notInstalled;
  if (target.native() == place.program.native()) return CliState::installed;
  // A link to another copy of the program (moved, or an older one) is ours to replace.
  return target.filename() == place.program.filename() ? CliState::stale : CliState::blocked;
}

// The user's executables folder, made with its parents below HOME as needed.
std::error_code make_folder(const fs::path& folder) {
  for (const fs::path& dir : {folder.parent_path(), folder})
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return io::last_error();
  return {};
}

std::string random_suffix() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  std::string text;
  for (unsigned char b : bytes) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  // Without randomness the process id still keeps two processes apart.
  if (got < sizeof bytes) text += std::to_string(::getpid());
  return text;
}

// Puts a new link at the place in one rename, so that the place always holds a whole
// link (old or new) or nothing. Only into an empty place, unless `replace` allows
// replacing the link found there.
std::error_code place_link(const Place& place, bool replace) {
  fs::path fresh = place.link;
  fresh += ".new-" + random_suffix();
  if (::symlink(place.program.c_str(), fresh.c_str()) != 0) return io::last_error();
  int rc = replace ? ::rename(fresh.c_str(), place.link.c_str())
                   : ::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, place.link.c_str(), RENAME_NOREPLACE);
  std::error_code ec = rc == 0 ? std::error_code() : io::last_error();
  if (ec) ::unlink(fresh.c_str());
  return ec;
}

}  // namespace

std::string_view state_name(CliState state) {
  switch (state) {
    case CliState::unsupported: return "unsupported";
    case CliState::notInstalled: return "notInstalled";
    case CliState::installed: return "installed";
    case CliState::stale: return "stale";
    case CliState::blocked: return "blocked";
  }
  return "unsupported";
}

void to_json(nlohmann::ordered_json& out, const CliStatus& status) {
  out = nlohmann::ordered_json::object();
  out["state"] = state_name(status.state);
  out["location"] = status.location ? nlohmann::ordered_json(*status.location) : nlohmann::ordered_json();
}

std::optional<Place> place_for(const fs::path& program) {
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return std::nullopt;
  if (!text::is_utf8(home) || !text::is_utf8(program.native())) return std::nullopt;
  return Place{fs::path(home) / ".local" / "bin" / "vorn", program};
}

CliStatus status(const fs::path& program) {
  auto place = place_for(program);
  if (!place) return {};
  return {state_at(*place), place->link.string()};
}

Status add_to_user_path(const fs::path& program) {
  auto place = place_for(program);
  if (!place) return std::unexpected(cli_failed());
  for (int look = 0;; ++look) {
    CliState state = state_at(*place);
    if (state == CliState::installed) return {};
    // Vorn never replaces a file it did not make.
    if (state == CliState::blocked) return std::unexpected(edit_failed(std::make_error_code(std::errc::file_exists)));
    if (std::error_code ec = make_folder(place->link.parent_path())) return std::unexpected(edit_failed(ec));
    std::error_code ec = place_link(*place, state == CliState::stale);
    if (!ec) return {};
    // Something came into the empty place meanwhile (another call's link, most
    // likely): look again at what it is. Adds and removes running at once can take
    // that place from each other several times over, so the bound is only against
    // looping for ever.
    if (ec != std::errc::file_exists || look == 63) return std::unexpected(edit_failed(ec));
  }
}

Status remove_from_user_path(const fs::path& program) {
  auto place = place_for(program);
  if (!place) return std::unexpected(cli_failed());
  CliState state = state_at(*place);
  if (state != CliState::installed && state != CliState::stale) return {};
  if (::unlink(place->link.c_str()) != 0 && errno != ENOENT) return std::unexpected(edit_failed(io::last_error()));
  return {};
}

std::error_code set_cli_path_declined(bool declined) {
  return declined ? platform::user_registry::set_integer(declined_key, 1)
                  : platform::user_registry::remove_value(declined_key);
}

bool cli_path_declined() {
  auto value = platform::user_registry::read_integer(declined_key);
  return value && *value != 0;
}

CommandError edit_failed(std::error_code ec) {
  logging::warn(logging::modules::cli_launcher, "cli path edit failed", {logging::LogField::io(ec)});
  return cli_failed();
}

Status add_cli_path(const fs::path& program) {
  if (cli_path_declined()) return {};
  return add_to_user_path(program);
}

Status remove_cli_path(const fs::path& program) {
  if (std::error_code ec = set_cli_path_declined(false)) return std::unexpected(edit_failed(ec));
  return remove_from_user_path(program);
}

namespace {

// The refusal first, then the link; the answer is read after the change. A step that
// fails ends the call and nothing before it is undone.
Result<CliStatus> change(bool declined, Status (*edit)(const fs::path&)) {
  auto paths = platform::program_paths();
  if (!paths) return std::unexpected(cli_failed());
  if (std::error_code ec = set_cli_path_declined(declined)) return std::unexpected(edit_failed(ec));
  if (auto done = edit(paths->stable); !done) return std::unexpected(done.error());
  return launcher::status(paths->stable);
}

}  // namespace

Result<CliStatus> cli_status() {
  auto paths = platform::program_paths();
  if (!paths) return std::unexpected(cli_failed());
  return launcher::status(paths->stable);
}

Result<CliStatus> install_cli() { return change(false, add_to_user_path); }
Result<CliStatus> uninstall_cli() { return change(true, remove_from_user_path); }

std::optional<int> run_launcher_mode(bool add) {
  auto paths = platform::program_paths();
  if (!paths) return std::nullopt;
  Status done = add ? add_cli_path(paths->stable) : remove_cli_path(paths->stable);
  return done ? 0 : 1;
}

}  // namespace vorn::cli::launcher
