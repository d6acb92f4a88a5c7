/*
 * Decodes a clone request, checks it, runs git's clone under a cancellable registration and
 * records the result in the library. The order in clone_repo matters: the request's checks come
 * first, then the registration, the destination folder and the library's mark, and only then the
 * git run. Whether the folder was created here is carried from prepare_destination to the failure
 * handling. The request's id ties together the registration, the mark, the progress and
 * cancel_clone.
 */
#include "library/clone.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "askpass/session.hpp"
#include "askpass/target.hpp"
#include "git/net/sso.hpp"
#include "git/ops/index_refresh.hpp"
#include "git/remotes/url.hpp"
#include "base/fields.hpp"
#include "base/paths.hpp"
#include "library/record.hpp"
#include "library/repo_paths.hpp"
#include "profiles/profiles.hpp"
#include "settings/store.hpp"

namespace vorn::library {
namespace {

namespace fs = std::filesystem;

std::string required_text(const nlohmann::json& value, const char* key) {
  const nlohmann::json& field = *fields::or_throw(fields::required(value, key));
  if (!field.is_string()) throw std::invalid_argument(fields::must_be(key, "a string"));
  return field.get<std::string>();
}


// Whether the folder has no entry at all; the error number when it cannot be read.
std::expected<bool, int> folder_is_empty(const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::unexpected(errno);
  bool empty = true;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it must
  // be zero before the loop.
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    empty = false;
    break;
  }
  // Saved before closedir, which may overwrite errno.
  int error = errno;
  ::closedir(dir);
  // An entry already seen settles the answer, so the error counts only when none was found.
  if (empty && error != 0) return std::unexpected(error);
  return empty;
}

// Creates the destination (its last component only); answers whether it was created
// here (true) or found existing and empty (false).
Result<bool> prepare_destination(const fs::path& destination) {
  // Creating first and asking afterwards leaves no gap between a check and the creation. A missing
  // parent fails here with ENOENT, since mkdir makes one level only.
  if (::mkdir(destination.c_str(), 0777) == 0) return true;
  int error = errno;
  if (error != EEXIST) return std::unexpected(CommandError::from_errno(error));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link to an empty folder is refused as
  // destinationExists.
  if (::lstat(destination.c_str(), &st) != 0) return std::unexpected(CommandError::from_errno(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(CommandError(ErrorKind::destinationExists));
  auto empty = folder_is_empty(destination);
  if (!empty) return std::unexpected(CommandError::from_errno(empty.error()));
  if (!*empty) return std::unexpected(CommandError(ErrorKind::destinationExists));
  return false;
}

// The include path of the named profile: the first loaded profile whose file is the
// named one, which must have been readable.
Result<std::optional<std::string>> profile_include(settings::Store& store, const std::optional<std::string>& named) {
  // Runs even when no profile is named, so a load error ends the clone in that case too.
  auto profiles = profiles::load_if_enabled(store, named.has_value());
  if (!profiles) return std::unexpected(profiles.error());
  if (!named) return std::optional<std::string>();
  const std::optional<fs::path> home = paths::home_dir();
  for (const profiles::Profile& profile : *profiles) {
    if (!profiles::same_file(profile.file, *named, home)) continue;
    // The first match decides: a missing file ends the search, and a later entry for the same file
    // is not tried.
    if (profile.missing) break;
    return std::optional<std::string>(profile.file);
  }
  return std::unexpected(CommandError::refused(ErrorCode::profileFileMissing));
}

// The library's side of recording a finished clone.
class Ledger final : public git::clone::CloneLedger<RepoSummary> {
 public:
  Ledger(settings::Store& store, LibraryState& library) : store_(store), library_(library) {}

  Result<RepoSummary> summarise(const fs::path& destination) override { return repo_summary(path_text(destination)); }

  Status remember_parent(const fs::path& parent) override {
    return store_.update([&](settings::Settings& doc) -> Status {
      doc.cloneParent = path_text(parent);
      return {};
    });
  }

  void record(const RepoSummary& summary, std::optional<std::string> clone_url) override {
    touch(library_, summary.path, AddedBy::cloned, std::move(clone_url), set_branch(summary.headBranch), std::nullopt,
          Clock::now());
  }

 private:
  settings::Store& store_;
  LibraryState& library_;
};

}  // namespace

void from_json(const nlohmann::json& value, CloneRequest& request) {
  if (!value.is_object()) throw std::invalid_argument(fields::record_must_be("a clone request", "an object"));
  const nlohmann::json* id = fields::or_throw(fields::required(value, "id"));
  // The parser stores non-negative integers as unsigned, but a value built in code may be signed;
  // both are accepted. So 7 passes, while -1 and 7.0 are refused.
  if (!id->is_number_unsigned() && !(id->is_number_integer() && id->get<std::int64_t>() >= 0)) {
    throw std::invalid_argument(fields::must_be("id", "an unsigned 32-bit integer"));
  }
  std::uint64_t number = id->get<std::uint64_t>();
  // Checked before the narrowing below: 4294967295 passes, but 4294967296 would wrap to 0 and name
  // another clone.
  if (number > std::numeric_limits<std::uint32_t>::max()) {
    throw std::invalid_argument(fields::must_be("id", "an unsigned 32-bit integer"));
  }
  request.id = std::uint32_t(number);
  request.url = required_text(value, "url");
  request.name = required_text(value, "name");
  request.parent = required_text(value, "parent");
  // A request object used before must not keep its old profile when the key is absent or null.
  request.profile.reset();
  if (auto profile = value.find("profile"); profile != value.end() && !profile->is_null()) {
    if (!profile->is_string()) throw std::invalid_argument(fields::must_be("profile", "a string or null"));
    request.profile = profile->get<std::string>();
  }
}

Result<RepoLocation> clone_repo(git::NetOps& net, settings::Store& store, LibraryState& library,
                                const CloneRequest& request, git::clone::ProgressEmit emit) {
  auto include = profile_include(store, request.profile);
  if (!include) return std::unexpected(include.error());

  // From here on the returned text, not the typed one, is the address: it is marked in the
  // library, given to git and used by the failure probe.
  std::optional<std::string> url = git::url::host(request.url);
  if (!url) return std::unexpected(CommandError(ErrorKind::invalidCloneUrl));
  if (!git::clone::check_folder_name(request.name)) return std::unexpected(CommandError(ErrorKind::invalidFolderName));
  if (!folder_exists(request.parent)) return std::unexpected(CommandError(ErrorKind::cloneParentMissing));

  auto parent = paths::canonicalize(request.parent);
  if (!parent) return std::unexpected(parent.error());
  const fs::path destination = *parent / request.name;

  // Ends on every way out of this function.
  auto registration = net.begin(git::OpKey::clone(request.id));
  // Taken before anything is made on disk, so a second request with a running id is refused
  // without touching the destination.
  if (!registration) return std::unexpected(registration.error());

  auto created = prepare_destination(destination);
  if (!created) return std::unexpected(created.error());

  // Set only once the destination is secured, so none of the refusals above leaves a mark.
  mark_cloning(library, request.id, *url, path_text(destination));

  git::net_run::NetRunRequest run;
  run.folder = *parent;
  run.args = {"clone", "--progress"};
  // Placed after "clone", -c belongs to that subcommand: git writes the setting into the new
  // repository's own config, so the profile still applies to later commands there.
  if (*include) {
    run.args.push_back("-c");
    run.args.push_back("include.path=" + **include);
  }
  // "--" ends the options, so an address or name starting with a dash is not read as one. The name
  // is relative to run.folder; for "demo" without a profile the arguments are clone --progress --
  // address demo.
  run.args.insert(run.args.end(), {"--", *url, request.name});
  run.stall_limit = clone_stall_limit;
  run.askpass = askpass::registrar(net, askpass::PromptTarget::clone(request.id, request.name));
  // Held by a shared pointer so that the callback, and any copy of it, keeps one parsing state
  // from chunk to chunk.
  auto progress = std::make_shared<git::clone::CloneProgress>(request.id, std::move(emit));
  run.progress = [progress](std::string_view chunk) { git::clone::parse_progress(*progress, chunk); };

  auto output = git::net_run::run(*registration, std::move(run));
  // Two kinds of failure meet here: a run that gave no output record, and a git that exited with a
  // non-zero status. Both go to classify_failure, with *created telling it whether the folder
  // existed before.
  if (!output || output->status != 0) {
    git::sso::CloneProbe probe;
    probe.include = *include;
    probe.url = *url;
    probe.registry = &net;
    probe.registration = &*registration;
    return std::unexpected(git::clone::classify_failure(*parent, destination, *created, output, probe));
  }

  // The clone is the user's command and the repository is new: its index is refreshed
  // here once, or every status would hash the files git checked out last.
  git::ops::settle_index(destination, git::ops::SettleWhen::any);
  auto canonical = paths::canonicalize(destination);
  if (!canonical) return std::unexpected(canonical.error());
  Ledger ledger(store, library);
  // The ledger is the only link from here to the store and the library; the summary it makes
  // supplies the path and name returned.
  auto summary = git::clone::record_clone(*parent, ledger, *canonical);
  if (!summary) return std::unexpected(summary.error());
  return RepoLocation{summary->path, summary->name};
}

// Must build the same key as clone_repo registers, or the running clone is not found.
bool cancel_clone(git::NetOps& net, std::uint32_t id) { return net.cancel(git::OpKey::clone(id)); }

}  // namespace vorn::library
