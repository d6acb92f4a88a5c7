/*
 * Rewrites a file by way of a temporary one: begin() creates it, write() fills it and commit()
 * renames it over the target. No descriptor stays open between these calls; each opens the
 * temporary file by name and closes it again. The active_ flag says whether this object still has
 * to remove that file, and the destructor acts on it through rollback().
 */
#include "base/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace vorn::io {

namespace {

}  // namespace

// The process id separates running processes and the atomic count separates calls within one,
// across threads too. In process 812, "index" gives "index.812.0.tmp" on the first call and
// "index.812.1.tmp" if it is asked for next.
std::string unique_temporary_name(std::string_view base) {
  static std::atomic<std::uint64_t> count{0};
  return std::string(base) + "." + std::to_string(::getpid()) + "." + std::to_string(count.fetch_add(1)) + ".tmp";
}

std::expected<Replacement, std::error_code> Replacement::begin(const std::filesystem::path& target,
                                                               const ReplaceOptions& options) {
  // A FIFO or a device at the target (or a link to one) is never replaced.
  if (std::error_code ec = check_replaceable(target.c_str())) return std::unexpected(ec);
  // Both names stay in the target's folder, as rename cannot cross file systems: "/r/config" gives
  // "/r/config.tmp", or "/r/config.lock" when options.temporary is "config.lock".
  std::filesystem::path temporary = target;
  if (options.temporary.empty())
    temporary += ".tmp";
  else
    temporary.replace_filename(options.temporary);
  if (options.leftover == Leftover::remove && ::unlink(temporary.c_str()) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  // O_EXCL never follows a link and fails on any name already taken: the file made
  // here is this replacement's alone.
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
  if (!fd) return std::unexpected(last_error());
  // Ownership starts only after the exclusive open succeeded, so a refused begin() leaves the
  // other writer's file alone, while a failed close below removes ours.
  Replacement replacement(target, std::move(temporary), options.flush);
  if (std::error_code closed = close(std::move(fd))) return std::unexpected(closed);
  return replacement;
}

// Clearing the source's flag keeps its destructor from unlinking the file that now belongs to this
// object.
Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      flush_(other.flush_),
      active_(std::exchange(other.active_, false)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    // This object's own unfinished file must go before temporary_ is overwritten, or nothing would
    // remove it.
    rollback();
    target_ = std::move(other.target_);
    temporary_ = std::move(other.temporary_);
    flush_ = other.flush_;
    active_ = std::exchange(other.active_, false);
  }
  return *this;
}

std::error_code Replacement::write(std::string_view text) const {
  UniqueFd fd(::open(temporary_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return last_error();
  std::error_code ec = write_all(fd.get(), text);
  // The first error wins: a close error is reported only when the writing itself succeeded.
  if (std::error_code closed = close(std::move(fd)); closed && !ec) ec = closed;
  return ec;
}

std::error_code Replacement::commit(std::optional<mode_t> mode) {
  auto fail = [this](std::error_code ec) {
    rollback();
    return ec;
  };
  if (mode || flush_ == Flush::before_rename) {
    UniqueFd fd(::open(temporary_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(last_error());
    if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(last_error());
    // fsync covers the file's data whichever descriptor wrote it, so content from the earlier
    // write() is flushed too.
    if (flush_ == Flush::before_rename && ::fsync(fd.get()) != 0) return fail(last_error());
    if (std::error_code closed = close(std::move(fd))) return fail(closed);
  }
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(last_error());
  // The temporary name is free again after the rename; a later rollback() must not unlink what
  // another writer creates there.
  active_ = false;
  return {};
}

void Replacement::rollback() {
  if (!active_) return;
  active_ = false;
  ::unlink(temporary_.c_str());
}

std::error_code replace_file(const std::filesystem::path& target, std::string_view text,
                             const ReplaceOptions& options) {
  auto replacement = Replacement::begin(target, options);
  if (!replacement) return replacement.error();
  // On this early return the replacement's destructor removes the temporary file.
  if (std::error_code ec = replacement->write(text)) return ec;
  return replacement->commit();
}

}  // namespace vorn::io
