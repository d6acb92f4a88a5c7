/*
 * Builds commits from records and points branches at them, partly through the library and partly
 * by running git. The signing wish and the committer identity are inputs of write_commit, so both
 * are read before the first commit is written. write_commit changes the record it is given, and
 * commit_tree_signed takes its committer time from there. Each failure travels back as an error
 * value, with a moved branch told apart from git's other failures.
 */
#include "git/squash/write.hpp"

#include "base/text.hpp"
#include "git/run/cli.hpp"
#include "git/run/failure_texts.hpp"

namespace vorn::git::squash {

Result<bool> signing_wanted(const std::filesystem::path& dir) {
  auto value = cli::collect({.folder = dir,
                             .args = {"config", "--type=bool", "--get", "commit.gpgsign"},
                             .failure = cli::exit_failure,
                             .text = true});
  if (value) return text::trim(value->out) == "true";
  // git config exits with 1 when the key is not set; any other status is passed on as an error.
  if (value.error().is(ErrorKind::git) && value.error().exit_code() == 1) return false;
  return std::unexpected(std::move(value.error()));
}

std::optional<CommitterIdent> parse_committer_ident(std::string_view output) {
  while (!output.empty() && text::is_ascii_space(output.back())) output.remove_suffix(1);
  auto parts = split_signature(output);
  if (!parts) return std::nullopt;
  std::string_view rest = parts->rest;
  if (rest.starts_with(' ')) rest.remove_prefix(1);
  // Only the leading run of digits, blanks and signs goes to the time parser: "1700000000 +0200 x"
  // is cut before the x.
  std::size_t keep = 0;
  while (keep < rest.size() && std::string_view("0123456789 \t+-").find(rest[keep]) != std::string_view::npos) ++keep;
  auto when = parse_raw_time(rest.substr(0, keep));
  if (!when) return std::nullopt;
  return CommitterIdent{std::string(parts->name), std::string(parts->email), when->first, when->second};
}

Result<CommitterIdent> committer_ident(const std::filesystem::path& dir) {
  auto output =
      cli::collect({.folder = dir, .args = {"var", "GIT_COMMITTER_IDENT"}, .failure = cli::exit_failure, .text = true});
  if (!output) return std::unexpected(std::move(output.error()));
  auto ident = parse_committer_ident(output->out);
  if (!ident) return std::unexpected(CommandError::repo_read("unexpected committer identity"));
  return std::move(*ident);
}

Result<ObjectId> commit_tree_signed(const std::filesystem::path& dir, const CommitRecord& record) {
  // The environment carries text only.
  if (!text::is_utf8(record.author.name) || !text::is_utf8(record.author.email))
    return std::unexpected(CommandError::refused(ErrorCode::unconvertibleEncoding));
  cli::Args args{"commit-tree", "-S", record.tree.hex()};
  // One -p for each parent, in the record's order, because the first parent is the line that git
  // log --first-parent follows.
  for (const ObjectId& parent : record.parents) args.insert(args.end(), {"-p", parent.hex()});
  const cli::EnvVars env{{"GIT_AUTHOR_NAME", record.author.name},
                         {"GIT_AUTHOR_EMAIL", record.author.email},
                         {"GIT_AUTHOR_DATE", raw_time(record.author.time, record.author.offset)},
                         // The run's one committer time, read once, also for signed commits.
                         {"GIT_COMMITTER_DATE", raw_time(record.committer.time, record.committer.offset)}};
  // Any exit status is accepted, so that a failed signing still hands over its output for
  // failure_error below.
  auto run = cli::collect(
      {.folder = dir, .args = args, .env = env, .input = std::string(record.message), .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status != 0) return std::unexpected(cli::failure_error(*run));
  return parse_sha(text::trim(text::utf8_lossy(run->out)));
}

Result<ObjectId> write_commit(git_repository* repo, const std::filesystem::path& dir, CommitRecord& record,
                              const CommitterIdent& committer, bool sign) {
  record.committer = Signature{committer.name, committer.email, committer.time, committer.offset};
  // An old signature covers the old bytes of the commit and would not verify for the new ones, so
  // it is dropped before either way of writing.
  drop_signature_headers(record);
  if (sign) return commit_tree_signed(dir, record);
  auto id = write_commit_object(repo, record);
  if (!id) return std::unexpected(write_error(std::move(id.error())));
  return *id;
}

Status move_ref(const std::filesystem::path& dir, std::string_view ref, std::string_view new_id,
                std::string_view old_id, std::string_view message) {
  auto run = cli::collect(
      {.folder = dir,
       .args = {"update-ref", "-m", std::string(message), std::string(ref), std::string(new_id), std::string(old_id)},
       .input = "",
       .accepted = {.any = true}});
  if (!run) return std::unexpected(std::move(run.error()));
  if (run->status == 0) return {};
  const std::string err = text::utf8_lossy(run->err);
  // A non-zero exit alone does not tell why the ref stayed, so git's error text decides between a
  // moved branch and a general failure.
  if (failures::mentions(err, failures::ref_moved))
    return std::unexpected(CommandError::refused(ErrorCode::branchMoved));
  return std::unexpected(cli::failure_error(*run));
}

}  // namespace vorn::git::squash
