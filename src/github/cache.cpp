/*
 * Reads and writes one list file per login and merges new listings with what was stored. A caller
 * takes a ticket from begin and hands it back to save with the outcome; the mutex is free in
 * between, so a forget or a later begin can overtake the listing. save reloads the old file for
 * the rows of hidden organisations before it compares tickets and writes. Reading is all or
 * nothing: one bad row or field rejects the list, while a file of another version stays in place.
 */
#include "github/cache.hpp"

#include <unistd.h>

#include <chrono>
#include <limits>

#include "base/app_dirs.hpp"
#include "base/io.hpp"
#include "base/json_file.hpp"
#include "base/logging.hpp"
#include "base/text.hpp"
#include "base/json_strict.hpp"
#include "git/github/login.hpp"

namespace vorn::github::cache {
namespace {

using nlohmann::json;
using logging::LogField;
namespace fs = std::filesystem;

// 67,108,864 bytes, handed to the reader as the limit for one list file.
constexpr std::size_t max_list_bytes = std::size_t(64) << 20;

// The pointer looks into the object and lives no longer than it does. Null means the key is
// absent, which callers can tell apart from a JSON null.
const json* field(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing key, a negative number, a fraction and a text all come back as none, so callers need a
// single check.
std::optional<std::uint64_t> whole_u64(const json* v) {
  if (!v || !v->is_number_unsigned()) return std::nullopt;
  return v->get<std::uint64_t>();
}

// One saved row by the reading rules; none rejects the whole file.
std::optional<GithubRepo> saved_row(const json& v) {
  if (!v.is_object()) return std::nullopt;
  GithubRepo row;
  // These three texts and the three flags below are required: a missing key or a null fails the
  // row, because row_json writes a real value for each of them.
  for (auto [key, slot] : {std::pair{"fullName", &row.fullName}, std::pair{"cloneUrl", &row.cloneUrl},
                           std::pair{"owner", &row.owner}}) {
    const json* s = field(v, key);
    if (!s || !s->is_string()) return std::nullopt;
    *slot = s->get<std::string>();
  }
  for (auto [key, slot] : {std::pair{"private", &row.private_}, std::pair{"fork", &row.fork},
                           std::pair{"archived", &row.archived}}) {
    const json* b = field(v, key);
    if (!b || !b->is_boolean()) return std::nullopt;
    *slot = b->get<bool>();
  }
  // The parser holds negative integers as signed and the others as unsigned, so both forms are
  // taken: -5 goes through the first branch, 5 through the second. An unsigned value above the
  // int64 maximum does not fit the field and fails the row. A missing key or null leaves the time
  // unset.
  if (const json* p = field(v, "pushed"); p && !p->is_null()) {
    if (p->is_number_integer() && !p->is_number_unsigned()) {
      row.pushed = p->get<std::int64_t>();
    } else if (p->is_number_unsigned() && p->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      row.pushed = std::int64_t(p->get<std::uint64_t>());
    } else {
      return std::nullopt;
    }
  }
  if (const json* d = field(v, "description"); d && !d->is_null()) {
    if (!d->is_string()) return std::nullopt;
    row.description = d->get<std::string>();
  }
  auto owner_id = whole_u64(field(v, "ownerId"));
  auto size = whole_u64(field(v, "sizeKb"));
  if (!owner_id || !size) return std::nullopt;
  row.ownerId = *owner_id;
  row.sizeKb = *size;
  return row;
}

// The list without "version", by the reading rules.
std::optional<SavedGithubList> saved_list(const json& doc) {
  SavedGithubList list;
  const json* repos = field(doc, "repos");
  if (!repos || !repos->is_array()) return std::nullopt;
  for (const json& r : *repos) {
    auto row = saved_row(r);
    if (!row) return std::nullopt;
    list.repos.push_back(std::move(*row));
  }
  const json* truncated = field(doc, "truncated");
  if (!truncated || !truncated->is_boolean()) return std::nullopt;
  list.truncated = truncated->get<bool>();
  // Unlike "repos" and "truncated", this key may be missing, which leaves the list empty. When
  // present, each entry needs an id, while its login may be missing or null.
  if (const json* hidden = field(doc, "hiddenOrgs")) {
    if (!hidden->is_array()) return std::nullopt;
    for (const json& h : *hidden) {
      if (!h.is_object()) return std::nullopt;
      auto id = whole_u64(field(h, "id"));
      if (!id) return std::nullopt;
      HiddenOrg org{*id, std::nullopt};
      if (const json* login = field(h, "login"); login && !login->is_null()) {
        if (!login->is_string()) return std::nullopt;
        org.login = login->get<std::string>();
      }
      list.hiddenOrgs.push_back(std::move(org));
    }
  }
  // The value is checked but not copied: an unknown source name makes the whole list corrupt, a
  // known one changes nothing.
  if (const json* credential = field(doc, "credential"); credential && !credential->is_null())
    if (!credential->is_string() || !token_source_from_name(credential->get<std::string>())) return std::nullopt;
  auto saved_at = whole_u64(field(doc, "savedAt"));
  if (!saved_at) return std::nullopt;
  list.savedAt = *saved_at;
  return list;
}

// Deleting the file keeps later reads from failing on the same bytes again. The mutex held by
// load's caller stops a save from putting a new file at this path between the read and the
// deletion.
void drop_corrupt(const fs::path& path) {
  logging::warn(logging::modules::github_cache, "github list corrupt", {LogField::text_of("corrupt")});
  ::unlink(path.c_str());
}

// A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
// becomes 0 instead.
std::uint64_t seconds_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : std::uint64_t(s);
}


// Carries the old rows of hidden organisations into the new list, by push time.
void carry_hidden_rows(std::vector<GithubRepo>& rows, const std::vector<GithubRepo>& old_rows,
                       const std::vector<HiddenOrg>& hidden) {
  const std::size_t fresh = rows.size();
  for (const auto& old : old_rows) {
    bool hidden_owner = false;
    // Organisations are matched by id because the login of a hidden one may be unset.
    for (const auto& org : hidden) hidden_owner = hidden_owner || org.id == old.ownerId;
    if (!hidden_owner) continue;
    bool listed = false;
    for (std::size_t i = 0; i < fresh && !listed; ++i) listed = text::ascii_iequal(rows[i].fullName, old.fullName);
    if (listed) continue;
    // Rows without a push time go to the end, matching the search below, which places dated rows
    // ahead of undated ones.
    if (!old.pushed) {
      rows.push_back(old);
      continue;
    }
    // This keeps a newest-first list in order. With rows pushed at 90, 50 and none, an old row of
    // 70 lands before 50, and an old row of 50 lands after the equal one but before the undated
    // row.
    auto at = std::find_if(rows.begin(), rows.end(), [&](const GithubRepo& r) { return !r.pushed || *r.pushed < *old.pushed; });
    rows.insert(at, old);
  }
}

}  // namespace

nlohmann::ordered_json saved_list_json(const SavedGithubList& list) {
  nlohmann::ordered_json j;
  j["repos"] = nlohmann::ordered_json::array();
  for (const auto& row : list.repos) j["repos"].push_back(row_json(row));
  j["truncated"] = list.truncated;
  j["hiddenOrgs"] = nlohmann::ordered_json::array();
  for (const auto& org : list.hiddenOrgs) j["hiddenOrgs"].push_back(hidden_org_json(org));
  j["credential"] = list.credential ? nlohmann::ordered_json(token_source_name(*list.credential))
                                    : nlohmann::ordered_json(nullptr);
  j["savedAt"] = list.savedAt;
  return j;
}

// Lowering the case makes "Octo" and "octo" share one ticket and one file. The result becomes part
// of a path, so callers stop on none before they touch a ticket or the disk.
std::optional<std::string> file_name(const std::optional<std::string>& login) {
  if (!login) return std::string("_default");
  std::string lower = *login;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (!validate_login(lower)) return std::nullopt;
  return lower;
}

std::optional<SavedGithubList> load(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / (name + ".json");
  auto bytes = io::read_regular_file(path.c_str(), max_list_bytes);
  if (!bytes) {
    // A login with no stored list yet is an ordinary case, so it is not logged.
    if (bytes.error() != std::errc::no_such_file_or_directory)
      logging::warn(logging::modules::github_cache, "github list read failed", {LogField::io(bytes.error())});
    return std::nullopt;
  }
  auto doc = json_strict::parse(*bytes, json_strict::Rules{});
  if (!doc) {
    drop_corrupt(path);
    return std::nullopt;
  }
  // Another format version is left for the next save to replace.
  const json* version = doc->is_object() ? field(*doc, "version") : nullptr;
  // A document that is not an object, or has no version number, also ends here and is not deleted.
  if (!version || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1) return std::nullopt;
  doc->erase("version");
  auto list = saved_list(*doc);
  if (!list) {
    drop_corrupt(path);
    return std::nullopt;
  }
  list->credential.reset();
  return list;
}

// Counters live in memory and the first ticket is 1, which keeps real tickets apart from the 0 for
// an unusable login.
std::uint64_t GithubCache::begin(const std::optional<std::string>& login) {
  auto name = file_name(login);
  if (!name) return 0;
  std::lock_guard g(lock_);
  return ++tickets_[*name];
}

// The caller holds lock_, a plain std::mutex that must not be locked twice by one thread. The
// ticket advances even if the deletion then fails, so a listing begun earlier cannot write its
// file afterwards.
void GithubCache::forget_locked(const std::string& name) {
  ++tickets_[name];
  const fs::path path = folder_ / (name + ".json");
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    logging::warn(logging::modules::github_cache, "github list delete failed",
                  {LogField::io(std::error_code(errno, std::generic_category()))});
}

void GithubCache::forget(const std::optional<std::string>& login) {
  auto name = file_name(login);
  if (!name) return;
  std::lock_guard g(lock_);
  forget_locked(*name);
}

std::optional<SavedGithubList> GithubCache::read(const std::optional<std::string>& login) {
  auto name = file_name(login);
  if (!name) return std::nullopt;
  std::lock_guard g(lock_);
  return load(folder_, *name);
}

GithubListing GithubCache::save(const std::optional<std::string>& login, GithubListing outcome, std::uint64_t ticket) {
  // forget takes the mutex itself, so this branch must come before the lock below. The ticket
  // plays no part here.
  if (std::holds_alternative<SignedOut>(outcome)) {
    forget(login);
    return outcome;
  }
  auto name = file_name(login);
  if (!name) return outcome;
  // This is a reference into the outcome, so the rows merged below also reach the caller.
  auto& listed = std::get<Listed>(outcome);
  std::lock_guard g(lock_);
  if (!listed.hiddenOrgs.empty())
    if (auto old = load(folder_, *name)) carry_hidden_rows(listed.repos, old->repos, listed.hiddenOrgs);
  // The comparison follows the merge, so an outdated listing is still returned with its carried
  // rows but is not written. If begin gave 3 and a forget moved the counter to 4, a save with 3
  // stops here.
  auto it = tickets_.find(*name);
  if ((it == tickets_.end() ? 0 : it->second) != ticket) return outcome;

  nlohmann::ordered_json doc;
  doc["version"] = 1;
  doc["repos"] = nlohmann::ordered_json::array();
  for (const auto& row : listed.repos) doc["repos"].push_back(row_json(row));
  doc["truncated"] = listed.truncated;
  doc["hiddenOrgs"] = nlohmann::ordered_json::array();
  for (const auto& org : listed.hiddenOrgs) doc["hiddenOrgs"].push_back(hidden_org_json(org));
  doc["savedAt"] = seconds_now();
  // The list names private repositories: only its owner reads it, or lists the
  // folder's logins. A list lost in a power cut is fetched again, so nothing waits
  // for the disk.
  std::error_code ec = app_dirs::make_private_folder(folder_);
  if (!ec)
    ec = json_file::write_text_atomic(folder_ / (*name + ".json"), doc.dump(), io::Access::owner, io::Flush::none);
  // A failed write costs only the stored copy; the caller still gets the full listing.
  if (ec) logging::warn(logging::modules::github_cache, "github list save failed", {LogField::io(ec)});
  return outcome;
}

}  // namespace vorn::github::cache
