#include "git/identity/config_edit.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/io.hpp"
#include "base/text.hpp"
#include "base/logging.hpp"

namespace vorn::git::identity {

namespace fs = std::filesystem;

Result<fs::path> resolve_links(const fs::path& path) {
  fs::path current = path;
  for (int read = 1;; ++read) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(current, ec)) || ec) return current;
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return current;
    if (read >= 40) return std::unexpected(CommandError::io("too many symbolic links"));
    if (target.is_relative()) {
      fs::path folder = current.parent_path();
      target = (folder.empty() ? fs::path(".") : folder) / target;
    }
    current = std::move(target);
  }
}

namespace {

// The first and last code points of UTF-8 text are White_Space when trimming drops them.
bool edge_space(std::string_view value) { return text::trim(value).size() != value.size(); }

}  // namespace

std::string quote_value(std::string_view value) {
  bool quote = value.empty() || edge_space(value) || value.find_first_of("\"#;\\") != std::string_view::npos;
  if (!quote) return std::string(value);
  return "\"" + escape_quoted(value) + "\"";
}

std::string escape_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

}  // namespace vorn::git::identity

namespace vorn::git::global_rules {

namespace fs = std::filesystem;

namespace {


// The mode git gives a file it creates: 0666 less the process's umask, read from
// /proc so that no thread sees the umask changed.
mode_t default_mode() {
  auto status = io::read_file("/proc/self/status");
  if (status) {
    std::string_view rest = *status;
    while (!rest.empty()) {
      std::string_view line = text::take_line(rest);
      if (line.starts_with("Umask:")) {
        mode_t mask = mode_t(std::strtoul(std::string(text::trim(line.substr(6))).c_str(), nullptr, 8));
        return 0666 & ~mask;
      }
    }
  }
  return 0644;
}

Status sync_file(const fs::path& path) {
  io::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(CommandError::from_errno(errno));
  if (::fsync(fd.get()) != 0) return std::unexpected(CommandError::from_errno(errno));
  if (auto ec = io::close(std::move(fd))) return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

}  // namespace

Result<GlobalConfigEdit> open_edit(const fs::path& path, const CommandError& busy) {
  auto real = identity::resolve_links(path);
  if (!real) return std::unexpected(std::move(real.error()));
  GlobalConfigEdit edit;
  edit.config = *real;
  edit.lock = edit.config;
  edit.lock += ".lock";

  io::UniqueFd fd(::open(edit.lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) {
    if (errno == EEXIST) return std::unexpected(busy);
    return std::unexpected(CommandError::from_errno(errno));
  }
  auto fail = [&](CommandError error) -> Result<GlobalConfigEdit> {
    edit.abandon();
    return std::unexpected(std::move(error));
  };
  std::string bytes;
  if (auto read = io::read_file(edit.config.c_str())) {
    bytes = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return fail(CommandError::from_error_code(read.error()));
  }
  struct stat st {};
  if (::stat(edit.config.c_str(), &st) == 0) edit.attributes = st.st_mode & 07777;
  if (auto ec = io::write_all(fd.get(), bytes)) return fail(CommandError::from_error_code(ec));
  if (::fsync(fd.get()) != 0) return fail(CommandError::from_errno(errno));
  if (auto ec = io::close(std::move(fd))) return fail(CommandError::from_error_code(ec));
  return edit;
}

Result<GlobalConfigEdit> open_edit(const fs::path& path) {
  return open_edit(path, CommandError::refused(ErrorCode::globalConfigLocked));
}

Status write_copy(const GlobalConfigEdit& edit, std::string_view text) {
  io::UniqueFd fd(::open(edit.lock.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  if (!fd) return std::unexpected(CommandError::from_errno(errno));
  if (auto ec = io::write_all(fd.get(), text)) return std::unexpected(CommandError::from_error_code(ec));
  if (auto ec = io::close(std::move(fd))) return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

Result<std::string> read_copy(const GlobalConfigEdit& edit) {
  auto bytes = io::read_file(edit.lock.c_str());
  if (!bytes) return std::unexpected(CommandError::from_error_code(bytes.error()));
  return std::move(*bytes);
}

Status GlobalConfigEdit::finish() {
  if (auto synced = sync_file(lock); !synced) {
    abandon();
    return synced;
  }
  // The copy was made private; it takes the real file's mode only now, just before
  // it becomes the real file, so its contents are never readable by more users.
  mode_t mode = attributes ? *attributes : default_mode();
  if (::chmod(lock.c_str(), mode) != 0) {
    CommandError error = CommandError::from_errno(errno);
    abandon();
    return std::unexpected(std::move(error));
  }
  bool renamed = ::rename(lock.c_str(), config.c_str()) == 0;
  int rename_errno = errno;
  if (attributes && ::chmod(config.c_str(), *attributes) != 0)
    logging::warn(logging::modules::git_global_rules, "could not restore the config file's permissions");
  if (!renamed) {
    abandon();
    return std::unexpected(CommandError::from_errno(rename_errno));
  }
  return {};
}

void GlobalConfigEdit::abandon() {
  std::error_code ec;
  fs::remove(lock, ec);
}

}  // namespace vorn::git::global_rules
