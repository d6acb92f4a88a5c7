/*
 * Drives one long-lived git process that holds a ref transaction open between calls, and
 * separately decides whether a new commit's added files would hit untracked content. The start
 * step sends each command through exchange, which waits for git's reply; commit and abort send the
 * last command the same way and then wait for git to exit. A filled session_ means git has not
 * been waited for yet, and each path that ends git empties it, so the destructor knows whether
 * work is left. The path check compares git's listings of the old commit and the index with what
 * lstat finds on disk.
 */
#include "git/replay/ref_transaction.hpp"

#include <dirent.h>
#include <git2.h>
#include <sys/stat.h>

#include <cerrno>
#include <unordered_set>

#include "base/text.hpp"
#include "git/run/failure_texts.hpp"

namespace vorn::git::squash {

// The text decides before the exit code does: a message about a moved ref becomes branchMoved
// whatever code git ended with.
CommandError transaction_error(std::string_view error_text, int exit_code) {
  if (failures::mentions(error_text, failures::ref_moved)) return CommandError::refused(ErrorCode::branchMoved);
  return cli::failure_error(cli::GitOutput{exit_code, {}, std::string(error_text)});
}

RefTransaction::RefTransaction(process::Session session, std::shared_ptr<std::string> errors, cli::Limits limits)
    : session_(std::move(session)), errors_(std::move(errors)), limits_(limits) {}
RefTransaction::RefTransaction(RefTransaction&& other) noexcept
    : session_(std::move(other.session_)), errors_(std::move(other.errors_)), limits_(other.limits_) {
  // A moved-from optional still counts as filled, so without this reset the other object's
  // destructor would wait on a session it no longer owns.
  other.session_.reset();
}
RefTransaction& RefTransaction::operator=(RefTransaction&& other) noexcept {
  if (this != &other) {
    // A transaction still open in the target is ended before it is replaced. Its result is dropped
    // because an assignment has no way to report it.
    if (session_) (void)finish();
    session_ = std::move(other.session_);
    other.session_.reset();
    errors_ = std::move(other.errors_);
    limits_ = other.limits_;
  }
  return *this;
}
RefTransaction::~RefTransaction() {
  if (session_) (void)finish();
}

// Built anew for each wait, so the time limit covers one exchange or the final wait, not the
// transaction as a whole.
process::WaitPolicy RefTransaction::policy() const {
  process::WaitPolicy policy;
  policy.time_limit = limits_.time;
  policy.cancel = limits_.cancel;
  // git's output is read to its end, as every git run's is.
  policy.drain = std::nullopt;
  return policy;
}

Result<RefTransaction> RefTransaction::start(const std::filesystem::path& dir, const std::vector<RefUpdate>& updates,
                                             cli::Limits limits) {
  process::Command cmd = cli::command();
  cmd.args({"-C", dir.string(), "update-ref", "-m", "vorn: squash", "--stdin"});
  cmd.finish_after_program();  // a killed program lets the transaction end as git ends it
  // Held by shared pointer because the sink below keeps its own copy: the RefTransaction may be
  // moved while git is still writing, and the text must stay at one address.
  auto errors = std::make_shared<std::string>();
  process::SessionIo io;
  io.line_input = true;
  io.on_stderr = [errors](std::string_view chunk, std::chrono::milliseconds) { errors->append(chunk); };
  io.missing_program = CommandError(ErrorKind::gitMissing);
  auto session = process::Session::start(std::move(cmd), std::move(io));
  if (!session) return std::unexpected(std::move(session.error()));
  RefTransaction transaction(std::move(*session), std::move(errors), limits);
  // From here on the local object owns the session, so an early return cannot leave git running:
  // exchange has ended it already, or the destructor does.
  if (auto started = transaction.exchange({}, "start"); !started) return std::unexpected(std::move(started.error()));
  std::string lines;
  for (const RefUpdate& update : updates) {
    lines += "update " + update.ref + " " + update.new_id;
    // With an old id the line reads "update <ref> <new> <old>" and git verifies the current value;
    // without one the third field is left out and git moves the ref from whatever it holds.
    if (update.old_id) lines += " " + *update.old_id;
    lines += "\n";
  }
  // The updates have no reply of their own: git answers the "prepare" after them.
  if (auto prepared = transaction.exchange(lines, "prepare"); !prepared)
    return std::unexpected(std::move(prepared.error()));
  return transaction;
}

Result<std::pair<int, std::string>> RefTransaction::finish() {
  // The session leaves the member before the wait, so even a failed wait leaves session_ empty and
  // the destructor does not wait a second time. Callers must make sure session_ is filled, as it
  // is dereferenced unchecked.
  process::Session session = std::move(*session_);
  session_.reset();
  auto ended = session.wait(policy());
  if (!ended) return std::unexpected(std::move(ended.error()));
  return std::pair<int, std::string>{ended->code, std::move(*errors_)};
}

// Turns an unexpected reply into an error by letting git end first, since its standard error is
// complete at that point. A failure of the wait itself takes precedence.
CommandError RefTransaction::failed() {
  auto ended = finish();
  if (!ended) return std::move(ended.error());
  return transaction_error(text::utf8_lossy(ended->second), ended->first);
}

Status RefTransaction::exchange(std::string_view lines, std::string_view command) {
  const std::string text = std::string(lines) + std::string(command) + "\n";
  auto reply = session_->exchange(text, policy());
  if (!reply) {
    // The session has killed and reaped git.
    session_.reset();
    return std::unexpected(std::move(reply.error()));
  }
  // A reply that is not UTF-8 cannot be the expected line and falls through to the failure below.
  // Trailing white space is cut first, so "prepare: ok\n" matches the command "prepare".
  if (text::is_utf8(*reply)) {
    std::string_view line = *reply;
    while (!line.empty() && text::is_ascii_space(line.back())) line.remove_suffix(1);
    if (line == std::string(command) + ": ok") return {};
  }
  return std::unexpected(failed());
}

Status RefTransaction::end(std::string_view command) {
  // A failed exchange has already emptied session_, so finish must not run again on that path.
  if (auto done = exchange({}, command); !done) return done;
  auto ended = finish();
  if (!ended) return std::unexpected(std::move(ended.error()));
  // The "ok" reply alone is not taken as success; git must also exit with 0.
  if (ended->first != 0) return std::unexpected(transaction_error(text::utf8_lossy(ended->second), ended->first));
  return {};
}

Status RefTransaction::commit() && { return end("commit"); }
Status RefTransaction::abort() && { return end("abort"); }

namespace {

// Splits "a\0b\0" into "a" and "b". A last piece without a closing NUL is kept, and empty pieces
// are dropped.
std::vector<std::string> nul_pieces(std::string_view output) {
  std::vector<std::string> out;
  while (!output.empty()) {
    const std::size_t nul = output.find('\0');
    const std::string_view piece = output.substr(0, nul);
    output = nul == std::string_view::npos ? std::string_view{} : output.substr(nul + 1);
    if (!piece.empty()) out.emplace_back(piece);
  }
  return out;
}

Result<std::string> listing(const std::filesystem::path& dir, const cli::Args& args) {
  // Every exit status is accepted here so that the next check can build the error from the run's
  // own output.
  auto run = cli::collect({.folder = dir, .args = args, .input = "", .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) return std::unexpected(cli::failure_error(*run));
  return std::move(run->out);
}

enum class Found : std::uint8_t { absent, directory, other, unreadable };

// Examined without following a final link: a link to a folder is no folder.
Found classify(const std::filesystem::path& path) {
  struct stat st{};
  // Errors other than ENOENT, such as a denied folder, give unreadable, which the callers treat as
  // a reason to refuse rather than as a free path.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Found::absent : Found::unreadable;
  return S_ISDIR(st.st_mode) ? Found::directory : Found::other;
}

// Whether the folder holds no entry; a folder that cannot be listed counts as full.
bool empty_folder(const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool empty = true;
  while (dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

// The paths of one listing, filled on first use; ASCII letters folded when the file
// system ignores case.
class PathSet {
 public:
  // The folder is kept by reference and must outlive the set; the arguments are owned. Nothing is
  // run until the first lookup, so a listing that no path needs costs no git process.
  PathSet(const std::filesystem::path& dir, cli::Args args, bool fold) : dir_(dir), args_(std::move(args)), fold_(fold) {}
  Result<bool> holds(std::string_view path) {
    if (!filled_) {
      auto out = listing(dir_, args_);
      if (!out) return std::unexpected(std::move(out.error()));
      for (std::string& piece : nul_pieces(*out)) paths_.insert(folded(std::move(piece)));
      filled_ = true;
    }
    return paths_.contains(folded(std::string(path)));
  }

 private:
  // Both the stored paths and the one looked up pass through here, so "Src/A" and "src/a" meet
  // when fold is set. Bytes outside A to Z stay as they are.
  std::string folded(std::string path) const {
    if (fold_)
      for (char& c : path)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return path;
  }
  const std::filesystem::path& dir_;
  cli::Args args_;
  bool fold_;
  bool filled_ = false;
  std::unordered_set<std::string> paths_;
};

CommandError local_changes() { return CommandError(ErrorKind::localChanges); }

}  // namespace

Status check_added_paths(git_repository* repo, const std::filesystem::path& dir, std::string_view old_id,
                         std::string_view new_id) {
  // With rename detection off, the new name of a renamed file counts as added and is checked too.
  auto added = listing(dir, {"diff-tree", "-r", "-z", "--no-renames", "--name-only", "--diff-filter=A",
                             std::string(old_id), std::string(new_id)});
  if (!added) return std::unexpected(std::move(added.error()));
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return std::unexpected(CommandError::repo_read("no work tree"));
  const std::filesystem::path root(workdir);
  bool fold = false;
  if (auto value = cli::collect({.folder = dir,
                                 .args = {"config", "--type=bool", "--get", "core.ignorecase"},
                                 .failure = cli::exit_failure,
                                 .text = true})) {
    // Exit code 1 means the key is not set, which leaves fold false; any other failure ends the
    // check.
    fold = text::trim(value->out) == "true";
  } else if (!(value.error().is(ErrorKind::git) && value.error().exit_code() == 1)) {
    return std::unexpected(std::move(value.error()));
  }
  // A recursive listing names no plain folders, so a folder prefix is found here just where the
  // old commit has something else at that path, such as a file, a link or a submodule.
  PathSet old_tree(dir, {"ls-tree", "-r", "-z", "--name-only", std::string(old_id)}, fold);
  PathSet index(dir, {"ls-files", "-z", "--cached"}, fold);

  for (const std::string& path : nul_pieces(*added)) {
    bool all_folders = true;
    // Walks the parent folders from the top: for "a/b/c.txt" it examines "a", then "a/b". The file
    // itself is examined after the loop.
    for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string prefix = path.substr(0, slash);
      const Found found = classify(root / prefix);
      // Nothing can exist below a missing folder, so the deeper prefixes and the file need no
      // check.
      if (found == Found::absent) {
        all_folders = false;
        break;
      }
      if (found == Found::unreadable) return std::unexpected(local_changes());
      auto in_old = old_tree.holds(prefix);
      if (!in_old) return std::unexpected(std::move(in_old.error()));
      if (found == Found::directory) {
        // The old commit has a non-folder here but the disk has a folder. An empty one holds
        // nothing to lose; a filled one refuses.
        if (*in_old && !empty_folder(root / prefix)) return std::unexpected(local_changes());
        continue;
      }
      auto in_index = index.holds(prefix);
      if (!in_index) return std::unexpected(std::move(in_index.error()));
      // A file or link stands where a folder is needed. It may go only if both the old commit and
      // the index know it; otherwise its content could be untracked.
      if (!*in_old || !*in_index) return std::unexpected(local_changes());
      // git replaces that tracked file.
      all_folders = false;
      break;
    }
    if (!all_folders) continue;
    switch (classify(root / path)) {
      case Found::absent: break;
      case Found::directory: {
        // Without an exclude option the listing names ignored files too, so these also block the
        // move. Literal pathspecs keep a character such as "*" in the path from acting as a
        // pattern.
        auto others = listing(dir, {"--literal-pathspecs", "ls-files", "-z", "-o", "--", path});
        if (!others) return std::unexpected(std::move(others.error()));
        if (!others->empty()) return std::unexpected(local_changes());
        break;
      }
      case Found::other: {
        // Something other than a folder already sits at the added path, so it must be in the index
        // to pass.
        auto tracked = index.holds(path);
        if (!tracked) return std::unexpected(std::move(tracked.error()));
        if (!*tracked) return std::unexpected(local_changes());
        break;
      }
      case Found::unreadable: return std::unexpected(local_changes());
    }
  }
  return {};
}

}  // namespace vorn::git::squash
