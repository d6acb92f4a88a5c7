#pragma once
// Objects read in-process: the object database on a handle of the caller's own, the
// objects folder, and whether the repository lets commit-graph files be used.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "git/store/handles.hpp"
#include "git/store/oid.hpp"

namespace vorn::git::objects {

enum class Kind { commit, tree, blob, tag, other };

// The repository's objects folder (in a linked worktree, the common one's); empty
// when the library cannot name it.
std::filesystem::path folder(git_repository& repo);

// core.commitGraph of the repository's configuration: true when unset, as git has it.
// A value that is no boolean counts as off, so a setting the user meant as off is
// never overridden.
bool commit_graph_allowed(git_repository& repo);

// An object database of its own on the folder (alternates included), for one
// thread; `repoRead` with the library's text when it cannot be opened.
Result<OdbPtr> open(const std::filesystem::path& objects_folder);

// The repository handle's own object database, which the library opens once, at the
// handle's first read, and every read through the handle shares: what one command
// reads on the repository it holds open; `repoRead` with the library's text when it
// cannot be opened.
Result<OdbPtr> of(git_repository& repo);

// How many object databases this process has opened: each open() and each
// repository opened (repo::open), whose database the library opens at most once.
// Tests and benchmarks hold a command's reads to a number that does not grow with
// the commits it reads.
std::uint64_t databases_opened();
// Counts one more; repo::open calls it for the database its handle will open.
void count_database_opened();

// Reads the object into the buffer (its previous content replaced) and answers its
// kind; a missing object or a read failure is `repoRead` with the library's text.
Result<Kind> read(git_odb& odb, const ObjectId& id, std::string& buffer);

// read() that tells a missing object apart: none when the database does not hold it,
// `repoRead` with the library's text when the lookup itself fails.
Result<std::optional<Kind>> read_if_present(git_odb& odb, const ObjectId& id, std::string& buffer);

// Whether the object database holds the object; a lookup failure counts as no.
bool exists(git_odb& odb, const ObjectId& id);

}  // namespace vorn::git::objects
