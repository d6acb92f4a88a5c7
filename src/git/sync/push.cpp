/*
 * Runs git push for a branch, a remote branch deletion or a tag operation, and turns git's outcome
 * into a Status or a single error. push() settles the remote, source and destination through the
 * library, then hands words to push_and_classify(), as delete_remote_branch() does. push_result()
 * does the running, with a PushLineFilter between the hook tracer and the caller's sink, and
 * classify_run() judges what comes back. parse_push_rejections() joins the same two steps but also
 * recognises existing tags. The opened repository is used for checks first and released before git
 * starts.
 */
#include "git/sync/push.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/run/failure_texts.hpp"
#include "git/store/handles.hpp"
#include "git/hooks/tracer.hpp"
#include "git/store/library.hpp"
#include "git/net/credential_probe.hpp"
#include "git/net/failure.hpp"
#include "git/refs/refs.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/repo.hpp"
#include "git/remotes/upstream.hpp"
#include "git/commit/write_commit.hpp"

namespace vorn::git::push {

namespace {

constexpr std::string_view failed_line = failures::push_failed_line;

// Compares only the fixed beginning, since the rest of git's line names the destination and
// differs from push to push.
bool is_failed_line(std::string_view line) { return line.size() >= failed_line.size() && line.starts_with(failed_line); }

// The hook's output without git's closing line, as the hookFailed detail.
CommandError failed_hook(std::string_view output) {
  std::string kept;
  bool first = true;
  while (!output.empty()) {
    const std::string_view line = text::take_line(output);
    if (is_failed_line(line)) continue;
    // A flag rather than kept.empty() decides on the separator, so a leading blank line survives:
    // an empty line followed by "a" becomes "\na".
    if (!first) kept.push_back('\n');
    kept.append(line);
    first = false;
  }
  return CommandError::hook_failed(write_commit::hook_failure_output({}, kept));
}

// The branch to push and the source word: HEAD's branch, or the named one.
Result<std::pair<std::string, std::string>> local_branch(git_repository* repo, const std::optional<std::string>& branch) {
  // Without a named branch the source word stays "HEAD" while the destination name comes from
  // HEAD's target, for example {"refs/heads/main", "HEAD"}.
  if (!branch) {
    ReferencePtr head;
    if (git_reference_lookup(out(head), repo, "HEAD") != 0) return std::unexpected(library_failure());
    // A detached HEAD holds a commit id instead of a branch name, so there would be nothing to
    // name the destination after.
    if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC)
      return std::unexpected(CommandError::refused(ErrorCode::headDetached));
    return std::pair(cli::to_text(git_reference_symbolic_target(head.get())), std::string("HEAD"));
  }
  // Tested on the bare name, because behind "refs/heads/" neither git's shorthand for HEAD nor a
  // leading dash could be recognised any more.
  if (*branch == "@" || branch->starts_with('-'))
    return std::unexpected(CommandError::refused(ErrorCode::unusableBranchName));
  const std::string full = "refs/heads/" + *branch;
  if (auto valid = refs::check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  ReferencePtr ref;
  const int found = git_reference_lookup(out(ref), repo, full.c_str());
  // A missing branch gets its own refusal; other lookup errors are reported as library failures.
  if (found == GIT_ENOTFOUND) return std::unexpected(CommandError::refused(ErrorCode::noSuchBranch));
  if (found != 0) return std::unexpected(library_failure());
  std::string name = git_reference_name(ref.get());
  return std::pair(name, name);
}

// Strips just the leading prefix, so "refs/heads/feature/a" gives "feature/a"; a name outside
// refs/heads/ comes back whole.
std::string_view short_branch(std::string_view full) {
  constexpr std::string_view heads = "refs/heads/";
  if (full.starts_with(heads)) full.remove_prefix(heads.size());
  return full;
}

}  // namespace

void from_json(const nlohmann::json& value, PushRequest& request) {
  using fields::or_throw;
  // The numbers passed to f below are positions in this list, so reordering the keys means
  // renumbering the reads.
  auto f = or_throw(fields::Record::read(value, {{"remote", false}, {"branch", false}, {"forceExpect", false}, "skipHooks"},
                                         "a push request object"));
  request.remote = or_throw(f.optional_string(0));
  request.branch = or_throw(f.optional_string(1));
  request.force_expect = or_throw(f.optional_string(2));
  request.skip_hooks = or_throw(f.boolean(3));
}

void PushLineFilter::send(std::string hook, std::string text) {
  // An empty sink is allowed and drops the text; the remote branch deletion and the tag pushes
  // rely on that.
  if (sink_) sink_(hooks::HookOutput{std::move(hook), std::move(text)});
}

void PushLineFilter::operator()(hooks::HookEvent event) {
  auto* output = std::get_if<hooks::HookOutput>(&event);
  if (!output) {
    // An event other than output ends the line in progress: the withheld beginning goes out first,
    // keeping the order of events, and skipping stops so that later output is not swallowed.
    if (!withheld_.empty()) send(std::move(withheld_hook_), std::exchange(withheld_, {}));
    skipping_ = false;
    if (sink_) sink_(std::move(event));
    return;
  }
  std::string outgoing;
  std::string_view rest = output->text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    const std::size_t size = nl == std::string_view::npos ? rest.size() : nl + 1;
    const std::string_view piece = rest.substr(0, size);
    rest.remove_prefix(size);
    const bool complete = piece.ends_with('\n');
    // The closing line was recognised earlier but had not ended yet, so its remaining pieces are
    // dropped up to and including the line feed.
    if (skipping_) {
      skipping_ = !complete;
      continue;
    }
    // Joins the withheld beginning to the new piece before judging it: "error: fai" followed by
    // "led to push some refs to 'x'\n" is recognised as one line and dropped.
    std::string line = std::exchange(withheld_, {});
    line.append(piece);
    if (is_failed_line(line)) {
      skipping_ = !line.ends_with('\n');
    } else if (!complete && line.size() < failed_line.size() && failed_line.starts_with(line)) {
      // Text is held back only while it is still a shorter beginning of the closing line. "error:
      // f" waits, whereas "error: b" can no longer match and is passed on at once, even without
      // its line feed.
      withheld_ = std::move(line);
      withheld_hook_ = output->hook;
    } else {
      outgoing.append(line);
    }
  }
  // What survives from one event is sent as one event, and nothing is sent when the filter removed
  // or withheld everything.
  if (!outgoing.empty()) send(output->hook, std::move(outgoing));
}

