/*
 * Lists, creates, rewrites and adopts profile files and keeps the list in the settings in step
 * with them. save_profile picks between a new file and a listed one by whether a file is given,
 * and runs either between the AI operation snapshot and its re-check. A new file is listed only
 * after its content was written, an existing one only after it could be read. The profiles
 * returned by saving and adding carry the text they are listed under instead of the resolved path.
 */
#include "profiles/profile_commands.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "profiles/repo_resolution.hpp"
#include "settings/store.hpp"

namespace vorn::profiles {

namespace fs = std::filesystem;
namespace identity = git::identity;

namespace {

CommandError unknown_home() { return CommandError::io("the home directory is unknown"); }

// A profile read afresh through the text it is listed under.
Result<Profile> read_back(const fs::path& resolved, const std::string& text) {
  // Dropped first so that the values come from the file as it was just written, not from an
  // earlier read.
  forget_cached(resolved);
  auto read = read_values(resolved);
  if (!read) return read;
  read->file = text;
  return read;
}

// The limit is checked before a file is created. From create_file on, a failure to write or to
// list removes the new file again, so no unlisted profile is left behind.
Result<Profile> save_new(settings::Store& store, const ProfileFields& fields) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (settings->profileFiles.size() >= max_profiles)
    return std::unexpected(CommandError::refused(ErrorCode::tooManyProfiles));
  auto home = paths::home_dir();
  if (!home) return std::unexpected(unknown_home());
  auto made = create_file(*home, fields.name);
  if (!made) return std::unexpected(std::move(made.error()));
  const std::string text = text::utf8_lossy(made->native());
  Status done = write_contents(*made, fields);
  if (done) done = store.update([&](settings::Settings& doc) { return register_file(doc, text); });
  if (!done) {
    // Removal reports into ec, which is ignored, so the caller gets the error that caused it.
    std::error_code ec;
    fs::remove(*made, ec);
    return std::unexpected(std::move(done.error()));
  }
  return read_back(*made, text);
}

// The file is matched with same_file rather than by comparing text, and the listed spelling is
// then used for both the write and the answer.
Result<Profile> save_listed(settings::Store& store, const std::string& file, const ProfileFields& fields) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto home = paths::home_dir();
  for (const std::string& listed : settings->profileFiles) {
    if (!same_file(listed, file, home)) continue;
    // Refused before writing, so that a save does not bring back a profile file that is gone.
    if (read_profile(listed, home).missing)
      return std::unexpected(CommandError::refused(ErrorCode::profileFileMissing));
    fs::path resolved = identity::resolve_config_path(listed, home, std::nullopt);
    if (auto st = write_contents(resolved, fields); !st) return std::unexpected(std::move(st.error()));
    return read_back(resolved, listed);
  }
  return std::unexpected(CommandError::refused(ErrorCode::unknownProfile));
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ProfileList& list) {
  j = nlohmann::ordered_json::object();
  // Set to an array explicitly so that a list without profiles is written as [] and not null.
  j["profiles"] = nlohmann::ordered_json::array();
  for (const Profile& p : list.profiles) j["profiles"].push_back(p);
  j["global"] = list.global;
  j["consent"] = list.consent;
}

Result<ProfileList> list_profiles(settings::Store& store) {
  auto settings = store.read();
  if (!settings) return std::unexpected(std::move(settings.error()));
  auto global = identity::global_config_path(settings->profileFiles);
  if (!global) return std::unexpected(std::move(global.error()));
  auto home = paths::home_dir();
  ProfileList out;
  // Filled before read_files, which takes these texts as an argument.
  out.global = canonical_global_texts(global->global, home, global->folder);
  out.profiles = read_files(settings->profileFiles, out.global, home, std::nullopt);
  out.consent = settings->globalConfigConsent;
  return out;
}

// The answer is held until the re-check has run, on failure as well as on success.
Result<Profile> save_profile(settings::Store& store, RepoLocks& locks, git::NetOps& net,
                             const std::optional<std::string>& file, const ProfileFields& fields) {
  AiOpSnapshot before = take_ai_op_snapshot(store, locks, net);
  Result<Profile> answer = file ? save_listed(store, *file, fields) : save_new(store, fields);
  recheck_ai_ops(store, locks, net, before);
  return answer;
}

Result<Profile> add_profile_file(settings::Store& store, const std::string& path) {
  if (auto st = check_profile_path(path); !st) return std::unexpected(std::move(st.error()));
  auto home = paths::home_dir();
  fs::path resolved = identity::resolve_config_path(path, home, std::nullopt);
  // stat follows links, so a link to a regular file is accepted. A directory gets the same refusal
  // as a path that does not exist.
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(CommandError::refused(ErrorCode::profileFileMissing));
  // Read before it is listed: a file git cannot read is refused with git's words and
  // never joins the list, where it would only show as missing.
  auto read = read_values(resolved);
  if (!read) return read;
  if (auto listed = store.update([&](settings::Settings& doc) { return register_file(doc, path); }); !listed)
    return std::unexpected(std::move(listed.error()));
  read->file = path;
  return read;
}

}  // namespace vorn::profiles
