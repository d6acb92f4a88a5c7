/*
 * Builds the details of one commit in two stages and writes them as JSON. The commit object is
 * read from the object database in-process and its headers fill the record; then git diff-tree is
 * run and its output streamed into the file list. The headers have to come first, because the
 * first parent found there decides what the commit is compared with. Any failure on the way
 * returns an error instead of a partly filled record.
 */
#include "graph/details.hpp"

#include "base/json_text.hpp"
#include "base/text.hpp"
#include "git/store/objects.hpp"
#include "git/store/oid.hpp"
#include "git/store/repo.hpp"
#include "git/squash/commit_record.hpp"
#include "git/store/partial_clone.hpp"
#include "git/run/cli.hpp"
#include "graph/commit.hpp"

namespace vorn::graph::commit {

namespace {

// The SHA-1 id of a tree without entries, which git knows even when no such object is stored.
constexpr std::string_view empty_tree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";
constexpr std::size_t file_limit = 2000;

CommandError malformed_commit() { return CommandError::repo_read("malformed commit object"); }

struct Signature {
  std::string name;
  std::string email;
  std::int64_t time = 0;
};

// "NAME <EMAIL> TIME ZONE"; a value without the angle brackets does not parse, an
// unreadable time reads as 0.
std::optional<Signature> parse_signature(std::string_view value) {
  auto parts = git::squash::split_signature(value);
  if (!parts) return std::nullopt;
  // Commit headers may hold bytes that are not UTF-8, so name and email are converted for the JSON
  // text. The time is taken from the whole value, not from the split parts.
  return Signature{text::utf8_lossy(text::trim(parts->name)), text::utf8_lossy(parts->email),
                   signature_seconds(value)};
}

// Headers up to the blank line, then the message.
Status read_headers(std::string_view bytes, CommitDetails& details) {
  auto parsed = git::squash::parse_commit_headers(bytes);
  // The tree must be the first header and its id must parse, though the record does not keep it.
  if (!parsed || parsed->headers.front().first != "tree" || !git::parse_sha(parsed->headers.front().second))
    return std::unexpected(malformed_commit());
  std::optional<Signature> author, committer;
  for (const auto& [name, value] : parsed->headers) {
    // Parents stay in header order, repeats included, so the front of the list is the first
    // parent.
    if (name == "parent") {
      auto parent = git::parse_sha(value);
      if (!parent) return std::unexpected(malformed_commit());
      details.parents.push_back(parent->hex());
    } else if (name == "author" && !author) {
      author = parse_signature(value);
      if (!author) return std::unexpected(CommandError::repo_read("malformed author signature"));
    } else if (name == "committer" && !committer) {
      committer = parse_signature(value);
      if (!committer) return std::unexpected(CommandError::repo_read("malformed committer signature"));
    }
  }
  if (!author || !committer) return std::unexpected(malformed_commit());
  details.author_name = std::move(author->name);
  details.author_email = std::move(author->email);
  details.author_time = author->time;
  details.committer_name = std::move(committer->name);
  details.committer_time = committer->time;
  // Line breaks are cut from the end alone, so blank lines between paragraphs stay.
  std::string_view message = parsed->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  details.message = text::utf8_lossy(message);
  return {};
}

}  // namespace

Status changed_files(const std::filesystem::path& path, const std::vector<std::string>& args,
                     const std::optional<std::pair<std::string, std::string>>& env,
                     git::squash::ChangedFileList& list) {
  git::cli::EnvVars vars;
  if (env) vars.push_back(*env);
  // With -z a status and its paths arrive as separate tokens, a rename as three (status, old path,
  // new path), so the list itself has to carry the state from one token to the next.
  return git::cli::stream({.folder = path, .args = args, .env = std::move(vars), .failure = git::cli::exit_failure},
                          [&](std::string_view token) { return !git::squash::push_changed_file(list, token); });
}

Result<CommitDetails> commit_details(const std::filesystem::path& path, std::string_view sha) {
  auto repo = git::repo::open(path);
  if (!repo) return std::unexpected(repo.error());
  return commit_details(path, *repo, sha);
}

Result<CommitDetails> commit_details(const std::filesystem::path& path, const git::RepositoryPtr& repo,
                                     std::string_view sha) {
  // The error repeats the text as the caller wrote it, not the lowered copy.
  const auto unknown = [&] { return std::unexpected(CommandError::unknown_commit(std::string(sha))); };
  // Any 40 hex digits name the object; the answer spells it in lower case.
  std::string lowered(sha);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  const auto id = git::parse_sha(lowered);
  if (!id) return unknown();

  auto odb = git::objects::open(git::objects::folder(*repo));
  if (!odb) return std::unexpected(odb.error());
  std::string bytes;
  auto kind = git::objects::read_if_present(**odb, *id, bytes);
  if (!kind) return std::unexpected(kind.error());
  // An absent object and one of another kind, such as a tree or an annotated tag, get the same
  // answer; a failed read was already returned as its own error.
  if (!*kind || **kind != git::objects::Kind::commit) return unknown();

  CommitDetails details;
  details.sha = id->hex();
  if (auto read = read_headers(bytes, details); !read) return std::unexpected(read.error());

  // Without parents git compares with the empty tree itself; a first parent the
  // database lacks (the edge of a shallow history) is replaced by the empty tree, as
  // git would not read the commit's parents.
  std::string base = "--root";
  if (!details.parents.empty()) {
    const std::string& first = details.parents.front();
    // The parse cannot fail here, since read_headers wrote this text from a parsed id.
    const bool held = first == empty_tree || git::objects::exists(**odb, *git::parse_sha(first));
    base = held ? first : std::string(empty_tree);
  }
  const bool partial = git::squash::is_partial_clone(repo.get());
  // The -c setting overrides the user's own rename limit, and -r descends into folders so that
  // files are listed rather than their top folders.
  std::vector<std::string> args{"-c", "diff.renameLimit=1000", "diff-tree", "-r"};
  if (partial) {
    // At 100% git pairs only identical files, which it can tell by their ids. Lower similarity
    // needs file contents, which a partial clone may not hold.
    args.insert(args.end(), {"-M100%", "-C100%"});
  } else {
    args.insert(args.end(), {"-M", "-C"});
  }
  // With --root as the base git gets a single commit, and would print its id ahead of the files
  // without --no-commit-id; otherwise it gets two trees to compare, old side first.
  args.insert(args.end(), {"-z", "--name-status", "--no-commit-id", "--ignore-submodules=none", base, details.sha});
  std::optional<std::pair<std::string, std::string>> env;
  // Keeps git from downloading missing objects from the remote while it compares.
  if (partial) env.emplace("GIT_NO_LAZY_FETCH", "1");

  git::squash::ChangedFileList list;
  // Set before the stream starts, as the list is what tells when to stop.
  list.limit = file_limit;
  if (auto listed = changed_files(path, args, env, list); !listed) return std::unexpected(listed.error());
  details.files = std::move(list.files);
  details.files_truncated = list.truncated;
  return details;
}

// Keys are written in a fixed order, and strings go through append_string so that quotes and
// control characters in a message cannot break the text.
std::string to_json_text(const CommitDetails& details) {
  std::string out = "{\"sha\":";
  json_text::append_string(out, details.sha);
  out += ",\"parents\":[";
  for (std::size_t i = 0; i < details.parents.size(); ++i) {
    if (i) out += ',';
    json_text::append_string(out, details.parents[i]);
  }
  out += "],\"authorName\":";
  json_text::append_string(out, details.author_name);
  out += ",\"authorEmail\":";
  json_text::append_string(out, details.author_email);
  out += ",\"authorTime\":";
  json_text::append_number(out, details.author_time);
  out += ",\"committerName\":";
  json_text::append_string(out, details.committer_name);
  out += ",\"committerTime\":";
  json_text::append_number(out, details.committer_time);
  out += ",\"message\":";
  json_text::append_string(out, details.message);
  out += ',';
  // This call writes the "files" key along with its value, so only the comma is added before it.
  git::write_file_changes(out, "files", details.files);
  out += ",\"filesTruncated\":";
  out += details.files_truncated ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace vorn::graph::commit
