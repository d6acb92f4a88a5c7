/*
 * Reads git objects through the library's object database. A caller takes a database from open()
 * or of() and passes it to read(), read_if_present() or exists(). Both reads go through
 * read_odb_object(), which returns the library's raw code, so each decides for itself what a
 * missing object means. The shared state is a process-wide count of databases opened.
 */
#include "git/store/objects.hpp"

#include <git2.h>

#include <atomic>

#include "git/store/library.hpp"

namespace vorn::git::objects {

std::filesystem::path folder(git_repository& repo) {
  git_buf path = GIT_BUF_INIT;
  if (git_repository_item_path(&path, &repo, GIT_REPOSITORY_ITEM_OBJECTS) != 0) return {};
  std::filesystem::path result(std::string(path.ptr, path.size));
  git_buf_dispose(&path);
  return result;
}

bool commit_graph_allowed(git_repository& repo) {
  ConfigPtr config;
  // A failed snapshot answers true, like an unset key; a key that is set but is no boolean, such
  // as "maybe", fails the lookup below with another code and answers false.
  if (git_repository_config_snapshot(out(config), &repo) != 0) return true;
  int allowed = 1;
  const int found = git_config_get_bool(&allowed, config.get(), "core.commitGraph");
  if (found == GIT_ENOTFOUND) return true;
  return found == 0 && allowed != 0;
}

namespace {

// A bare tally that orders no other memory, so relaxed access is enough.
std::atomic<std::uint64_t> opened{0};

}  // namespace

Result<OdbPtr> open(const std::filesystem::path& objects_folder) {
  init_library();
  // Counted before the attempt, so an open that fails is counted too.
  count_database_opened();
  OdbPtr odb;
  if (git_odb_open(out(odb), objects_folder.c_str()) != 0) return std::unexpected(library_failure());
  return odb;
}

Result<OdbPtr> of(git_repository& repo) {
  OdbPtr odb;
  if (git_repository_odb(out(odb), &repo) != 0) return std::unexpected(library_failure());
  return odb;
}

std::uint64_t databases_opened() { return opened.load(std::memory_order_relaxed); }

void count_database_opened() { opened.fetch_add(1, std::memory_order_relaxed); }

namespace {

Kind object_kind_of(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT: return Kind::commit;
    case GIT_OBJECT_TREE: return Kind::tree;
    case GIT_OBJECT_BLOB: return Kind::blob;
    case GIT_OBJECT_TAG: return Kind::tag;
    default: return Kind::other;
  }
}

// The library's code of the read; the object's bytes in the buffer on 0.
int read_odb_object(git_odb& odb, const ObjectId& id, std::string& buffer, Kind& kind) {
  git_oid oid;
  to_git(id, oid);
  OdbObjectPtr object;
  if (const int code = git_odb_read(out(object), &odb, &oid); code != 0) return code;
  const auto* data = static_cast<const char*>(git_odb_object_data(object.get()));
  // Copied by length, because the bytes belong to the object, which is released on return, and a
  // blob may hold NUL bytes.
  buffer.assign(data, git_odb_object_size(object.get()));
  kind = object_kind_of(git_odb_object_type(object.get()));
  return 0;
}

}  // namespace

Result<Kind> read(git_odb& odb, const ObjectId& id, std::string& buffer) {
  Kind kind = Kind::other;
  if (read_odb_object(odb, id, buffer, kind) != 0) return std::unexpected(library_failure());
  return kind;
}

Result<std::optional<Kind>> read_if_present(git_odb& odb, const ObjectId& id, std::string& buffer) {
  Kind kind = Kind::other;
  const int code = read_odb_object(odb, id, buffer, kind);
  // Told apart before the general failure; the buffer keeps its earlier content here, since the
  // read returned before the copy.
  if (code == GIT_ENOTFOUND) return std::nullopt;
  if (code != 0) return std::unexpected(library_failure());
  return kind;
}

bool exists(git_odb& odb, const ObjectId& id) {
  git_oid oid;
  to_git(id, oid);
  return git_odb_exists(&odb, &oid) == 1;
}

}  // namespace vorn::git::objects
