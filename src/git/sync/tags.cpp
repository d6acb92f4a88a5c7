/*
 * Creates and deletes local tags and pushes one to a remote. Checks come first, and git is run as
 * a command to do the write. Names arrive in short form and are joined to kTags for lookups, while
 * git's tag command gets the short name again. create_tag and delete_tag end in run_tag_command,
 * which turns git's exit status into an OpResult or an error; push_tag hands its arguments to the
 * network layer instead.
 */
#include "git/sync/tags.hpp"

#include <git2.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/fields.hpp"
#include "base/text.hpp"
#include "git/branch/branches.hpp"
#include "git/run/cli.hpp"
#include "git/store/handles.hpp"
#include "git/store/library.hpp"
#include "git/sync/push.hpp"
#include "git/remotes/remotes.hpp"
#include "git/store/repo.hpp"
#include "git/refs/refs.hpp"

namespace vorn::git::tags {
namespace {

constexpr std::string_view kTags = "refs/tags/";

// Runs a tag-writing git command: the OpResult on success, else git's failure.
Result<ops::OpResult> run_tag_command(const std::string& path, const cli::Args& args, std::string_view input) {
  // Accepting any exit status makes a failed git come back as a result, so the status test below
  // can build the error from what git reported.
  auto ran = cli::collect({.folder = path, .args = args, .input = std::string(input), .accepted = {.any = true}});
  if (!ran) return std::unexpected(std::move(ran.error()));
  if (ran->status != 0) return std::unexpected(cli::failure_error(*ran));
  return ops::op_result(path, std::nullopt);
}

// The first tests catch names that check-ref-format lets pass once they carry the prefix:
// refs/tags/HEAD, refs/tags/@ and refs/tags/-x are well-formed refs. A leading '-' would be read
// as an option, since create_tag passes the name without "--", and a NUL cannot travel inside a
// command argument.
Status check_tag_name(const std::string& path, const std::string& name) {
  const auto invalid = [] { return std::unexpected(CommandError(ErrorKind::invalidRefName)); };
  if (name.empty() || name.find('\0') != std::string::npos || name.starts_with('-') || name == "HEAD" || name == "@")
    return invalid();
  auto checked = cli::collect({.folder = path,
                               .args = {"check-ref-format", std::string(kTags) + name},
                               .input = "",
                               .accepted = {.any = true}});
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->status != 0) return invalid();
  return {};
}

}  // namespace

// Errors leave as exceptions because from_json returns nothing. The indexes 0, 1 and 2 follow the
// list of field names, and the braces follow the member order of CreateTagRequest, so a new field
// must be added in the same place in each.
void from_json(const nlohmann::json& value, CreateTagRequest& request) {
  using fields::or_throw;
  auto f = or_throw(fields::Record::read(value, {"name", "at", {"message", false}}, "struct CreateTagRequest",
                                         fields::Form::object));
  request = {or_throw(f.string(0)), or_throw(f.string(1)), or_throw(f.optional_string(2, "a string"))};
}

// Git cannot hold a ref that is also a directory of other refs. For "a/b/c" this asks for
// refs/tags/a and refs/tags/a/b, then the full name, then whatever lies below refs/tags/a/b/c/.
Status check_tag_free(git_repository* repo, const std::string& name) {
  const auto taken = [] { return std::unexpected(CommandError(ErrorKind::tagExists)); };
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    auto exists = refs::ref_exists(repo, std::string(kTags) + name.substr(0, slash));
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (*exists) return taken();
  }
  const std::string full = std::string(kTags) + name;
  auto exists = refs::ref_exists(repo, full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (*exists) return taken();

  git_reference_iterator* raw = nullptr;
  // create_tag has run check_tag_name by now, and check-ref-format refuses '*', '?' and '[', so
  // the one wildcard in this pattern is the one added here.
  if (git_reference_iterator_glob_new(&raw, repo, (full + "/*").c_str()) != 0)
    return std::unexpected(library_failure());
  ReferenceIteratorPtr below(raw);
  const char* found = nullptr;
  // One step is enough: 0 means a tag exists below the name, GIT_ITEROVER means none does, and
  // other codes are failures.
  const int next = git_reference_next_name(&found, below.get());
  if (next == 0) return taken();
  if (next != GIT_ITEROVER) return std::unexpected(library_failure());
  return {};
}

Status check_create_tag(const CreateTagRequest& request) { return refs::check_revision(request.at); }

// The order of the checks decides which refusal is told when several apply: a busy repository,
// then the target, then the form of the name, then a conflict.
Result<ops::OpResult> create_tag(const LockedRepo& repo, const CreateTagRequest& request) {
  const std::string& path = repo.folder;
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  auto commit = ops::resolve_commit(repo.handle.get(), request.at);
  if (!commit) return std::unexpected(std::move(commit.error()));
  if (auto named = check_tag_name(path, request.name); !named) return std::unexpected(std::move(named.error()));
  if (auto free = check_tag_free(repo.handle.get(), request.name); !free)
    return std::unexpected(std::move(free.error()));

  // Git gets the resolved id rather than request.at, so the tag lands on the commit found here
  // even if the ref moves meanwhile.
  const std::string sha = commit->hex();
  if (request.message && !text::trim(*request.message).empty()) {
    if (request.message->find('\0') != std::string::npos)
      return std::unexpected(CommandError::refused(ErrorCode::nulInMessage));
    // The message goes in on standard input, untrimmed. The whitespace cleanup mode keeps lines
    // that start with '#', which git's default would drop as comments.
    return run_tag_command(path, {"tag", "-a", "--cleanup=whitespace", "-F", "-", request.name, sha},
                           *request.message);
  }
  // With tag.gpgSign set in the user's configuration, git would make a signed tag here and want a
  // message for it.
  return run_tag_command(path, {"-c", "tag.gpgSign=false", "tag", request.name, sha}, "");
}

Result<ops::OpResult> delete_tag(const LockedRepo& repo, const std::string& name) {
  const std::string& path = repo.folder;
  if (auto idle = ops::require_idle(repo); !idle) return std::unexpected(std::move(idle.error()));
  // The tag command below has no "--" before the name, so a leading '-' would be taken as an
  // option.
  if (name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableTagName));
  const std::string full = std::string(kTags) + name;
  if (auto valid = refs::check_revision(full); !valid) return std::unexpected(std::move(valid.error()));
  auto exists = refs::ref_exists(repo.handle.get(), full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchTag));
  return run_tag_command(path, {"tag", "-d", name}, "");
}

Status push_tag(const net::NetContext& context, const std::string& path, RepositoryPtr repo, const std::string& remote,
                const std::string& name) {
  if (auto known = remotes::check_remote(repo.get(), remote); !known) return known;
  if (name.starts_with('-')) return std::unexpected(CommandError::refused(ErrorCode::unusableTagName));
  const std::string full = std::string(kTags) + name;
  if (auto valid = refs::check_revision(full); !valid) return valid;
  auto exists = refs::ref_exists(repo.get(), full);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::unexpected(CommandError::refused(ErrorCode::noSuchTag));
  // Both sides of the refspec are full names, as in refs/tags/v1:refs/tags/v1, so a branch called
  // v1 cannot be meant instead.
  return net::parse_push_rejections(context, path, remote, {"push", "--progress", "--", remote, full + ":" + full});
}

}  // namespace vorn::git::tags
