/*
 * Finds the bytes behind one side of a diff and gives them an id. For commits and ranges, a tree
 * is chosen first by head_tree, commit_tree or range_tree, and read_tree_file then descends from
 * it to the file. Index and tree lookups both end in read_blob, so they share its size check and
 * use the object id as content id. Work-tree files take their own route through the path walk and
 * get an id made from size, time and hash.
 */
#include "git/conflicts/side.hpp"

#include <fcntl.h>
#include <git2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <system_error>

#include "base/io.hpp"
#include "base/siphash.hpp"
#include "git/store/library.hpp"
#include "git/store/repo.hpp"
#include "git/conflicts/resolve.hpp"

namespace vorn::git::side {
namespace {

// Handled before the object database is opened: range_tree answers Missing for it, while
// commit_tree refuses it as no commit.
constexpr std::string_view kEmptyTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";


void append_hex(std::string& out, std::uint64_t value) {
  // Sixteen digits hold any 64-bit value; zero is written as "0".
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
  out.append(digits, end);
}

bool is_regular_mode(std::uint32_t mode) { return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE; }

// An object's type from its header; none when the object is absent.
Result<std::optional<git_object_t>> object_type(git_odb* odb, const ObjectId& id) {
  git_oid raw;
  to_git(id, raw);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  const int rc = git_odb_read_header(&size, &type, odb, &raw);
  if (rc == GIT_ENOTFOUND) return std::nullopt;
  if (rc != 0) return std::unexpected(library_failure());
  return type;
}

Result<OdbPtr> open_odb(const RepositoryPtr& repo) {
  OdbPtr odb;
  if (git_repository_odb(out(odb), repo.get()) != 0) return std::unexpected(library_failure());
  return odb;
}

// A commit or range id from the page: 40 hexadecimal digits of either case.
Result<ObjectId> parse_either_case(std::string_view text) {
  // Only this copy is lowered for parse_sha; the error carries the text as it was given.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  auto id = parse_sha(lower);
  if (!id) return std::unexpected(CommandError::unknown_commit(std::string(text)));
  return *id;
}

Result<CommitPtr> lookup_commit(const RepositoryPtr& repo, const ObjectId& id) {
  git_oid raw;
  to_git(id, raw);
  CommitPtr commit;
  if (git_commit_lookup(out(commit), repo.get(), &raw) != 0) return std::unexpected(library_failure());
  return commit;
}

}  // namespace

// Five bytes last written exactly one second after the start of 1970 give "5-3b9aca00-" and then
// the hash. Any change to this layout makes ids handed out earlier stop matching.
std::string worktree_id(std::string_view bytes, const struct timespec& modified) {
  const std::uint64_t count = bytes.size();
  std::array<char, 8> count_bytes;
  // Shifting fixes the byte order on every machine: a count of 258 becomes 2, 1 and six zeros.
  for (std::size_t i = 0; i < 8; ++i) count_bytes[i] = char(count >> (8 * i));
  base::SipHash13 hash;
  hash.update(std::string_view(count_bytes.data(), count_bytes.size()));
  hash.update(bytes);
  const std::uint64_t nanos =
      modified.tv_sec < 0 ? 0 : std::uint64_t(modified.tv_sec) * 1'000'000'000u + std::uint64_t(modified.tv_nsec);
  std::string id;
  append_hex(id, count);
  id += '-';
  append_hex(id, nanos);
  id += '-';
  append_hex(id, hash.finish());
  return id;
}

Result<SideRead> read_worktree_file(const RepositoryPtr& repo, std::string_view path) {
  const char* workdir = git_repository_workdir(repo.get());
  if (!workdir) return std::unexpected(CommandError::repo_read("no work tree"));
  const auto walked = resolve::walk_worktree_path(workdir, path);
  if (std::holds_alternative<resolve::WorktreeMissing>(walked)) return Missing{};
  if (std::holds_alternative<resolve::WorktreeUnsafe>(walked)) return NotAFile{};
  if (const auto* failed = std::get_if<resolve::WorktreeFailure>(&walked)) return std::unexpected(CommandError::from_error_code(failed->error));
  const auto& found = std::get<resolve::WorktreeFound>(walked);
  // Opening a socket fails and opening a device may act on it: only what was a
  // regular file a moment ago is opened, and the open handle is checked again.
  if (!S_ISREG(found.metadata.st_mode)) return NotAFile{};
  // O_NONBLOCK matters if a FIFO has taken the file's place since the walk: a plain read-only open
  // would wait there for a writer.
  io::UniqueFd fd(::open(found.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    const int error = errno;
    if (error == ELOOP) return NotAFile{};  // replaced by a link since the walk
    return std::unexpected(CommandError::from_errno(error));
  }
  struct stat first {};
  // Type, size and time now come from the open file itself, so a later swap of the path cannot mix
  // two files in one answer.
  if (::fstat(fd.get(), &first) != 0) return std::unexpected(CommandError::from_errno(errno));
  if (!S_ISREG(first.st_mode)) return NotAFile{};
  if (std::uint64_t(first.st_size) > kSizeLimit) return TooLarge{std::uint64_t(first.st_size)};
  auto bytes = io::read_all(fd.get(), kSizeLimit);
  if (!bytes && bytes.error() == std::errc::file_too_large) {
    // The file grew while it was read.
    struct stat again {};
    if (::fstat(fd.get(), &again) != 0) return std::unexpected(CommandError::from_errno(errno));
    // The file may have shrunk again by this second look. The maximum keeps the reported size
    // above the limit, as TooLarge promises.
    return TooLarge{std::max<std::uint64_t>(std::uint64_t(again.st_size), kSizeLimit + 1)};
  }
  if (!bytes) return std::unexpected(CommandError::from_error_code(bytes.error()));
  // Uses the time taken before the read, not one taken after it.
  std::string id = worktree_id(*bytes, first.st_mtim);
  return Content{std::move(*bytes), std::move(id)};
}

Result<SideRead> read_blob(const RepositoryPtr& repo, const ObjectId& blob) {
  auto odb = open_odb(repo);
  if (!odb) return std::unexpected(odb.error());
  git_oid raw;
  to_git(blob, raw);
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  int rc = git_odb_read_header(&size, &type, odb->get(), &raw);
  if (rc == GIT_ENOTFOUND) return NotAFile{};
  if (rc != 0) return std::unexpected(library_failure());
  if (type != GIT_OBJECT_BLOB) return NotAFile{};
  if (size > kSizeLimit) return TooLarge{size};
  OdbObjectPtr object;
  rc = git_odb_read(out(object), odb->get(), &raw);
  // The object can vanish between the header and this read, so absence gets the same answer as
  // above.
  if (rc == GIT_ENOTFOUND) return NotAFile{};
  if (rc != 0) return std::unexpected(library_failure());
  const auto* data = static_cast<const char*>(git_odb_object_data(object.get()));
  // The data belongs to `object`, so it is copied out before that handle is released.
  return Content{std::string(data, git_odb_object_size(object.get())), blob.hex()};
}

Result<SideRead> read_index_file(const RepositoryPtr& repo, std::string_view path) {
  auto read = repo::library_index(repo.get());
  if (!read) return std::unexpected(std::move(read.error()));
  // Entries found below point into this index, so it must outlive their use.
  const IndexPtr index = std::move(*read);
  const std::string key(path);
  const git_index_entry* entry = git_index_get_bypath(index.get(), key.c_str(), 0);
  if (!entry) {
    // Without a stage 0 entry, any of the stages 1 to 3 means the path is in conflict rather than
    // absent.
    for (int stage = 1; stage <= 3; ++stage)
      if (git_index_get_bypath(index.get(), key.c_str(), stage)) return NotAFile{};
    return Missing{};
  }
  if (entry->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) return Missing{};
  if (!is_regular_mode(entry->mode)) return NotAFile{};
  return read_blob(repo, from_git(entry->id));
}

Result<SideRead> read_tree_file(const RepositoryPtr& repo, const ObjectId& tree, std::string_view path) {
  auto odb = open_odb(repo);
  if (!odb) return std::unexpected(odb.error());
  ObjectId current = tree;
  std::size_t start = 0;
  // Each turn opens one tree and looks up one component. For "a/b.txt" the first turn finds "a"
  // and moves `current` to its tree; the second finds "b.txt" and reads its blob.
  while (true) {
    auto type = object_type(odb->get(), current);
    if (!type) return std::unexpected(type.error());
    // Covers the starting id as well as each subtree: an absent object or one of another type ends
    // the walk.
    if (!*type || **type != GIT_OBJECT_TREE) return NotAFile{};
    git_oid raw;
    to_git(current, raw);
    TreePtr listing;
    if (git_tree_lookup(out(listing), repo.get(), &raw) != 0) return std::unexpected(library_failure());

    const std::size_t end = path.find('/', start);
    const bool last = end == std::string_view::npos;
    const std::string name(path.substr(start, last ? std::string_view::npos : end - start));
    // The entry is borrowed from `listing`, which is released at the end of this turn, so its id
    // is converted before then.
    const git_tree_entry* entry = git_tree_entry_byname(listing.get(), name.c_str());
    if (!entry) return Missing{};
    const auto mode = std::uint32_t(git_tree_entry_filemode(entry));
    if (last) {
      if (!is_regular_mode(mode)) return NotAFile{};
      return read_blob(repo, from_git(*git_tree_entry_id(entry)));
    }
    // Nothing can lie below a file, link or submodule, so the path is absent, not of the wrong
    // kind.
    if (mode != GIT_FILEMODE_TREE) return Missing{};
    current = from_git(*git_tree_entry_id(entry));
    start = end + 1;
  }
}

Result<TreeChoice> head_tree(const RepositoryPtr& repo) {
  ReferencePtr head;
  const int rc = git_repository_head(out(head), repo.get());
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return Missing{};
  if (rc != 0) return std::unexpected(library_failure());
  ObjectPtr commit;
  // HEAD's reference is peeled to the commit, which the cast in the next step relies on.
  if (git_reference_peel(out(commit), head.get(), GIT_OBJECT_COMMIT) != 0) return std::unexpected(library_failure());
  return from_git(*git_commit_tree_id(reinterpret_cast<const git_commit*>(commit.get())));
}

Result<TreeChoice> commit_tree(const RepositoryPtr& repo, std::string_view sha, bool first_parent) {
  auto id = parse_either_case(sha);
  if (!id) return std::unexpected(id.error());
  const auto unknown = [&] { return std::unexpected(CommandError::unknown_commit(std::string(sha))); };
  if (id->hex() == kEmptyTree) return unknown();
  auto odb = open_odb(repo);
  if (!odb) return std::unexpected(odb.error());
  auto type = object_type(odb->get(), *id);
  if (!type) return std::unexpected(type.error());
  // Testing the header first turns an absent id, or one naming a tree, blob or tag, into
  // `unknownCommit`; the lookup below would report a library failure instead.
  if (!*type || **type != GIT_OBJECT_COMMIT) return unknown();
  auto commit = lookup_commit(repo, *id);
  if (!commit) return std::unexpected(commit.error());
  if (!first_parent) return from_git(*git_commit_tree_id(commit->get()));
  if (git_commit_parentcount(commit->get()) == 0) return Missing{};
  const ObjectId parent = from_git(*git_commit_parent_id(commit->get(), 0));
  // A shallow clone lists the parent but does not hold it.
  auto parent_type = object_type(odb->get(), parent);
  if (!parent_type) return std::unexpected(parent_type.error());
  if (!*parent_type) return Missing{};
  auto parent_commit = lookup_commit(repo, parent);
  if (!parent_commit) return std::unexpected(parent_commit.error());
  return from_git(*git_commit_tree_id(parent_commit->get()));
}

Result<TreeChoice> range_tree(const RepositoryPtr& repo, std::string_view end) {
  auto id = parse_either_case(end);
  if (!id) return std::unexpected(id.error());
  if (id->hex() == kEmptyTree) return Missing{};
  auto odb = open_odb(repo);
  if (!odb) return std::unexpected(odb.error());
  auto type = object_type(odb->get(), *id);
  if (!type) return std::unexpected(type.error());
  // `*type` is still an optional here. An absent object compares unequal to both types and so ends
  // as `unknownCommit`.
  if (*type == GIT_OBJECT_TREE) return *id;
  if (*type != GIT_OBJECT_COMMIT) return std::unexpected(CommandError::unknown_commit(std::string(end)));
  auto commit = lookup_commit(repo, *id);
  if (!commit) return std::unexpected(commit.error());
  return from_git(*git_commit_tree_id(commit->get()));
}

}  // namespace vorn::git::side
