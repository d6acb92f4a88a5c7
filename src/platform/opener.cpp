#include "platform/opener.hpp"

#include <poll.h>

#include <cerrno>

#include "platform/spawn.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/threads.hpp"

namespace vorn::platform::opener {
namespace {

// The handler ends quickly once it has passed its target on; it is collected so
// that no zombie stays behind, and never waited for by the caller.
void reap_later(pid_t pid) {
  threads::spawn("opener-wait", [pid] { (void)reap(pid); }).detach();
}

// The default handler's start for the target: "xdg-open", else "gio open", on PATH.
Result<SpawnedProcess> start_handler(const std::string& target) {
  SpawnRequest request;
  request.environment = current_environment();
  std::string search = search_path_of(request.environment);
  if (auto xdg = find_program("xdg-open", search)) {
    request.program = xdg->string();
    request.args = {target};
  } else if (auto gio = find_program("gio", search)) {
    request.program = gio->string();
    request.args = {"open", target};
  } else {
    return std::unexpected(CommandError::io("no opener program found"));
  }
  auto started = spawn(request);
  if (!started) return std::unexpected(CommandError::from_error_code(started.error().error, "could not start the opener"));
  return std::move(*started);
}

Status hand_to_opener(const std::string& target) {
  auto started = start_handler(target);
  if (!started) return std::unexpected(started.error());
  reap_later(started->pid);
  return {};
}

// An absolute path starts with '/', so the handler can never read it as an option;
// a NUL would cut it short on the way.
bool usable_path(const std::filesystem::path& path) {
  return path.is_absolute() && paths::is_whole_path(path.native());
}

}  // namespace

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = url[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return scheme;
}

bool is_link_scheme(std::string_view url) {
  auto s = scheme_of(url);
  return s == "http" || s == "https" || s == "mailto" || s == "tel";
}

Status open_url(std::string_view url) {
  // A control character would be cut at (NUL) or change the line the program is handed.
  if (!is_link_scheme(url) || text::has_control_char(url))
    return std::unexpected(CommandError::io("address not allowed"));
  return hand_to_opener(std::string(url));
}

Status open_file(const std::filesystem::path& file, std::chrono::milliseconds wait) {
  if (!usable_path(file)) return std::unexpected(CommandError::io("not an absolute path"));
  auto started = start_handler(file.string());
  if (!started) return std::unexpected(started.error());
  pid_t pid = started->pid;
  // The handler's own verdict, when it gives one soon: "no program for this type"
  // ends it with a failure status.
  std::optional<int> code;
  if (started->pidfd) {
    pollfd p{started->pidfd.get(), POLLIN, 0};
    int rc;
    do rc = ::poll(&p, 1, int(wait.count()));
    while (rc < 0 && errno == EINTR);
    if (rc > 0) {
      auto ended = reap(pid);
      code = ended ? *ended : 1;
    }
  }
  if (!code) {
    reap_later(pid);
    return {};
  }
  if (*code != 0) return std::unexpected(CommandError::io("the opener failed with status " + std::to_string(*code)));
  return {};
}

Status reveal(const std::filesystem::path& path) {
  if (!usable_path(path)) return std::unexpected(CommandError::io("not an absolute path"));
  if (show_items(path)) return {};
  return open_folder(path.parent_path());
}

Status open_folder(const std::filesystem::path& folder) {
  // An absolute path starts with '/', so the handler can never read it as an option.
  std::error_code ec;
  if (!folder.is_absolute() || !std::filesystem::is_directory(folder, ec))
    return std::unexpected(CommandError::io("not a folder"));
  return hand_to_opener(folder.string());
}

}  // namespace vorn::platform::opener