void PushLineFilter::finish() {
  if (!withheld_.empty()) send(std::move(withheld_hook_), std::exchange(withheld_, {}));
}

Result<net_run::NetRunOutput> push_result(const net::NetContext& context, const std::string& path, const cli::Args& args,
                                      const std::optional<std::filesystem::path>& hooks_folder,
                                      hooks::HookEventSink sink) {
  if (!paths::is_absolute_path(path)) return std::unexpected(CommandError::not_a_repo(path));
  // The canonical path serves only as the key, so different spellings of one folder meet in the
  // same registration; git itself runs in the path as received.
  auto key = paths::canonicalize(path);
  if (!key) return std::unexpected(CommandError::not_a_repo(path));
  auto registration = context.net.begin(OpKey::repo(std::move(*key)));
  if (!registration) return std::unexpected(std::move(registration.error()));

  // The hooks-path words must precede args, which begin with the subcommand, because git takes its
  // general options only ahead of it.
  cli::Args words = write_commit::hooks_path_args(hooks_folder);
  words.insert(words.end(), args.begin(), args.end());
  // Shared between the tracer's callback and this function, so that finish() below flushes the
  // same state the callback filled.
  auto filter = std::make_shared<PushLineFilter>(std::move(sink));
  auto tracer = hooks::tracer::create_trace_file([filter](hooks::HookEvent event) { (*filter)(std::move(event)); });

  net_run::NetRunRequest run;
  run.folder = path;
  run.args = std::move(words);
  run.stall_limit = context.stall_limit;
  run.askpass = context.prompts;
  run.hook_trace = tracer;
  auto ran = net_run::command(*registration, std::move(run));
  filter->finish();
  // A run that could not be carried out, a successful push and an untraced one are answered as
  // they are; hooks are examined only after git itself failed.
  if (!ran || ran->status == 0 || !tracer) return ran;
  for (const auto& hook : tracer->runs()) {
    // Only a pre-push hook with a known, non-zero exit code is blamed. If there is none, git's
    // failed output goes back to the caller for classification.
    if (hook.hook != "pre-push" || !hook.code || *hook.code == 0) continue;
    return std::unexpected(failed_hook(hook.output));
  }
  return ran;
}

// The first match wins, so the order matters where a text fits several patterns: an existing tag
// and a stale lease are looked for before the general rejection, then network failures, and git's
// plain failure is the last resort.
CommandError classify_push_failure(const cli::GitOutput& output, bool tags) {
  const std::string text = cli::to_text(output.err);
  using failures::mentions;
  if (tags && mentions(text, failures::push_rejected_ref) && mentions(text, failures::push_tag_exists))
    return CommandError(ErrorKind::tagExists);
  if (mentions(text, failures::push_stale_lease)) return CommandError(ErrorKind::staleLease);
  if (mentions(text, failures::push_rejected))
    return CommandError(ErrorKind::pushRejected);
  if (auto network = net::classify_failure(text)) return std::move(*network);
  return cli::failure_error(output);
}

