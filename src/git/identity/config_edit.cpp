#include "git/identity/config_edit.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "base/io.hpp"
#include "base/replace_file.hpp"
#include "base/text.hpp"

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

// Far beyond any configuration a person writes; a larger file is refused, not read.
constexpr std::size_t largest_config = std::size_t{64} << 20;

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

}  // namespace

Result<GlobalConfigEdit> open_edit(const fs::path& path, const CommandError& busy) {
  auto real = identity::resolve_links(path);
  if (!real) return std::unexpected(std::move(real.error()));
  // Private from its creation: the copy may hold secrets.
  auto replacement = io::Replacement::begin(*real, {.temporary = real->filename().string() + ".lock", .mode = 0600});
  if (!replacement) {
    if (replacement.error() == std::errc::file_exists) return std::unexpected(busy);
    return std::unexpected(CommandError::from_error_code(replacement.error()));
  }
  GlobalConfigEdit edit{*real, replacement->temporary(), std::nullopt, std::move(*replacement)};
  std::string bytes;
  // Never a FIFO or a device put in the file's place: it would hold the edit for ever.
  if (auto read = io::read_regular_file(edit.config.c_str(), largest_config)) {
    bytes = std::move(*read);
  } else if (read.error() != std::errc::no_such_file_or_directory) {
    return std::unexpected(CommandError::from_error_code(read.error()));
  }
  struct stat st {};
  if (::stat(edit.config.c_str(), &st) == 0) edit.attributes = st.st_mode & 07777;
  if (auto ec = edit.replacement.write(bytes)) return std::unexpected(CommandError::from_error_code(ec));
  return edit;
}

Result<GlobalConfigEdit> open_edit(const fs::path& path) {
  return open_edit(path, CommandError::refused(ErrorCode::globalConfigLocked));
}

Status write_copy(const GlobalConfigEdit& edit, std::string_view text) {
  if (auto ec = edit.replacement.write(text)) return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

Result<std::string> read_copy(const GlobalConfigEdit& edit) {
  auto bytes = io::read_file(edit.lock.c_str());
  if (!bytes) return std::unexpected(CommandError::from_error_code(bytes.error()));
  return std::move(*bytes);
}

Status GlobalConfigEdit::finish() {
  // The copy was made private; it takes the real file's mode only now, just before
  // it becomes the real file, so its contents are never readable by more users.
  if (auto ec = replacement.commit(attributes ? *attributes : default_mode()))
    return std::unexpected(CommandError::from_error_code(ec));
  return {};
}

void GlobalConfigEdit::abandon() { replacement.rollback(); }

}  // namespace vorn::git::global_rules
