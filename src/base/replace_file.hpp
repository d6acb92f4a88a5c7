#pragma once
// The one way a file is rewritten, after git's lock files: the new content goes to a
// temporary file created exclusively next to the target, is flushed to disk and
// renamed over the target, so that the target always holds the whole old file or the
// whole new one. The temporary file goes on every way that does not end in the
// rename. A cache may skip the flush.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "base/io.hpp"

namespace vorn::io {

// What a replacement finds at its temporary file's name.
enum class Leftover : bool {
  // Someone else's lock (git's "<file>.lock"), or another writer at work: the
  // replacement is refused with EEXIST and the file is left alone.
  refuse,
  // What an earlier write of the program's own left when it ended abruptly, for a
  // file whose writers the caller's own lock keeps apart: removed (a link is removed,
  // never followed), and the temporary file is created anew in its place.
  remove,
};

// Whether the new content is on the disk before the rename.
enum class Flush : bool {
  // Even a power cut leaves the whole old file or the whole new one: for what must
  // survive (settings, the library, the crash record, anything git reads).
  before_rename,
  // For a cache, whose reader takes a damaged entry for a miss: a power cut may lose or
  // cut the newest entries, but while the system runs no reader ever sees a partial
  // file, and a write costs no wait for the disk.
  none,
};

// The permission bits a file the program makes starts with (before the umask).
constexpr mode_t mode_of(Access access) { return access == Access::owner ? 0600 : 0644; }

struct ReplaceOptions {
  // The temporary file's name in the target's folder; empty: the target's name with
  // ".tmp" after it.
  std::string temporary{};
  // The permission bits (the umask applies) the temporary file has from its creation,
  // so the replaced file never had others. 0666 for a file the user owns as much as
  // the program (a .gitignore).
  mode_t mode = mode_of(Access::shared);
  Leftover leftover = Leftover::refuse;
  Flush flush = Flush::before_rename;
};

// A temporary file name no other writer uses: "<base>.<process id>.<count>.tmp", for a
// file that several processes may replace at once.
std::string unique_temporary_name(std::string_view base);

// One replacement under way: the temporary file exists from begin() until commit()
// renames it or the replacement ends (rollback(), or its owner's end).
class Replacement {
 public:
  // Creates the temporary file, empty. A target that names something other than a
  // regular file (a link followed), or a folder, is never replaced: EISDIR or
  // not_regular_file(). EEXIST when Leftover::refuse finds the temporary name taken.
  static std::expected<Replacement, std::error_code> begin(const std::filesystem::path& target,
                                                           const ReplaceOptions& options = {});

  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement() { rollback(); }

  const std::filesystem::path& target() const { return target_; }
  // Where the new content stands until the rename; another program (git config
  // --file) may rewrite it in between.
  const std::filesystem::path& temporary() const { return temporary_; }

  // Replaces the temporary file's whole content (opened by its name, never through a
  // link).
  std::error_code write(std::string_view text) const;
  // Gives the temporary file the mode when one is asked for, flushes it to disk (as
  // begin() was told) and renames it over the target. A failure removes the temporary file and leaves the
  // target as it was.
  std::error_code commit(std::optional<mode_t> mode = std::nullopt);
  // Removes the temporary file, unless it was committed; never fails.
  void rollback();

 private:
  Replacement(std::filesystem::path target, std::filesystem::path temporary, Flush flush)
      : target_(std::move(target)), temporary_(std::move(temporary)), flush_(flush), active_(true) {}
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  Flush flush_ = Flush::before_rename;
  bool active_ = false;
};

// begin(), write() and commit() in one: the target holds the text, or it is as it was
// and no temporary file is left.
std::error_code replace_file(const std::filesystem::path& target, std::string_view text,
                             const ReplaceOptions& options = {});

}  // namespace vorn::io