namespace {

Status classify_run(const net::NetContext& context, const PushContext& where, Result<net_run::NetRunOutput> ran, bool tags) {
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status == 0) return {};
  const cli::GitOutput output{ran->status, std::move(ran->out), std::move(ran->err)};
  sso::ProbeContext probe;
  probe.folder = where.path;
  probe.remote = where.remote;
  probe.push = true;
  probe.registry = &context.net;
  // The classified error passes through the probe together with git's raw error text, and the
  // probe's answer is what the caller receives.
  return std::unexpected(
      net::credential_helper_probe(classify_push_failure(output, tags), std::move(probe), cli::to_text(output.err), true));
}

}  // namespace

Status push_and_classify(const net::NetContext& context, const PushContext& where, const cli::Args& args,
                         const std::optional<std::filesystem::path>& hooks_folder, hooks::HookEventSink sink) {
  return classify_run(context, where, push_result(context, where.path, args, hooks_folder, std::move(sink)), false);
}

Result<std::string> push(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                         const PushRequest& request, hooks::HookEventSink sink) {
  if (auto known = remotes::check_remote(repo.get(), request.remote); !known) return std::unexpected(std::move(known.error()));
  auto local = local_branch(repo.get(), request.branch);
  if (!local) return std::unexpected(std::move(local.error()));
  const auto& [branch, source] = *local;
  // The parsed id is discarded; parsing only ensures that the text placed in the lease option
  // below is a commit id.
  if (request.force_expect) {
    if (auto id = parse_sha(*request.force_expect); !id) return std::unexpected(std::move(id.error()));
  }

  std::string remote;
  std::string destination;
  std::string upstream;
  cli::Args args{"push", "--progress"};
  // A named remote receives the branch under its own full name, and -u records it as upstream.
  // With "origin" and HEAD on main, git gets "push --progress -u -- origin HEAD:refs/heads/main"
  // and the answer is "origin/main".
  if (request.remote) {
    remote = *request.remote;
    destination = branch;
    upstream = remote + "/" + std::string(short_branch(branch));
    args.emplace_back("-u");
  } else {
    // The recorded upstream supplies the destination, which may be named differently from the
    // local branch.
    auto record = squash::upstream_of(path, branch);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!*record) return std::unexpected(CommandError::refused(ErrorCode::noUpstream));
    if (!remotes::check_remote(repo.get(), (*record)->remote))
      return std::unexpected(CommandError::refused(ErrorCode::upstreamNotRemote));
    remote = (*record)->remote;
    destination = (*record)->remote_ref;
    upstream = (*record)->short_name;
  }
  repo.reset();
  // Added before "--", after which git would no longer read it as an option. The lease names the
  // destination ref explicitly, as in "--force-with-lease=refs/heads/main:<id>", so git compares
  // the remote's ref with that id rather than with the tracking branch.
  if (request.force_expect) args.push_back("--force-with-lease=" + destination + ":" + *request.force_expect);
  args.insert(args.end(), {"--", remote, source + ":" + destination});

  auto folder = hooks::empty_hooks_folder(request.skip_hooks);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (auto pushed = push_and_classify(context, {path, remote}, args, *folder, std::move(sink)); !pushed)
    return std::unexpected(std::move(pushed.error()));
  return upstream;
}

Status delete_remote_branch(const net::NetContext& context, const std::string& path, RepositoryPtr repo,
                            const std::string& remote, const std::string& name) {
  if (auto known = remotes::check_remote(repo.get(), remote); !known) return known;
  repo.reset();
  // The name is validated with its prefix, in the form in which it is pushed.
  if (auto valid = refs::check_revision("refs/heads/" + name); !valid) return valid;
  return push_and_classify(context, {path, remote}, {"push", "--progress", "--", remote, ":refs/heads/" + name},
                           std::nullopt, {});
}

}  // namespace vorn::git::push

namespace vorn::git::net {

// Passing true for tags is what lets a rejected tag be answered as tagExists instead of
// pushRejected.
Status parse_push_rejections(const NetContext& context, const std::string& path, const std::string& remote,
                             const cli::Args& args) {
  return push::classify_run(context, {path, remote}, push::push_result(context, path, args, std::nullopt, {}), true);
}

}  // namespace vorn::git::net
