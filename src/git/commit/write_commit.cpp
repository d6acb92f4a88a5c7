/*
 * Writes a commit by running git's own commit command and turns the way it ended into success or
 * one error; it also tells what is staged and what an amend would start from. The outer path is
 * commit(), which checks the message, refuses an empty commit, picks the hooks folder, calls
 * write_commit and reads the new HEAD. write_commit notes HEAD before the run, because after a
 * cancel only a changed HEAD shows that the commit was made. When git fails, the traced hooks are
 * asked first, and classify_commit_failure judges the rest from the status, the texts and the hook
 * files.
 */
#include "git/commit/write_commit.hpp"

#include <git2.h>

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "git/ops/message.hpp"
#include "git/hooks/attribute.hpp"
#include "git/hooks/installed.hpp"
#include "git/hooks/tracer.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/run/net_run.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"
#include "git/objects/staged.hpp"
#include "git/remotes/upstream.hpp"

namespace vorn::git::write_commit {

namespace fs = std::filesystem;

namespace {

// Given to the cleaning and to the final cut alike, so the two must keep using the same value.
constexpr std::size_t detail_limit = 65536;

// The hooks whose failure stops a commit. Others, such as post-commit, run when the commit already
// exists and cannot explain a failed run.
bool is_commit_hook(std::string_view name) {
  return name == "pre-commit" || name == "prepare-commit-msg" || name == "commit-msg";
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_on_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // The byte at `end` is the first one cut off. If it is a UTF-8 continuation byte, the cut would
  // split a character, so it moves back to that character's start: with a limit of 4, "abc"
  // followed by a two-byte character is cut to "abc".
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

// These are options of git itself, so they must stand before the subcommand in the argument list.
cli::Args hooks_path_args(const std::optional<fs::path>& folder) {
  if (!folder) return {};
  return {"-c", "core.hooksPath=" + text::utf8_lossy(folder->native())};
}

// A repository that cannot be opened is no error yet: the null handle passes the question on to
// git, whose failure is then reported.
Result<bool> staged_nothing(const fs::path& repo) {
  auto opened = git::repo::open(repo);
  return staged_nothing(opened ? opened->get() : nullptr, repo);
}

Result<bool> staged_nothing(git_repository* handle, const fs::path& repo) {
  // git answers what the index file and HEAD's trees do not.
  if (handle)
    if (auto answer = staged::nothing_staged(handle)) return *answer;
  // Any exit status is accepted because 1 is an answer here, meaning that something is staged. The
  // options keep the user's configuration from calling an external diff or hiding a staged
  // submodule change.
  auto run = cli::collect({.folder = repo,
                           .args = {"diff", "--cached", "--quiet", "--no-ext-diff", "--ignore-submodules=none"},
                           .input = "",
                           .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return true;
  if (run->status == 1) return false;
  return std::unexpected(cli::failure_error(*run));
}

namespace {

// The library reads HEAD from its files on every lookup, so an open handle sees what
// a git run did to it.
std::optional<std::string> head_of(git_repository* repo) {
  // The lookup also fails on an unborn branch, so no value can mean that there is no commit yet.
  git_oid id;
  if (git_reference_name_to_id(&id, repo, "HEAD") != 0) return std::nullopt;
  return from_git(id).hex();
}

}  // namespace

std::optional<std::string> read_head(const fs::path& repo) {
  auto opened = git::repo::open(repo);
  if (!opened) return std::nullopt;
  return head_of(opened->get());
}

std::string hook_failure_output(std::string_view out, std::string_view err) {
  std::string joined;
  for (std::string_view part : {text::trim(out), text::trim(err)}) {
    if (part.empty()) continue;
    if (!joined.empty()) joined += '\n';
    joined += part;
  }
  std::string cleaned = hooks::attribute::clean_output(joined, detail_limit);
  // The cut comes after the cleaning, so the limit and the character boundary hold for the text
  // that is returned.
  cleaned.resize(cut_on_boundary(cleaned, detail_limit).size());
  return cleaned;
}

std::optional<CommandError> failed_commit_hook(const std::vector<hooks::tracer::HookRun>& runs) {
  for (const auto& run : runs) {
    // A run without an exit code says nothing about failure and is passed over. The first failing
    // hook in the order of the trace supplies the error.
    if (is_commit_hook(run.hook) && run.code && *run.code != 0)
      return CommandError::hook_failed(hook_failure_output("", run.output));
  }
  return std::nullopt;
}

CommandError classify_commit_failure(const fs::path& repo, const cli::GitOutput& output, bool hooks_ran) {
  // Only status 1 is looked into further; other codes, such as 128 for a fatal error, go straight
  // to the general failure.
  if (output.status != 1) return cli::failure_error(output);
  const std::string out = text::utf8_lossy(output.out);
  if (failures::mentions(out, failures::nothing_to_commit)) return CommandError(ErrorKind::nothingToCommit);
  // git's own refusals are recognised before hooks are considered, or an installed hook would be
  // blamed for them.
  if (failures::mentions(output.err, failures::commit_refusals)) return cli::failure_error(output);
  if (!hooks_ran) return cli::failure_error(output);
  // git is asked for the folder because core.hooksPath or a linked work tree can place it
  // elsewhere. If that question fails, the commit's own failure is still the one reported.
  auto hooks = cli::collect(
      {.folder = repo, .args = {"rev-parse", "--git-path", "hooks"}, .failure = cli::exit_failure, .text = true});
  if (!hooks) return cli::failure_error(output);
  std::string_view path = hooks->out;
  while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.remove_suffix(1);
  const fs::path folder = repo / fs::path(std::string(path));  // an absolute answer replaces the base
  std::error_code ec;
  for (std::string_view name : {"pre-commit", "prepare-commit-msg", "commit-msg"}) {
    // With no traced hook to name, the presence of one of these hook files decides that the output
    // is a hook's. The error code form keeps a missing file from throwing.
    if (fs::is_regular_file(folder / name, ec)) return CommandError::hook_failed(hook_failure_output(output.out, output.err));
  }
  return cli::failure_error(output);
}

Status write_commit(const fs::path& repo, const NetRegistration& registration, const WriteCommitRequest& request,
                    hooks::HookEventSink sink, git_repository* open) {
  if (registration.cancelled()) return std::unexpected(CommandError(ErrorKind::cancelled));

  // The hooks folder comes after the profile's include, so that skipping the hooks
  // holds whatever core.hooksPath the profile file sets.
  cli::Args args;
  if (request.profile_file) {
    args.push_back("-c");
    args.push_back("include.path=" + *request.profile_file);
  }
  for (auto& arg : hooks_path_args(request.hooks_folder)) args.push_back(std::move(arg));
  // Quiet: git's summary of the new commit (a diff against its parent) is read by no
  // one. Its nothing-to-commit texts and the hooks' output come all the same.
  for (const char* arg : {"commit", "-q", "--cleanup=whitespace", "-F", "-"}) args.emplace_back(arg);
  if (request.amend) args.emplace_back("--amend");

  // Keeps a handle opened here alive until the function ends, while `open` serves both cases. If
  // opening fails, `open` stays null and the commit still runs.
  RepositoryPtr own;
  if (!open)
    if (auto opened = git::repo::open(repo)) {
      own = std::move(*opened);
      open = own.get();
    }
  // A run in which git can start no hook needs no trace. Without a tracer the commit
  // still runs, only untraced.
  std::shared_ptr<hooks::tracer::HookTracker> tracer;
  // Without a handle hooks cannot be ruled out, so the run is traced.
  if (!open || hooks::may_run_hooks(open, {request.profile_file, request.hooks_folder}))
    tracer = hooks::tracer::create_trace_file(std::move(sink));
  // Taken before the run as the mark to compare with after a cancel. An unborn branch gives no
  // value, which differs from any id that a first commit brings.
  const auto head_before = open ? head_of(open) : std::nullopt;

  // Only a lock this run could have made is ever removed after a cancel.
  std::optional<fs::path> lock_file;
  if (open) {
    fs::path candidate = fs::path(git_repository_path(open)) / "index.lock";
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(candidate, ec)) && !ec) lock_file = std::move(candidate);
  }

  net_run::NetRunRequest run;
  run.folder = repo;
  run.args = std::move(args);
  // The "-F -" arguments make git read the message from here.
  run.input = request.message;
  run.hook_trace = tracer;
  auto ran = net_run::command(registration, std::move(run));
  if (!ran) {
    if (!ran.error().is(ErrorKind::cancelled)) return std::unexpected(std::move(ran.error()));
    if (lock_file) {
      std::error_code ignored;
      fs::remove(*lock_file, ignored);
    }
    // If HEAD was at A and is now at B, git had finished before the cancel took effect, and the
    // commit counts as written. Without a handle both sides are empty and equal, so the cancel is
    // reported.
    if ((open ? head_of(open) : std::nullopt) != head_before) return {};
    return std::unexpected(std::move(ran.error()));
  }
  if (ran->status == 0) return {};
  if (tracer) {
    // The trace knows which hook failed, so it goes before the guess from texts and files.
    if (auto failed = failed_commit_hook(tracer->runs())) return std::unexpected(std::move(*failed));
  }
  // The last argument is false when a hooks folder was set for this run, so the repository's own
  // hooks are not blamed.
  return std::unexpected(classify_commit_failure(repo, cli::GitOutput{ran->status, ran->out, ran->err},
                                                 !request.hooks_folder.has_value()));
}

std::string to_json_text(const AmendInfo& info) {
  nlohmann::ordered_json j;
  j["message"] = info.message;
  j["pushed"] = info.pushed;
  return j.dump();
}

Result<AmendInfo> amend_info(git_repository* r, const fs::path& repo) {
  ReferencePtr head;
  if (git_reference_lookup(out(head), r, "HEAD") != 0) return std::unexpected(library_failure());
  std::optional<std::string> branch;
  // HEAD is read unresolved to get the branch's name. A detached HEAD has none, so `pushed` then
  // stays false.
  if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC) branch = git_reference_symbolic_target(head.get());
  git_oid id;
  const int resolved = git_reference_name_to_id(&id, r, "HEAD");
  // HEAD can name a branch that has no commit yet, and then there is nothing to amend.
  if (resolved == GIT_ENOTFOUND || resolved == GIT_EUNBORNBRANCH)
    return std::unexpected(CommandError::refused(ErrorCode::nothingToAmend));
  if (resolved != 0) return std::unexpected(library_failure());
  CommitPtr commit;
  if (git_commit_lookup(out(commit), r, &id) != 0) return std::unexpected(library_failure());
  AmendInfo info;
  // The raw message from the object itself, whatever its encoding header says.
  OdbObjectPtr object;
  OdbPtr odb;
  if (git_repository_odb(out(odb), r) != 0) return std::unexpected(library_failure());
  if (git_odb_read(out(object), odb.get(), &id) != 0) return std::unexpected(library_failure());
  // The view points into the object's buffer and is valid only while `object` lives; info.message
  // takes a copy.
  std::string_view data(static_cast<const char*>(git_odb_object_data(object.get())), git_odb_object_size(object.get()));
  std::string_view message;
  // The headers end at the first blank line: "tree ...\n\nFix\n" gives "Fix\n", and the loop below
  // leaves "Fix". Data that begins with a line break has no headers, and data without a blank line
  // gives an empty message.
  if (data.starts_with("\n")) message = data.substr(1);
  else if (auto blank = data.find("\n\n"); blank != std::string_view::npos) message = data.substr(blank + 2);
  info.message = text::utf8_lossy(message);
  while (!info.message.empty() && (info.message.back() == '\n' || info.message.back() == '\r')) info.message.pop_back();

  if (!branch) return info;
  auto upstream = squash::upstream_of(repo, *branch);
  if (!upstream) return std::unexpected(std::move(upstream.error()));
  if (!*upstream) return info;
  ReferencePtr tracking;
  const int found = git_reference_lookup(out(tracking), r, (*upstream)->upstream.c_str());
  // An upstream can be configured while its tracking reference does not exist. That counts as not
  // pushed, where merge-base would fail on the unknown name.
  if (found == GIT_ENOTFOUND) return info;
  if (found != 0) return std::unexpected(library_failure());
  // Exit 0 means that HEAD is contained in the upstream, 1 that it is not, and anything else is an
  // error. The comparison uses the local tracking reference, so it is only as fresh as the last
  // fetch or push.
  auto ancestor = cli::collect({.folder = repo,
                                .args = {"merge-base", "--is-ancestor", "HEAD", (*upstream)->upstream},
                                .input = "",
                                .accepted = {.any = true}});
  if (!ancestor) return std::unexpected(std::move(ancestor.error()));
  if (ancestor->status == 0) info.pushed = true;
  else if (ancestor->status != 1) return std::unexpected(cli::failure_error(*ancestor));
  return info;
}

Result<std::string> commit(git_repository* repo, const std::filesystem::path& path, const NetRegistration& registration,
                           const CommitJob& job, hooks::HookEventSink sink) {
  if (auto ok = message::check(job.message); !ok) return std::unexpected(std::move(ok.error()));
  std::error_code ec;
  // A merge being concluded may leave the tree equal to HEAD's and must still be recorded for its
  // second parent. An amend may change only the message. Both therefore skip the test for staged
  // changes.
  const bool merging = std::filesystem::exists(repo::git_dir(repo) / "MERGE_HEAD", ec);
  if (!job.amend && !merging) {
    auto nothing = staged_nothing(repo, path);
    if (!nothing) return std::unexpected(std::move(nothing.error()));
    if (*nothing) return std::unexpected(CommandError(ErrorKind::nothingToCommit));
  }
  auto hooks_folder = hooks::empty_hooks_folder(job.skip_hooks);
  if (!hooks_folder) return std::unexpected(std::move(hooks_folder.error()));
  // The braces follow the field order of WriteCommitRequest.
  WriteCommitRequest write{job.message, *hooks_folder, job.profile_file, job.amend};
  if (auto written = write_commit(path, registration, write, std::move(sink), repo); !written)
    return std::unexpected(std::move(written.error()));
  return repo::head_commit(repo);
}

}  // namespace vorn::git::write_commit
